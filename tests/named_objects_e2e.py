#!/usr/bin/env python3
"""End-to-end cases of the objects named on a command line, through both scanning programs: the
scanner TezLinux, the service's foreground scan (TezDaemon -q) and its client mode (a TezDaemon
that forwards its command line to a running service). Each case runs in a folder of its own with
an ini file, a profile (files named by their masks, *.com) and copies of the sample objects.

Usage: named_objects_e2e.py CASE | --list   (TEZLINUX, TEZDAEMON, TEZ_BASES, TEZ_SAMPLES set)
Exit 0 passed, 1 failed, 77 skipped (the harness of e2e_cases.py runs the cases).
"""
import ctypes
import glob
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import zipfile

from e2e_cases import case_folder, case_table, check, run_cases, run_program, skip, write_settings

LINUX = os.environ["TEZLINUX"]
DAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
ROOT = os.geteuid() == 0


class Fixture:
    """A run folder with the ini file, the profile and the samples; a control folder for the
    service's socket and pid file."""

    def __init__(self, work):
        self.work = work
        self.run = os.path.join(self.work, "run")
        self.ctl = os.path.join(self.work, "ctl")
        os.makedirs(self.ctl)
        shutil.copytree(SAMPLES, os.path.join(self.run, "samples"))
        write_settings(self.run, BASES,
                       "[Object]\nFileMask=3\nUserMask=*.com\n[Customize]\nOtherMessages=Yes\n"
                       f"[Report]\nReport=Yes\nReportFileName={self.work}/report.log\n")
        self.service = False

    def sample(self, name):
        return os.path.join(self.run, "samples", name)

    def linux(self, args, cwd=None, **kw):
        return run_program([LINUX] + args, cwd=cwd or self.run, timeout=120, **kw)

    def daemon(self, args, cwd=None, ctl=None, **kw):
        return run_program([DAEMON, "-dl", f"-f={ctl or self.ctl}"] + args,
                           cwd=cwd or self.run, timeout=120, **kw)

    def foreground_ctl(self):
        """A control folder where no service answers: TezDaemon -q scans in the foreground
        there (with a service answering, any start is its client)."""
        folder = os.path.join(self.work, "foreground")
        os.makedirs(folder, exist_ok=True)
        return folder

    def start_service(self):
        started = self.daemon([])
        self.service = check(started.returncode == 0,
                             f"service start exit {started.returncode}: {started.stdout[-300:]!r}")
        return self.service

    def stop(self):
        if self.service:
            self.daemon(["-k"])


# The ways a command line is scanned: TezLinux, the service's foreground scan, and client mode
# (a running service scans what the client names).
def run_linux(t, args, cwd, **kw):
    return t.linux(args, cwd=cwd, **kw)


def run_foreground(t, args, cwd, **kw):
    return t.daemon(["-q"] + args, cwd=cwd, ctl=t.foreground_ctl(), **kw)


def run_client(t, args, cwd, **kw):
    return t.daemon(args, cwd=cwd, **kw)


MODES = [("TezLinux", run_linux), ("TezDaemon -q", run_foreground),
         ("client mode", run_client)]


def modes_for(t):
    """The modes that can run here: client mode needs a service, and options such as -E are
    the root client's only."""
    if ROOT and t.start_service():
        return MODES
    return MODES[:2]


def text(result):
    return (result.stdout + result.stderr).decode(errors="replace")


# Names that hold the separators of the object lists, a backslash, a newline and bytes outside
# UTF-8; each names a copy of the test virus beside another copy that nobody named.
HOSTILE = [
    ("semicolon", b"q;.."),
    ("colon", b"q:.."),
    ("backslash", b"q\\.."),
    ("backslash before a separator", b"q\\;.."),
    ("newline", b"q\n.."),
    ("report mark 0xFE", b"q\xfe.."),
]


