#!/usr/bin/python3
"""End-to-end cases of the scanners' notice mails: TezLinux and TezDaemon scan the sample objects
with a profile that asks for a notice on each infected or suspicious object; the mailer is msmtp
delivering to an SMTP sink on 127.0.0.1 (aiosmtpd, in this process), or a stand-in script.

Usage: mailnotice_e2e.py case | --list   (TEZLINUX, TEZDAEMON, TEZ_BASES, TEZ_SAMPLES set; the
harness of e2e_cases.py runs the cases)
"""
import os
import quopri
import shutil
import socket
import stat
import subprocess
import sys
import time

from e2e_cases import (case_folder, case_table, check, eventually, run_cases, run_program, skip,
                       stop_process, write_settings)

TEZLINUX = os.environ["TEZLINUX"]
TEZDAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
MSMTP = "/usr/bin/msmtp"
CAPTURE_MAILER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit",
                              "mailer", "capture_mailer.py")


class Sink:
    """An SMTP server on 127.0.0.1 that keeps every message it is given."""

    def __init__(self):
        from aiosmtpd.controller import Controller
        self.messages = []
        sink = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                sink.messages.append((list(envelope.rcpt_tos), envelope.content.decode()))
                return "250 OK"

        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.port)
        self.controller.start()

    def stop(self):
        self.controller.stop()


class Fixture:
    """A run folder with copies of the samples, an ini file, a profile asking for notices, a home
    folder for the mailer's settings and dead letters, and a report file."""

    def __init__(self, work, mail_lines):
        self.work = work
        self.run = os.path.join(self.work, "run")
        self.home = os.path.join(self.work, "home")
        self.ctl = os.path.join(self.work, "ctl")
        os.makedirs(self.home)
        os.makedirs(self.ctl)
        shutil.copytree(SAMPLES, os.path.join(self.run, "samples"))
        self.samples = os.path.join(self.run, "samples")
        self.report = os.path.join(self.work, "report.log")
        write_settings(self.run, BASES,
                       "[Customize]\nOtherMessages=Yes\n[Object]\nInfectedAction=2\n"
                       f"[Report]\nReport=Yes\nReportFileName={self.report}\n"
                       "[Mail]\nSendMail=Yes\nSendOnEach=Yes\n" + mail_lines)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "USER": "root",
                    "TMPDIR": os.path.join(self.work, "tmp")}
        os.makedirs(self.env["TMPDIR"])
        self.service_pid = None

    def msmtp(self, port):
        rc = os.path.join(self.home, ".msmtprc")
        with open(rc, "w") as f:
            f.write(f"account default\nhost 127.0.0.1\nport {port}\nfrom tez@localhost\n"
                    "auth off\ntls off\ntimeout 5\n")
        os.chmod(rc, 0o600)
        self.env["sendmail"] = MSMTP

    def scan(self, *objects):
        p = run_program([TEZLINUX, "-*", *objects], cwd=self.run, env=self.env,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return p.returncode, p.stdout.decode(errors="replace")

    def start_service(self):
        p = run_program([TEZDAEMON, f"-f={self.ctl}"], cwd=self.run, env=self.env)
        check(p.returncode == 0, f"service start: exit {p.returncode}")
        with open(os.path.join(self.ctl, "TezPid")) as f:
            self.service_pid = int(f.read().strip())

    def request(self, *objects):
        p = run_program([TEZDAEMON, f"-f={self.ctl}", *objects], cwd=self.run, env=self.env,
                        timeout=120)
        return p.returncode, p.stdout.decode(errors="replace")

    def dead_letter(self):
        path = os.path.join(self.home, "dead.letter")
        if not os.path.exists(path):
            return None
        check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "dead.letter is not 0600")
        with open(path) as f:
            return f.read()

    def close(self):
        if self.service_pid:
            stop_process(self.service_pid)


