#!/usr/bin/python3
"""A stand-in mailer for the mail filter's end-to-end tests: keeps its standard input and its
arguments as <folder>/<kind>-<n>.eml and .args, and ends with the status in <folder>/status.<kind>
(0 when that file is missing)."""
import os
import sys

folder, kind = sys.argv[1], sys.argv[2]
data = sys.stdin.buffer.read()
n = 0
while True:
    path = os.path.join(folder, f"{kind}-{n}.eml")
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        break
    except FileExistsError:
        n += 1
with os.fdopen(fd, "wb") as f:
    f.write(data)
with open(os.path.join(folder, f"{kind}-{n}.args"), "w") as f:
    f.write("\n".join(sys.argv[3:]))
try:
    with open(os.path.join(folder, f"status.{kind}")) as f:
        sys.exit(int(f.read().strip()))
except FileNotFoundError:
    sys.exit(0)
