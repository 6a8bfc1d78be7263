#!/usr/bin/env python3
"""End-to-end cases of the mail filter with a real mail transfer agent: exim with a private
configuration (spool and logs in the case's folder, no daemon) runs tezkeeper through a pipe
transport as nobody; procmail delivers into files, msmtp sends the notices to an SMTP sink on
loopback. The service is the real TezDaemon in the case's folder.

Usage: keeper_mta_e2e.py case | --list | --check-list case...   (as keeper_e2e.py)
"""
import os
import re
import subprocess
import sys

import keeper_e2e
from keeper_e2e import (KEEPER, NOTICE_TEMPLATES, Service, check, kept_messages,
                        mail_with_attachment, plain_mail, sample)

HERE = os.path.dirname(os.path.abspath(__file__))
# Only this script's cases are listed and run.
keeper_e2e.CASES.clear()
case = keeper_e2e.case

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


class Mta:
    """exim in `work`/mta: spool, logs, a pipe transport starting the filter as nobody."""

    def __init__(self, work, service_socket, action="n"):
        self.dir = os.path.join(work, "mta")
        self.mail = os.path.join(self.dir, "mail")
        self.sink_dir = os.path.join(self.dir, "sink")
        for d in ("spool", "log", "mail", "sink", "tmp", "key"):
            os.makedirs(os.path.join(self.dir, d))
        os.chown(os.path.join(self.dir, "key"), NOBODY, nogroup())
        os.chmod(self.dir, 0o755)
        os.chmod(self.mail, 0o777)
        os.chmod(os.path.join(self.dir, "tmp"), 0o1777)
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
        self.procmailrc = os.path.join(self.dir, "procmailrc")
        with open(self.procmailrc, "w") as f:
            f.write(f"MAILDIR={self.mail}\nDEFAULT=/dev/null\n:0\n{self.mail}/$1\n")
        self.log = os.path.join(self.dir, "keeper.log")
        open(self.log, "w").close()
        os.chmod(self.log, 0o666)
        self.ini = os.path.join(self.dir, "tezkeeper.ini")
        with open(self.ini, "w") as f:
            f.write(f"[tezdaemon]\ntezdaemonname=tezdaemon\nnoticekey={self.dir}/key/notice.key\n"
                    f"[link]\nconnect=f\ntemppath={self.dir}/tmp\nsocketfile={service_socket}\n"
                    f"readtimeout=20\nconnecttimeout=5\n"
                    f"[log]\nusesyslog=0\nlogonlyinfected=0\nlogfile={self.log}\n"
                    f"[mailer]\nlocal={PROCMAIL} -m {self.procmailrc} $u\n"
                    f"sendmail={MSMTP} -C {self.msmtprc} -f $f -- $u\n"
                    f"[group:DEFAULT]\ninfectedaction={action}\n"
                    f"infectednotify=admin@example.org\n"
                    + NOTICE_TEMPLATES)
        os.chmod(self.ini, 0o644)
        wrapper = os.path.join(self.dir, "keeper.sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f'exec {KEEPER} -s "$SENDER" -r "$LOCAL_PART@$DOMAIN" -m local -c {self.ini}\n')
        self.conf = os.path.join(self.dir, "exim.conf")
        with open(self.conf, "w") as f:
            f.write(f"""primary_hostname = test.example
qualify_domain = test.example
domainlist local_domains = test.example : example.org
exim_user = root
exim_group = root
spool_directory = {self.dir}/spool
log_file_path = {self.dir}/log/%slog
trusted_users = root
keep_environment =
begin routers
keeper:
  driver = accept
  domains = +local_domains
  transport = keeper_pipe
begin transports
keeper_pipe:
  driver = pipe
  command = /bin/sh {wrapper}
  user = nobody
  group = {nogroup()}
  temp_errors = 75:73
  message_prefix =
  message_suffix =
  return_fail_output = false
  log_output = true
  timeout = 60s
begin retry
* * F,1d,1m
""")

    def submit(self, message, sender, recipient):
        return subprocess.run([EXIM, "-C", self.conf, "-odf", "-f", sender, recipient],
                              input=message, capture_output=True, timeout=60).returncode

    def queue_run(self):
        return subprocess.run([EXIM, "-C", self.conf, "-qff"], capture_output=True,
                              timeout=60).returncode

    def queue_count(self):
        p = subprocess.run([EXIM, "-C", self.conf, "-bpc"], capture_output=True, timeout=30)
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
                           capture_output=True).returncode == 0:
        return ""
    return "exim4, procmail, msmtp or aiosmtpd missing (make setup installs them)"


@case(needs_service=True, available=mta_missing)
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


@case(needs_service=True, available=mta_missing)
def case_mta_notice_no_loop(work, service):
    """Infected mail through exim: the recipient gets the notice, admin and sender one notice
    each through msmtp; the admin notice sent through exim again makes no further notice."""
    mta = Mta(work, service.socket)
    try:
        mail = mail_with_attachment(sample("eicar.com"), name="eicar.com")
        mta.submit(mail, "alice@example.org", "bob@example.org")
        box = mta.mailbox("bob@example.org")
        check(len(box) == 1 and b"Subject:Mail removed" in box[0] and
              b"X5O!P%@AP" not in box[0], f"loop: bob got {len(box)} mails\n{mta.main_log()}\n"
              f"{mta.keeper_log()}")
        sunk = mta.sunk()
        to = sorted(env[1] for env, _ in sunk)
        check(to == ["admin@example.org", "alice@example.org"],
              f"loop: notices went to {to}, want admin and sender")
        admin = [data for env, data in sunk if env[1] == "admin@example.org"]
        check(all(env[0] == "tezdaemon" or env[0].startswith("tezdaemon@") for env, _ in sunk),
              f"loop: notice senders {[env[0] for env, _ in sunk]}")
        if admin:
            mta.submit(admin[0], "tezdaemon", "admin@example.org")
        check(len(mta.sunk()) == 2, f"loop: {len(mta.sunk())} notices after the re-injection, "
              "want still 2")
        admin_box = mta.mailbox("admin@example.org")
        check(len(admin_box) == 1, f"loop: admin mailbox holds {len(admin_box)}, want 1\n"
              f"{mta.keeper_log()}")
        check(mta.queue_count() == 0, f"loop: {mta.queue_count()} queued")
    finally:
        mta.close()


@case(needs_service=True, available=mta_missing)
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


if __name__ == "__main__":
    sys.exit(keeper_e2e.main())