def wanted_notices(report):
    """(subject, body) of each infected or suspicious object line of the report."""
    wanted = []
    with open(report, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.startswith("/") or "\t" not in line:
                continue
            name, status = line.rstrip("\r\n").split("\t", 1)
            status = status.rstrip()
            if status.startswith("infected: "):
                wanted.append(("TEZ found infected object", f"{name} {status}"))
            elif status.startswith("suspicion: "):
                wanted.append(("TEZ found suspicion object", f"{name} {status}"))
    return sorted(wanted)


def received(sink):
    got = []
    for rcpts, content in sink.messages:
        head, _, body = content.replace("\r\n", "\n").partition("\n\n")
        subject = [l[len("Subject: "):] for l in head.split("\n") if l.startswith("Subject: ")]
        check(rcpts == ["root"], f"recipients {rcpts!r}, want ['root']")
        check("To: root" in head.split("\n"), f"no To header: {head!r}")
        got.append((subject[0] if subject else "", body.rstrip("\n")))
    return sorted(got)


def case_scanner_mail(t):
    sink = Sink()
    try:
        t.msmtp(sink.port)
        code, out = t.scan("samples")
        check(code == 4, f"exit {code}, want 4")
        want = wanted_notices(t.report)
        check(len(want) >= 5, f"only {len(want)} infected or suspicious objects in the report")
        check(any(s == "TEZ found suspicion object" for s, _ in want), "no suspicious object")
        got = received(sink)
        check(got == want, f"mails {got!r}\nwant {want!r}")
        check(t.dead_letter() is None, "dead letter written")
    finally:
        sink.stop()


def case_option_recipients(t):
    """Recipients that the mailer would take as options are left out; with none left the notice
    is a dead letter. (An empty SendTo in a profile reads as its default, root.)"""
    sink = Sink()
    try:
        t.msmtp(sink.port)
        code, out = t.scan("samples/eicar.com", "samples/suspect.txt")
        check(code == 4, f"exit {code}, want 4")
        check("No recipients specified" in out, "no message about recipients")
        check('"-C/nonexistent/evil.rc": not a recipient' in out, "no message about the option")
        check(sink.messages == [], f"mail sent: {sink.messages!r}")
        dead = t.dead_letter()
        check(dead is not None and f"{t.samples}/eicar.com infected: EICAR-Test-File\n" in dead
              and "suspect.txt suspicion: " in dead and "Subject:" not in dead,
              f"dead letter {dead!r}")
    finally:
        sink.stop()


def case_mailer_missing(t):
    t.env["sendmail"] = "/nonexistent/sendmail"
    code, out = t.scan("samples/eicar.com")
    check(code == 4, f"exit {code}, want 4")
    dead = t.dead_letter()
    check(dead == f"To: root\nSubject: TEZ found infected object\n\n"
          f"{t.samples}/eicar.com infected: EICAR-Test-File\n", f"dead letter {dead!r}")
    check("/nonexistent/sendmail: No such file or directory" in out, "no error from the child")


def case_sink_stopped(t):
    sink = Sink()
    sink.stop()
    t.msmtp(sink.port)
    code, out = t.scan("samples/eicar.com")
    check(code == 4, f"exit {code}, want 4")
    dead = t.dead_letter()
    check(dead is not None and dead.startswith("To: root\nSubject: TEZ found infected object\n"),
          f"dead letter {dead!r}")


def case_record(t):
    sink = Sink()
    try:
        t.msmtp(sink.port)
        os.makedirs(os.path.join(t.home, "Mail"))
        t.env["record"] = "+sent"
        t.env["folder"] = "Mail"
        code, out = t.scan("samples/eicar.com")
        check(code == 4, f"exit {code}, want 4")
        with open(os.path.join(t.home, "Mail", "sent")) as f:
            copy = f.read()
        check(copy.startswith("From root ") and copy.endswith(
            f"To: root\nSubject: TEZ found infected object\n\n"
            f"{t.samples}/eicar.com infected: EICAR-Test-File\n\n"), f"record {copy!r}")
        check(len(sink.messages) == 1, f"{len(sink.messages)} mails, want 1")
    finally:
        sink.stop()


def service_children(pid):
    """Processes (pid, name, state) whose parent is the service or one of its processes."""
    family = {pid}
    found = []
    for _ in range(3):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if int(fields[1]) in family and int(entry) not in family:
                family.add(int(entry))
                found.append((int(entry), name, fields[0]))
    return found


def case_service_mail(t):
    sink = Sink()
    try:
        t.msmtp(sink.port)
        t.start_service()
        code, out = t.request(f"{t.samples}/eicar.com", f"{t.samples}/suspect.txt")
        check(code == 4, f"exit {code}, want 4")
        check(f"{t.samples}/eicar.com\tinfected: EICAR-Test-File" in out, f"reply {out!r}")
        check(f"{t.samples}/suspect.txt\tsuspicion: Vexilor.Test.Suspicion" in out,
              f"reply {out!r}")
        got = received(sink)
        check(got == [("TEZ found infected object",
                       f"{t.samples}/eicar.com infected: EICAR-Test-File"),
                      ("TEZ found suspicion object",
                       f"{t.samples}/suspect.txt suspicion: Vexilor.Test.Suspicion")],
              f"mails {got!r}")
        # The worker and the mailer end behind the reply: waited for, boundedly.
        left = []

        def ended():
            left[:] = [c for c in service_children(t.service_pid)
                       if c[1] != "TezDaemon" or c[2] == "Z"]
            return not left
        eventually(ended, 30)
        check(left == [], f"children left: {left!r}")
        # The same request to a service without notices gives the same reply.
        with open(os.path.join(t.run, "test.prf")) as f:
            profile = f.read()
        with case_folder(prefix="tezmail.", mode=0o755) as quiet_work:
            quiet = Fixture(quiet_work, "SendTo=root\n")
            try:
                with open(os.path.join(quiet.run, "test.prf"), "w") as f:
                    f.write(profile.replace("SendMail=Yes", "SendMail=No"))
                quiet.start_service()
                quiet_code, quiet_out = quiet.request(f"{quiet.samples}/eicar.com",
                                                      f"{quiet.samples}/suspect.txt")
                check((quiet_code, quiet_out.replace(quiet.samples, t.samples)) == (code, out),
                      f"reply with notices {out!r}\nwithout {quiet_out!r}")
            finally:
                quiet.close()
    finally:
        sink.stop()


def case_service_for_other_user(t):
    """A request from a user who is not root: the worker scans with the client's rights, the
    notice goes out with the service's own (the dead letter lands in the service's home folder,
    which the client could not write), and the worker takes the client's rights back after."""
    t.env["sendmail"] = "/nonexistent/sendmail"
    os.chmod(t.home, 0o700)
    for root, dirs, files in os.walk(t.run):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)
    t.start_service()
    p = run_program([TEZDAEMON, f"-f={t.ctl}", f"{t.samples}/eicar.com",
                     f"{t.samples}/suspect.txt"], cwd=t.run, env=t.env, timeout=120,
                    preexec_fn=lambda: (os.setgid(65534), os.setuid(65534)))
    out = p.stdout.decode(errors="replace")
    check(p.returncode == 4, f"exit {p.returncode}, want 4: {out!r}")
    # The second object is scanned after the first notice: still with the client's rights,
    # so it is found as before.
    check(f"{t.samples}/suspect.txt\tsuspicion: " in out, f"reply {out!r}")
    dead = t.dead_letter()
    check(dead is not None and dead.count("Subject: ") == 2, f"dead letter {dead!r}")
    if dead is not None:
        check(os.stat(os.path.join(t.home, "dead.letter")).st_uid == 0, "dead letter not root's")




