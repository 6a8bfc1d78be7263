#!/usr/bin/python3
"""An SMTP sink on 127.0.0.1 for the mail filter's end-to-end tests (aiosmtpd): every message is
kept as <folder>/<n>.eml with its envelope in <n>.env (sender, then recipients). Prints
"ready <port>" once it listens and runs until it is ended."""
import os
import signal
import socket
import sys
import time

from aiosmtpd.controller import Controller

folder = sys.argv[1]


class Keep:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        n = Keep.count
        Keep.count += 1
        with open(os.path.join(folder, f"{n}.eml.part"), "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(os.path.join(folder, f"{n}.env"), "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos))
        os.rename(os.path.join(folder, f"{n}.eml.part"), os.path.join(folder, f"{n}.eml"))
        return "250 kept"


probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
controller = Controller(Keep(), hostname="127.0.0.1", port=port)
controller.start()
print(f"ready {port}", flush=True)
signal.signal(signal.SIGTERM, lambda *_: (controller.stop(), sys.exit(0)))
while True:
    time.sleep(1)
