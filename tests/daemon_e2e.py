#!/usr/bin/env python3
"""End-to-end cases of the resident service: TezDaemon runs as a service in a folder of the test's
own (socket, pid file, report and bases given by options and settings), and an independent client
written here speaks the control protocol on its socket.

Usage: daemon_e2e.py [case...] | --list | --check-list case...   (TEZDAEMON, TEZ_BASES,
TEZ_SAMPLES, MAKE_BASE, TEZ_SIGN, TEZ_DEV_KEY set; the cases run on the harness of e2e_cases.py)
Each case runs in a fixture of its own (folders, settings and, for most cases, a service already
started); without names every case runs, one after the other.
"""
import collections
import ctypes
import fcntl
import glob
import io
import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import zipfile

from chain_tree import make_chain
from e2e_cases import (WAIT, case_folder, case_options, case_table, check, eventually, failures,
                       run_cases, run_program, skip, write_settings)
from service_client import read_message, request_bytes

DAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
MAKE_BASE = os.environ["MAKE_BASE"]
TEZ_SIGN = os.environ["TEZ_SIGN"]
DEV_KEY = os.environ["TEZ_DEV_KEY"]
NOBODY = 65534

libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
IPC_CREAT, IPC_EXCL, IPC_RMID, IPC_STAT = 0o1000, 0o2000, 0, 2


# ---- The client side of the protocol ----

def connect(path, timeout=30):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    # The service's listen queue is short: while it is full, a connect with a time-out fails at
    # once with EAGAIN instead of waiting, so it is tried again until the time-out.
    deadline = time.monotonic() + timeout
    while True:
        try:
            sock.connect(path)
            return sock
        except BlockingIOError:
            if time.monotonic() >= deadline:
                sock.close()
                raise
            time.sleep(0.002)


def ask(path, flags, payload, answers=b"", raw=None):
    """Sends one request and reads to the final message; returns (final, questions)."""
    sock = connect(path)
    try:
        try:
            sock.sendall(raw if raw is not None else request_bytes(flags, payload))
        except BrokenPipeError:
            pass  # a refusal may come before the request was read
        questions = []
        while True:
            message = read_message(sock)
            if message is None:
                return None, questions
            if message[0] == ord("?"):
                questions.append(message[3])
                answer = answers[len(questions) - 1:len(questions)] or b"c"
                sock.sendall(answer)
                continue
            return message, questions
    finally:
        sock.close()


def result_class(message):
    return None if message is None else message[0] - 0x30


# ---- System V segments through the C library. ----

def segment_key():
    """A System V key of this test process's own."""
    return 0x7E000000 | (os.getpid() & 0xFFFF) << 4


def segment_create(key, data, size=None):
    size = size if size is not None else max(len(data) + 32, 4096)
    shmid = libc.shmget(key, size, IPC_CREAT | IPC_EXCL | 0o600)
    if shmid < 0:
        raise OSError(ctypes.get_errno(), "shmget")
    addr = libc.shmat(shmid, None, 0)
    header = bytes(16) + struct.pack("<Ii", len(data), key) + bytes(4)
    ctypes.memmove(addr, header + data, min(len(header) + len(data), size))
    libc.shmdt(ctypes.c_void_p(addr))
    return shmid


def segment_take(key, length):
    shmid = libc.shmget(key, 0, 0)
    if shmid < 0:
        return None
    addr = libc.shmat(shmid, None, 0o10000)  # SHM_RDONLY
    data = ctypes.string_at(addr + 28, length)
    header_length = struct.unpack("<I", ctypes.string_at(addr + 16, 4))[0]
    libc.shmdt(ctypes.c_void_p(addr))
    libc.shmctl(shmid, IPC_RMID, None)
    return data, header_length


def segment_exists_id(shmid):
    buf = ctypes.create_string_buffer(256)
    return libc.shmctl(shmid, IPC_STAT, buf) == 0


def segment_remove(key):
    shmid = libc.shmget(key, 0, 0)
    if shmid >= 0:
        libc.shmctl(shmid, IPC_RMID, None)


def as_nobody(body):
    """Runs body() in a child process under the user nobody; returns what it printed."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            out = repr(body()).encode()
        except Exception as e:  # noqa: BLE001 - reported to the parent
            out = repr(("error", str(e))).encode()
        os.write(write_end, out)
        os._exit(0)
    os.close(write_end)
    data = b""
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        data += chunk
    os.close(read_end)
    os.waitpid(pid, 0)
    return eval(data.decode()) if data else None  # noqa: S307 - our own repr


class UserClients:
    """Clients of the service under another user: `setup()` runs in a child process that has taken
    `uid` (and the same gid) and then holds what it made, its connections, until `release()`."""

    def __init__(self, uid, setup):
        result_read, result_write = os.pipe()
        hold_read, self.hold_write = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(result_read)
            os.close(self.hold_write)
            try:
                os.setgroups([])
                os.setgid(uid)
                os.setuid(uid)
                kept = setup()
                out = repr(kept[0] if isinstance(kept, tuple) else kept)
            except Exception as e:  # noqa: BLE001 - reported to the parent
                out = repr(("error", str(e)))
            os.write(result_write, out.encode() + b"\n")
            os.read(hold_read, 1)  # until the parent lets go
            os._exit(0)
        os.close(result_write)
        os.close(hold_read)
        data = b""
        with os.fdopen(result_read, "rb") as f:
            data = f.readline()
        self.result = eval(data.decode()) if data else None  # noqa: S307 - our own repr

    def release(self):
        """Ends the child: its connections close."""
        if self.hold_write is not None:
            os.close(self.hold_write)
            self.hold_write = None
            os.waitpid(self.pid, 0)


# ---- The service. ----

def processes_under(pid):
    """The child processes of `pid`: (pid, state, is the logger, is an accepting process)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        found.append((int(entry), fields[0], b"(Logger)" in cmdline, b"(Acceptor)" in cmdline))
    return found


def children_of(pid):
    """The service's workers: its children but the logger, and the children of its accepting
    processes, which fork the workers."""
    found = []
    for child, state, logger, acceptor in processes_under(pid):
        if acceptor:
            found += [(c, s) for c, s, _, _ in processes_under(child)]
        elif not logger:
            found.append((child, state))
    return found


def listening_processes(pid):
    """The service and its accepting processes."""
    return [pid] + [child for child, _, _, acceptor in processes_under(pid) if acceptor]