def case_descriptors(t):
    capture = os.path.join(t.work, "capture")
    os.makedirs(capture)
    t.env["sendmail"] = CAPTURE_MAILER
    t.env["CAPTURE"] = capture
    seen = []
    code, _ = t.scan("samples/eicar.com")
    check(code == 4, f"scanner exit {code}, want 4")
    with open(os.path.join(capture, "fds")) as f:
        seen.append(f.read())
    t.start_service()
    code, _ = t.request(f"{t.samples}/eicar.com")
    check(code == 4, f"request exit {code}, want 4")
    with open(os.path.join(capture, "fds")) as f:
        seen.append(f.read())
    check(seen == ["0 1 2", "0 1 2"], f"descriptors the mailer saw: {seen!r}")
    check(t.dead_letter() is None, "dead letter written")


def case_mailer_hangs(t):
    # A mailer that never ends holds up neither the scan nor a service worker: it is killed after
    # sendwait seconds and its notice is kept as a dead letter.
    capture = os.path.join(t.work, "capture")
    os.makedirs(capture)
    t.env.update({"sendmail": CAPTURE_MAILER, "CAPTURE": capture, "FAKE_STATUS": "hang",
                  "sendwait": "1"})
    notice = (f"To: root\nSubject: TEZ found infected object\n\n"
              f"{t.samples}/eicar.com infected: EICAR-Test-File\n")
    mailers = []
    started = time.monotonic()
    code, out = t.scan("samples/eicar.com")
    check(code == 4, f"scanner exit {code}, want 4: {out!r}")
    with open(os.path.join(capture, "pid")) as f:
        mailers.append(int(f.read()))
    check(t.dead_letter() == notice, f"dead letter {t.dead_letter()!r}")
    t.start_service()
    os.unlink(os.path.join(capture, "pid"))
    code, out = t.request(f"{t.samples}/eicar.com")
    check(code == 4, f"request exit {code}, want 4: {out!r}")
    with open(os.path.join(capture, "pid")) as f:
        mailers.append(int(f.read()))
    seconds = time.monotonic() - started
    check(seconds < 30, f"{seconds:.1f} s for two notices with a one-second wait")
    check(t.dead_letter() == notice + notice, f"dead letter {t.dead_letter()!r}")
    for pid in mailers:
        check(not os.path.exists(f"/proc/{pid}"), f"mailer {pid} still running or not reaped")
    check(not os.path.exists(os.path.join(capture, "args")), "the stand-in did not hang")