def case_hostile_names(t):
    """Each name is one object: the named file is deleted with -E, the file beside it that
    nobody named stays, and the name reaches the report escaped."""
    for mode, run in modes_for(t):
        for name, raw in HOSTILE:
            what = f"{mode}, {name}"
            folder = os.path.join(t.work, "d")
            shutil.rmtree(folder, ignore_errors=True)
            sub = os.path.join(folder, "sub")
            os.makedirs(sub)
            os.chmod(folder, 0o755)
            os.chmod(sub, 0o755)
            victim = os.path.join(folder, "victim.com")
            shutil.copy(t.sample("eicar.com"), victim)
            named = os.path.join(sub.encode(), raw)
            shutil.copy(t.sample("eicar.com"), named)
            report = os.path.join(t.work, "scanner.log")
            if os.path.exists(report):
                os.remove(report)
            # The scanner's own report (the service keeps the profile's open).
            report_option = [f"-WT={report}"] if run is run_linux else []
            got = run(t, ["-*", "-E", "-Y"] + report_option + [raw], sub)
            check(os.path.exists(victim), f"{what}: a file nobody named was deleted: {text(got)!r}")
            check(not os.path.exists(named), f"{what}: the named file is still there: {text(got)!r}")
            check(got.returncode == 6, f"{what}: exit {got.returncode}, want 6: {text(got)!r}")
            shown = got.stdout + got.stderr
            check(b"\xfe" not in shown and b"q\n.." not in shown,
                  f"{what}: the output holds the name's raw bytes: {shown[-400:]!r}")
            if run is run_linux and check(os.path.exists(report), f"{what}: no report"):
                with open(report, "rb") as f:
                    data = f.read()
                check(b"\xfe" not in data[1:] and b"q\n.." not in data,
                      f"{what}: the report holds the name's raw bytes: {data[-400:]!r}")


