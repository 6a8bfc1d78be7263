#!/usr/bin/env python3
"""End-to-end cases of the mail filter with a real mail transfer agent: exim with a private
configuration (spool and logs in the case's folder, no daemon) runs tezkeeper through a pipe
transport as nobody; procmail delivers into files, msmtp sends the notices to an SMTP sink on
loopback. The service is the real TezDaemon in the case's folder.

Usage: keeper_mta_e2e.py case | --list | --check-list case...   (as keeper_e2e.py, whose
in_service_folder runs the cases)
"""
import base64
import os
import re
import subprocess
import sys

import keeper_e2e
from e2e_cases import case_options, case_table, check, run_cases, run_program, skip
from keeper_e2e import KEEPER, Service, kept_messages, mail_with_attachment, plain_mail, sample

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- A real mail transfer agent: exim with a private configuration, procmail delivering into
# files, msmtp sending notices to an SMTP sink on loopback. ----

EXIM = "/usr/sbin/exim4"
PROCMAIL = "/usr/bin/procmail"
MSMTP = "/usr/bin/msmtp"
SINK = os.path.join(HERE, "smtp_sink.py")
NOBODY = 65534


def nogroup():
    import grp
    try:
        return grp.getgrnam("nogroup").gr_gid
    except KeyError:
        return NOBODY


README = os.path.join(os.path.dirname(HERE), "README.md")


def readme_files():
    """{path: text} of every fenced block in the README's tezkeeper section whose paragraph
    begins with the file's path in backticks."""
    with open(README) as f:
        text = f.read()
    section = text[text.index("## The mail filter `tezkeeper`"):]
    section = section[:section.index("\n## ", 1)]
    files = {}
    for m in re.finditer(r"(?:^|\n\n)(`(/[^`]+)`[^\n]*(?:\n[^\n]+)*)\n\n```[a-z]*\n(.*?)```",
                         section, re.S):
        files[m.group(2)] = m.group(3)
    return files


def readme_user_home():
    """The home folder the README's adduser line gives the filter's user."""
    with open(README) as f:
        text = f.read()
    return re.search(r"^adduser .*--home (\S+) .*tezkeeper$", text, re.M).group(1)


def readme_service_command():
    """The words of the README's command that starts the service."""
    with open(README) as f:
        text = f.read()
    line = re.search(r"^build/bin/TezDaemon -f=(\S+) -Y$", text, re.M)
    return line.group(1)


class ReadmeService:
    """TezDaemon started as the README's set-up starts it (the built TezUnix.ini beside the
    program, no profile of its own), its folder moved into the case's."""

    def __init__(self, work, name="readme-service"):
        self.ctl = os.path.join(work, name)
        os.makedirs(self.ctl)
        start = run_program([keeper_e2e.DAEMON, f"-f={self.ctl}", "-Y"], cwd=self.ctl)
        if start.returncode != 0:
            raise RuntimeError(f"service start: {start.returncode} {start.stdout[-300:]!r}")
        with open(os.path.join(self.ctl, "TezPid")) as f:
            self.pid = int(f.read().strip())
        self.socket = os.path.join(self.ctl, "TezCtl")

    stop = keeper_e2e.Service.stop