# A base name that a terminal would act on (ESC, BEL), a byte outside UTF-8 and a letter of UTF-8.
ODD_NAME = b"Odd\x1b[2J\x07Caf\xc3\xa9\xff"
ODD_SHOWN = "Odd\\x1B[2J\\x07Caf\u00e9\\xFF"
ODD_SAMPLE = b"VXODDNAMETESTSAMPLE-NAMED-WITH-CONTROL-BYTES\r\n"


def odd_name_bases(work):
    """A copy of the sample bases with one more base, signed with the test key, whose record
    detects ODD_SAMPLE under ODD_NAME."""
    make_base, sign, key = (os.environ.get(v) for v in ("MAKE_BASE", "TEZ_SIGN", "TEZ_DEV_KEY"))
    if not (make_base and sign and key):
        skip("MAKE_BASE, TEZ_SIGN and TEZ_DEV_KEY are needed to make a base")
    bases = os.path.join(work, "bases")
    shutil.copytree(BASES, bases)
    made = os.path.join(work, "made")
    os.makedirs(made)
    data = ODD_SAMPLE
    with open(os.path.join(made, "odd.desc"), "wb") as f:
        f.write(b"header 64\ndate 2026 12 2\ncompress off\nname " + ODD_NAME + b"\n" +
                (f"record 4 method=10 offset=0 value={data[0] | data[1] << 8:#x} submask=0xff "
                 f"sum=@{data[:10].hex()} len2=16 offset2=10 sum2=@{data[10:26].hex()} "
                 "name=").encode() + ODD_NAME + b"\n")
    for step in ([make_base, "base", "odd.desc", "odd.plain"],
                 [sign, "sign", "-o", "odd.tzb", "odd.plain", key],
                 [make_base, "set", "set.plain", "kernel.tzb", "odd.tzb"],
                 [sign, "sign", "-o", "tez.set", "set.plain", key]):
        done = run_program(step, cwd=made)
        if done.returncode != 0:
            skip(f"{step[:2]}: exit {done.returncode}: {done.stderr!r}")
    for name in ("odd.tzb", "tez.set"):
        os.replace(os.path.join(made, name), os.path.join(bases, name))
    return bases


