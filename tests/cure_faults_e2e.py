#!/usr/bin/env python3
"""Faults injected into a cure in place: TezLinux and the service's foreground scan (TezDaemon -q)
cure a copy of the curable sample with "--" while strace kills the program, or makes the call
fail with EIO, at each call of the cure that touches the file, its kept original or a folder
sync. After each run the file holds the original or the cured bytes, or else its whole original
is kept beside it (and nothing else is there); a run that was not killed leaves no kept copy
while the file is whole; and the next run of either program tells where a kept copy lies.

Usage: cure_faults_e2e.py CASE | --list   (TEZLINUX, TEZDAEMON, TEZ_BASES, TEZ_SAMPLES set)
Exit 0 passed, 1 failed, 77 skipped (the harness of e2e_cases.py runs the cases).
"""
import os
import re
import shutil
import subprocess
import sys

from e2e_cases import check, case_table, require, run_cases, run_program, skip, write_settings

LINUX = os.environ["TEZLINUX"]
DAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
# The calls through which a cure reaches the disk.
CALLS = "openat,read,pread64,write,pwrite64,linkat,ftruncate,ftruncate64,fsync,fdatasync,unlinkat"
KEPT_SUFFIX = ".TezKept"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Fixture:
    def __init__(self, work):
        self.work = work
        self.run = os.path.join(work, "run")
        self.folder = os.path.join(work, "d")
        os.makedirs(self.run)
        os.makedirs(self.folder)
        write_settings(self.run, BASES, "[Object]\nFileMask=3\nUserMask=*.com\n")
        self.file = os.path.join(self.folder, "cure.com")
        self.kept = self.file + KEPT_SUFFIX
        self.original = read(os.path.join(SAMPLES, "cure.com"))
        self.cured = read(os.path.join(SAMPLES, "cure_original.com"))

    def fresh(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        shutil.copy(os.path.join(SAMPLES, "cure.com"), self.file)

    def command(self, program, args):
        if program == "TezLinux":
            return [LINUX] + args
        ctl = os.path.join(self.work, "ctl")
        os.makedirs(ctl, exist_ok=True)
        return [DAEMON, "-dl", f"-f={ctl}", "-q"] + args

    def scan(self, program, args, strace=None):
        command = self.command(program, args)
        if strace is not None:
            command = ["strace", "-qq"] + strace + command
        return run_program(command, cwd=self.run, timeout=60)


def cure_calls(t, program):
    """The calls of a recorded cure that touch the file or its kept original, or sync anything:
    (call, its number among the calls of that name)."""
    trace = os.path.join(t.work, "trace")
    os.chmod(t.file, 0o751)
    before = os.stat(t.file)
    got = t.scan(program, ["-*", "--", t.file], ["-y", "-o", trace, "-e", f"trace={CALLS}"])
    require(read(t.file) == t.cured, f"{program}: the recorded run did not cure: {got.stdout!r}")
    # Cured in place: the same file, with its owner, mode and links.
    after = os.stat(t.file)
    check([(s.st_ino, s.st_uid, s.st_mode, s.st_nlink) for s in (before, after)] ==
          [(before.st_ino, before.st_uid, before.st_mode, before.st_nlink)] * 2,
          f"{program}: the cured file is another: {before} then {after}")
    seen = {}
    points = []
    with open(trace, errors="replace") as f:
        for line in f:
            match = re.match(r"(\w+)\(", line)
            if not match:
                continue
            call = match.group(1)
            seen[call] = seen.get(call, 0) + 1
            # The file, its kept copy (unnamed while it is written) and every sync.
            if any(mark in line for mark in ("cure.com", "O_TMPFILE", "(deleted)")) or \
                    call in ("fsync", "fdatasync"):
                points.append((call, seen[call]))
    return points


def check_after(t, what, killed, out):
    names = sorted(os.listdir(t.folder))
    check(set(names) <= {"cure.com", "cure.com" + KEPT_SUFFIX}, f"{what}: left behind: {names}")
    now = read(t.file) if os.path.exists(t.file) else None
    kept = read(t.kept) if os.path.exists(t.kept) else None
    check(kept is None or kept == t.original, f"{what}: the kept copy is not the original")
    check(now in (t.original, t.cured) or kept == t.original,
          f"{what}: the file is neither the original nor the cured one, and no original is "
          f"kept: {now!r}")
    if not killed and kept is None:
        check(now in (t.original, t.cured), f"{what}: the file is neither version: {now!r}")
    if not killed and now == t.original and kept is None:
        check("disinfection failed" in out or "i/o error" in out.lower(),
              f"{what}: the original stays, but the run does not say so: {out[-400:]!r}")
    return kept is not None


def tells_kept_copy(t, what):
    """The next run of each program names the kept copy."""
    for program in ("TezLinux", "TezDaemon -q"):
        got = t.scan(program.split()[0], ["-*", t.file])
        out = (got.stdout + got.stderr).decode(errors="replace")
        want = f"cure not ended, the original is kept in {t.kept}"
        check(want in out, f"{what}: the next {program} run lacks {want!r}: {out[-400:]!r}")


def sweep(work, program):
    if shutil.which("strace") is None:
        skip("strace is not installed")
    if subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode != 0:
        skip("strace cannot trace here")
    t = Fixture(work)
    t.fresh()
    points = cure_calls(t, program)
    require(len(points) >= 3, f"{program}: too few calls recorded: {points}")
    kept_runs = 0
    for call, n in points:
        for fault in ("signal=KILL", "error=EIO"):
            what = f"{program}, {call} #{n} {fault}"
            t.fresh()
            got = t.scan(program, ["-*", "--", t.file],
                         ["-o", "/dev/null", "-e", f"trace={call}",
                          "-e", f"inject={call}:{fault}:when={n}"])
            out = (got.stdout + got.stderr).decode(errors="replace")
            killed = fault == "signal=KILL"
            if check_after(t, what, killed, out):
                kept_runs += 1
                tells_kept_copy(t, what)
    print(f"{program}: {len(points)} calls, {kept_runs} runs left a kept copy", flush=True)
    check(kept_runs > 0, f"{program}: no injected run left a kept original to tell")


def case_linux_sweep(work):
    """TezLinux killed, or given EIO, at each call of a cure."""
    sweep(work, "TezLinux")


def case_foreground_sweep(work):
    """The service's foreground scan killed, or given EIO, at each call of a cure."""
    sweep(work, "TezDaemon -q")


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:]))