def case_skipped_names(t):
    """A named object that is not scanned gets a line that says why, and the run is not clean."""
    os.mkfifo(os.path.join(t.run, "pipe"))
    with open(os.path.join(t.run, "plain.txt"), "w") as f:
        f.write("nothing but text\n")
    os.symlink(t.sample("eicar.com"), os.path.join(t.run, "link.com"))
    os.symlink("nowhere.com", os.path.join(t.run, "dangling.com"))
    os.symlink("pipe", os.path.join(t.run, "pipelink"))
    device = os.path.join(t.run, "device")
    if ROOT:
        os.mknod(device, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    missing = {"TezLinux": "Directory {} not exists", "TezDaemon -q": "I cant find object {}.",
               "client mode": "I cant find object {}."}
    cases = [
        ("missing name", "tpyo", None),
        ("missing name below a folder", "samples/tpyo", None),
        ("named pipe", "pipe", "was not scanned: it is a named pipe, not a file or a folder."),
        ("name outside the file masks", "plain.txt",
         "was not scanned: its name is outside the file masks (-* scans all files)."),
        ("link not followed", "link.com",
         "was not scanned: it is a symbolic link, and links are not followed (-LL follows them)."),
        ("link to nothing", "dangling.com", {
            "TezLinux": "was not scanned: it is a symbolic link whose target cannot be reached: "
                        "No such file or directory."}),
        ("link to a pipe", "pipelink", "was not scanned: it is a named pipe, not a file or a folder."),
    ]
    if ROOT:
        cases.append(("device", "device",
                      "was not scanned: it is a character device, not a file or a folder."))
    else:
        print("no device case: mknod needs root", flush=True)
    for mode, run in modes_for(t):
        for name, obj, line in cases:
            what = f"{mode}, {name}"
            # The foreground scan names an object as it was given; the others absolute.
            path = obj if run is run_foreground else os.path.join(t.run, obj)
            if isinstance(line, dict):
                line = line.get(mode)
            want = line and f"Object {path} {line}" or missing[mode].format(path)
            got = run(t, [obj], t.run)
            check(got.returncode == 1, f"{what}: exit {got.returncode}, want 1: {text(got)!r}")
            check(want in text(got), f"{what}: output lacks {want!r}: {text(got)!r}")
        # A link followed is scanned as its target: the test virus is found, and the pipe told.
        got = run(t, ["-*", "-LL", "link.com"], t.run)
        check("infected" in text(got) and got.returncode not in (0, 1),
              f"{mode}, link followed: exit {got.returncode}: {text(got)!r}")
        got = run(t, ["-*", "-LL", "pipelink"], t.run)
        check(got.returncode == 1 and "it is a named pipe" in text(got),
              f"{mode}, link to a pipe followed: exit {got.returncode}: {text(got)!r}")
        # One skipped among objects that are scanned clean: still not clean.
        got = run(t, [t.sample("clean.txt"), "-*", "pipe"], t.run)
        check(got.returncode == 1, f"{mode}, one of two skipped: exit {got.returncode}, want 1")
        # Objects scanned clean stay clean, an empty file included.
        open(os.path.join(t.run, "empty.com"), "w").close()
        got = run(t, ["-*", t.sample("clean.txt"), "empty.com"], t.run)
        check(got.returncode == 0, f"{mode}, clean objects: exit {got.returncode}, want 0: "
              f"{text(got)!r}")


def case_too_large_file(t):
    """A file of 4 GiB or more, or one byte short of it (a size the engine cannot take), is told
    for what it is, not as a read failure, and never clean."""
    modes = modes_for(t)
    for name, size in [("4 GiB", 4 << 30), ("4 GiB less one byte", (4 << 30) - 1)]:
        big = os.path.join(t.run, "big.com")
        with open(big, "wb") as f:
            f.truncate(size)
        for mode, run in modes:
            what = f"{mode}, {name}"
            got = run(t, ["-*", big], t.run)
            want = f"{big} not scanned: 4 GiB or larger."
            check(got.returncode == 1, f"{what}: exit {got.returncode}, want 1: {text(got)!r}")
            if mode != "client mode":
                check(want in text(got), f"{what}: output lacks {want!r}: {text(got)!r}")
            check("read access denied" not in text(got) and "I/O error" not in text(got),
                  f"{what}: told as a read failure: {text(got)!r}")


def case_named_by_the_profile_masks(t):
    """A named file that the profile's own file masks (*.com) take is scanned in every mode, and
    one they do not take is told."""
    for mode, run in modes_for(t):
        got = run(t, [t.sample("eicar.com")], t.run)
        check(got.returncode == 4 and "infected" in text(got),
              f"{mode}: exit {got.returncode}, want 4 (found): {text(got)!r}")
        got = run(t, [t.sample("clean.txt")], t.run)
        check(got.returncode == 1 and "outside the file masks" in text(got),
              f"{mode}, a name the masks do not take: exit {got.returncode}: {text(got)!r}")


def case_named_and_excluded(t):
    """A named object that the exclusions pass over is told with its true reason, and the run is
    not clean; a link given by name is followed with -LH in every mode."""
    excluded = os.path.join(t.run, "ex")
    os.makedirs(excluded)
    shutil.copy(t.sample("eicar.com"), os.path.join(excluded, "v.com"))
    skipped = os.path.join(t.run, "skip.com")
    shutil.copy(t.sample("eicar.com"), skipped)
    os.symlink(t.sample("eicar.com"), os.path.join(t.run, "link.com"))
    folder_line = "was not scanned: it lies in an excluded folder (-XD)."
    cases = [
        ("folder excluded by -XD", [f"-XD={excluded}", excluded], f"{excluded} {folder_line}"),
        ("file in a folder excluded by -XD", [f"-XD={excluded}", f"{excluded}/v.com"],
         f"{excluded}/v.com {folder_line}"),
        ("file excluded by -XF", ["-XF=skip.com", skipped],
         f"{skipped} was not scanned: its name matches an exclude mask (-XF)."),
        ("a file below /proc", ["/proc/self/status"],
         "/proc/self/status was not scanned: /proc is never scanned."),
        ("the folder /proc", ["/proc"], "/proc was not scanned: /proc is never scanned."),
    ]
    for mode, run in modes_for(t):
        for name, args, want in cases:
            what = f"{mode}, {name}"
            got = run(t, ["-*"] + args, t.run)
            check(got.returncode == 1, f"{what}: exit {got.returncode}, want 1: {text(got)!r}")
            check(f"Object {want}" in text(got), f"{what}: output lacks {want!r}: {text(got)!r}")
            check("file masks" not in text(got), f"{what}: told the wrong reason: {text(got)!r}")
        got = run(t, ["-*", "-LH", "link.com"], t.run)
        check(got.returncode == 4 and "infected" in text(got),
              f"{mode}, -LH: exit {got.returncode}, want 4 (the target found): {text(got)!r}")
    # The scanner's masks on a folder: one that matches nothing is told.
    got = t.linux([os.path.join(t.run, "samples", "*.zzz")])
    want = f"Object {t.run}/samples/*.zzz was not scanned: no file matches its mask."
    check(got.returncode == 1, f"mask matching nothing: exit {got.returncode}, want 1: "
          f"{text(got)!r}")
    check(want in text(got), f"mask matching nothing: output lacks {want!r}: {text(got)!r}")
    for name, args in [("alone", []), ("before a file", [t.sample("clean.txt")]),
                       ("after a file", [t.sample("clean.txt")])]:
        mask = [os.path.join(t.run, "samples", "*.com")]
        got = t.linux(args + mask if name == "after a file" else mask + args)
        check(got.returncode == 4 and "no file matches" not in text(got),
              f"mask matching the test virus, {name}: exit {got.returncode}, want 4: "
              f"{text(got)!r}")


def case_process_file_system_links(t):
    """What the process file system leads to is never scanned, however it is named or linked to
    and with links given by name followed (-LH): the program's own descriptors (/dev/fd/3 and
    /proc/self/fd/3, here the test virus), its working folder (/proc/self/cwd) and what lies
    below it."""
    to_cwd = os.path.join(t.run, "to_cwd")
    to_fd = os.path.join(t.run, "to_fd")
    os.symlink("/proc/self/cwd", to_cwd)
    os.symlink("/dev/fd/3", to_fd)
    names = [("/dev/fd/3", "/dev/fd/3"), ("/proc/self/fd/3", "/proc/self/fd/3"),
             ("/proc/self/cwd", "/proc/self/cwd"),
             ("below /proc/self/cwd", "/proc/self/cwd/samples/eicar.com"),
             ("a link to /proc/self/cwd", to_cwd), ("a link to /dev/fd/3", to_fd)]
    line = "was not scanned: /proc is never scanned."
    with open(t.sample("eicar.com"), "rb") as virus:
        # The test virus is the programs' descriptor 3 (and, in client mode, the client's).
        def virus_as_3():
            os.dup2(virus.fileno(), 3)

        # The service's peers are the daemon's own case (peer_process_links); the service's
        # foreground scan closes the descriptors it inherits, so it has no descriptor 3.
        for mode, run in MODES[:2]:
            for name, obj in names:
                if run is run_foreground and obj in ("/dev/fd/3", "/proc/self/fd/3", to_fd):
                    continue
                what = f"{mode}, {name}"
                got = run(t, ["-*", "-LH", obj], t.run, preexec_fn=virus_as_3, pass_fds=(3,))
                check(got.returncode == 1, f"{what}: exit {got.returncode}, want 1: {text(got)!r}")
                check(line in text(got), f"{what}: output lacks {line!r}: {text(got)!r}")
                check("infected:" not in text(got),
                      f"{what}: something was scanned: {text(got)!r}")
    # A walk that follows every link: one of its links leads, through a link to /proc/self/root,
    # back to the samples; nothing is walked or scanned through it, and, as for /proc named by
    # its name in a walk, that is no error.
    walked = os.path.join(t.run, "walked")
    os.makedirs(walked)
    hop = os.path.join(t.run, "hop")
    os.symlink("/proc/self/root", hop)
    os.symlink(hop + os.path.join(t.run, "samples"), os.path.join(walked, "samples"))
    for mode, run in MODES[:2]:
        got = run(t, ["-*", "-LL", walked], t.run)
        check("infected:" not in text(got) and "cannot open" not in text(got) and
              re.search(r"I/O Errors :\s+0\b", text(got)) is not None,
              f"{mode}, a walk through /proc/self/root: {text(got)!r}")


def make_large_archive(path):
    """A ZIP archive with one member of 1 GiB of zeros (a few megabytes packed): unpacking it
    takes seconds."""
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("member.bin", "w") as f:
            chunk = b"\0" * (1 << 20)
            for _ in range(1024):
                f.write(chunk)


def large_archive_runs(t, temp):
    """The scanner and the service's foreground scan, each as (mode, start): start() begins a
    scan of one large archive (made here) with `temp` as the temporary folder."""
    archive = os.path.join(t.run, "big.zip")
    make_large_archive(archive)

    def starter(command):
        return lambda: subprocess.Popen(command + ["-*", f"-T={temp}", archive], cwd=t.run,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    return [("TezLinux", starter([LINUX])),
            ("TezDaemon -q", starter([DAEMON, "-dl", f"-f={t.foreground_ctl()}", "-q"]))]


def case_ending_signals(t):
    """SIGTERM and SIGHUP during an archive end the program by the signal and leave nothing in
    the temporary folder."""
    temp = os.path.join(t.work, "temp")
    os.makedirs(temp)
    for mode, start in large_archive_runs(t, temp):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            what = f"{mode}, {signal.Signals(sig).name}"
            p = start()
            deadline = time.time() + 60
            while time.time() < deadline and not glob.glob(os.path.join(temp, "*", "*")):
                if p.poll() is not None:
                    break
                time.sleep(0.01)
            inside = bool(glob.glob(os.path.join(temp, "*", "*")))
            check(inside, f"{what}: the member never reached the temporary folder")
            p.send_signal(sig)
            try:
                rc = p.wait(timeout=120)
            except subprocess.TimeoutExpired:
                p.kill()
                rc = p.wait()
            check(rc == -sig, f"{what}: ended with {rc}, want {-sig}")
            left = os.listdir(temp)
            check(left == [], f"{what}: the temporary folder keeps {left}")
            for entry in left:
                shutil.rmtree(os.path.join(temp, entry), ignore_errors=True)


def case_stop_inside_member(t):
    """Ctrl-C while a large archive member is unpacked stops the unpacking at once: measured in
    bytes written after the signal (not in time, which a busy machine stretches), the member does
    not grow by more than a few blocks."""
    temp = os.path.join(t.work, "temp")
    os.makedirs(temp)
    for mode, start in large_archive_runs(t, temp):
        p = start()

        def member_size():
            sizes = []
            for path in glob.glob(os.path.join(temp, "*", "*")):
                try:
                    sizes.append(os.path.getsize(path))
                except OSError:
                    pass
            return max(sizes) if sizes else None

        deadline = time.time() + 60
        while time.time() < deadline and p.poll() is None and not member_size():
            time.sleep(0.005)
        at_signal = member_size()
        check(at_signal is not None, f"{mode}: the member never reached the temporary folder")
        p.send_signal(signal.SIGINT)
        largest = at_signal or 0
        while p.poll() is None and time.time() < deadline + 120:
            size = member_size()
            if size is not None:
                largest = max(largest, size)
            time.sleep(0.001)
        p.wait()
        grown = largest - (at_signal or 0)
        check(grown < 64 << 20, f"{mode}: the member grew by {grown} bytes after Ctrl-C")
        check(p.returncode == 1, f"{mode}: exit {p.returncode}, want 1 (stopped)")
        check(os.listdir(temp) == [], f"{mode}: the temporary folder keeps {os.listdir(temp)}")


def case_refused_command_lines(t):
    """What the service cannot take is refused with a message and exit 1, nothing scanned."""
    victim = os.path.join(t.run, "victim.com")
    long_option = "-XF=" + "a" * 74
    cases = [("options past their room", ["-E", long_option, victim],
              f"Nothing was scanned: {long_option} does not fit.", False)]
    if ROOT and t.start_service():
        cases.append(("a report file to the service", ["-W=" + os.path.join(t.work, "r.log"),
                                                       "-E", victim],
                      "cannot take -W=", True))
    for name, args, want, _ in cases:
        shutil.copy(t.sample("eicar.com"), victim)
        got = t.daemon(args)
        check(got.returncode == 1, f"{name}: exit {got.returncode}, want 1: {text(got)!r}")
        check(want in text(got), f"{name}: output lacks {want!r}: {text(got)!r}")
        check(os.path.exists(victim), f"{name}: the object was acted on")


def case_stop_without_service(t):
    """-k with no service running says so and exits 1."""
    got = t.daemon(["-k"])
    want = f"I cannot find a running TezDaemon: there is no pid file {t.ctl}/TezPid."
    check(got.returncode == 1, f"exit {got.returncode}, want 1: {text(got)!r}")
    check(want in text(got), f"output lacks {want!r}: {text(got)!r}")


def case_request_end_mark(t):
    """The project's own client ends its request with the end mark, so a service that gets it in
    pieces, however slowly, takes it whole: a stand-in service reads it a few bytes at a time
    with pauses longer than the service's quiet time, then answers."""
    path = os.path.join(t.ctl, "TezCtl")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    received = []

    def serve():
        conn, _ = listener.accept()
        with conn:
            data = b""
            while not data.endswith(b"\0"):
                piece = conn.recv(7)
                if not piece:
                    break
                data += piece
                time.sleep(0.25)
            received.append(data)
            conn.sendall(b"0\x01" + (4).to_bytes(4, sys.byteorder) + b"ok.\n")

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    got = t.daemon([t.sample("clean.txt")])
    server.join(timeout=60)
    listener.close()
    check(got.returncode == 0, f"client exit {got.returncode}, want 0: {text(got)!r}")
    request = received[0] if received else b""
    check(request.endswith(b"\0"), f"the request has no end mark: {request!r}")
    check(t.sample("clean.txt").encode() + b";\0" in request,
          f"the request lacks the object: {request!r}")


def case_worker_death_told(t):
    """A worker that dies during the request: the client says the request got no answer."""
    if not ROOT:
        skip("the service's workers are root's")
    if not t.start_service():
        return
    archive = os.path.join(t.run, "big.zip")
    make_large_archive(archive)
    with open(os.path.join(t.ctl, "TezPid")) as f:
        service = int(f.read().strip())
    client = subprocess.Popen([DAEMON, f"-f={t.ctl}", "-*", archive], cwd=t.run,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
    def session(pid):
        """The session of process `pid`, or None."""
        try:
            with open(f"/proc/{pid}/stat") as f:
                return int(f.read().rsplit(")", 1)[1].split()[3])
        except (OSError, IndexError, ValueError):
            return None

    def helper(pid):
        """True for the service's logger and accepting processes, which are not workers."""
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            return True
        return b"(Logger)" in cmdline or b"(Acceptor)" in cmdline

    # The worker is the service's own: a process of its session (other tests run the same
    # program at the same time) that is neither its logger nor one of its accepting processes.
    worker = None
    service_session = session(service)
    deadline = time.time() + 60
    while worker is None and time.time() < deadline and client.poll() is None:
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != service and session(entry) == service_session \
                    and not helper(entry):
                worker = int(entry)
        time.sleep(0.05)
    if check(worker is not None, "no worker was found"):
        os.kill(worker, signal.SIGKILL)
    out, _ = client.communicate(timeout=120)
    want = "The service ended the request without an answer"
    check(client.returncode == 253, f"client exit {client.returncode}, want 253: {out!r}")
    check(want.encode() in out, f"client output lacks {want!r}: {out!r}")


def case_long_control_folder(t):
    """A control folder whose socket path is 106 characters long is taken: the foreground scan
    runs, and a service starts there, answers a client and stops."""
    name = "c" * (106 - len("/TezCtl") - len(t.work) - 1)
    ctl = os.path.join(t.work, name)
    os.makedirs(ctl)
    check(len(os.path.join(ctl, "TezCtl")) == 106, "the socket path is not 106 characters")
    clean = t.sample("clean.txt")
    got = t.daemon(["-q", "-*", clean], ctl=ctl)
    check(got.returncode == 0, f"foreground scan: exit {got.returncode}, want 0: {text(got)!r}")
    check("does not fit" not in text(got), f"foreground scan refused: {text(got)!r}")
    if not ROOT:
        print("no service case: the service is root's", flush=True)
        return
    started = t.daemon([], ctl=ctl)
    if not check(started.returncode == 0, f"service start: exit {started.returncode}: "
                 f"{text(started)!r}"):
        return
    try:
        got = t.daemon(["-*", clean], ctl=ctl)
        check(got.returncode == 0, f"client: exit {got.returncode}, want 0: {text(got)!r}")
    finally:
        stopped = t.daemon(["-k"], ctl=ctl)
        check(stopped.returncode == 0, f"stop: exit {stopped.returncode}: {text(stopped)!r}")


RENAME_EXCHANGE = 2
AT_FDCWD = -100


class FolderSwapper:
    """Swaps a folder and a symbolic link beside it (renameat2 RENAME_EXCHANGE) again and again
    in a thread, as a local user racing a scan would, until stopped."""

    def __init__(self, folder, link):
        self.names = (folder.encode(), link.encode())
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.halt = threading.Event()
        self.swaps = 0
        self.thread = threading.Thread(target=self.swap, daemon=True)

    def swap(self):
        a, b = self.names
        while not self.halt.is_set():
            if self.libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0:
                self.swaps += 1

    def start(self):
        self.thread.start()

    def stop(self):
        self.halt.set()
        self.thread.join(timeout=10)


def plain_request(ctl, name):
    """Sends the service at `ctl` a request naming `name` (an object list, as other clients
    write it) and returns all it answers."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(120)
    try:
        sock.connect(os.path.join(ctl, "TezCtl"))
        sock.sendall(b"<0>Dec  7 09:05:01:" + name.encode() + b"\0")
        reply = b""
        while True:
            piece = sock.recv(65536)
            if not piece:
                return reply
            reply += piece
    finally:
        sock.close()


def case_swapped_folder_race(t):
    """Infected files deleted while a folder on their path is swapped again and again for a link
    to another folder holding files of the same names: each named file is deleted, and nothing in
    the other folder is touched, in thousands of tries; by -E in every mode, and by a plain
    request to a service whose profile deletes."""
    if not ROOT:
        skip("-E is the root client's, and the race is root's to lose")
    count = 2000
    race = os.path.join(t.work, "race")
    scans = [(mode, lambda named, run=run: text(run(t, ["-*", "-E", "-Y", named], t.run)))
             for mode, run in modes_for(t)]
    deleting_ctl = os.path.join(t.work, "deleting")
    os.makedirs(deleting_ctl)
    deleting = os.path.join(t.run, "deleting.prf")
    with open(deleting, "w") as f:
        f.write("[Object]\nFileMask=2\nInfectedAction=3\n")
    started = t.daemon(["-Y", f"-F={deleting}"], ctl=deleting_ctl)
    if check(started.returncode == 0, f"deleting service: exit {started.returncode}: "
             f"{text(started)!r}"):
        scans.append(("a request under a deleting profile",
                      lambda named: plain_request(deleting_ctl, named).decode(errors="replace")))
    try:
        for mode, scan_named in scans:
            swapped_folder_race(t, race, count, mode, scan_named)
    finally:
        if started.returncode == 0:
            t.daemon(["-k"], ctl=deleting_ctl)


def swapped_folder_race(t, race, count, mode, scan_named):
    """One run of the race: `scan_named` deletes the infected files of the named folder."""
    shutil.rmtree(race, ignore_errors=True)
    folder, link = os.path.join(race, "a"), os.path.join(race, "a.link")
    named, elsewhere = os.path.join(folder, "b"), os.path.join(race, "elsewhere", "b")
    os.makedirs(named)
    os.makedirs(elsewhere)
    os.symlink("elsewhere", link)
    names = [f"f{i:05}.com" for i in range(count)]
    for name in names:
        shutil.copy(t.sample("eicar.com"), os.path.join(named, name))
        shutil.copy(t.sample("eicar.com"), os.path.join(elsewhere, name))
    # The swapping starts once the walk holds the named folder (its first file is gone), so that
    # every file after it is a try.
    first = os.path.join(named, os.listdir(named)[0])
    swapper = FolderSwapper(folder, link)
    results = []
    scan = threading.Thread(target=lambda: results.append(scan_named(named)))
    scan.start()
    deadline = time.monotonic() + 60
    while os.path.exists(first) and scan.is_alive() and time.monotonic() < deadline:
        pass
    swapper.start()
    scan.join(timeout=180)
    swapper.stop()
    got = results[0] if results else None
    what = f"{mode} ({swapper.swaps} swaps)"
    if not check(got is not None, f"{mode}: the scan did not end"):
        return
    check(swapper.swaps > count, f"{what}: too few swaps to race the scan")
    # The swapping may have ended either way round.
    real = link if os.path.islink(folder) else folder
    left = sorted(os.listdir(os.path.join(real, "b")))
    check(left == [], f"{what}: {len(left)} named files were not deleted, among them {left[:5]}: "
          f"{got[-600:]!r}")
    kept = sorted(os.listdir(elsewhere))
    check(kept == names, f"{what}: {count - len(kept)} files nobody named were deleted: "
          f"{got[-600:]!r}")


def in_fixture(name, case):
    """Runs a case with a fixture in a folder of its own; a service it started is stopped."""
    with case_folder(prefix="teznamed.", mode=0o755) as work:
        t = Fixture(work)
        try:
            case(t)
        finally:
            t.stop()


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:], in_fixture))
