#!/usr/bin/env python3
"""End-to-end cases of what a run must tell rather than pass over: scans where a sandbox refuses
openat2 (as container seccomp profiles do, with EPERM), a report file that stops taking lines,
chains of links into /proc, a declined copy before -E, and the service's report refused at its
start.

Usage: scan_told_e2e.py CASE | --list | --check-list CASE...   (TEZLINUX, TEZDAEMON, TEZ_BASES,
TEZ_SAMPLES set; the cases run on the harness of e2e_cases.py)
"""
import ctypes
import os
import re
import shutil
import struct
import sys

from e2e_cases import (case_table, check, require, run_cases, run_program, skip, want_equal,
                       write_settings)

LINUX = os.environ["TEZLINUX"]
DAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
OPENAT2 = 437  # the same number on i386 and x86_64


def refuse_openat2():
    """Run in the child before exec: a seccomp filter that answers openat2 with EPERM, as a
    container runtime's default profile answers a call it does not know."""
    libc = ctypes.CDLL(None, use_errno=True)
    # Load the call's number; openat2: return ERRNO|EPERM; everything else: allow.
    program = [(0x20, 0, 0, 0), (0x15, 0, 1, OPENAT2), (0x06, 0, 0, 0x00050000 | 1),
               (0x06, 0, 0, 0x7fff0000)]
    code = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *op) for op in program))

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
    prog = Program(len(program), ctypes.addressof(code))
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(prog), 0, 0) != 0:
        os._exit(91)


def settings(work, profile=""):
    run = os.path.join(work, "run")
    os.makedirs(run, exist_ok=True)
    write_settings(run, BASES, "[Customize]\nOtherMessages=Yes\n" + profile)
    return run


def output(done):
    return (done.stdout + done.stderr).decode(errors="replace")


def without_times(text):
    return re.sub(r"\d\d:\d\d:\d\d|Speed \(Kb/sec\) :\s+\d+", "", text)


def case_openat2_refused(work):
    """A folder walk and a named file under a seccomp filter that refuses openat2 with EPERM find
    what they find without it: both infected files of the folder, the named one, the same exit
    status, no folder or file that cannot be opened."""
    run = settings(work)
    folder = os.path.join(work, "d")
    os.mkdir(folder)
    for name in ("a.com", "b.com"):
        shutil.copy(os.path.join(SAMPLES, "eicar.com"), os.path.join(folder, name))
    probe = run_program(["true"], preexec_fn=refuse_openat2)
    if probe.returncode == 91:
        skip("seccomp filters cannot be installed here")
    for what, objects in (("a folder walk", [folder]),
                          ("a named file", [os.path.join(folder, "a.com")])):
        plain = run_program([LINUX, "-*", "-Y"] + objects, cwd=run)
        filtered = run_program([LINUX, "-*", "-Y"] + objects, cwd=run, preexec_fn=refuse_openat2)
        want_equal(filtered.returncode, plain.returncode, f"{what}: exit status "
                   f"({output(filtered)[-300:]!r})")
        want_equal(without_times(output(filtered)), without_times(output(plain)),
                   f"{what}: what the run tells")
        for gone in ("I cannot open directory", "I/O error"):
            check(gone not in output(filtered), f"{what}: {gone!r}: {output(filtered)[-300:]!r}")
    want_equal(output(run_program([LINUX, "-*", "-Y", folder], cwd=run,
                                  preexec_fn=refuse_openat2)).count("infected: EICAR-Test-File"),
               2, "infected files found by the filtered walk")


