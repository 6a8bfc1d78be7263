#!/usr/bin/python3
"""A capturing stand-in for sendmail: keeps its arguments (argv[1:] joined by blanks), its
standard input and the list of its open descriptors in the folder $CAPTURE (files args, msg and
fds), then ends as $FAKE_STATUS says: a number (default 0), "kill" to die by SIGKILL, or "hang" to
write its process id into the file pid and wait for ever (before the args file)."""
import os
import signal
import sys

out = os.environ["CAPTURE"]
data = sys.stdin.buffer.read()
fds = []
for fd in range(0, 1024):
    try:
        os.fstat(fd)
        fds.append(str(fd))
    except OSError:
        pass
with open(os.path.join(out, "msg"), "wb") as f:
    f.write(data)
with open(os.path.join(out, "fds"), "w") as f:
    f.write(" ".join(fds))
how = os.environ.get("FAKE_STATUS", "0")
if how == "hang":
    with open(os.path.join(out, "pid"), "w") as f:
        f.write(str(os.getpid()))
    while True:
        signal.pause()
# Written last: its presence tells that the mailer ran to its end.
with open(os.path.join(out, "args"), "w") as f:
    f.write(" ".join(sys.argv[1:]))
if how == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(how))