def case_odd_names(t):
    """A virus name from a base is escaped like a file name on the console, in the report line and
    in the notice; a notice about a path of 3,700 odd bytes keeps every line within the 998
    characters mail allows (quoted-printable, declared UTF-8), and decodes to the report's text."""
    bases = odd_name_bases(t.work)
    write_settings(t.run, bases,
                   "[Customize]\nOtherMessages=Yes\n[Object]\nInfectedAction=2\n"
                   f"[Report]\nReport=Yes\nReportFileName={t.report}\n"
                   "[Mail]\nSendMail=Yes\nSendOnEach=Yes\nSendTo=root\n")
    # A path of 3,700 bytes whose folder names are control characters: the name the notice shows
    # (shortened, then escaped) is some 1,900 characters long.
    deep = os.path.join(t.samples, *(["\x01" * 200] * 18))
    os.makedirs(deep)
    sample = os.path.join(deep, "odd.bin")
    with open(sample, "wb") as f:
        f.write(ODD_SAMPLE)
    capture = os.path.join(t.work, "capture")
    os.makedirs(capture)
    t.env["sendmail"] = CAPTURE_MAILER
    t.env["CAPTURE"] = capture
    p = run_program([TEZLINUX, "-*", sample], cwd=t.run, env=t.env, stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, timeout=120)
    check(p.returncode == 4, f"scanner exit {p.returncode}, want 4: {p.stdout[-400:]!r}")
    with open(t.report, "rb") as f:
        report = f.read()
    for where, text in (("console", p.stdout), ("report", report)):
        check(ODD_SHOWN.encode() in text, f"{where}: the escaped name is missing")
        check(not any(b in text for b in (b"\x1b", b"\x07", b"\xff")),
              f"{where}: a raw byte of the name: {text[-300:]!r}")
    with open(os.path.join(capture, "msg"), "rb") as f:
        message = f.read()
    head, _, body = message.partition(b"\n\n")
    longest = max(len(line) for line in message.split(b"\n"))
    check(longest <= 998, f"a notice line of {longest} characters")
    check(b"Content-Transfer-Encoding: quoted-printable" in head and b"charset=UTF-8" in head,
          f"headers {head!r}")
    check(all(b < 0x80 for b in message), "8-bit bytes in the notice")
    # The text is the object's name as the report shows it (a long path shortened; the report's
    # line is cut at its limit) and its status.
    wanted = wanted_notices(t.report)
    decoded = quopri.decodestring(body).decode()
    check(len(wanted) == 1 and decoded.startswith(wanted[0][1][:400]) and
          decoded.endswith(f"/odd.bin infected: {ODD_SHOWN}\n"),
          f"decoded body {decoded[:100]!r}...{decoded[-100:]!r}, report {wanted!r}")
    check(len(decoded) > 998, f"a text of {len(decoded)} characters needs no encoding")


def in_fixture(name, case):
    """Runs a case with a fixture in a folder of its own, once the scanners can run as root and
    msmtp (but for service_for_other_user) and aiosmtpd are there."""
    if os.geteuid() != 0:
        skip("the scanners run as root")
    if not os.path.exists(MSMTP) and name != "service_for_other_user":
        skip("msmtp is not installed")
    try:
        import aiosmtpd  # noqa: F401
    except ImportError:
        skip("python3-aiosmtpd is not installed")
    with case_folder(prefix="tezmail.", mode=0o755) as work:
        t = Fixture(work, "SendTo=-C/nonexistent/evil.rc\nCC=-X/nonexistent/log\n"
                    if name == "option_recipients" else "SendTo=root\n")
        try:
            case(t)
        finally:
            t.close()


if __name__ == "__main__":
    sys.exit(run_cases(case_table(globals()), sys.argv[1:], in_fixture))