class Mta:
    """exim with the README's configuration, filter ini, wrapper and procmail rules, their
    machine paths moved into `work`/mta: spool and logs there, the filter as nobody, notices
    through msmtp to an SMTP sink on loopback (so that the case can count them and send them
    back through exim itself)."""

    def __init__(self, work, service_socket, action="n"):
        self.dir = os.path.join(work, "mta")
        self.mail = os.path.join(self.dir, "mail")
        self.sink_dir = os.path.join(self.dir, "sink")
        for d in ("spool", "log", "mail", "sink", "tmp", "key", "opt"):
            os.makedirs(os.path.join(self.dir, d))
        os.chmod(self.dir, 0o755)
        for d in ("mail", "tmp", "key"):
            os.chown(os.path.join(self.dir, d), NOBODY, nogroup())
            os.chmod(os.path.join(self.dir, d), 0o700)
        self.sink = subprocess.Popen(["/usr/bin/python3", SINK, self.sink_dir],
                                     stdout=subprocess.PIPE)
        line = self.sink.stdout.readline().decode()
        if not line.startswith("ready "):
            raise RuntimeError(f"sink: {line!r}")
        port = int(line.split()[1])
        self.msmtprc = os.path.join(self.dir, "msmtprc")
        with open(self.msmtprc, "w") as f:
            f.write(f"account default\nhost 127.0.0.1\nport {port}\nauth off\ntls off\n")
        os.chmod(self.msmtprc, 0o600)
        os.chown(self.msmtprc, NOBODY, nogroup())
        self.log = os.path.join(self.dir, "keeper.log")
        open(self.log, "w").close()
        os.chown(self.log, NOBODY, nogroup())
        self.opt = os.path.join(self.dir, "opt")
        moves = [
            ("/opt/TEZ/tezkeeper/tezkeeper-exim", "/bin/sh " + self.opt + "/tezkeeper-exim"),
            ("/opt/TEZ/tezkeeper/tezkeeper ", KEEPER + " "),
            ("/opt/TEZ/tezkeeper", self.opt),
            ("/var/spool/tezkeeper", os.path.join(self.dir, "tmp")),
            ("/var/lib/tezkeeper", os.path.join(self.dir, "key")),
            ("/var/mail/virtual", self.mail),
            ("/var/log/tezkeeper.log", self.log),
            ("/var/run/tez/TezCtl", service_socket),
            ("/usr/sbin/sendmail -i", f"{MSMTP} -C {self.msmtprc}"),
            ("user = tezkeeper", "user = nobody"),
            ("group = tezkeeper", f"group = {nogroup()}"),
            ("infectedaction=n", f"infectedaction={action}"),
        ]
        files = readme_files()
        for want in ("/opt/TEZ/tezkeeper/tezkeeper.ini", "/opt/TEZ/tezkeeper/procmailrc",
                     "/opt/TEZ/tezkeeper/tezkeeper-exim", "/etc/exim4/exim4.conf"):
            if want not in files:
                raise RuntimeError(f"the README gives no {want}: {sorted(files)}")
        for path, text in files.items():
            for old, new in moves:
                text = text.replace(old, new)
            if path == "/etc/exim4/exim4.conf":
                # Where this exim keeps its queue and logs, and that it need not change users
                # to write them: the case's own folders.
                text = (f"spool_directory = {self.dir}/spool\n"
                        f"log_file_path = {self.dir}/log/%slog\n"
                        "exim_user = root\nexim_group = root\n" + text)
                target = os.path.join(self.dir, "exim.conf")
            else:
                target = os.path.join(self.opt, os.path.basename(path))
            with open(target, "w") as f:
                f.write(text)
            os.chmod(target, 0o755 if path.endswith("-exim") else 0o644)
        self.ini = os.path.join(self.opt, "tezkeeper.ini")
        self.conf = os.path.join(self.dir, "exim.conf")
        # The filter's user has the home the README's adduser line gives it: exim runs in a
        # mount namespace of its own that sees a copy of the user database saying so.
        home = readme_user_home()
        for old, new in moves:
            home = home.replace(old, new)
        self.passwd = os.path.join(self.dir, "passwd")
        with open("/etc/passwd") as f, open(self.passwd, "w") as out:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if len(fields) == 7 and fields[2] == str(NOBODY):
                    fields[5] = home
                out.write(":".join(fields) + "\n")
        os.chmod(self.passwd, 0o644)

    def exim(self, args, **kwargs):
        return run_program(["unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                            'mount --bind "$0" /etc/passwd && exec "$@"', self.passwd, EXIM,
                            "-C", self.conf, *args], **kwargs)

    def submit(self, message, sender, recipient):
        return self.exim(["-odf", "-f", sender, recipient], input=message).returncode

    def queue_run(self):
        return self.exim(["-qff"]).returncode

    def queue_count(self):
        p = self.exim(["-bpc"], timeout=30)
        return int(p.stdout.strip() or b"-1")

    def mailbox(self, address):
        """The messages procmail put into the mailbox of `address`."""
        try:
            with open(os.path.join(self.mail, address), "rb") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [b"From " + m for m in text.split(b"\nFrom ") if m] if text else []

    def sunk(self):
        """(envelope, text) of every message the SMTP sink received, in order."""
        names = sorted((n for n in os.listdir(self.sink_dir) if n.endswith(".eml")),
                       key=lambda n: int(n.split(".")[0]))
        return kept_messages(self.sink_dir, names, ".env")

    def main_log(self):
        try:
            with open(os.path.join(self.dir, "log", "mainlog")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def keeper_log(self):
        with open(self.log) as f:
            return f.read()

    def close(self):
        self.sink.terminate()
        try:
            self.sink.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.sink.kill()


def mta_missing():
    """Why the mail transfer agent's cases cannot run ("" when they can)."""
    if all(os.path.exists(p) for p in (EXIM, PROCMAIL, MSMTP, SINK)) and \
            subprocess.run(["/usr/bin/python3", "-c", "import aiosmtpd"],
                           capture_output=True, timeout=60).returncode == 0:
        return ""
    return "exim4, procmail, msmtp or aiosmtpd missing (make setup installs them)"


@case_options(needs_service=True, available=mta_missing)
def case_mta_defer_then_deliver(work, service):
    """Service down: exim defers on 75; once it runs, a queue run delivers exactly once."""
    service.stop()
    mta = Mta(work, service.socket)
    try:
        mail = plain_mail(subject="deferred")
        mta.submit(mail, "alice@example.org", "bob@example.org")
        check(mta.queue_count() == 1, f"defer: {mta.queue_count()} queued, want 1\n"
              f"{mta.main_log()}")
        check(mta.mailbox("bob@example.org") == [], "defer: delivered while the service was down")
        check("Connect error (may be TEZDaemon not run ?)" in mta.keeper_log(),
              f"defer: keeper log {mta.keeper_log()!r}")
        restarted = Service(work, "service2")
        mta_ini_socket(mta, restarted.socket)
        try:
            mta.queue_run()
            mta.queue_run()
            box = mta.mailbox("bob@example.org")
            check(len(box) == 1 and b"Subject: deferred" in box[0],
                  f"defer: {len(box)} delivered after the queue runs, want 1\n{mta.main_log()}")
            check(mta.queue_count() == 0, f"defer: {mta.queue_count()} still queued")
        finally:
            restarted.stop()
    finally:
        mta.close()


def mta_ini_socket(mta, socket_path):
    with open(mta.ini) as f:
        text = f.read()
    text = re.sub(r"socketfile=.*", f"socketfile={socket_path}", text)
    with open(mta.ini, "w") as f:
        f.write(text)


@case_options(needs_service=True, available=mta_missing)
def case_mta_notice_no_loop(work, service):
    """Infected mail through exim: the recipient gets the notice, admin and sender one notice
    each through msmtp; the admin notice sent through exim again makes no further notice."""
    mta = Mta(work, service.socket)
    try:
        mail = mail_with_attachment(sample("eicar.com"), name="eicar.com")
        mta.submit(mail, "alice@example.org", "bob@example.org")
        box = mta.mailbox("bob@example.org")
        check(len(box) == 1 and b"Subject:Infected mail removed" in box[0] and
              b"X5O!P%@AP" not in box[0], f"loop: bob got {len(box)} mails\n{mta.main_log()}\n"
              f"{mta.keeper_log()}")
        sunk = mta.sunk()
        to = sorted(env[1] for env, _ in sunk)
        check(to == ["alice@example.org", "postmaster@example.org"],
              f"loop: notices went to {to}, want admin and sender")
        admin = [data for env, data in sunk if env[1] == "postmaster@example.org"]
        check(all(env[0] == "tezdaemon" or env[0].startswith("tezdaemon@") for env, _ in sunk),
              f"loop: notice senders {[env[0] for env, _ in sunk]}")
        if admin:
            mta.submit(admin[0], "tezdaemon", "postmaster@example.org")
        check(len(mta.sunk()) == 2, f"loop: {len(mta.sunk())} notices after the re-injection, "
              "want still 2")
        admin_box = mta.mailbox("postmaster@example.org")
        check(len(admin_box) == 1, f"loop: admin mailbox holds {len(admin_box)}, want 1\n"
              f"{mta.keeper_log()}")
        check(mta.queue_count() == 0, f"loop: {mta.queue_count()} queued")
    finally:
        mta.close()


@case_options(needs_service=True, available=mta_missing)
def case_mta_bad_action_no_bounce(work, service):
    """A bad action letter defers the infected mail: no bounce, no delivery, no notice."""
    mta = Mta(work, service.socket, action="x")
    try:
        mail = mail_with_attachment(sample("eicar.com"), name="eicar.com")
        mta.submit(mail, "alice@example.org", "bob@example.org")
        check(mta.queue_count() == 1, f"bad action: {mta.queue_count()} queued, want 1\n"
              f"{mta.main_log()}")
        check("<= <>" not in mta.main_log(), f"bad action: a bounce was made\n{mta.main_log()}")
        check(mta.mailbox("bob@example.org") == [] and mta.mailbox("alice@example.org") == [],
              "bad action: something was delivered")
        check(mta.sunk() == [], "bad action: a notice was sent")
        check("Invalid infectedaction parameter in group : DEFAULT" in mta.keeper_log(),
              f"bad action: keeper log {mta.keeper_log()!r}")
    finally:
        mta.close()


@case_options(available=mta_missing)
def case_mta_readme_setup(work, service):
    """The README's set-up as it stands (service without a profile of its own, exim, wrapper,
    filter ini, procmail rules): the test file in an attachment is caught, the recipient (no
    system account) gets the notice, the sender and the postmaster one notice each from
    tezdaemon; the postmaster's notice sent back through exim arrives whole, with no notice of
    its own; clean mail arrives unchanged."""
    if os.geteuid() != 0:
        skip("exim's private configuration and the service need root")
    readme_service = ReadmeService(work)
    mta = Mta(work, readme_service.socket)
    try:
        clean = mail_with_attachment(sample("clean.txt"), name="clean.txt")
        mta.submit(clean, "alice@example.org", "carol@example.org")
        infected = mail_with_attachment(sample("eicar.com"), name="eicar.com")
        mta.submit(infected, "alice@example.org", "carol@example.org")
        box = mta.mailbox("carol@example.org")
        check(len(box) == 2, f"readme: carol got {len(box)} mails, want 2\n{mta.main_log()}\n"
              f"{mta.keeper_log()}")
        check(box and box[0].endswith(clean.split(b"\n\n", 1)[1]) and
              keeper_e2e.attachment_of(box[0], "clean.txt") == sample("clean.txt"),
              "readme: the clean mail did not arrive unchanged")
        notice = box[1] if len(box) > 1 else b""
        check(b"Subject:Infected mail removed" in notice and b"X5O!P%@AP" not in notice and
              base64.encodebytes(sample("eicar.com"))[:20] not in notice,
              f"readme: carol's second mail is not the notice: {notice[:300]!r}")
        check("result=INFECTED" in mta.keeper_log(), f"readme: log {mta.keeper_log()!r}")
        sunk = mta.sunk()
        to = sorted(env[1] for env, _ in sunk)
        check(to == ["alice@example.org", "postmaster@example.org"],
              f"readme: notices went to {to}")
        admin = [data for env, data in sunk if env[1] == "postmaster@example.org"]
        if admin:
            mta.submit(admin[0], "tezdaemon@example.org", "postmaster@example.org")
        postmaster = mta.mailbox("postmaster@example.org")
        # exim drops Return-Path and qualifies From on the way: the body arrives as it left.
        check(len(postmaster) == 1 and admin and
              postmaster[0].rstrip(b"\n").endswith(
                  admin[0].replace(b"\r\n", b"\n").split(b"\n\n", 1)[-1].rstrip(b"\n")) and
              infected.split(b"\n\n", 1)[1] in postmaster[0],
              f"readme: the postmaster's notice did not arrive whole: {len(postmaster)} in the "
              f"mailbox, ending {postmaster and postmaster[0][-200:]!r}, sent "
              f"{admin and admin[0][-200:]!r}\n{mta.keeper_log()}")
        check(len(mta.sunk()) == 2, f"readme: {len(mta.sunk())} notices after the notice came "
              "back, want still 2")
        check(mta.queue_count() == 0, f"readme: {mta.queue_count()} queued\n{mta.main_log()}")
        check("tainted" not in mta.main_log(), f"readme: exim refused\n{mta.main_log()}")
        with open(README) as f:
            said = re.search(r"Then these (\w+) files", f.read())
        numbers = {"three": 3, "four": 4, "five": 5, "six": 6}
        check(said and numbers.get(said.group(1)) == len(readme_files()),
              f"readme: says {said and said.group(0)!r}, gives {len(readme_files())} files")
        # procmail changes into its user's home on every run: the README gives the user one.
        check("Couldn't chdir" not in mta.main_log() + mta.keeper_log(),
              f"readme: procmail had no home\n{mta.main_log()}")
    finally:
        mta.close()
        readme_service.stop()


@case_options(needs_service=True, available=mta_missing)
def case_mta_wrapped(work, service):
    """The README's exim set-up with the test file inside S/MIME signed data, TNEF and a message
    sent base64: each recipient mailbox gets the notice, never the mail; the same wrappers
    around a clean file arrive."""
    mta = Mta(work, service.socket)
    try:
        wrapped = keeper_e2e.wrapped_mails(sample("eicar.com"))
        clean = keeper_e2e.wrapped_mails(sample("clean.txt"))
        for n, (name, mail) in enumerate(wrapped):
            mta.submit(mail, "alice@example.org", f"bad{n}@example.org")
            box = mta.mailbox(f"bad{n}@example.org")
            check(len(box) == 1 and b"Subject:Infected mail removed" in box[0] and
                  mail.split(b"\n\n", 1)[1] not in box[0],
                  f"{name}: bad{n} got {len(box)} mails\n{mta.main_log()}\n{mta.keeper_log()}")
        for n, (name, mail) in enumerate(clean):
            mta.submit(mail, "alice@example.org", f"good{n}@example.org")
            box = mta.mailbox(f"good{n}@example.org")
            check(len(box) == 1 and box[0].rstrip(b"\n").endswith(
                mail.split(b"\n\n", 1)[1].rstrip(b"\n")),
                f"clean {name}: good{n} got {len(box)} mails\n{mta.keeper_log()}")
        check(mta.queue_count() == 0, f"wrapped: {mta.queue_count()} queued\n{mta.main_log()}")
    finally:
        mta.close()


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:], keeper_e2e.in_service_folder))
