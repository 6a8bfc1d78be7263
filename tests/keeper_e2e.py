#!/usr/bin/env python3
"""End-to-end cases of the mail filter tezkeeper: the built program run as the mail transfer agent
runs it, against the real service (TezDaemon in a folder of the test's own), stand-in peers
written here (a check server on loopback, a socket that closes early) and stand-in mailers.

Usage: keeper_e2e.py case | --list | --check-list case...   (TEZKEEPER, TEZDAEMON, TEZ_BASES,
TEZ_SAMPLES set; the cases run on the harness of e2e_cases.py, through in_service_folder)
"""
import base64
import binascii
import email
import email.policy
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from e2e_cases import (case_folder, case_options, case_table, check, run_cases, run_program, skip,
                       stop_process, write_settings)

KEEPER = os.environ.get("TEZKEEPER", "")
DAEMON = os.environ.get("TEZDAEMON", "")
BASES = os.environ.get("TEZ_BASES", "")
SAMPLES = os.environ.get("TEZ_SAMPLES", "")
HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURE = os.path.join(HERE, "keeper_capture.py")


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


# ---- Messages ----

def plain_mail(body=b"Hello, this is a plain message.\n", subject="plain"):
    return (b"From: alice@example.org\nTo: bob@example.org\nSubject: " + subject.encode() +
            b"\n\n" + body)


def mail_with_attachment(data, name="file.com", text=b"See the attachment.\n",
                         boundary="b1-boundary"):
    encoded = base64.encodebytes(data)
    return (b"From: alice@example.org\nTo: bob@example.org\nSubject: attachment\n"
            b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary.encode() +
            b"\"\n\nPreamble.\n--" + boundary.encode() + b"\nContent-Type: text/plain\n\n" + text +
            b"--" + boundary.encode() + b"\nContent-Type: application/octet-stream; name=\"" +
            name.encode() + b"\"\nContent-Transfer-Encoding: base64\n\n" + encoded +
            b"--" + boundary.encode() + b"--\n")


def nested_mail(data):
    inner = mail_with_attachment(data, boundary="inner-b").split(b"\n\n", 1)
    inner_headers = b"Content-Type: multipart/alternative; boundary=\"inner-b\"\n"
    return (b"From: alice@example.org\nTo: bob@example.org\nSubject: nested\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"outer-b\"\n\n--outer-b\n"
            b"Content-Type: text/plain\n\nouter text\n--outer-b\n" + inner_headers + b"\n" +
            inner[1] + b"--outer-b--\n")


def attachment_of(raw, name):
    """The decoded payload of the part called `name` (Python's email as the reader)."""
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    for part in msg.walk():
        if part.get_param("name") == name:
            return part.get_payload(decode=True)
    return None


# ---- The service ----

class Service:
    def __init__(self, work, name="service"):
        self.run = os.path.join(work, name)
        self.ctl = os.path.join(self.run, "ctl")
        os.makedirs(self.ctl)
        os.chmod(self.run, 0o755)
        report = os.path.join(self.run, "report.log")
        write_settings(self.run, BASES,
                       "[Customize]\nOtherMessages=Yes\n[Object]\nInfectedAction=2\nFileMask=2\n"
                       f"[Report]\nReport=Yes\nReportFileName={report}\n")
        start = run_program([DAEMON, f"-f={self.ctl}"], cwd=self.run)
        if start.returncode != 0:
            raise RuntimeError(f"service start: {start.returncode} {start.stdout[-300:]!r}")
        with open(os.path.join(self.ctl, "TezPid")) as f:
            self.pid = int(f.read().strip())
        self.socket = os.path.join(self.ctl, "TezCtl")

    def stop(self):
        stop_process(self.pid)


# ---- The filter ----

NOTICE_TEMPLATES = (
    "[msg_admin_notify]\nsubject=Virus found\nline=Mail from $f to $u:\nline=$TEZANSWER\n"
    "[msg_recipient_notify]\nsubject=Mail removed\nline=A mail from $f was infected:\n"
    "line=$TEZANSWER\n"
    "[msg_sender_notify]\nsubject=Your mail\nline=Your mail to $u was infected.\n")


def kept_messages(folder, names, meta_ext):
    """(meta lines, bytes) of each kept message `name` in `folder`, its meta in name + meta_ext
    (the .eml suffix replaced)."""
    out = []
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            data = f.read()
        with open(os.path.join(folder, n[:-4] + meta_ext)) as f:
            meta = f.read().split("\n")
        out.append((meta, data))
    return out

