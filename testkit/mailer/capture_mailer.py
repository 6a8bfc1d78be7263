#!/usr/bin/python3
"""A capturing stand-in for sendmail: keeps its arguments (argv[1:] joined by blanks), its
standard input and the list of its open descriptors in the folder $CAPTURE (files args, msg and
fds), then ends as $FAKE_STATUS says: a number (default 0), or "kill" to die by SIGKILL."""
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
# Written last: its presence tells that the mailer ran to its end.
with open(os.path.join(out, "args"), "w") as f:
    f.write(" ".join(sys.argv[1:]))
how = os.environ.get("FAKE_STATUS", "0")
if how == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(how))