def case_report_write_fails(work):
    """A report file on a full file system (its lines cannot be written): the run says so on the
    console, and a clean run does not end clean (exit 1); a run that found a virus says so too."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        skip("needs root and unshare for a small file system of the case's own")
    run = settings(work)
    full = os.path.join(work, "full")
    os.mkdir(full)
    shutil.copy(os.path.join(SAMPLES, "clean.txt"), run)
    shutil.copy(os.path.join(SAMPLES, "eicar.com"), run)
    script = ('mount -t tmpfs -o size=16k tmpfs "$1" || exit 90; '
              'dd if=/dev/zero of="$1/filler" bs=4k >/dev/null 2>&1; shift; exec "$@"')
    report = os.path.join(full, "r.log")
    rows = [("a clean file", "clean.txt", 0, 1), ("an infected file", "eicar.com", None, None)]
    for what, name, plain_status, want_status in rows:
        plain = run_program([LINUX, "-*", "-Y", f"-WT={os.path.join(work, 'r.log')}", name],
                            cwd=run)
        done = run_program(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                            "sh", full, LINUX, "-*", "-Y", f"-WT={report}", name], cwd=run)
        require(done.returncode != 90, "no tmpfs could be mounted")
        out = output(done)
        check(f"I cannot write report file {report}." in out,
              f"{what}: the failed write is not told: {out[-400:]!r}")
        if plain_status is not None:
            want_equal(plain.returncode, plain_status, f"{what}: exit status with a report")
            want_equal(done.returncode, want_status, f"{what}: exit status")
        else:
            want_equal(done.returncode, plain.returncode, f"{what}: exit status")


def case_proc_link_chains(work):
    """Chains of links into the process file system (l2 -> l1 -> /proc/self, a link to /dev/fd),
    named with links followed (-LH, -LL): never scanned, told so, exit 1."""
    run = settings(work)
    l1 = os.path.join(work, "l1")
    l2 = os.path.join(work, "l2")
    to_fd = os.path.join(work, "to_fd")
    os.symlink("/proc/self", l1)
    os.symlink(l1, l2)
    os.symlink("/dev/fd", to_fd)
    for option in ("-LH", "-LL"):
        for link in (l2, to_fd):
            what = f"{option} {os.path.basename(link)}"
            done = run_program([LINUX, "-*", "-Y", option, link], cwd=run)
            out = output(done)
            check(f"Object {link} was not scanned: /proc is never scanned." in out,
                  f"{what}: not told: {out[-400:]!r}")
            want_equal(done.returncode, 1, f"{what}: exit status")


def case_declined_copy(work):
    """-E with a copy folder that does not exist, the question to make it answered No: the copy
    is declined, not failed, and the delete goes on."""
    missing = os.path.join(work, "none", "q")
    run = settings(work, f"[ActionWithInfected]\nInfectedCopy=Yes\nInfectedFolder={missing}\n")
    file = os.path.join(run, "e.com")
    shutil.copy(os.path.join(SAMPLES, "eicar.com"), file)
    done = run_program([LINUX, "-*", "-E", "e.com"], cwd=run, input=b"n\n" * 8)
    out = output(done)
    check("All infected (suspicious) files will not copy" in out, f"not declined: {out[-400:]!r}")
    check(not os.path.exists(file), f"the file was not deleted: {out[-400:]!r}")
    check(not os.path.exists(missing), "the copy folder was made")
    want_equal(done.returncode, 6, "exit status")


def case_service_report_refused(work):
    """TezDaemon -WA= at a user's link (Verbose off): its start says on standard error, and in
    syslog, that it cannot open the report file and why."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        skip("needs root and unshare for a syslog socket of the case's own")
    target = os.path.join(work, "root_only.txt")
    with open(target, "w") as f:
        f.write("root's\n")
    user = os.path.join(work, "user")
    os.mkdir(user, 0o755)
    os.chown(user, 65534, 65534)
    link = os.path.join(user, "wa.txt")
    os.symlink(target, link)
    os.lchown(link, 65534, 65534)
    run = settings(work)
    ctl = os.path.join(run, "ctl")
    os.makedirs(ctl)
    log = os.path.join(work, "syslog.txt")
    sink = ("import socket,sys\n"
            "s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM);s.bind(sys.argv[1])\n"
            "open(sys.argv[2]+'.ready','w').close()\n"
            "with open(sys.argv[2],'ab') as f:\n"
            "  while True:\n"
            "    m=s.recv(65536)\n"
            "    if m==b'--end--': break\n"
            "    f.write(m+b'\\n');f.flush()\n")
    with open(os.path.join(work, "sink.py"), "w") as f:
        f.write(sink)
    script = (
        'work=$1; shift; mkdir -p "$work/olddev"; mount --bind /dev "$work/olddev" || exit 90; '
        'mount -t tmpfs -o mode=755 tmpfs /dev || exit 90; '
        'for n in null zero urandom random; do touch /dev/$n; mount --bind "$work/olddev/$n" '
        '/dev/$n; done; ln -s /proc/self/fd /dev/fd; '
        '/usr/bin/python3 "$work/sink.py" /dev/log "$work/syslog.txt" & sink=$!; '
        'for _ in $(seq 600); do [ -e "$work/syslog.txt.ready" ] && break; sleep 0.05; done; '
        '"$@"; status=$?; pid=$(cat "$work/run/ctl/TezPid" 2>/dev/null); '
        '[ -n "$pid" ] && kill "$pid"; sleep 0.5; '
        '/usr/bin/python3 -c "import socket; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)'
        '.sendto(b\\"--end--\\", \\"/dev/log\\")"; wait $sink; exit $status')
    done = run_program(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                        "sh", work, DAEMON, f"-f={ctl}", "-Y", f"-WA={link}"], cwd=run)
    require(done.returncode != 90, f"no namespace of the case's own: {output(done)!r}")
    err = done.stderr.decode(errors="replace")
    want = f"I cannot open report file {link}.\n{link} is not used: it is a symbolic link."
    check(want in err, f"standard error lacks the refusal: {err[-400:]!r}")
    logged = open(log, "rb").read().decode(errors="replace") if os.path.exists(log) else ""
    check(f"I cannot open report file {link}." in logged and "TezDaemon" in logged,
          f"syslog lacks the refusal: {logged[-400:]!r}")
    want_equal(open(target).read(), "root's\n", "the link's target")


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:]))