class Filter:
    def __init__(self, work, socket_path="", connect="f", action="n", port=1055, extra="",
                 group="", timeout=300, mailers=None):
        self.work = work
        self.out = os.path.join(work, "out")
        self.tmp = os.path.join(work, "tmp")
        os.makedirs(self.out, exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        os.chmod(self.tmp, 0o1777)
        self.log = os.path.join(work, "keeper.log")
        self.ini = os.path.join(work, "tezkeeper.ini")
        if mailers is None:
            mailers = (f"local=/usr/bin/python3 {CAPTURE} {self.out} delivered $u\n"
                       f"sendmail=/usr/bin/python3 {CAPTURE} {self.out} notice -f $f -- $u\n")
        with open(self.ini, "w") as f:
            f.write(f"[tezdaemon]\ntezdaemonname=tezdaemon\nnoticekey={work}/notice.key\n"
                    f"[link]\nconnect={connect}\ntemppath={self.tmp}\nsocketfile={socket_path}\n"
                    f"server=127.0.0.1\nport={port}\nreadtimeout={timeout}\nconnecttimeout=5\n"
                    f"[log]\nusesyslog=0\nlogonlyinfected=0\nlogfile={self.log}\n"
                    f"[mailer]\n{mailers}"
                    f"[group:DEFAULT]\ninfectedaction={action}\ninfectednotify=admin@example.org\n"
                    f"{group}"
                    + NOTICE_TEMPLATES + extra)

    def run(self, message, sender="alice@example.org", recipient="bob@example.org", args=(),
            timeout=60):
        p = subprocess.run([KEEPER, "-s", sender, "-r", recipient, "-m", "local", "-c", self.ini,
                            *args], input=message, capture_output=True, timeout=timeout)
        self.stderr = p.stderr
        return p.returncode

    def outputs(self, kind):
        """(text, arguments) of every run of the stand-in mailer `kind`, in order."""
        names = sorted((n for n in os.listdir(self.out) if n.startswith(kind + "-") and
                        n.endswith(".eml")), key=lambda n: int(n[len(kind) + 1:-4]))
        return [(data, meta) for meta, data in kept_messages(self.out, names, ".args")]

    def log_text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def temp_left(self):
        return os.listdir(self.tmp)


def service_cases(work, service, connect):
    """Clean mail, the test file, the curable sample and a nested multipart in one form."""
    form = "shared memory" if connect == "s" else "file"
    # Clean mail: delivered unchanged, no notices, the log line says OK.
    f = Filter(os.path.join(work, connect + "-clean"), service.socket, connect)
    mail = mail_with_attachment(sample("clean.txt"), name="clean.txt")
    rc = f.run(mail)
    got = f.outputs("delivered")
    check(rc == 0, f"{form} clean: exit {rc}, want 0; log {f.log_text()!r}")
    check(len(got) == 1 and got[0][0] == mail, f"{form} clean: delivered {len(got)} mails, "
          "want the mail unchanged")
    check(got and got[0][1] == ["bob@example.org"], f"{form} clean: args {got and got[0][1]}")
    check(f.outputs("notice") == [], f"{form} clean: notices sent")
    check("result=OK" in f.log_text(), f"{form} clean: log {f.log_text()!r}")
    check(f.temp_left() == [], f"{form} clean: temporary files left {f.temp_left()}")

    # The standard test file: recipient notice in place of the mail, admin and sender notices.
    f = Filter(os.path.join(work, connect + "-eicar"), service.socket, connect)
    mail = mail_with_attachment(sample("eicar.com"), name="eicar.com")
    rc = f.run(mail)
    delivered = f.outputs("delivered")
    notices = f.outputs("notice")
    check(rc == 0, f"{form} eicar: exit {rc}, want 0; log {f.log_text()!r}")
    check(len(delivered) == 1 and b"Subject:Mail removed" in delivered[0][0],
          f"{form} eicar: recipient got {[d[0][:200] for d in delivered]}")
    check(delivered and attachment_of(delivered[0][0], "eicar.com") is None and
          b"X5O!P%@AP" not in delivered[0][0] and
          base64.encodebytes(sample("eicar.com"))[:20] not in delivered[0][0],
          f"{form} eicar: the recipient notice carries the virus")
    check(delivered and b"eicar.com" in delivered[0][0],
          f"{form} eicar: the answer does not name the part")
    check(len(notices) == 2, f"{form} eicar: {len(notices)} notices, want sender and admin")
    admin = [n for n in notices if n[1][-1] == "admin@example.org"]
    check(len(admin) == 1 and admin[0][1][:3] == ["-f", "tezdaemon", "--"],
          f"{form} eicar: admin notice args {[n[1] for n in notices]}")
    check(admin and mail in admin[0][0], f"{form} eicar: admin notice lacks the original")
    check("result=INFECTED" in f.log_text(), f"{form} eicar: log {f.log_text()!r}")
    check(f.temp_left() == [], f"{form} eicar: temporary files left {f.temp_left()}")

    # The curable sample with action P: the cured attachment is delivered.
    f = Filter(os.path.join(work, connect + "-cure"), service.socket, connect, action="p")
    mail = mail_with_attachment(sample("cure.com"), name="cure.com")
    rc = f.run(mail)
    delivered = f.outputs("delivered")
    check(rc == 0, f"{form} cure: exit {rc}, want 0; log {f.log_text()!r}")
    check(len(delivered) == 1 and
          attachment_of(delivered[0][0], "cure.com") == sample("cure_original.com"),
          f"{form} cure: delivered attachment is not the cured original")
    check("result=DESINFECTED" in f.log_text(), f"{form} cure: log {f.log_text()!r}")

    # A multipart inside a part is one unit: the test file inside it is found.
    f = Filter(os.path.join(work, connect + "-nested"), service.socket, connect)
    rc = f.run(nested_mail(sample("eicar.com")))
    check(rc == 0 and "result=INFECTED" in f.log_text(),
          f"{form} nested: exit {rc}, log {f.log_text()!r}")
    check(len(f.outputs("delivered")) == 1 and
          b"Subject:Mail removed" in f.outputs("delivered")[0][0],
          f"{form} nested: not replaced by the recipient notice")


@case_options(needs_service=True)
def case_service_file(work, service):
    """Every check through the real service, the part in a temporary file."""
    service_cases(work, service, "f")


@case_options(needs_service=True)
def case_service_shared_memory(work, service):
    """Every check through the real service, the part in a shared-memory segment."""
    service_cases(work, service, "s")


@case_options(needs_service=True)
def case_many_at_once(work, service):
    """32 filters at once: the service's short listen queue makes them wait, not defer."""
    f = Filter(work, service.socket, "f")
    mail = mail_with_attachment(sample("clean.txt"), name="clean.txt")
    procs = [subprocess.Popen([KEEPER, "-s", "a@x", "-r", f"b{i}@y", "-m", "local", "-c", f.ini],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
             for i in range(32)]
    for p in procs:
        p.stdin.write(mail)
        p.stdin.close()
    codes = [p.wait(timeout=60) for p in procs]
    check(codes == [0] * 32, f"many at once: exits {sorted(set(codes))}, want all 0\n"
          f"{f.log_text()[-500:]}")
    check(len(f.outputs("delivered")) == 32, f"many at once: {len(f.outputs('delivered'))} "
          "delivered, want 32")


def case_service_down(work, service):
    """No service: the mail is deferred (75), nothing delivered, no notice."""
    f = Filter(work, os.path.join(work, "no-such-socket"))
    rc = f.run(mail_with_attachment(sample("eicar.com"), name="eicar.com"))
    check(rc == 75, f"service down: exit {rc}, want 75")
    check(f.outputs("delivered") == [] and f.outputs("notice") == [],
          "service down: something was delivered")
    check("Connect error (may be TEZDaemon not run ?)" in f.log_text(),
          f"service down: log {f.log_text()!r}")


def case_socket_closes_early(work, service):
    """A socket that reads the request and closes: deferred, temporary file removed."""
    path = os.path.join(work, "early.sock")
    server = ClosingPeer(path)
    f = Filter(work, path)
    rc = f.run(plain_mail())
    server.close()
    check(rc == 75, f"closes early: exit {rc}, want 75")
    check(f.outputs("delivered") == [], "closes early: delivered")
    check(f.temp_left() == [], f"closes early: temporary files left {f.temp_left()}")


def case_stopped_by_signal(work, service):
    """SIGTERM while the service is silent: exit 75, temporary file and segment removed."""
    for connect in ("f", "s"):
        path = os.path.join(work, f"silent-{connect}.sock")
        server = SilentPeer(path)
        held = server.held
        f = Filter(os.path.join(work, connect), path, connect)
        p = subprocess.Popen([KEEPER, "-s", "a@x", "-r", "b@y", "-m", "local", "-c", f.ini],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        p.stdin.write(plain_mail())
        p.stdin.close()
        # Wait until the request is out: the connection taken and the part's file written (and,
        # in the shared-memory form, its segment made).
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (
                held and f.temp_left() and (connect == "f" or shm_keys_of(p.pid))):
            time.sleep(0.02)
        segments_before = shm_keys_of(p.pid)
        p.send_signal(signal.SIGTERM)
        rc = p.wait(timeout=10)
        server.close()
        check(rc == 75, f"signal ({connect}): exit {rc}, want 75")
        check(f.temp_left() == [], f"signal ({connect}): temporary files left {f.temp_left()}")
        check(f.outputs("delivered") == [], f"signal ({connect}): delivered")
        if connect == "s":
            check(segments_before, "signal (s): no segment was made")
            check(not (segments_before & all_shm_keys()),
                  f"signal (s): segment left {segments_before & all_shm_keys()}")


def all_shm_keys():
    keys = set()
    with open("/proc/sysvipc/shm") as f:
        next(f)
        for line in f:
            fields = line.split()
            keys.add((fields[0], fields[1]))
    return keys


def shm_keys_of(pid):
    """The segments made by process `pid` (creator pid column)."""
    keys = set()
    with open("/proc/sysvipc/shm") as f:
        header = next(f).split()
        cpid = header.index("cpid")
        for line in f:
            fields = line.split()
            if int(fields[cpid]) == pid:
                keys.add((fields[0], fields[1]))
    return keys


def check_delivery(f, name, want, mail):
    """What filter `f` delivered: nothing at all (None), `mail` unchanged ("mail") or the
    recipient notice ("notice"). Returns the deliveries."""
    delivered = f.outputs("delivered")
    if want is None:
        check(delivered == [] and f.outputs("notice") == [], f"{name}: delivered")
    elif want == "mail":
        check(len(delivered) == 1 and delivered[0][0] == mail, f"{name}: not the mail")
    else:
        check(len(delivered) == 1 and b"Subject:Mail removed" in delivered[0][0],
              f"{name}: not the notice")
    return delivered


class StandInPeer:
    """A listening socket on a path (Unix) or ("127.0.0.1", 0) (TCP) whose connections are
    handed to `session` one after the other, each closed after it."""

    def __init__(self, address):
        family = socket.AF_UNIX if isinstance(address, str) else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.bind(address)
        self.sock.listen(5)
        self.address = self.sock.getsockname()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                self.session(conn)
            except OSError:
                pass
            finally:
                conn.close()

    def session(self, conn):
        raise NotImplementedError

    def close(self):
        self.sock.close()


class ClosingPeer(StandInPeer):
    """Reads the request and closes."""

    def session(self, conn):
        conn.recv(4096)


class SilentPeer(StandInPeer):
    """Reads the request and then says nothing until the client goes."""

    def __init__(self, address):
        self.held = []
        super().__init__(address)

    def session(self, conn):
        self.held.append(True)
        conn.settimeout(30)
        conn.recv(4096)
        conn.recv(1)


def request_object(request):
    """The first object a file-form request names (its objects text follows the last 0xFE mark;
    names end at ";" or ":", "\\" escaping the next character), or b""."""
    if b"\xfe" not in request:
        return b""
    text = request.rstrip(b"\0").rsplit(b"\xfe", 1)[-1]
    name, i = b"", 0
    while i < len(text) and text[i:i + 1] not in (b";", b":"):
        if text[i:i + 1] == b"\\" and i + 1 < len(text):
            i += 1
        name += text[i:i + 1]
        i += 1
    return name


class StandInService(StandInPeer):
    """A control socket that answers every request with `replies` (a list of message bytes, or
    of reply_message argument tuples whose text has PATH replaced by the object the request
    names), keeping what each client sent."""

    def __init__(self, path, replies):
        self.replies = replies
        self.received = []
        super().__init__(path)

    def session(self, conn):
        conn.settimeout(5)
        got = conn.recv(4096)
        asked = request_object(got)
        for reply in self.replies:
            if isinstance(reply, tuple):
                status, text, *cured = reply
                reply = reply_message(status, text.replace(b"PATH", asked),
                                      *cured)
            conn.sendall(reply)
            if reply[:1] == b"?":
                got += b"|answer=" + conn.recv(1)
        self.received.append(got)


def reply_message(status, text=b"", cured=None):
    flags = (1 if text else 0) | (2 if cured is not None else 0)
    out = bytes([status, flags])
    if cured is not None:
        out += cured.to_bytes(4, "little")
    if text:
        out += len(text).to_bytes(4, "little") + text
    return out


def case_service_replies(work, service):
    """What the filter makes of each kind of reply from the service (a stand-in socket)."""
    question = reply_message(ord("?"), b"Cure it? ")
    rows = [
        # name, connect, replies, want exit, want delivered ("mail", "notice", None)
        ("clean", "f", [(ord("0"), b"PATH\tok. \n")], 0, "mail"),
        ("question then clean", "f", [question, (ord("0"), b"PATH\tok. \n")], 0, "mail"),
        ("infected", "f", [(ord("4"), b"PATH\tinfected: T \n")], 0, "notice"),
        ("suspicious", "f", [(ord("3"), b"PATH\tsuspicion: S \n")], 0, "notice"),
        # A service whose masks pass the parts over answers class 0 without a status line:
        # not checked, handled as infected.
        ("scanned nothing", "f", [reply_message(ord("0"))], 0, "notice"),
        ("status line of another file", "f", [(ord("0"), b"PATHx\tok. \n")], 0, "notice"),
        ("not run", "f", [reply_message(ord("1"), b"Cannot read\n")], 75, None),
        ("own executable infected", "f", [reply_message(ord("7"))], 75, None),
        ("unknown status", "f", [reply_message(ord("9"))], 75, None),
        ("ends inside a message", "f", [reply_message(ord("4"), b"abc")[:-2]], 75, None),
        ("text over 64 MB announced", "f", [bytes([ord("4"), 1]) + (65 << 20).to_bytes(4, "little")],
         75, None),
        ("cured without a cured size", "s", [reply_message(ord("5"), b"x\tcured\n")], 75, None),
        ("cured, request segment never taken", "s", [reply_message(ord("5"), b"x\tcured\n", cured=4)], 75,
         None),
    ]
    mail = mail_with_attachment(b"0123456789 attachment", name="a.bin")
    for n, (name, connect, replies, want_rc, want) in enumerate(rows):
        path = os.path.join(work, f"s{n}.sock")
        stand_in = StandInService(path, replies)
        f = Filter(os.path.join(work, f"r{n}"), path, connect, timeout=3)
        rc = f.run(mail)
        stand_in.close()
        check(rc == want_rc, f"{name}: exit {rc}, want {want_rc}; log {f.log_text()!r}")
        delivered = check_delivery(f, name, want, mail)
        check(f.temp_left() == [], f"{name}: temporary files left {f.temp_left()}")
        if name == "question then clean":
            check(all(r.endswith(b"|answer=y") for r in stand_in.received),
                  f"{name}: answers {stand_in.received}")
        if name == "infected":
            notice = delivered[0][0] if delivered else b""
            check(b"a.bin\tinfected: T" in notice and b"tezcheck" not in notice,
                  f"{name}: answer lines in the notice: {notice[-300:]!r}")
            # The parts go in one request for the run's folder first, then one by one; every
            # request asks for all files to be scanned and ends with its NUL.
            first = stand_in.received[0] if stand_in.received else b""
            last = stand_in.received[-1] if stand_in.received else b""
            stamp = rb"<2>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d:\xfe\*\|O\|"
            check(re.match(stamp + rb"A-\|\xfe/\S*/tezkeep\.\w{6};\0$", first) is not None and
                  re.match(stamp + rb"\xfe/\S*/tezkeep\.\w{6}/tezcheck\w{6};\0$", last)
                  is not None,
                  f"{name}: requests {stand_in.received}")


# ---- A stand-in check server on loopback ----

class CheckServer(StandInPeer):
    """Speaks the check-server line protocol; `mode` picks a behaviour."""

    def __init__(self, mode, answer=b"x\tinfected: EICAR\n", result=0, cured=b""):
        self.mode, self.answer, self.result, self.cured = mode, answer, result, cured
        self.seen = []
        super().__init__(("127.0.0.1", 0))
        self.port = self.address[1]

    def session(self, conn):
        f = conn.makefile("rwb", buffering=0)
        if self.mode == "silent":
            time.sleep(30)
            return
        f.write(b"100 ready\n")
        line = f.readline()
        self.seen.append(line)
        f.write(b"-1 refused\n" if self.mode == "auth_refused" else b"500 ok\n")
        if self.mode == "auth_refused":
            return
        line = f.readline()
        self.seen.append(line)
        length = int(line.split()[1])
        # Gathered in place: a unit of hundreds of megabytes is not copied at every read.
        gathered = bytearray()
        while len(gathered) < length:
            chunk = f.read(length - len(gathered))
            if not chunk:
                break
            gathered += chunk
        data = bytes(gathered)
        self.seen.append(data)
        result = self.verdict(data)
        f.write(b"400 %d\n" % result)
        line = f.readline()
        self.seen.append(line)
        if self.mode == "close_mid_answer":
            f.write(b"404 %d\n" % (len(self.answer) + 100) + self.answer)
            return
        if self.mode in ("length_minus_one", "length_huge"):
            f.write(b"404 -1\n" if self.mode == "length_minus_one" else b"404 2147483647\n")
            return
        f.write(b"404 %d\n" % len(self.answer) + self.answer)
        if result == 5:
            self.seen.append(f.readline())
            f.write(b"404 %d\n" % len(self.cured) + self.cured)
        self.seen.append(f.readline())

    def verdict(self, data):
        """The class answered for `data`: the attachment's; every other unit of the mail is
        clean."""
        return self.result if b"0123456789" in data or self.result not in (4, 5) else 0


def case_check_server(work, service):
    """The TCP check server: each behaviour of the server and what the filter makes of it."""
    mail = mail_with_attachment(b"0123456789 attachment", name="a.bin")
    cured = b"cured bytes\n"
    rows = [
        # name, server settings, want exit, want delivered kind ("mail", "notice", None)
        ("clean", dict(mode="normal", result=0), 0, "mail"),
        ("infected", dict(mode="normal", result=4), 0, "notice"),
        ("cured", dict(mode="normal", result=5, cured=cured), 0, "cured"),
        ("auth refused", dict(mode="auth_refused"), 75, None),
        ("closes mid-answer", dict(mode="close_mid_answer", result=4), 75, None),
        ("length -1", dict(mode="length_minus_one", result=4), 75, None),
        ("length 2^31-1", dict(mode="length_huge", result=4), 75, None),
        ("silent", dict(mode="silent"), 75, None),
        ("result 7", dict(mode="normal", result=7), 75, None),
    ]
    for name, settings, want_rc, want in rows:
        server = CheckServer(**settings)
        f = Filter(os.path.join(work, name.replace(" ", "_")), connect="i", port=server.port,
                   action="p", timeout=2)
        started = time.monotonic()
        rc = f.run(mail)
        took = time.monotonic() - started
        server.close()
        check(rc == want_rc, f"server {name}: exit {rc}, want {want_rc}; log {f.log_text()!r}")
        if want == "cured":
            delivered = f.outputs("delivered")
            check(len(delivered) == 1 and attachment_of(delivered[0][0], "a.bin") == cured,
                  f"server {name}: delivered {delivered and delivered[0][0]!r}")
        else:
            check_delivery(f, "server " + name, want, mail)
        if name == "silent":
            check(took < 10, f"server silent: took {took:.1f}s")
        if name == "clean":
            # The preamble ("Preamble.\n") is the first unit, the attachment a later one.
            check(server.seen[:2] == [b"AUTH user\n", b"CHECK 10\n"] and
                  b"CHECK 21\n" in server.seen and b"0123456789 attachment" in server.seen,
                  f"server clean: saw {server.seen}")


def case_postfix_and_groups(work, service):
    """Postfix operation and a group chosen by the sender, with an infected part."""
    server = CheckServer(mode="normal", result=4)
    try:
        f = Filter(work, connect="i", port=server.port,
                   group="[group:quiet]\nfrom=^robot@\nnotifyfrom=0\ninfectedaction=b\n")
        mail = mail_with_attachment(b"0123456789 attachment", name="a.bin")
        rc = f.run(mail, recipient="bob@example.org.kept", args=["-p", "kept"])
        check(rc == 0, f"postfix: exit {rc}")
        check("to=bob@example.org, group=DEFAULT, result=INFECTED" in f.log_text(),
              f"postfix: log {f.log_text()!r}")
        delivered = f.outputs("delivered")
        check(len(delivered) == 1 and delivered[0][1] == ["bob@example.org.kept"] and
              b"To:bob@example.org\n" in delivered[0][0],
              f"postfix: recipient notice {[(d[1], d[0][:120]) for d in delivered]}")
        notices = sorted(n[1][-1] for n in f.outputs("notice"))
        check(notices == ["admin@example.org.kept", "alice@example.org.kept"],
              f"postfix: notices went to {notices}")
        # The group of the sender: no sender notice, action B drops the mail.
        g = Filter(os.path.join(work, "quiet"), connect="i", port=server.port,
                   group="[group:quiet]\nfrom=^robot@\nnotifyfrom=0\ninfectedaction=b\n")
        rc = g.run(mail, sender="Robot@example.org")
        check(rc == 0 and g.outputs("delivered") == [], f"group: exit {rc}, delivered "
              f"{len(g.outputs('delivered'))}")
        notices = [n[1][-1] for n in g.outputs("notice")]
        check(notices == ["admin@example.org"], f"group: notices went to {notices}")
        check("group=quiet, result=INFECTED" in g.log_text(), f"group: log {g.log_text()!r}")
    finally:
        server.close()


def private_mounts_missing():
    """Why a mount namespace of the test's own cannot be made ("" when it can)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return "needs root and unshare for a private /dev/log"
    if subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=60).returncode != 0:
        return "mount namespaces are not allowed here"
    return ""


@case_options(available=private_mounts_missing)
def case_syslog(work, service):
    """usesyslog=1: the lines go to syslog (facility mail, identity tezkeeper) with their own
    time, and no log file is made. /dev/log is the test's socket, inside a mount namespace."""
    log_sock = os.path.join(work, "log.sock")
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind(log_sock)
    receiver.settimeout(5)
    server = CheckServer(mode="normal", result=4)
    f = Filter(work, connect="i", port=server.port)
    with open(f.ini) as ini:
        text = ini.read().replace("usesyslog=0", "usesyslog=1")
    with open(f.ini, "w") as ini:
        ini.write(text)
    script = (f'mount -t tmpfs none /dev && ln -s {log_sock} /dev/log && '
              f'exec {KEEPER} -s alice@example.org -r bob@example.org -m local -c {f.ini}')
    p = subprocess.run(["unshare", "-m", "sh", "-c", script],
                       input=mail_with_attachment(b"0123456789 attachment", name="a.bin"),
                       capture_output=True, timeout=60)
    server.close()
    lines = []
    try:
        while True:
            lines.append(receiver.recv(4096).decode(errors="replace"))
            receiver.settimeout(0.5)
    except OSError:
        pass
    receiver.close()
    check(p.returncode == 0, f"syslog: exit {p.returncode} {p.stderr[-300:]!r}")
    result = [l for l in lines if "result=INFECTED" in l]
    # <22>: facility mail (2) at level info (6).
    check(len(result) == 1 and result[0].startswith("<22>") and
          re.search(r"tezkeeper\[\d+\]: \d\d:\d\d:\d\d \d\d/\d\d/\d\d \[\d+\] "
                    r"from=alice@example.org, to=bob@example.org, group=DEFAULT, "
                    r"result=INFECTED", result[0]) is not None,
          f"syslog: got {lines}")
    check(not os.path.exists(f.log), "syslog: a log file was made")


def case_exit_codes(work, service):
    """Usage, configuration and mailer statuses as the agent sees them."""
    f = Filter(work, connect="i", port=1)
    rows = [
        # name, argv, setup, want exit
        ("help", ["-h"], None, 0),
        ("no recipient", ["-s", "a", "-m", "local"], None, 64),
        ("missing ini", ["-s", "a", "-r", "b", "-m", "local", "-c", work + "/none.ini"], None, 75),
        ("unknown mailer id", ["-s", "a", "-r", "b", "-m", "nosuch", "-c", f.ini], None, 75),
    ]
    for name, argv, _, want in rows:
        p = subprocess.run([KEEPER, *argv], input=b"", capture_output=True, timeout=30)
        check(p.returncode == want, f"{name}: exit {p.returncode}, want {want}: {p.stdout!r}")
    p = subprocess.run([KEEPER, "-h"], capture_output=True, timeout=30)
    check(p.stdout.startswith(b"TEZKeeper for sendmail v 3.5.135.2\n" + b"-" * 45 + b"\n"),
          f"help text: {p.stdout[:80]!r}")
    # Without checks, the mailer's own status decides: 0, 64-78 passed on, anything else 75.
    g = Filter(os.path.join(work, "nocheck"), group="[group:all]\ncheck=0\n")
    for status, want in ((0, 0), (67, 67), (75, 75), (1, 75)):
        with open(os.path.join(g.out, "status.delivered"), "w") as s:
            s.write(str(status))
        rc = g.run(plain_mail())
        check(rc == want, f"mailer status {status}: exit {rc}, want {want}")
    bad = Filter(os.path.join(work, "badmailer"),
                 mailers="local=/nonexistent/mailer $u\nsendmail=/bin/true\n",
                 group="[group:all]\ncheck=0\n")
    rc = bad.run(plain_mail())
    check(rc == 75 and "Can not exec mailer /nonexistent/mailer" in bad.log_text(),
          f"missing mailer program: exit {rc}, log {bad.log_text()!r}")
    # A sender that would be read as an option is refused.
    dash = Filter(os.path.join(work, "dash"),
                  mailers=f"local=/usr/bin/python3 {CAPTURE} {work}/dash/out delivered -f $f $u\n",
                  group="[group:all]\ncheck=0\n")
    rc = dash.run(plain_mail(), sender="-oQ/tmp/x")
    # ... for good, with the reason where the agent shows it: a retry would be refused again.
    check(rc == 64 and dash.outputs("delivered") == [], f"option-like sender: exit {rc}")
    check(b"Refused mailer argument: -oQ/tmp/x" in dash.stderr, f"stderr {dash.stderr!r}")


def case_long_options(work, service):
    """A word of two dashes is an unknown option: reported on standard error and passed over
    whole, so the message is delivered (an exit of 64 would have the mail bounced), and none of
    its letters is read as an option."""
    f = Filter(work, group="[group:all]\ncheck=0\n")
    for i, word in enumerate(("--help", "--version", "--s=x", "--x")):
        rc = f.run(plain_mail(), args=(word,))
        check(rc == 0, f"{word}: exit {rc}, want 0")
        check(len(f.outputs("delivered")) == i + 1, f"{word}: the message was not delivered")
        check(b"unrecognized option" in f.stderr and word.encode() in f.stderr,
              f"{word}: not reported: {f.stderr!r}")
    # "--x" ahead of -s: the -s is still the sender, never the value of an -x spelt by "--x".
    p = subprocess.run([KEEPER, "--x", "-s", "carol@example.org", "-r", "bob@example.org", "-m",
                        "local", "-c", f.ini], input=plain_mail(), capture_output=True, timeout=60)
    check(p.returncode == 0 and len(f.outputs("delivered")) == 5
          and "from=carol@example.org, to=bob@example.org" in f.log_text(),
          f"--x before -s: exit {p.returncode}, log {f.log_text()[-200:]!r}")
    p = subprocess.run([KEEPER, "--help"], capture_output=True, timeout=30)
    check(p.returncode == 64 and b"Invalid options combination!" in p.stdout,
          f"--help alone: exit {p.returncode}: {p.stdout[:80]!r}")
    # A value of an option may begin with two dashes: it is the option's, and a mailer line that
    # ends its options with "--" is given it as it is.
    g = Filter(os.path.join(work, "dashes"), group="[group:all]\ncheck=0\n",
               mailers=f"local=/usr/bin/python3 {CAPTURE} {work}/dashes/out delivered -- $u\n")
    rc = g.run(plain_mail(), recipient="--bob@example.org")
    delivered = g.outputs("delivered")
    check(rc == 0 and len(delivered) == 1 and delivered[0][1][-1] == "--bob@example.org",
          f"a recipient that begins with two dashes: exit {rc}, {delivered and delivered[0][1]!r}")


class TalkingService(StandInPeer):
    """A control socket that asks question after question and never ends its reply."""

    def __init__(self, path):
        self.questions = 0
        super().__init__(path)

    def session(self, conn):
        conn.settimeout(30)
        conn.recv(4096)
        while True:
            conn.sendall(reply_message(ord("?"), b"Cure it? "))
            if not conn.recv(1):
                return
            self.questions += 1


def case_check_deadline(work, service):
    """A service that keeps talking holds the filter no longer than [link] checktimeout: then
    75, nothing delivered, nothing left in the temporary folder."""
    path = os.path.join(work, "talking.sock")
    talker = TalkingService(path)
    f = Filter(work, path, timeout=30)
    with open(f.ini) as ini:
        text = ini.read().replace("readtimeout=30\n", "readtimeout=30\nchecktimeout=2\n")
    with open(f.ini, "w") as ini:
        ini.write(text)
    started = time.monotonic()
    rc = f.run(mail_with_attachment(b"0123456789 attachment", name="a.bin"), timeout=120)
    took = time.monotonic() - started
    talker.close()
    check(rc == 75, f"deadline: exit {rc}, want 75; log {f.log_text()!r}")
    check(took < 60, f"deadline: took {took:.1f}s with a 2 s deadline")
    check(talker.questions > 0, "deadline: the stand-in asked nothing")
    check("Check time-out" in f.log_text() and "NOT CHECKED, DEFERRED" in f.log_text(),
          f"deadline: log {f.log_text()!r}")
    check(f.outputs("delivered") == [] and f.outputs("notice") == [],
          "deadline: something was delivered")
    check(f.temp_left() == [], f"deadline: temporary files left {f.temp_left()}")


@case_options(needs_service=True)
def case_many_parts(work, service):
    """20,000 small parts go to the service in a few batches, not one request each; empty parts
    too."""
    parts = b"".join(b"--b\n\n" + (b"%d" % i if i % 2 else b"") + b"\n" for i in range(20000))
    mail = (b"Subject: many\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n" +
            parts + b"--b--\n")
    f = Filter(work, service.socket, "f")
    with open(f.ini) as ini:
        text = ini.read().replace("[link]\n", "[link]\nmaxparts=30000\n", 1)
    with open(f.ini, "w") as ini:
        ini.write(text)
    started = time.monotonic()
    rc = f.run(mail, timeout=300)
    took = time.monotonic() - started
    print(f"many parts: {len(mail)} bytes, 20,000 parts in {took:.2f} s")
    check(rc == 0 and "result=OK" in f.log_text(), f"many parts: exit {rc}, log {f.log_text()!r}")
    delivered = f.outputs("delivered")
    check(len(delivered) == 1 and delivered[0][0] == mail, "many parts: not the mail unchanged")
    with open(os.path.join(service.run, "report.log"), errors="replace") as report:
        requests = report.read().count("Query for the tests")
    # The parts go in batches of at most a thousand units: some twenty requests, not 20,000.
    check(requests <= 40, f"many parts: {requests} requests to the service, want at most 40")
    check(took < 120, f"many parts: took {took:.1f}s")
    check(f.temp_left() == [], f"many parts: temporary files left {f.temp_left()[:5]}")


@case_options(needs_service=True)
def case_temp_path_specials(work, service):
    """A temporary folder whose path holds the objects text's separators and escape (";", ":",
    "\\"): every part reaches the service under its own name, the test file is found, clean mail
    is delivered, nothing is left behind."""
    for label, data, name, want in [("eicar", sample("eicar.com"), "eicar.com", "result=INFECTED"),
                                    ("clean", sample("clean.txt"), "clean.txt", "result=OK")]:
        f = Filter(os.path.join(work, label), service.socket, "f")
        odd = os.path.join(f.work, "a;b\\c:d")
        os.makedirs(odd)
        os.chmod(odd, 0o1777)
        with open(f.ini) as ini:
            text = ini.read().replace(f"temppath={f.tmp}\n", f"temppath={odd}\n", 1)
        with open(f.ini, "w") as ini:
            ini.write(text)
        mail = mail_with_attachment(data, name=name)
        rc = f.run(mail)
        check(rc == 0 and want in f.log_text(),
              f"odd temp path, {label}: exit {rc}, want 0 and {want}; log {f.log_text()[-400:]!r}")
        delivered = f.outputs("delivered")
        if label == "clean":
            check(len(delivered) == 1 and delivered[0][0] == mail,
                  "odd temp path, clean: not delivered unchanged")
        else:
            check(len(delivered) == 1 and b"Subject:Mail removed" in delivered[0][0],
                  "odd temp path, eicar: not replaced by the recipient notice")
        check(os.listdir(odd) == [], f"odd temp path, {label}: left {os.listdir(odd)}")


def case_notices_after_delivery(work, service):
    """Sender and admin notices go out once the delivery has succeeded: a delivery that fails
    (75) and is retried sends each notice once. A curable part that is not cured (desinfect=0)
    never reaches the recipient under P."""
    server = CheckServer(mode="normal", result=4)
    try:
        f = Filter(work, connect="i", port=server.port)
        mail = mail_with_attachment(b"0123456789 attachment", name="a.bin")
        with open(os.path.join(f.out, "status.delivered"), "w") as s:
            s.write("75")
        rc = f.run(mail)
        check(rc == 75, f"failed delivery: exit {rc}, want 75")
        check(f.outputs("notice") == [], f"failed delivery: {len(f.outputs('notice'))} notices "
              "sent before the delivery succeeded")
        os.unlink(os.path.join(f.out, "status.delivered"))
        rc = f.run(mail)
        check(rc == 0, f"retry: exit {rc}, want 0")
        to = sorted(n[1][-1] for n in f.outputs("notice"))
        check(to == ["admin@example.org", "alice@example.org"],
              f"retry: notices went to {to}, want one admin and one sender notice")
    finally:
        server.close()
    cured = b"cured bytes\n"
    server = CheckServer(mode="normal", result=5, cured=cured)
    try:
        g = Filter(os.path.join(work, "nocure"), connect="i", port=server.port, action="p",
                   group="[group:all]\ndesinfect=0\n")
        rc = g.run(mail_with_attachment(b"0123456789 attachment", name="a.bin"))
        delivered = g.outputs("delivered")
        check(rc == 0 and "result=INFECTED" in g.log_text(),
              f"not cured: exit {rc}, log {g.log_text()!r}")
        check(len(delivered) == 1 and b"0123456789 attachment" not in delivered[0][0] and
              base64.encodebytes(b"0123456789 attachment") not in delivered[0][0] and
              b"Subject:Mail removed" in delivered[0][0],
              f"not cured: the recipient got {delivered and delivered[0][0][:300]!r}")
    finally:
        server.close()


def case_own_notices(work, service):
    """Our notices carry a seal made with a key of our own: a sealed notice that comes back is
    delivered whole with no further notice; a sender named tezdaemon, our boundary prefix, a
    seal that does not match or a notice changed on the way are checked like any mail."""
    server = CheckServer(mode="normal", result=4)
    try:
        f = Filter(work, connect="i", port=server.port)
        mail = mail_with_attachment(b"0123456789 attachment", name="a.bin")
        check(f.run(mail) == 0, "own: first run failed")
        key = os.path.join(work, "notice.key")
        check(os.path.exists(key) and os.stat(key).st_mode & 0o777 == 0o600 and
              os.stat(key).st_size == 32, "own: no private key file was made")
        admin = [n for n, args in f.outputs("notice") if args[-1] == "admin@example.org"]
        check(len(admin) == 1, "own: no admin notice")
        notice = admin[0] if admin else b""
        check(re.search(rb"^Date: ?\w{3}, \d+ \w{3} \d{4} [\d:]{8} [+-]\d{4}$", notice, re.M)
              is not None and
              re.search(rb"^Message-ID: ?<.+@.+>$", notice, re.M) is not None and
              re.search(rb"^X-TezKeeper-Seal: v1 [0-9a-f]{64}$", notice, re.M) is not None,
              f"own: notice headers {notice[:400]!r}")
        recipient = f.outputs("delivered")[0][0] if f.outputs("delivered") else b""
        check(b"\nDate:" in recipient and b"\nMessage-ID:" in recipient,
              "own: the recipient notice has no Date or Message-ID")
        forged_boundary = mail_with_attachment(b"0123456789 attachment", name="a.bin",
                                               boundary="=NEXT=TEZCHECK=2026=1=1=1=0=")
        # The notice as it comes back through an agent: a Received line in front.
        returned = b"Received: from local\n\tby mx; Thu, 17 Dec 2026 10:00:00 +0000\n" + notice
        rows = [
            # name, message, sender, want notices, want delivered unchanged
            ("own admin notice", returned, "tezdaemon@example.org", 0, True),
            ("sender named tezdaemon", mail, "tezdaemon@evil.example", 2, False),
            ("our boundary prefix", forged_boundary, "mallory@evil.example", 2, False),
            ("notice changed on the way", returned.replace(b"Mail from", b"Mail From"),
             "tezdaemon@example.org", 2, False),
            ("seal from another key", re.sub(rb"(X-TezKeeper-Seal: v1 )[0-9a-f]{8}",
                                            rb"\g<1>00000000", returned),
             "tezdaemon@example.org", 2, False),
            ("seal twice", returned.replace(b"X-TezKeeper-Seal", b"X-TezKeeper-Seal: v1 0\n"
                                            b"X-TezKeeper-Seal", 1),
             "tezdaemon@example.org", 2, False),
        ]
        for n, (name, message, sender, want_notices, want_whole) in enumerate(rows):
            g = Filter(os.path.join(work, f"o{n}"), connect="i", port=server.port)
            shutil.copy(key, os.path.join(work, f"o{n}", "notice.key"))
            rc = g.run(message, sender=sender, recipient="admin@example.org")
            delivered = g.outputs("delivered")
            check(rc == 0, f"{name}: exit {rc}")
            check(len(g.outputs("notice")) == want_notices,
                  f"{name}: {len(g.outputs('notice'))} notices, want {want_notices}")
            check(len(delivered) == 1 and (delivered[0][0] == message) == want_whole,
                  f"{name}: delivered whole {bool(delivered) and delivered[0][0] == message}, "
                  f"want {want_whole}")
    finally:
        server.close()


def case_own_sender_notice(work, service):
    """The sender's notice goes outside and quotes part names the sender chose: sealed as our own
    text only, it is checked like any mail when it is sent back in, and answered with no further
    notice; never delivered whole unchecked."""
    payload = b"0123456789 attachment"
    # Part names that make the notice's answer lines a uuencoded file.
    names = [b"begin 644 x.bin", binascii.b2a_uu(payload).rstrip(b"\n"), b"`", b"end"]
    parts = b"".join(b"--b\nContent-Type: application/octet-stream; name=\"" + n +
                     b"\"\nContent-Transfer-Encoding: base64\n\n" + base64.encodebytes(payload)
                     for n in names)
    mail = (b"From: mallory@evil.example\nTo: bob@example.org\nSubject: parts\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"b\"\n\n" + parts + b"--b--\n")
    server = CheckServer(mode="normal", answer=b"x\n", result=4)
    try:
        f = Filter(work, connect="i", port=server.port)
        with open(f.ini) as ini:
            text = ini.read()
        with open(f.ini, "w") as ini:
            ini.write(text.replace("line=Your mail to $u was infected.\n",
                                   "line=Your mail to $u was infected.\nline=$TEZANSWER\n"))
        check(f.run(mail, sender="mallory@evil.example") == 0, "first run failed")
        to_sender = [n for n, args in f.outputs("notice") if args[-1] == "mallory@evil.example"]
        if not check(len(to_sender) == 1, "no sender notice"):
            return
        notice = to_sender[0]
        check(re.search(rb"^X-TezKeeper-Seal: v1-text [0-9a-f]{64}$", notice, re.M) is not None,
              f"sender notice seal: {notice[:600]!r}")
        check(b"\nbegin 644 x.bin\n" in notice, f"the notice lacks the names: {notice[:600]!r}")
        g = Filter(os.path.join(work, "back"), connect="i", port=server.port)
        shutil.copy(os.path.join(work, "notice.key"), os.path.join(work, "back", "notice.key"))
        returned = b"Received: from outside\n" + notice
        rc = g.run(returned, sender="mallory@evil.example", recipient="bob@example.org")
        delivered = g.outputs("delivered")
        check(rc == 0, f"sent back: exit {rc}")
        check(len(delivered) == 1 and delivered[0][0] != returned,
              "the sender's notice sent back in was delivered whole")
        check(g.outputs("notice") == [], f"answered with {len(g.outputs('notice'))} notices")
    finally:
        server.close()


def wrapped_mails(data):
    """(name, mail) of `data` inside the wrappers mail readers open: S/MIME opaque signed data
    (whole message and smime.p7m part), TNEF (winmail.dat) and a message sent base64."""
    import mail_wrappers
    inner = mail_with_attachment(data, name="inner.com", boundary="inner-b")
    head = b"From: alice@example.org\nTo: bob@example.org\nSubject: wrapped\nMIME-Version: 1.0\n"

    def part(headers, body):
        return (head + b"Content-Type: multipart/mixed; boundary=\"w\"\n\n--w\n"
                b"Content-Type: text/plain\n\nsee attached\n--w\n" + headers +
                b"Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(body) + b"--w--\n")

    signed = mail_wrappers.signed_data(inner)
    return [
        ("S/MIME signed message", head + b"Content-Type: application/pkcs7-mime; "
         b"smime-type=signed-data; name=\"smime.p7m\"\nContent-Transfer-Encoding: base64\n\n" +
         base64.encodebytes(signed)),
        ("S/MIME smime.p7m part", part(b"Content-Type: application/x-pkcs7-mime; "
                                       b"name=\"smime.p7m\"\n", signed)),
        ("TNEF winmail.dat", part(b"Content-Type: application/ms-tnef; name=\"winmail.dat\"\n",
                                  mail_wrappers.tnef([(b"note.txt", b"hello\n"),
                                                      (b"inner.com", data)]))),
        ("message/rfc822 in base64", part(b"Content-Type: message/rfc822\n", inner)),
    ]


@case_options(needs_service=True)
def case_wrapped_through_the_service(work, service):
    """The test file inside S/MIME signed data, TNEF and a message sent base64, through the real
    service in both forms: the recipient gets the notice; the same wrappers around a clean file
    arrive unchanged."""
    for connect in ("f", "s"):
        for n, (name, mail) in enumerate(wrapped_mails(sample("eicar.com"))):
            label = f"{name} ({connect})"
            f = Filter(os.path.join(work, f"{connect}-bad{n}"), service.socket, connect)
            rc = f.run(mail)
            delivered = f.outputs("delivered")
            check(rc == 0 and "result=INFECTED" in f.log_text(),
                  f"{label}: exit {rc}, log {f.log_text()!r}")
            check(len(delivered) == 1 and b"Subject:Mail removed" in delivered[0][0] and
                  mail not in delivered[0][0], f"{label}: the recipient did not get the notice")
        for n, (name, mail) in enumerate(wrapped_mails(sample("clean.txt"))):
            label = f"clean {name} ({connect})"
            f = Filter(os.path.join(work, f"{connect}-clean{n}"), service.socket, connect)
            rc = f.run(mail)
            check(rc == 0 and "result=OK" in f.log_text(),
                  f"{label}: exit {rc}, log {f.log_text()!r}")
            check_delivery(f, label, "mail", mail)


def case_headers_over_the_limit(work, service):
    """Header fields past what the limits allow: the message is not split (no tree is built) and
    could not be checked; with B the administrator's notice carries it as received, with N the
    recipient gets the notice without it."""
    server = CheckServer(mode="normal", result=0)
    try:
        mail = (b"From: alice@example.org\nTo: bob@example.org\nSubject: fields\n" +
                b"".join(b"X-F%d: " % i + b"a" * 1000 + b"\n" for i in range(60)) +
                b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                b"Content-Type: text/plain\n\nhello\n--b--\n")
        for action in ("b", "n"):
            f = Filter(os.path.join(work, action), connect="i", port=server.port, action=action)
            with open(f.ini) as ini:
                text = ini.read()
            with open(f.ini, "w") as ini:
                ini.write(text.replace("connecttimeout=5\n", "connecttimeout=5\nmaxparts=10\n"))
            rc = f.run(mail)
            check(rc == 0 and "could not be checked: too many headers" in f.log_text() and
                  "result=INFECTED" in f.log_text(), f"{action}: exit {rc}, log {f.log_text()!r}")
            admin = [m for m, args in f.outputs("notice") if args[-1] == "admin@example.org"]
            check(len(admin) == 1 and mail in admin[0],
                  f"{action}: the admin notice does not carry the mail as received")
            delivered = f.outputs("delivered")
            if action == "b":
                check(delivered == [], f"b: delivered {len(delivered)}")
            else:
                check(len(delivered) == 1 and b"Subject:Mail removed" in delivered[0][0] and
                      b"X-F59:" not in delivered[0][0], "n: not the notice without the mail")
    finally:
        server.close()


def case_notice_key_unusable(work, service):
    """A notice key that cannot be made or read: the mail is handled by its action all the same,
    its notices go out unsealed and the log says why; such a notice sent back in is checked as
    mail."""
    server = CheckServer(mode="normal", result=4)
    try:
        mail = mail_with_attachment(b"0123456789 attachment", name="a.bin")
        rows = [
            # name, key path (under the case's folder), what makes it unusable, action, want
            ("folder missing", "no-such-folder/notice.key", None, "n", "notice"),
            ("key readable by others", "shared.key", 0o644, "n", "notice"),
            ("key of the wrong size", "short.key", 0o600, "b", None),
        ]
        for n, (name, key, mode, action, want) in enumerate(rows):
            f = Filter(os.path.join(work, f"k{n}"), connect="i", port=server.port, action=action)
            key_path = os.path.join(f.work, key)
            if mode is not None:
                with open(key_path, "wb") as k:
                    k.write(b"k" * (32 if "size" not in name else 5))
                os.chmod(key_path, mode)
            with open(f.ini) as ini:
                text = ini.read()
            with open(f.ini, "w") as ini:
                ini.write(text.replace(f"noticekey={f.work}/notice.key",
                                       f"noticekey={key_path}"))
            rc = f.run(mail)
            check(rc == 0, f"{name}: exit {rc}, want 0; log {f.log_text()!r}")
            delivered = f.outputs("delivered")
            if want == "notice":
                check(len(delivered) == 1 and b"Subject:Mail removed" in delivered[0][0],
                      f"{name}: the recipient notice was not delivered")
            else:
                check(delivered == [], f"{name}: delivered {len(delivered)} mails")
            notices = f.outputs("notice")
            check(len(notices) == 2, f"{name}: {len(notices)} notices, want sender and admin")
            everything = [m for m, _ in notices] + [m for m, _ in f.outputs("delivered")]
            check(all(b"X-TezKeeper-Seal" not in m for m in everything),
                  f"{name}: a notice was sealed")
            check("Can't use the notice key" in f.log_text() and
                  "the notices go out unsealed" in f.log_text() and
                  "result=INFECTED" in f.log_text(), f"{name}: log {f.log_text()!r}")
        # The unsealed admin notice (it carries the original) sent back in is checked as mail.
        f = Filter(os.path.join(work, "k0"), connect="i", port=server.port)
        admin = [m for m, args in f.outputs("notice") if args[-1] == "admin@example.org"]
        if not check(len(admin) == 1, "no admin notice to send back"):
            return
        g = Filter(os.path.join(work, "back"), connect="i", port=server.port)
        returned = b"Received: from local\n" + admin[0]
        rc = g.run(returned, sender="tezdaemon@example.org", recipient="admin@example.org")
        delivered = g.outputs("delivered")
        check(rc == 0 and "result=INFECTED" in g.log_text(),
              f"sent back: exit {rc}, log {g.log_text()!r}")
        check(len(delivered) == 1 and delivered[0][0] != returned,
              "sent back: the unsealed notice was delivered whole")
    finally:
        server.close()


def case_leftover_folders(work, service):
    """A run's temporary folder that no living run holds (the run was killed) is removed by a
    later run; one still held, or another user's, stays."""
    import fcntl
    server = CheckServer(mode="normal", result=0)
    try:
        f = Filter(work, connect="i", port=server.port)
        old = time.time() - 3600
        dead = os.path.join(f.tmp, "tezkeep.dead01")
        live = os.path.join(f.tmp, "tezkeep.live01")
        other = os.path.join(f.tmp, "tezkeep.other1")
        for folder in (dead, live, other):
            os.mkdir(folder, 0o700)
            with open(os.path.join(folder, "units0"), "wb") as part:
                part.write(b"part of a killed run")
            os.utime(folder, (old, old))
        held = os.open(live, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(held, fcntl.LOCK_EX)
        is_root = os.geteuid() == 0
        if is_root:
            os.chown(other, 65534, 65534)
        rc = f.run(plain_mail())
        os.close(held)
        check(rc == 0, f"leftover: exit {rc}")
        check(not os.path.exists(dead), "leftover: the dead run's folder is still there")
        check(os.path.exists(os.path.join(live, "units0")), "leftover: a living run's folder "
              "was removed")
        if is_root:
            check(os.path.exists(os.path.join(other, "units0")),
                  "leftover: another user's folder was removed")
        check(sorted(f.temp_left()) == sorted(os.path.basename(p) for p in
                                             ((live, other) if is_root else (live, other))),
              f"leftover: left {f.temp_left()}")
    finally:
        server.close()


def case_long_setting_values(work, service):
    """A path, name, address or command line in the ini file longer than its field (99
    characters, or the 199 of a line the reader takes whole) is never used cut: where every mail
    needs it the mail is deferred (75), nothing is delivered or written under the cut name, and
    the key is named on standard error and, when the log's own name is whole, in the log; a group
    pattern cut with its line is refused the same way. A key only a notice needs (infectednotify,
    noticekey, a template's file) leaves the mail handled as it would be: a clean one is
    delivered, and an infected one's notice that needs the key is not sent, the log saying why.
    A value of 99 characters is used as it stands."""
    server = CheckServer(mode="normal", result=0)

    def sized(f, length):
        """A path of `length` characters in the case's folder."""
        base = os.path.join(f.work, "p")
        return base + "x" * (length - len(base))

    field = " (at most 99 characters)"
    line = " (a line of at most 199 characters)"
    rows = [
        # name, section, key, length of the value, want exit, how the key is named
        ("temppath over its field", "link", "temppath", 100, 75, field),
        ("logfile over its field", "log", "logfile", 100, 75, field),
        ("noticekey over its field", "tezdaemon", "noticekey", 100, 0, field),
        ("socketfile over its field", "link", "socketfile", 100, 75, field),
        ("infectednotify over its field", "group:DEFAULT", "infectednotify", 100, 0, field),
        ("delivery command over its line", "mailer", "local", 250, 75, line),
        ("template file over its line", "msg_sender_notify", "file", 250, 0, line),
        ("temppath at its field", "link", "temppath", 99, 0, ""),
        ("logfile at its field", "log", "logfile", 99, 0, ""),
    ]
    try:
        for name, section, key, length, want, named in rows:
            f = Filter(os.path.join(work, name.replace(" ", "_")), connect="i", port=server.port)
            with open(f.ini) as ini:
                lines = ini.read().split("\n")
            old = [item for item in lines if item.startswith(key + "=")]
            value = sized(f, length)
            if key == "temppath":
                os.makedirs(value, mode=0o1777)
                # The folder its first 99 characters name is there too: a cut path would work.
                os.makedirs(value[:99], mode=0o1777, exist_ok=True)
            elif key == "infectednotify":
                value = "a" * (length - len("@example.org")) + "@example.org"
            elif key == "local":
                value = old[0][len("local="):] + " " + "x" * length
            at = lines.index(f"[{section}]") + 1
            lines = [item for item in lines if not item.startswith(key + "=")]
            lines.insert(at, f"{key}={value}")
            with open(f.ini, "w") as ini:
                ini.write("\n".join(lines))
            log = value if key == "logfile" else f.log
            p = subprocess.run([KEEPER, "-s", "alice@example.org", "-r", "bob@example.org", "-m",
                                "local", "-c", f.ini], input=mail_with_attachment(b"clean text"),
                               capture_output=True, timeout=60)
            said = f"Value too long : [{section}] {key}{named}"
            check(p.returncode == want, f"{name}: exit {p.returncode}, want {want}; stderr "
                  f"{p.stderr[-300:]!r}")
            delivered = f.outputs("delivered")
            if want == 0:
                check(len(delivered) == 1, f"{name}: {len(delivered)} deliveries, want 1")
                check(os.path.exists(log), f"{name}: no log at {log}")
                continue
            check(delivered == [] and f.outputs("notice") == [],
                  f"{name}: {len(delivered)} deliveries, {len(f.outputs('notice'))} notices")
            check(said in p.stderr.decode(), f"{name}: stderr {p.stderr[-300:]!r}, want {said!r}")
            if key == "logfile":
                check(not os.path.exists(value[:99]) and not os.path.exists(value),
                      f"{name}: a log was written")
            else:
                with open(log) as text:
                    logged = text.read()
                check(said in logged, f"{name}: the log {logged[-300:]!r}, want {said!r}")
            if key == "temppath":
                check(os.listdir(value[:99]) == [] and os.listdir(value) == [],
                      f"{name}: temporary files written")
    finally:
        server.close()
    long_notice_and_group_lines(work)


def long_notice_and_group_lines(work):
    """An infected mail whose admin notice needs an infectednotify too long for its field: the
    recipient notice and the sender notice go out, the admin notice does not and the log says
    why. A group whose from line is cut by the reader: every mail is deferred, the line named."""
    infected = CheckServer(mode="normal", result=4)
    try:
        f = Filter(os.path.join(work, "infected_long_infectednotify"), connect="i",
                   port=infected.port)
        with open(f.ini) as ini:
            text = ini.read()
        notify = "a" * 90 + "@example.org"
        with open(f.ini, "w") as ini:
            ini.write(text.replace("[group:DEFAULT]\n",
                                   f"[group:DEFAULT]\ninfectednotify={notify}\n", 1))
        rc = f.run(mail_with_attachment(b"0123456789 attachment", name="a.bin"))
        said = ("Value too long : [group:DEFAULT] infectednotify (at most 99 characters), "
                "msg_admin_notify not sent")
        notices = f.outputs("notice")
        check(rc == 0 and len(f.outputs("delivered")) == 1,
              f"long infectednotify: exit {rc}, {len(f.outputs('delivered'))} deliveries")
        check(not any(notify[:99].encode() in data for data, _ in notices),
              "long infectednotify: an admin notice went to the cut address")
        check(said in f.log_text(), f"long infectednotify: log {f.log_text()[-300:]!r}")
        for key in ("from", "to"):
            g = Filter(os.path.join(work, "group_" + key + "_line_cut"), connect="i",
                       port=infected.port)
            with open(g.ini, "a") as ini:
                ini.write(f"\n[group:long]\n{key}=^(" + "x" * 250 + ")$\ninfectedaction=s\n")
            p = subprocess.run([KEEPER, "-s", "alice@example.org", "-r", "bob@example.org", "-m",
                                "local", "-c", g.ini], input=mail_with_attachment(b"clean text"),
                               capture_output=True, timeout=60)
            said = f"Value too long : [group:long] {key} (a line of at most 199 characters)"
            check(p.returncode == 75 and g.outputs("delivered") == [],
                  f"group {key} line cut: exit {p.returncode}, "
                  f"{len(g.outputs('delivered'))} deliveries")
            check(said in p.stderr.decode() and said in g.log_text(),
                  f"group {key} line cut: stderr {p.stderr[-300:]!r}")
    finally:
        infected.close()


def in_service_folder(name, case):
    """Runs a case of the mail filter in a folder of its own, a service running there first when
    the case is marked needs_service; the case's `available` says why it cannot run (or "")."""
    needs_service = getattr(case, "needs_service", False)
    if not os.path.exists(KEEPER):
        skip("no tezkeeper")
    if os.geteuid() != 0 and needs_service:
        skip("the service runs as root")
    missing = case.available() if hasattr(case, "available") else ""
    if missing:
        skip(missing)
    with case_folder(prefix="tezk.", mode=0o755) as work:
        service = Service(work) if needs_service else None
        try:
            case(work, service)
        finally:
            if service:
                service.stop()


def case_dash_addresses(work, service):
    """Addresses that begin with "-" after the mailer line's "--" are passed as they are; one that
    cannot be passed safely (before "--", or with a line end) fails the message for good (64, the
    reason on standard error), never a deferral that the agent retries for days."""
    f = Filter(os.path.join(work, "after"), group="[group:all]\ncheck=0\n",
               mailers=(f"local=/usr/bin/python3 {CAPTURE} {work}/after/out delivered -f $f -- $u\n"
                        f"sendmail=/usr/bin/python3 {CAPTURE} {work}/after/out notice -- $u\n"))
    rc = f.run(plain_mail(), sender="alice@example.org", recipient="-bob@example.org")
    delivered = f.outputs("delivered")
    check(rc == 0 and len(delivered) == 1 and delivered[0][1][-2:] == ["--", "-bob@example.org"],
          f"recipient after --: exit {rc}, {delivered and delivered[0][1]!r}, {f.stderr!r}")
    g = Filter(os.path.join(work, "before"), group="[group:all]\ncheck=0\n",
               mailers=f"local=/usr/bin/python3 {CAPTURE} {work}/before/out delivered -d $u\n")
    rc = g.run(plain_mail(), recipient="-oQ/tmp/x")
    check(rc == 64 and g.outputs("delivered") == [], f"recipient before --: exit {rc}")
    check(b"Refused mailer argument: -oQ/tmp/x\n" in g.stderr, f"stderr {g.stderr!r}")
    # A line feed in the sender: the delivery (with $f) fails for good; the sender notice of an
    # infected mail never gets the raw value either.
    h = Filter(os.path.join(work, "feed"), group="[group:all]\ncheck=0\n",
               mailers=f"local=/usr/bin/python3 {CAPTURE} {work}/feed/out delivered -- $f $u\n")
    rc = h.run(plain_mail(), sender="a@example.org\nBcc: c@example.org")
    check(rc == 64 and h.outputs("delivered") == [], f"line feed in the sender: exit {rc}")
    server = CheckServer(mode="normal", result=4)
    try:
        n = Filter(os.path.join(work, "notice"), connect="i", port=server.port)
        rc = n.run(mail_with_attachment(b"0123456789 attachment", name="a.bin"),
                   sender="-a@example.org\nBcc: c@example.org")
        args = [meta for _, meta in n.outputs("notice")]
        check(rc == 0 and not any("\n" in word for meta in args for word in meta[:-1]),
              f"sender notice: exit {rc}, arguments {args!r}")
        check(sorted(meta[-1] for meta in args) == ["admin@example.org"],
              f"only the admin notice can go: {args!r}")
        check("Refused mailer argument: -a@example.org" in n.log_text(), f"log {n.log_text()!r}")
        m = Filter(os.path.join(work, "dashnotice"), connect="i", port=server.port)
        rc = m.run(mail_with_attachment(b"0123456789 attachment", name="a.bin"),
                   sender="-a@example.org")
        to = sorted(meta[-1] for _, meta in m.outputs("notice"))
        check(rc == 0 and to == ["-a@example.org", "admin@example.org"],
              f"sender notice after --: exit {rc}, notices to {to}")
    finally:
        server.close()


def case_long_notice_lines(work, service):
    """A part name of 5,000 characters and a sender of 3,000: no line of any notice passes the
    998 characters mail allows (headers folded, texts quoted-printable), and Python's email reads
    the texts back whole."""
    server = CheckServer(mode="normal", result=4)
    sender = "s" * 3000 + "@example.org"
    part_name = "p" * 5000 + ".bin"
    try:
        f = Filter(work, connect="i", port=server.port)
        rc = f.run(mail_with_attachment(b"0123456789 attachment", name=part_name), sender=sender)
        check(rc == 0, f"exit {rc}: {f.stderr!r}")
        notices = [data for data, _ in f.outputs("notice")] + [d for d, _ in f.outputs("delivered")]
        check(len(notices) == 3, f"{len(notices)} notices, want admin, sender and recipient")
        texts = []
        for data in notices:
            # The notice's own lines; an attached message is carried as it was received.
            own = re.split(rb"\nContent-Type: ?message/rfc822", data)[0]
            longest = max(len(line) for line in own.split(b"\n"))
            check(longest <= 998, f"a line of {longest} characters in {own[:200]!r}")
            msg = email.message_from_bytes(data, policy=email.policy.default)
            texts += [part.get_content() for part in msg.walk()
                      if part.get_content_type() == "text/plain"]
        check(any(f"Mail from {sender} to" in text for text in texts), "the sender does not read back")
        check(any(part_name + "\tinfected" in text for text in texts),
              "the part name does not read back")
    finally:
        server.close()


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:], in_service_folder))