def is_service(pid, ctl):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmdline = f.read()
    except OSError:
        return False
    return ctl.encode() in cmdline and b"(Logger)" not in cmdline and \
        os.path.basename(DAEMON).encode() in cmdline


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def started_up(pid):
    """Waits until the service `pid` runs all its accepting processes (half the CPUs, 2 to 8), each
    of which takes its title a moment after its fork, and nothing else but its logger, so that a
    process counted as a worker afterwards is one."""
    acceptors = min(max(os.sysconf("SC_NPROCESSORS_ONLN") // 2, 2), 8)

    def ready():
        found = processes_under(pid)
        return all(logger or acceptor for _, _, logger, acceptor in found) and \
            sum(1 for _, _, _, acceptor in found if acceptor) == acceptors
    return eventually(ready)


def settle(pid):
    """Waits until the service has no worker left (and so no zombie)."""
    return eventually(lambda: not children_of(pid))


def wait_gone(pid):
    """Waits until process `pid` has ended (gone or a zombie)."""
    def ended():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True
    eventually(ended)


def pid_file_locked(path):
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def own_program_processes():
    """The processes of the service's executable that /proc shows (this namespace's)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.path.samefile(f"/proc/{entry}/exe", DAEMON):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def kill_all_inside(run, ctl):
    """Runs as process 1 of a PID namespace of its own: starts a service, gives it a busy worker,
    then -ka must stop the service, its logger and the worker, and leave no pid file or socket."""
    sock_path = os.path.join(ctl, "TezCtl")
    pid_path = os.path.join(ctl, "TezPid")
    samples = os.path.join(run, "samples")
    start = run_program([DAEMON, f"-f={ctl}"], cwd=run)
    check(start.returncode == 0, f"-ka: start exit {start.returncode}, want 0")
    waiting = connect(sock_path)
    waiting.sendall(request_bytes(0, b"\xfeI1|\xfe" + f"{samples}/eicar.com;".encode()))
    message = read_message(waiting)
    check(message is not None and message[0] == ord("?"), "-ka: no question")
    before = own_program_processes()
    check(len(before) >= 3, f"-ka: {len(before)} processes before, want service, logger, worker")
    stopped = run_program([DAEMON, f"-f={ctl}", "-ka"], cwd=run)
    check(stopped.returncode == 0, f"-ka: exit {stopped.returncode}, want 0")
    for pid in before:
        wait_gone(pid)
    for _ in range(100):  # process 1 of the namespace reaps what it inherited
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
    left = [p for p in own_program_processes() if p in before]
    check(not left, f"-ka: processes left: {left}")
    check(not os.path.exists(pid_path), "-ka: pid file left")
    check(not os.path.exists(sock_path), "-ka: socket left")
    waiting.close()
    return 1 if failures else 0


def kill_all_case(run, ctl):
    """-ka stops processes by program name: it runs in a PID namespace of its own, so that it
    cannot reach anything outside the test."""
    probe = run_program(["unshare", "-p", "-f", "--mount-proc", "true"],
                        timeout=30) if shutil.which("unshare") else None
    if probe is None or probe.returncode != 0:
        print("-ka: skipped, no PID namespace available")
        return
    inner = run_program(["unshare", "-p", "-f", "--mount-proc", sys.executable,
                         os.path.abspath(__file__), "--kill-all-inside", run, ctl], timeout=120)
    check(inner.returncode == 0, "-ka in its own namespace failed:\n" +
          inner.stdout.decode(errors="replace") + inner.stderr.decode(errors="replace"))


# ---- The cases, each in a fixture of its own; a case marked start_service=False starts its
# services itself. ----

Fixture = collections.namedtuple(
    "Fixture", "work run ctl samples report sock_path pid_path service_pid")


def make_fixture(work):
    """The folders and settings of one case in `work`: samples copied into a run folder, the ini
    file and profile there, the socket and pid file in a folder of their own."""
    run = os.path.join(work, "run")
    ctl = os.path.join(work, "ctl")
    os.makedirs(ctl)
    report = os.path.join(work, "report.log")
    make_service_folder(run, report)
    sock_path = os.path.join(ctl, "TezCtl")
    pid_path = os.path.join(ctl, "TezPid")
    samples = os.path.join(run, "samples")
    return Fixture(work, run, ctl, samples, report, sock_path, pid_path, None)


def start_service(t):
    """Starts the service of fixture `t`; returns the fixture with its pid, or None."""
    start = run_program([DAEMON, f"-f={t.ctl}"], cwd=t.run)
    if not check(start.returncode == 0, f"fixture: start exit {start.returncode}, want 0: "
                 f"{start.stdout[-300:]!r}"):
        return None
    with open(t.pid_path) as f:
        pid = int(f.read().strip())
    started_up(pid)
    return t._replace(service_pid=pid)


def kill_services(t):
    """Kills every service of the fixture that is still running (a case may have started
    several)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit() and is_service(int(entry), t.ctl):
            try:
                os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass


def in_fixture(name, case):
    """Runs a case in a fixture of its own, with its service started first when the case asks
    for one; what the case left running is killed, its folders removed."""
    with case_folder(prefix="tezd.", mode=0o755) as work:
        fixture = make_fixture(work)
        try:
            t = start_service(fixture) if getattr(case, "start_service", True) else fixture
            if t is not None:
                case(t)
        finally:
            kill_services(fixture)


@case_options(start_service=False)
def case_start(t):
    """Two starts at once give one service; a second start finds it."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # Two starts at once: one service. The foreground process that started it ends with 0
    # once the service listens; the other one ends with 1 (or, as a client, 0).
    starts = [subprocess.Popen([DAEMON, f"-f={ctl}"], cwd=run, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
              for _ in range(2)]
    outputs = [p.communicate(timeout=60)[0].decode(errors="replace") for p in starts]
    codes = sorted(p.returncode for p in starts)
    check(codes[0] == 0 and codes[1] in (0, 1),
          f"start: exits {codes}, want 0 and 0 or 1\n" + "\n".join(outputs))
    services = [pid for pid, _ in children_of(1) if is_service(pid, ctl)] + \
               [pid for p in starts for pid, _ in children_of(p.pid) if is_service(pid, ctl)]
    check(len(services) == 1, f"start: {len(services)} services, want 1")
    check(os.path.exists(sock_path), "start: no socket once the start returned")
    with open(pid_path) as f:
        service_pid = int(f.read().strip())
    check(service_pid > 1, "start: no pid in the pid file")

    # A second start finds the service and, without options or objects, ends at once.
    second = run_program([DAEMON, f"-f={ctl}"], cwd=run, timeout=30)
    check(second.returncode == 0, f"second start: exit {second.returncode}, want 0")


@case_options(start_service=False)
def case_long_options(t):
    """A word of two dashes other than "--" is refused with the usage: no service starts and the
    foreground scan changes nothing."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    with open(os.path.join(samples, "cure.com"), "rb") as f:
        curable = f.read()
    for args in (["--help"], ["--version"], ["--x"], ["-q", "--verbose", f"{samples}/cure.com"]):
        done = run_program([DAEMON, f"-f={ctl}"] + args, cwd=run)
        out = done.stdout.decode(errors="replace")
        word = [a for a in args if a.startswith("--")][0]
        check(done.returncode == 1, f"{args}: exit {done.returncode}, want 1")
        check(f"{word} is not an option." in out, f"{args}: not told: {out[-300:]!r}")
        check("Usage: TezDaemon" in out, f"{args}: no usage: {out[-300:]!r}")
        check(not os.path.exists(pid_path) and not os.path.exists(sock_path),
              f"{args}: a service started")
        with open(os.path.join(samples, "cure.com"), "rb") as f:
            check(f.read() == curable, f"{args}: cure.com changed")


def case_requests(t):
    """Requests for files: classes and reply texts, the version text first."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # Each case: name, flags, payload, want class, text that must be in the reply.
    shutil.copy(os.path.join(samples, "eicar.com"), os.path.join(samples, "x:y.com"))
    cases = [
        ("clean file", 0, f"{samples}/clean.txt", 0, None),
        ("infected file", 0, f"{samples}/eicar.com", 4, "eicar.com"),
        ("escaped colon", 0, f"{samples}/x\\:y.com", 4, "x:y.com"),
        ("list of two", 0, f"{samples}/clean.txt:{samples}/eicar.com", 4, "eicar.com"),
        ("version text", 4, f"{samples}/clean.txt", 0,
         "Vexilor for Linux (Daemon) build 135.3, built on "),
    ]
    for name, flags, payload, want, text in cases:
        final, _ = ask(sock_path, flags, payload)
        got = result_class(final)
        check(got == want, f"{name}: class {got}, want {want}")
        if text is not None and final is not None:
            check(text.encode() in final[3], f"{name}: reply lacks {text!r}: {final[3]!r}")
    final, _ = ask(sock_path, 4, f"{samples}/clean.txt")
    check(final is not None and final[3].startswith(b"Vexilor for Linux (Daemon)"),
          "version text is not the first line")


def case_cure_in_place(t):
    """A curable file is cured in place."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # A curable file is cured in place.
    final, _ = ask(sock_path, 0, f"{samples}/cure.com")
    check(result_class(final) == 5, f"curable file: class {result_class(final)}, want 5")
    with open(os.path.join(samples, "cure.com"), "rb") as a, \
            open(os.path.join(samples, "cure_original.com"), "rb") as b:
        check(a.read() == b.read(), "curable file: not restored in place")


@case_options(start_service=False)
def case_worker_killed_in_cure(t):
    """A worker killed at each call of a cure that reaches the file (strace, counting only the
    calls on that file) leaves the original or the cured file, or else the whole original kept
    beside it, which the next request for the file names."""
    if shutil.which("strace") is None:
        skip("strace is not installed")
    work, run, ctl, samples, report, sock_path, pid_path, _ = t
    folder = os.path.join(work, "cured")
    os.makedirs(folder)
    target = os.path.join(folder, "cure.com")
    kept = target + ".TezKept"
    original = read_file(os.path.join(SAMPLES, "cure.com"))
    cured = read_file(os.path.join(SAMPLES, "cure_original.com"))
    kept_runs = 0
    for call in ("write", "pwrite64", "ftruncate64", "fsync"):
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        shutil.copy(os.path.join(SAMPLES, "cure.com"), target)
        tracer = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-P", target, "-e", f"trace={call}",
             "-e", f"inject={call}:signal=KILL:when=1", DAEMON, f"-f={ctl}"],
            cwd=run, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            if not check(eventually(lambda: os.path.exists(sock_path) and
                                    os.path.exists(pid_path)), f"{call}: no service"):
                continue
            first, _ = ask(sock_path, 0, target)
            now = read_file(target)
            left = read_file(kept) if os.path.exists(kept) else None
            what = f"{call}: first reply {first!r}"
            check(left is None or left == original, f"{what}: the kept copy is not the original")
            check(now in (original, cured) or left == original,
                  f"{what}: the file is neither version and no original is kept: {now!r}")
            if left is not None:
                kept_runs += 1
                # The next worker cures nothing while the copy lies there, and names it.
                final, _ = ask(sock_path, 0, target)
                reply = final[3].decode(errors="replace") if final else ""
                want = f"cure not ended, the original is kept in {kept}"
                check(want in reply, f"{call}: the next reply lacks {want!r}: {reply!r}")
                check(read_file(kept) == original, f"{call}: the kept copy changed")
        finally:
            with open(pid_path) as f:
                pid = int(f.read().strip() or 0)
            if pid > 1:
                os.kill(pid, signal.SIGTERM)
                wait_gone(pid)
            tracer.wait(timeout=WAIT)
            for path in (sock_path, pid_path):
                if os.path.exists(path):
                    os.remove(path)
    check(kept_runs > 0, "no killed worker left a kept original")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def case_shared_memory(t):
    """Objects handed over in shared memory, and the answer segment."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # Shared memory: clean data, then curable data cured into the answer segment.
    key = segment_key()
    with open(os.path.join(SAMPLES, "clean.txt"), "rb") as f:
        clean = f.read()
    shmid = segment_create(key, clean)
    final, _ = ask(sock_path, 1, "<%x|%x|>" % (key, len(clean)))
    check(result_class(final) == 0, f"shm clean: class {result_class(final)}, want 0")
    check(not segment_exists_id(shmid), "shm clean: request segment left")
    check(libc.shmget(key, 0, 0) < 0, "shm clean: an answer segment without a reason")
    with open(os.path.join(SAMPLES, "cure.com"), "rb") as f:
        curable = f.read()
    with open(os.path.join(SAMPLES, "cure_original.com"), "rb") as f:
        reference = f.read()
    shmid = segment_create(key, curable)
    final, _ = ask(sock_path, 1, "<%x|%x|>" % (key, len(curable)))
    check(result_class(final) == 5, f"shm curable: class {result_class(final)}, want 5")
    check(final is not None and final[1] & 2, "shm curable: no cured length")
    check(not segment_exists_id(shmid), "shm curable: request segment left")
    if final is not None and final[2] is not None:
        taken = segment_take(key, final[2])
        check(taken is not None and taken[0] == reference,
              "shm curable: cured bytes differ from the reference")
    # Flags 5 with length 0: the answer carries the version text.
    shmid = segment_create(key, b"")
    final, _ = ask(sock_path, 5, "<%x|%x|>" % (key, 0))
    check(final is not None and final[0] == 0x30 and final[1] == 3,
          f"shm version: status {final[:2] if final else None}, want 0x30 0x03")
    taken = segment_take(key, 256)
    check(taken is not None and taken[0].startswith(b"Vexilor for Linux (Daemon)"),
          "shm version: no version text in the answer")


def case_bad_segments(t):
    """Segments of another user, or smaller than stated, are refused."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # Bad segments: another user's, and one smaller than stated.
    key = segment_key()
    other = as_nobody(lambda: segment_create(key, b"abc"))
    final, _ = ask(sock_path, 1, "<%x|%x|>" % (key, 3))
    check(result_class(final) == 1 and final[3], "foreign segment: not refused")
    check(libc.shmget(key, 0, 0) >= 0, "foreign segment: removed by the service")
    segment_remove(key)
    del other
    segment_create(key, b"abc", size=4096)
    final, _ = ask(sock_path, 1, "<%x|%x|>" % (key, 100000))
    check(result_class(final) == 1 and final[3], "small segment: not refused")
    segment_remove(key)


def exchange(sock_path, writes, together, count):
    """Writes the requests `writes` on one connection, each once the final message of the one
    before has come (all in one write when `together`), and reads `count` final messages, a
    question answered Cancel. Returns [(final message or None, seconds since the write it answers,
    questions asked)]."""
    sock = connect(sock_path)
    got = []
    try:
        pending = list(writes)
        written_at = None
        if together:
            sock.sendall(b"".join(pending))
            written_at = time.monotonic()
            pending = []
        for _ in range(count):
            if pending:
                sock.sendall(pending.pop(0))
                written_at = time.monotonic()
            questions = 0
            while True:
                message = read_message(sock)
                if message is not None and message[0] == ord("?"):
                    questions += 1
                    sock.sendall(b"c")
                    continue
                break
            got.append((message, time.monotonic() - written_at, questions))
            if message is None:
                break
    finally:
        sock.close()
    return got


def case_request_forms(t):
    """Every form of request, with and without its NUL, alone or several on one connection: each
    whole request is answered within a second with the class its form asks for; a malformed one
    gets class 0 and no text."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    clean = f"{samples}/clean.txt"
    eicar = f"{samples}/eicar.com"
    shutil.copy(eicar, os.path.join(samples, "x:y.com"))
    version = b"Vexilor for Linux (Daemon) build 135.3, built on "
    forwarded = b"\xfe\xfe" + eicar.encode() + b";"
    exact = request_bytes(0, clean, nul=False)
    exact += b":" * (2048 - len(exact))
    key = segment_key()
    with open(os.path.join(SAMPLES, "clean.txt"), "rb") as f:
        clean_data = f.read()
    reference = "<%x|%x|>" % (key, len(clean_data))
    # Each case: name, the writes, whether in one write, and for each final message the class and
    # the text it starts with (None: any, b"": no text).
    cases = [
        ("list with NUL", [request_bytes(0, clean)], False, [(0, None)]),
        ("list without NUL", [request_bytes(0, clean, nul=False)], False, [(0, None)]),
        ("escaped colon without NUL", [request_bytes(0, f"{samples}/x\\:y.com", nul=False)],
         False, [(4, None)]),
        ("list of two without NUL", [request_bytes(0, f"{clean}:{eicar}", nul=False)], False,
         [(4, None)]),
        ("version with NUL", [request_bytes(4, clean)], False, [(0, version)]),
        ("version without NUL", [request_bytes(4, clean, nul=False)], False, [(0, version)]),
        ("command line with NUL", [request_bytes(0, forwarded)], False, [(4, None)]),
        ("command line without NUL", [request_bytes(0, forwarded, nul=False)], False,
         [(4, None)]),
        ("shared memory without NUL", [request_bytes(3, reference, nul=False)], False,
         [(0, None)]),
        ("malformed with NUL", [b"hello\0"], False, [(0, b"")]),
        ("malformed without NUL", [b"hello"], False, [(0, b"")]),
        ("head cut short", [request_bytes(0, "", nul=False)[:10]], False, [(0, b"")]),
        ("2048 bytes", [exact], False, [(0, None)]),
        ("2049 bytes: the last byte is the next request", [exact + b":"], True,
         [(0, None), (0, b"")]),
        ("two requests one after the other", [request_bytes(0, clean), request_bytes(0, eicar)],
         False, [(0, None), (4, None)]),
        ("three requests without NUL one after the other",
         [request_bytes(0, clean, nul=False), request_bytes(4, eicar, nul=False),
          request_bytes(0, forwarded, nul=False)], False, [(0, None), (4, version), (4, None)]),
        ("two requests in one write", [request_bytes(0, clean), request_bytes(0, eicar)], True,
         [(0, None), (4, None)]),
    ]
    for name, writes, together, want in cases:
        if b"<%x|" % key in b"".join(writes):
            segment_create(key, clean_data)
        got = exchange(sock_path, writes, together, len(want))
        check(len(got) == len(want) and got[-1][0] is not None,
              f"{name}: {len(got)} replies, want {len(want)}: {got}")
        for i, ((message, seconds, _), (want_class, text)) in enumerate(zip(got, want)):
            check(result_class(message) == want_class,
                  f"{name}, reply {i + 1}: class {result_class(message)}, want {want_class}")
            check(seconds <= 1.0, f"{name}, reply {i + 1}: after {seconds:.1f} s, want 1 s at most")
            if message is not None and text is not None:
                check(message[3].startswith(text) and (text or not message[3]),
                      f"{name}, reply {i + 1}: text {message[3][:80]!r}, want {text!r}")
    # The options of a forwarded command line are its own: the request after it on the same
    # connection is asked nothing.
    got = exchange(sock_path, [request_bytes(0, b"\xfeI1|\xfe" + eicar.encode() + b";"),
                               request_bytes(0, eicar)], False, 2)
    check([questions for _, _, questions in got] == [1, 0],
          f"options of one request reach the next: questions {[q for _, _, q in got]}, "
          "want [1, 0]")
    check(len(got) == 2 and result_class(got[1][0]) == 4,
          f"after a command line: class {result_class(got[-1][0])}, want 4")


def case_question(t):
    """A question asked of the client and answered."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # The question round trip: the forwarded -I1 asks about the infected file.
    final, questions = ask(sock_path, 0, b"\xfeI1|\xfe" + f"{samples}/eicar.com;".encode(),
                           answers=b"c")
    check(len(questions) >= 1, "question: none asked")
    check(result_class(final) is not None, "question: no final message")


def case_gone_clients(t):
    """Clients that go away or never answer leave no worker behind."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # A client that closes before its reply, and one that never answers its question.
    sock = connect(sock_path)
    sock.sendall(request_bytes(0, samples))
    sock.close()
    sock = connect(sock_path)
    sock.sendall(request_bytes(0, b"\xfeI1|\xfe" + f"{samples}/eicar.com;".encode()))
    message = read_message(sock)
    check(message is not None and message[0] == ord("?"), "silent client: no question")
    sock.close()
    check(settle(service_pid), f"workers left behind: {children_of(service_pid)}")
    zombies = [c for c in children_of(service_pid) if c[1] == "Z"]
    check(not zombies, f"zombies: {zombies}")


def case_non_root_peer(t):
    """A peer that is not root."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # A peer that is not root: no writing options, only what it can open itself.
    secret = os.path.join(samples, "secret.com")
    shutil.copy(os.path.join(samples, "eicar.com"), secret)
    os.chmod(secret, 0o600)
    target = os.path.join(work, "x")

    def nobody_requests():
        out = []
        for payload in (b"\xfeWT=" + target.encode() + b"|\xfe" +
                        f"{samples}/clean.txt;".encode(),
                        f"{secret}".encode(),
                        f"{samples}/eicar.com".encode(),
                        b"\xfef=" + ctl.encode() + b"|dl|\xfe" +
                        f"{samples}/eicar.com;".encode(),
                        f"{samples}/nested.zip".encode()):
            final, _ = ask(sock_path, 0, payload)
            out.append((result_class(final), final[3].decode(errors="replace")
                        if final else ""))
        return out

    got = as_nobody(nobody_requests)
    check(isinstance(got, list) and got[0][0] == 1, f"non-root -WT: {got}")
    check(not os.path.exists(target), "non-root -WT: the file was written")
    # A file the peer cannot open is not scanned, and the reply says so.
    check(isinstance(got, list) and got[1][0] == 1 and "I cant scan object" in got[1][1],
          f"non-root unreadable file: {got}")
    check(isinstance(got, list) and got[2][0] == 4, f"non-root readable file: {got}")
    # The service's own options that client mode forwards (-f=, -d...) are no scan options.
    check(isinstance(got, list) and got[3][0] == 4, f"non-root -f= and -dl: {got}")
    # Archive members are unpacked into temporary files the peer's rights can write.
    check(isinstance(got, list) and got[4][0] == 4, f"non-root archive: {got}")


def case_peer_process_links(t):
    """A peer that is not root naming the worker's own descriptors and working folder through the
    process file system, with links given by name followed: nothing is scanned or walked."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    names = ["/dev/fd/3", "/proc/self/fd/3", "/proc/self/cwd", "/dev/fd/0", "/proc/self/root"]

    def nobody_requests():
        out = []
        for name in names:
            final, _ = ask(sock_path, 0, b"\xfeLH|\xfe" + name.encode() + b";")
            out.append((result_class(final), final[3].decode(errors="replace") if final else ""))
        return out

    got = as_nobody(nobody_requests)
    check(isinstance(got, list) and len(got) == len(names), f"peer requests: {got!r}")
    for name, (klass, reply) in zip(names, got if isinstance(got, list) else []):
        want = f"Object {name} was not scanned: /proc is never scanned."
        check(klass == 1, f"{name}: class {klass}, want 1: {reply!r}")
        check(want in reply, f"{name}: reply lacks {want!r}: {reply!r}")


def case_client_mode(t):
    """A command line forwarded from client mode."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # A forwarded command line from client mode.
    client = run_program([DAEMON, f"-f={ctl}", f"{samples}/eicar.com"], cwd=run)
    check(client.returncode == 4, f"client mode: exit {client.returncode}, want 4")


def case_idle_connections(t):
    """Idle connections beyond the cap are refused; the listener stays idle."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # 1,100 idle connections: refused beyond the cap, and the listener stays idle.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    # The count is taken once the service is quiet: a descriptor of the fixture's start still
    # closing would otherwise count as one the service lost.
    settle(service_pid)
    listening = listening_processes(service_pid)
    fds_before = sum(open_fds(p) for p in listening)
    ticks_before = sum(cpu_ticks(p) for p in listening)
    idle = []
    for _ in range(1100):
        try:
            idle.append(connect(sock_path, timeout=5))
        except OSError:
            break
    check(len(idle) == 1100, f"idle: only {len(idle)} connections")
    # Once the service has taken the idle connections in, a request over the cap is refused.
    refused = eventually(
        lambda: result_class(ask(sock_path, 0, f"{samples}/clean.txt")[0]) == 1)
    check(refused, "over the cap: a request is still served, want class 1")
    # The listener's time is measured over a second of idle connections: one that polls them
    # would spend it.
    time.sleep(1.0)
    spent = sum(cpu_ticks(p) for p in listening) - ticks_before
    check(spent < 100, f"idle: listener used {spent} ticks")
    for s in idle:
        s.close()
    # Once the service has seen them closed, requests are served again.
    served = eventually(
        lambda: result_class(ask(sock_path, 0, f"{samples}/clean.txt")[0]) == 0)
    check(served, "after idle: a request is still refused, want class 0")
    check(settle(service_pid), "after idle: workers left")
    fds_after = sum(open_fds(p) for p in listening)
    check(fds_after <= fds_before,
          f"descriptors: {fds_after}, want at most {fds_before} (none left open)")


@case_options(start_service=False)
def case_reload_and_stop(t):
    """SIGHUP makes the service scan with the bases installed since, -k stops it, and the report
    tells both."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # The service of this case reads a base set of its own, so that one can be installed.
    bases = os.path.join(work, "bases")
    os.makedirs(bases)
    for name in ("kernel.tzb", "tez.set"):
        shutil.copy(os.path.join(BASES, name), bases)
    with open(os.path.join(run, "TezUnix.ini")) as f:
        ini = f.read()
    with open(os.path.join(run, "TezUnix.ini"), "w") as f:
        f.write(ini.replace(f"BasePath={BASES}\n", f"BasePath={bases}\n"))
    t = start_service(t)
    if t is None:
        return
    service_pid = t.service_pid
    sample = os.path.join(samples, "reload.txt")
    with open(sample, "wb") as f:
        f.write(RELOAD_SAMPLE)
    final, _ = ask(sock_path, 0, sample)
    check(result_class(final) == 0, f"before the new bases: class {result_class(final)}, want 0")
    # A set with one more base, which detects the new sample, installed while the service runs:
    # it is not read before SIGHUP.
    install_reload_bases(work, bases)
    final, _ = ask(sock_path, 0, sample)
    check(result_class(final) == 0,
          f"new bases, no SIGHUP yet: class {result_class(final)}, want 0")
    # SIGHUP reloads and the service goes on, with the new bases and the old ones.
    os.kill(service_pid, signal.SIGHUP)
    found = eventually(lambda: result_class(ask(sock_path, 0, sample)[0]) == 4)
    check(found, "after SIGHUP: the sample of the new base is not detected")
    final, _ = ask(sock_path, 0, f"{samples}/eicar.com")
    check(result_class(final) == 4, f"after SIGHUP: class {result_class(final)}, want 4")
    # -k stops the service named by the pid file with SIGTERM.
    stopped = run_program([DAEMON, f"-f={ctl}", "-k"], cwd=run)
    check(stopped.returncode == 0, f"-k: exit {stopped.returncode}, want 0")
    wait_gone(service_pid)
    eventually(lambda: not os.path.exists(sock_path) and not os.path.exists(pid_path))
    check(not os.path.exists(sock_path), "stop: socket left")
    check(not os.path.exists(pid_path), "stop: pid file left")
    service_pid = None
    with open(report, "rb") as f:
        text = f.read()
    check(b"Query for the tests:" in text, "report: no query lines")
    check(b"TEZDaemon closed on signal 15." in text, "report: no closing line")
    check(b"Result for all objects" in text, "report: no totals")


@case_options(start_service=False)
def case_stale_pid_file(t):
    """-k with a pid file naming another program's process signals nothing."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # -k with a pid file that names a process of another program signals nothing.
    with open(pid_path, "w") as f:
        f.write(f"{os.getpid()}\n")
    stale = run_program([DAEMON, f"-f={ctl}", "-k"], cwd=run)
    check(stale.returncode == 1, f"-k stale: exit {stale.returncode}, want 1")
    check(not os.path.exists(pid_path), "-k stale: pid file left")


@case_options(start_service=False)
def case_killed_service(t):
    """A killed service leaves nothing that stops the next start."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # A killed service leaves nothing that stops the next start, even while one of its
    # workers still waits for an answer: no lock on the pid file, nobody on the socket.
    start = run_program([DAEMON, f"-f={ctl}"], cwd=run)
    check(start.returncode == 0, f"restart: exit {start.returncode}, want 0")
    with open(pid_path) as f:
        service_pid = int(f.read().strip())
    waiting = connect(sock_path)
    waiting.sendall(request_bytes(0, b"\xfeI1|\xfe" + f"{samples}/eicar.com;".encode()))
    message = read_message(waiting)
    check(message is not None and message[0] == ord("?"), "killed service: no question")
    # The processes of the service: it, its accepting processes and its logger. The waiting worker
    # is not one of them: it has let go of the pid file.
    service = [service_pid] + [p for p, _, logger, acceptor in processes_under(service_pid)
                               if logger or acceptor]
    os.kill(service_pid, signal.SIGKILL)
    # The others follow it on their parent's death, a moment later on a busy machine; the lock
    # ends with the last of them.
    for pid in service:
        wait_gone(pid)
    service_pid = None
    check(eventually(lambda: not pid_file_locked(pid_path)),
          "killed service: the pid file is still locked")

    def nobody_answers():
        try:
            connect(sock_path, timeout=5).close()
            return False
        except OSError:
            return True
    # The accepting processes end on their parent's death a moment after it; the waiting worker
    # lives on and must not keep the socket answering.
    check(eventually(nobody_answers), "killed service: something still answers on the socket")
    start = run_program([DAEMON, f"-f={ctl}"], cwd=run)
    check(start.returncode == 0, f"start after kill: exit {start.returncode}, want 0: "
          f"{start.stdout[-300:]!r}")
    waiting.close()
    if start.returncode == 0:
        with open(pid_path) as f:
            service_pid = int(f.read().strip())
        final, _ = ask(sock_path, 0, f"{samples}/eicar.com")
        check(result_class(final) == 4, f"after kill: class {result_class(final)}, want 4")
        os.kill(service_pid, signal.SIGTERM)
        wait_gone(service_pid)
        service_pid = None


@case_options(start_service=False)
def case_kill_all(t):
    """-ka stops the service, its logger and its workers."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    kill_all_case(run, ctl)


TempPathService = collections.namedtuple("TempPathService", "run sock_path pid temp zipped")


def start_temp_path_service(t):
    """Starts a service of fixture `t` whose profile names a TempPath of its own; returns a
    TempPathService (with a copy of a zipped test file a peer that is not root can read), or None
    when it did not start."""
    work = t.work
    run = os.path.join(work, "temp_run")
    ctl = os.path.join(work, "temp_ctl")
    temp = os.path.join(work, "temp_path")
    for folder in (run, ctl, temp):
        os.makedirs(folder)
    write_settings(run, BASES, f"[Customize]\nOtherMessages=Yes\n[TempFiles]\nTempPath={temp}\n")
    start = run_program([DAEMON, f"-f={ctl}"], cwd=run)
    if not check(start.returncode == 0, f"TempPath: start exit {start.returncode}, want 0"):
        return None
    with open(os.path.join(ctl, "TezPid")) as f:
        pid = int(f.read().strip())
    zipped = os.path.join(run, "eicar_stored.zip")
    shutil.copy(os.path.join(SAMPLES, "eicar_stored.zip"), zipped)
    os.chmod(run, 0o755)
    return TempPathService(run, os.path.join(ctl, "TezCtl"), pid, temp, zipped)


def break_temp_path(service):
    """Takes the service's temporary folder away and puts a plain file where its TempPath was:
    no worker can make a temporary file there any more."""
    shutil.rmtree(service.temp)
    with open(service.temp, "w") as f:
        f.write("not a folder\n")


@case_options(start_service=False)
def case_temp_path(t):
    """The service makes its temporary folder inside the profile's TempPath, uses it for the
    members of archives, and removes it when it stops."""
    service = start_temp_path_service(t)
    if service is None:
        return
    run, sock_path, pid, temp, zipped = service
    try:
        made = [name for name in os.listdir(temp) if name.startswith("tez.")]
        check(len(made) == 1, f"TempPath: {made} in {temp}, want one tez.* folder")
        final, _ = ask(sock_path, 0, zipped)
        check(result_class(final) == 4, f"TempPath: zip class {result_class(final)}, want 4")
        # A peer that is not root cannot write the service's TempPath: its members are unpacked
        # in a private folder of its own elsewhere, and still scanned.
        got = as_nobody(lambda: result_class(ask(sock_path, 0, zipped)[0]))
        check(got == 4, f"TempPath: zip of a non-root peer class {got}, want 4")
    finally:
        os.kill(pid, signal.SIGTERM)
        wait_gone(pid)
    eventually(lambda: not os.listdir(temp))
    left = os.listdir(temp)
    check(not left, f"TempPath: left after the stop: {left}")

def wait_for_text(path, text, seconds=WAIT):
    """The file's bytes once they hold `text` (the logger writes behind the reply), or as they are
    when the time is up."""
    data = [b""]

    def holds():
        try:
            with open(path, "rb") as f:
                data[0] = f.read()
        except OSError:
            data[0] = b""
        return text in data[0]
    eventually(holds, seconds)
    return data[0]


def report_restart_case(sock_path, samples, work, report):
    """A request whose options name another report restarts the report: the totals so far close
    the old file, and the new one starts with the restart line and, with "+", the extended header
    without a command line."""
    second = os.path.join(work, "second.log")
    final, _ = ask(sock_path, 0, b"\xfeWA+=" + second.encode() + b"|\xfe" +
                   f"{samples}/eicar.com;".encode())
    check(result_class(final) == 4, f"report restart: class {result_class(final)}, want 4")
    old = wait_for_text(report, b"Result for all objects:")
    check(b"Result for all objects:" in old, "report restart: no totals in the old report")
    new = wait_for_text(second, b"infected: EICAR-Test-File")
    check(new.startswith(b"\xfe   TEZ for Linux reinit "),
          f"report restart: the new report starts {new[:40]!r}")
    check(b"         Version 3.0  build 135.3" in new, "report restart: no extended header")
    check(b"Command line:" not in new, "report restart: a command line in the restart header")
    check(b"infected: EICAR-Test-File" in new, "report restart: the request's lines are not there")
    check(b"infected: EICAR-Test-File" not in old[old.find(b"Result for all objects:"):],
          "report restart: the request's lines went on into the old report")


def start_up_report_options_case(run, work, samples):
    """Report options on the service's own command line apply when the report starts: one start
    header with them, no restart in front of it."""
    # Short names: the options text holds 79 characters.
    ctl = os.path.join(work, "c")
    os.makedirs(ctl, exist_ok=True)
    log = os.path.join(work, "s.log")
    quit_run = run_program([DAEMON, "-q", "-dl", f"-f={ctl}", f"-WA+={log}",
                            f"{samples}/clean.txt"], cwd=run)
    check(quit_run.returncode == 0, f"start-up -WA+: exit {quit_run.returncode}, want 0: "
          f"{quit_run.stdout[-400:]!r}")
    try:
        with open(log, "rb") as f:
            text = f.read()
    except OSError:
        text = b""
    check(text.startswith(b"\xfe   TEZ for Linux start "),
          f"start-up -WA+: the report starts {text[:40]!r}")
    check(b"reinit" not in text, "start-up -WA+: a restart header in the report")
    check(b"         Version 3.0  build 135.3" in text, "start-up -WA+: no extended header")
    check(b"Result for all objects:" in text, "start-up -WA+: no totals")


def case_report_restart(t):
    """A request's report options restart the report."""
    report_restart_case(t.sock_path, t.samples, t.work, t.report)


@case_options(start_service=False)
def case_start_up_report_options(t):
    """Report options on the service's own command line start the report once."""
    start_up_report_options_case(t.run, t.work, t.samples)


# ---- A service of its own for the cases below: its own folder, profile and report. ----

# The object that only the base of install_reload_bases detects.
RELOAD_SAMPLE = b"VXRELOADTESTSAMPLE-ADDED-BY-A-NEW-BASE\r\n"


def install_reload_bases(work, bases):
    """Installs into `bases` (which holds the sample set) a signed base detecting RELOAD_SAMPLE
    and a signed set naming it after the kernel base."""
    made = os.path.join(work, "made")
    os.makedirs(made)
    data = RELOAD_SAMPLE
    with open(os.path.join(made, "extra.desc"), "w") as f:
        f.write("header 64\ndate 2026 12 2\ncompress off\nname Reload-Test-File\n"
                f"record 4 method=10 offset=0 value={data[0] | data[1] << 8:#x} submask=0xff "
                f"sum=@{data[:10].hex()} len2=16 offset2=10 sum2=@{data[10:26].hex()} "
                "name=Reload-Test-File\n")
    steps = [[MAKE_BASE, "base", "extra.desc", "extra.plain"],
             [TEZ_SIGN, "sign", "-o", "extra.tzb", "extra.plain", DEV_KEY],
             [MAKE_BASE, "set", "set.plain", "kernel.tzb", "extra.tzb"],
             [TEZ_SIGN, "sign", "-o", "tez.set", "set.plain", DEV_KEY]]
    for step in steps:
        done = run_program(step, cwd=made)
        if not check(done.returncode == 0, f"{step[:2]}: exit {done.returncode}: {done.stderr!r}"):
            return
    for name in ("extra.tzb", "tez.set"):
        os.replace(os.path.join(made, name), os.path.join(bases, name))


def make_service_folder(run, report, profile_extra="", infected_action=2):
    """The folder a service starts in: the samples, TezUnix.ini and its profile."""
    shutil.copytree(SAMPLES, os.path.join(run, "samples"))
    os.chmod(run, 0o755)
    os.chmod(os.path.join(run, "samples"), 0o777)
    write_settings(run, BASES, "[Customize]\nOtherMessages=Yes\n"
                   f"[Object]\nInfectedAction={infected_action}\n"
                   f"[Report]\nReport=Yes\nReportFileName={report}\n" + profile_extra)


def own_service_start(work, name, profile_extra="", pass_fds=(), infected_action=2):
    """Starts a service in work/name; returns (folder, socket path, service pid, report path)."""
    run = os.path.join(work, name)
    ctl = os.path.join(run, "ctl")
    os.makedirs(ctl)
    report = os.path.join(run, "report.log")
    make_service_folder(run, report, profile_extra, infected_action)
    start = run_program([DAEMON, f"-f={ctl}"], cwd=run, pass_fds=pass_fds)
    check(start.returncode == 0, f"{name}: start exit {start.returncode}: {start.stdout[-300:]!r}")
    with open(os.path.join(ctl, "TezPid")) as f:
        pid = int(f.read().strip())
    started_up(pid)
    return run, os.path.join(ctl, "TezCtl"), pid, report


def own_service_stop(pid):
    os.kill(pid, signal.SIGTERM)
    wait_gone(pid)


def logger_of(pid):
    loggers = [child for child, _, logger, _ in processes_under(pid) if logger]
    return loggers[0] if loggers else None


def fd_targets(pid):
    out = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            out[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return out


def waiting_worker(sock_path, payload):
    """A connection whose worker waits for the answer to a question."""
    sock = connect(sock_path)
    sock.sendall(request_bytes(0, payload))
    message = read_message(sock)
    check(message is not None and message[0] == ord("?"), f"no question for {payload!r}")
    return sock


def inherited_descriptors_case(work):
    """Descriptors left open by whoever starts the service reach none of its processes."""
    read_end, write_end = os.pipe()
    null = os.open("/dev/null", os.O_RDONLY)
    low = fcntl.fcntl(read_end, fcntl.F_DUPFD, 10)
    high = fcntl.fcntl(null, fcntl.F_DUPFD, 251)
    pipe_name = f"pipe:[{os.fstat(read_end).st_ino}]"
    try:
        run, sock_path, pid, _ = own_service_start(work, "inherit", pass_fds=(low, high))
    finally:
        for fd in (read_end, write_end, null, low, high):
            os.close(fd)
    samples = os.path.join(run, "samples")
    sock = waiting_worker(sock_path, b"\xfeI1|\xfe" + f"{samples}/eicar.com;".encode())
    processes = {"service": pid, "logger": logger_of(pid)}
    for worker, _ in children_of(pid):
        processes[f"worker {worker}"] = worker
    check(len(processes) >= 3 and processes["logger"], f"inherited: processes {processes}")
    for name, p in processes.items():
        if not p:
            continue
        targets = fd_targets(p)
        check(pipe_name not in targets.values(), f"inherited: {name} holds the pipe: {targets}")
        check(high not in targets, f"inherited: {name} holds descriptor {high}: {targets}")
    sock.close()
    own_service_stop(pid)


def request_in_pieces_case(work):
    """A request comes in one write: pieces further apart than the service's short quiet time are
    taken from the first piece, and what follows is the next request on the connection; a
    request's NUL or a command line's last ";" needs no quiet time at all."""
    run, sock_path, pid, _ = own_service_start(work, "pieces")
    samples = os.path.join(run, "samples")
    clean = f"{samples}/clean.txt"
    eicar = f"{samples}/eicar.com"
    # Each case: name, the pieces (written 1.5 s apart), the class of the answer to each: a
    # piece that is no request of its own (a NUL alone, the rest of a list) is a malformed one.
    cases = [
        ("a list, then its NUL", [request_bytes(0, clean, nul=False), b"\0"], [0, 0]),
        ("a list, then a whole request", [request_bytes(0, clean, nul=False),
                                          request_bytes(0, eicar)], [0, 4]),
        ("a command line, then more objects",
         [request_bytes(0, b"\xfe\xfe" + clean.encode() + b";", nul=False),
          eicar.encode() + b";"], [0, 0]),
    ]
    for name, pieces, want in cases:
        sock = connect(sock_path)
        got = []
        try:
            for n, piece in enumerate(pieces):
                if n > 0:
                    time.sleep(1.5)
                sent = time.monotonic()
                sock.sendall(piece)
                got.append(result_class(read_message(sock)))
                waited = time.monotonic() - sent
                check(waited <= 1.0, f"{name}: piece {n + 1} answered after {waited:.1f} s, "
                      "want 1 s at most")
        finally:
            sock.close()
        check(got == want, f"{name}: classes {got}, want {want}")
    own_service_stop(pid)


def one_request_case(work):
    """With a first location that asks about infected objects a connection carries one request:
    the first is answered, its question asked on the connection, and a second request, in the
    same write or after the answer, gets the end of the stream."""
    run, sock_path, pid, _ = own_service_start(work, "asking", infected_action=1)
    samples = os.path.join(run, "samples")
    clean = f"{samples}/clean.txt"
    eicar = f"{samples}/eicar.com"
    forwarded = b"\xfe\xfe" + eicar.encode() + b";"
    # Each case: name, the two requests, whether in one write.
    cases = [
        ("two in one write", [request_bytes(0, eicar), request_bytes(0, clean)], True),
        ("two one after the other", [request_bytes(0, eicar), request_bytes(0, clean)], False),
        ("a command line and a list in one write",
         [request_bytes(0, forwarded), request_bytes(0, clean)], True),
    ]
    for name, writes, together in cases:
        sock = connect(sock_path)
        try:
            sock.sendall(b"".join(writes) if together else writes[0])
            questions = 0
            first = read_message(sock)
            while first is not None and first[0] == ord("?"):
                questions += 1
                sock.sendall(b"c")
                first = read_message(sock)
            check(result_class(first) is not None, f"{name}: first request not answered")
            check(questions >= 1, f"{name}: {questions} questions, want 1 at least")
            second = None
            try:
                if not together:
                    sock.sendall(writes[1])
                second = read_message(sock)
            except OSError:
                pass  # the connection was ended before the second request could be written
            check(second is None, f"{name}: second request answered: {second!r:.120}, want none")
        finally:
            sock.close()
    own_service_stop(pid)


def killed_worker_case(work):
    """A worker killed while it waits leaves no temporary folder behind."""
    run, sock_path, pid, _ = own_service_start(work, "killed")
    samples = os.path.join(run, "samples")
    sock = waiting_worker(sock_path, b"\xfeI1|\xfe" + f"{samples}/nested.zip;".encode())
    workers = [w for w, _ in children_of(pid)]
    check(len(workers) == 1, f"killed worker: workers {workers}")
    folders = []
    for w in workers:
        # Below the service's folder, or below the folder of the accepting process that forked it.
        folders += [f for f in glob.glob(f"/tmp/tez.*/{w}") + glob.glob(f"/tmp/tez.*/a*/{w}")
                    if os.path.isdir(f)]
    check(len(folders) == 1, f"killed worker: its temporary folder: {folders}")
    for w in workers:
        os.kill(w, signal.SIGKILL)
    sock.close()
    eventually(lambda: not any(os.path.exists(f) for f in folders))
    check(not any(os.path.exists(f) for f in folders), f"killed worker: {folders} left")
    own_service_stop(pid)


def shared_memory_limit_case(work):
    """A peer that is not root may send no larger object than LimitForSharedMemory."""
    _, sock_path, pid, _ = own_service_start(work, "limit", "[Socket]\nLimitForSharedMemory=64\n")
    with open(os.path.join(SAMPLES, "clean.txt"), "rb") as f:
        clean = f.read()
    big = clean + b" " * (100 * 1024 - len(clean))
    key = 0x7D000000 | (os.getpid() & 0xFFFF) << 4

    def nobody_segments():
        out = []
        for data in (clean, big):
            segment_create(key, data)
            final, _ = ask(sock_path, 1, "<%x|%x|>" % (key, len(data)))
            out.append((result_class(final), final[3].decode(errors="replace") if final else "",
                        libc.shmget(key, 0, 0) >= 0))
            segment_remove(key)
        return out

    got = as_nobody(nobody_segments)
    check(isinstance(got, list) and got[0][0] == 0, f"limit: small object: {got}")
    check(isinstance(got, list) and got[1][0] == 1 and got[1][1], f"limit: large object: {got}")
    check(isinstance(got, list) and not got[1][2], f"limit: large segment left: {got}")
    own_service_stop(pid)


def report_after_stop_case(work):
    """The report of a stopped service: the logger's closing line, and each request's peer line
    inside that request's own block."""
    run, sock_path, pid, report = own_service_start(work, "report", "UseCR=Yes\n")
    samples = os.path.join(run, "samples")
    for payload in (f"{samples}/clean.txt", f"{samples}/eicar.com"):
        ask(sock_path, 0, payload)
    settle(pid)
    own_service_stop(pid)
    text = wait_for_text(report, b"Log closed on signal 15\n")
    check(b"Log closed on signal 15\n" in text, "report: no closing line of the logger")
    queries = text.count(b"Query for the tests:")
    blocks = re.findall(rb"\r\nQuery for the tests: [^\n]*\r\n\r\nConnection from pid \d+, "
                        rb"uid 0, gid 0\r\n", text)
    check(queries == 2 and len(blocks) == 2 and text.count(b"Connection from pid") == 2,
          f"report: peer lines outside their requests: {text[-1500:]!r}")



OTHER_USER = 65533


def nested_archive(path):
    """A small zip whose members hold 800,000 files in all: a scan of it takes many seconds."""
    def zipped(members, method):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", method) as z:
            for name, data in members:
                z.writestr(name, data)
        return out.getvalue()
    inner = zipped([(f"m{i}.txt", b"text %d\n" % i) for i in range(200)], zipfile.ZIP_STORED)
    middle = zipped([(f"i{i}.zip", inner) for i in range(200)], zipfile.ZIP_STORED)
    with open(path, "wb") as f:
        f.write(zipped([(f"d{i}.zip", middle) for i in range(20)], zipfile.ZIP_DEFLATED))


FOUR_USERS = (NOBODY, OTHER_USER, 65532, 65531)


def many_files_reply(samples):
    """A forwarded command line whose reply is far larger than a socket takes: with -O every file
    of a folder of 4,000 gets a line."""
    many = os.path.join(samples, "many")
    os.makedirs(many)
    for i in range(4000):
        with open(os.path.join(many, f"{i:05d}" + "n" * 150 + ".txt"), "w") as f:
            f.write("x")
    return b"\xfeO|*|\xfe" + many.encode() + b";"


def one_user_limits_case(work):
    """What one local user can hold: a share of the workers, its writes bounded in time, a share of
    the waiting connections; a worker whose client has gone stops. Root and other users are
    served all along."""
    run, sock_path, pid, _ = own_service_start(work, "users")
    samples = os.path.join(run, "samples")
    clean = f"{samples}/clean.txt"

    def served(uid, count):
        """The classes of `count` requests for a clean file from user `uid`, one after another."""
        def requests():
            return [result_class(ask(sock_path, 0, clean)[0]) for _ in range(count)]
        if uid == 0:
            return requests()
        clients = UserClients(uid, requests)
        clients.release()
        return clients.result

    big_reply = many_files_reply(samples)

    def never_read():
        kept = [connect(sock_path) for _ in range(20)]
        for sock in kept:
            sock.sendall(request_bytes(0, big_reply))
        return len(kept), kept

    holders = UserClients(NOBODY, never_read)
    check(holders.result == 20, f"never read: {holders.result}")
    most = 0
    end = time.monotonic() + 3
    while time.monotonic() < end:
        most = max(most, len(children_of(pid)))
        time.sleep(0.05)
    check(0 < most <= 16, f"never read: {most} workers for one user at once, want 1 to 16")
    check(served(0, 3) == [0] * 3, "never read: root not served")
    check(served(OTHER_USER, 3) == [0] * 3, "never read: another user not served")
    # No worker waits longer than the stall time for a client that takes nothing; the clients
    # still hold their connections.
    check(eventually(lambda: not children_of(pid), seconds=40),
          f"never read: workers still writing: {children_of(pid)}")
    holders.release()

    # Connections that never send: one user holds at most its share, the rest are refused at
    # once, and root and other users are served meanwhile.
    def idle():
        kept = []
        for _ in range(300):
            try:
                kept.append(connect(sock_path, timeout=5))
            except OSError:
                break
        time.sleep(1.0)
        refused = 0
        for sock in kept:
            sock.setblocking(False)
            try:
                refused += 1 if sock.recv(1, socket.MSG_PEEK) else 0
            except BlockingIOError:
                pass
        return (len(kept), len(kept) - refused), kept

    idlers = UserClients(NOBODY, idle)
    opened, held = idlers.result if isinstance(idlers.result, tuple) else (0, -1)
    check(opened == 300, f"idle: {opened} connections opened, want 300")
    check(0 < held <= 64, f"idle: one user holds {held} waiting connections, want 1 to 64")
    check(served(0, 10) == [0] * 10, "idle: root not served")
    check(served(OTHER_USER, 10) == [0] * 10, "idle: another user not served")
    idlers.release()

    # A client that goes away in the middle of a long scan: its worker stops.
    bomb = os.path.join(samples, "nest.zip")
    nested_archive(bomb)
    settle(pid)

    def long_scan():
        sock = connect(sock_path)
        sock.sendall(request_bytes(0, b"\xfe*|\xfe" + bomb.encode() + b";"))
        return 1, sock

    leaver = UserClients(NOBODY, long_scan)
    workers = eventually(lambda: children_of(pid))
    check(len(workers) == 1, f"gone client: workers {workers}")
    scanning = eventually(lambda: all(cpu_ticks(w) > 10 for w, _ in workers), seconds=10)
    check(scanning, "gone client: the worker does not scan")
    leaver.release()
    check(eventually(lambda: not children_of(pid), seconds=5),
          f"gone client: the worker still scans: {children_of(pid)}")
    own_service_stop(pid)


def root_share_case(work):
    """Root keeps a share of the service whatever a few users hold together: four users with as
    many idle connections as each may hold leave root room to connect, each user held within its
    own share; four users with as many workers as each may have, every one of them stuck on an
    answer its client does not read, leave root a worker at once."""
    run, sock_path, pid, _ = own_service_start(work, "share")
    samples = os.path.join(run, "samples")
    clean = f"{samples}/clean.txt"

    def idle():
        kept = []
        for _ in range(64):
            try:
                kept.append(connect(sock_path, timeout=5))
            except OSError:
                break
        time.sleep(1.0)
        refused = 0
        for sock in kept:
            sock.setblocking(False)
            try:
                refused += 1 if sock.recv(1, socket.MSG_PEEK) else 0
            except BlockingIOError:
                pass
        return len(kept) - refused, kept

    idlers = [UserClients(uid, idle) for uid in FOUR_USERS]
    held = [c.result if isinstance(c.result, int) else -1 for c in idlers]
    check(all(0 <= h <= 64 for h in held) and sum(held) > 0,
          f"idle: the users hold {held} waiting connections, want at most 64 each")
    final, _ = ask(sock_path, 0, clean)
    check(result_class(final) == 0, f"idle: root's request got {final!r}, want class 0")
    # The last first: a child holds the ends of the pipes of those made before it.
    for c in reversed(idlers):
        c.release()
    settle(pid)

    big_reply = many_files_reply(samples)

    # More requests than the 16 workers a user may have: those beyond wait in their connections,
    # whichever accepting process took them, so that every worker a user may have is taken.
    def never_read():
        kept = [connect(sock_path) for _ in range(24)]
        for sock in kept:
            sock.sendall(request_bytes(0, big_reply))
        return len(kept), kept

    holders = [UserClients(uid, never_read) for uid in FOUR_USERS]
    check([h.result for h in holders] == [24] * 4, f"never read: {[h.result for h in holders]}")
    # The users' workers have all started that may.
    most = 0
    end = time.monotonic() + 3
    while time.monotonic() < end:
        most = max(most, len(children_of(pid)))
        time.sleep(0.05)
    check(most > 16, f"never read: {most} workers for four users")
    started = time.monotonic()
    final, _ = ask(sock_path, 0, clean)
    waited = time.monotonic() - started
    check(result_class(final) == 0, f"never read: root's request got {final!r}, want class 0")
    check(waited < 2.0, f"never read: root waited {waited:.1f} s for its answer, want under 2 s")
    for h in reversed(holders):
        h.release()
    own_service_stop(pid)


def dripped_request_case(work):
    """A request after the first on a kept connection, dripped a byte every 40 ms (well inside the
    quiet time) without an end mark, has the deadline of every request (30 s): then the client is
    told and loses its worker, instead of holding it until 2,048 bytes have come."""
    run, sock_path, pid, _ = own_service_start(work, "drip")
    samples = os.path.join(run, "samples")
    sock = connect(sock_path, timeout=60)
    try:
        sock.sendall(request_bytes(0, f"{samples}/clean.txt"))
        check(result_class(read_message(sock)) == 0, "drip: the first request not answered")
        dripped = request_bytes(0, f"{samples}/" + "a" * 1500, nul=False)
        start = time.monotonic()
        answered = False
        for byte in dripped:
            if time.monotonic() - start > 45:
                break
            try:
                sock.send(bytes([byte]))
            except OSError:
                break
            ready, _, _ = select.select([sock], [], [], 0.04)
            if ready:
                answered = True
                break
        took = time.monotonic() - start
        check(answered and 25 <= took <= 40,
              f"drip: answered {answered} after {took:.1f} s, want at about 30 s")
        message = read_message(sock) if answered else None
        check(message is not None and message[0] == ord("1") and
              b"No request arrived in time" in message[3],
              f"drip: the answer {message!r}, want the refusal")
        check(read_message(sock) is None, "drip: the connection stayed open")
    finally:
        sock.close()
    check(settle(pid), f"drip: workers left: {children_of(pid)}")
    own_service_stop(pid)


@case_options(start_service=False)
def case_root_share(t):
    root_share_case(t.work)


@case_options(start_service=False)
def case_dripped_request(t):
    dripped_request_case(t.work)


@case_options(start_service=False)
def case_one_user_limits(t):
    one_user_limits_case(t.work)


@case_options(start_service=False)
def case_inherited_descriptors(t):
    inherited_descriptors_case(t.work)


@case_options(start_service=False)
def case_request_in_pieces(t):
    request_in_pieces_case(t.work)


@case_options(start_service=False)
def case_one_request_when_asking(t):
    one_request_case(t.work)


@case_options(start_service=False)
def case_killed_worker(t):
    killed_worker_case(t.work)


@case_options(start_service=False)
def case_shared_memory_limit(t):
    shared_memory_limit_case(t.work)


@case_options(start_service=False)
def case_report_after_stop(t):
    report_after_stop_case(t.work)


def long_paths_case(sock_path, run):
    """Files at the end of a 4,000-byte path and of a tree 3,000 folders deep are found, never
    answered as clean."""
    sample = os.path.join(SAMPLES, "eicar.com")
    long_top = os.path.join(run, "long")
    deep_top = os.path.join(run, "deep")
    make_chain(long_top, 20, "L" * 199, sample)
    make_chain(deep_top, 3000, "d", sample)
    for name, top in (("4,000-byte path", long_top), ("3,000 folders deep", deep_top)):
        started = time.monotonic()
        final, _ = ask(sock_path, 0, top)
        spent = time.monotonic() - started
        check(result_class(final) == 4, f"{name}: class {result_class(final)}, want 4")
        check(final is not None and b"/eicar.com\tinfected: EICAR-Test-File" in final[3],
              f"{name}: reply lacks the detection: {final[3][-300:] if final else None!r}")
        print(f"{name}: answered in {spent:.2f} s", flush=True)
    # A file at the end of a long path that the peer cannot open: told, and not clean.
    locked_top = os.path.join(run, "locked")
    make_chain(locked_top, 20, "L" * 199, os.path.join(SAMPLES, "clean.txt"))
    fd = os.open(locked_top, os.O_RDONLY)
    for _ in range(20):
        inner = os.open("L" * 199, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    os.chmod("clean.txt", 0o600, dir_fd=fd)
    os.close(fd)

    def locked_request():
        final, _ = ask(sock_path, 0, locked_top)
        return result_class(final), final[3].decode(errors="replace") if final else ""

    got = as_nobody(locked_request)
    check(isinstance(got, tuple) and got[0] == 1 and "/clean.txt\tread access denied." in got[1],
          f"unreadable file at the end of a long path: {got!r:.300}")
    for top in (long_top, locked_top):
        shutil.rmtree(top, ignore_errors=True)
    subprocess.run(["rm", "-rf", deep_top], check=False, timeout=60)


def case_long_paths(t):
    """Long paths and deep trees through the service."""
    long_paths_case(t.sock_path, t.run)



@case_options(start_service=False)
def case_unusable_temp_path(t):
    """An archive whose members cannot be unpacked (no temporary folder can be made) is an I/O
    error, and the answer is not clean."""
    service = start_temp_path_service(t)
    if service is None:
        return
    try:
        break_temp_path(service)
        for name, payload in (("object list", service.zipped.encode()),
                              ("command line", b"\xfe\xfe" + service.zipped.encode() + b";")):
            final, _ = ask(service.sock_path, 0, payload)
            text = final[3].decode(errors="replace") if final else ""
            check(result_class(final) == 1,
                  f"{name}: zip not unpacked: class {result_class(final)}, want 1: {text!r}")
            check("I/O error." in text, f"{name}: reply lacks \"I/O error.\": {text!r}")
    finally:
        os.kill(service.pid, signal.SIGTERM)
        wait_gone(service.pid)


@case_options(start_service=False)
def case_request_temp_path(t):
    """A root peer's -T= takes its worker's temporary files; a peer that is not root may not
    name where the service writes."""
    service = start_temp_path_service(t)
    if service is None:
        return
    asked = os.path.join(t.work, "asked_temp")
    os.makedirs(asked)
    try:
        break_temp_path(service)
        payload = b"\xfeT=" + asked.encode() + b"|\xfe" + service.zipped.encode() + b";"
        final, _ = ask(service.sock_path, 0, payload)
        text = final[3].decode(errors="replace") if final else ""
        check(result_class(final) == 4,
              f"root -T=: class {result_class(final)}, want 4 (members unpacked there): {text!r}")
        eventually(lambda: not os.listdir(asked))
        check(not os.listdir(asked), f"root -T=: left in {asked}: {os.listdir(asked)}")
        if os.geteuid() == 0:
            got = as_nobody(lambda: ask(service.sock_path, 0, payload)[0])
            check(result_class(got) == 1 and b"allowed to root only" in got[3],
                  f"non-root -T=: {got!r}, want class 1 and the refusal")
    finally:
        os.kill(service.pid, signal.SIGTERM)
        wait_gone(service.pid)


def case_client_relative_paths(t):
    """Client mode sends the objects of its command line absolute: the service's working folder
    is not the client's."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    # name, arguments, want exit status, text the output must hold
    cases = [
        ("relative name", ["eicar.com"], 4, f"{samples}/eicar.com"),
        ("leading ./", ["./eicar.com"], 4, f"{samples}/eicar.com"),
        ("relative and absolute", ["clean.txt", f"{samples}/eicar.com"], 4, None),
        ("missing relative name", ["no_such.com"], 1,
         f"I cant find object {samples}/no_such.com."),
    ]
    for name, args, want, text in cases:
        client = run_program([DAEMON, f"-f={ctl}"] + args, cwd=samples)
        out = client.stdout.decode(errors="replace")
        check(client.returncode == want,
              f"{name}: exit {client.returncode}, want {want}: {out[-300:]!r}")
        if text is not None:
            check(text in out, f"{name}: output lacks {text!r}: {out[-300:]!r}")


def case_missing_objects(t):
    """Objects the service cannot find are answered with a class that is not clean and a line
    that names them, in every request form."""
    work, run, ctl, samples, report, sock_path, pid_path, service_pid = t
    missing = os.path.join(work, "no_such_object")
    eicar = os.path.join(samples, "eicar.com")
    # name, payload, want class, text the reply must hold
    cases = [
        ("object list", missing.encode(), 1, f"I cant find object {missing}."),
        ("command line", b"\xfe\xfe" + missing.encode() + b";", 1,
         f"I cant find object {missing}."),
        ("command line, relative name", b"\xfe\xfeno_such_object_here;", 1,
         "I cant find object no_such_object_here."),
        ("command line, one found", b"\xfe\xfe" + f"{eicar};{missing};".encode(), 4,
         f"I cant find object {missing}."),
    ]
    for name, payload, want, text in cases:
        final, _ = ask(sock_path, 0, payload)
        got = result_class(final)
        reply = final[3].decode(errors="replace") if final else ""
        check(got == want, f"{name}: class {got}, want {want}: {reply!r}")
        check(text in reply, f"{name}: reply lacks {text!r}: {reply!r}")


CASES = case_table(globals())

if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--kill-all-inside":
        sys.exit(kill_all_inside(sys.argv[2], sys.argv[3]))
    sys.exit(run_cases(CASES, sys.argv[1:], in_fixture))
