#!/usr/bin/env python3
"""End-to-end cases of the original a cure in place keeps beside its file: only what the program
made counts as a kept original (a name a user planted first neither stops the cure nor is told as
one), a later run neither scans nor acts on a kept original beside its file, a kept original that
cannot be removed is told, and files whose kept name cannot be made beside them (names of 248-255
bytes, a folder the scanning user may not write) are cured all the same.

Usage: kept_originals_e2e.py CASE | --list | --check-list CASE...   (TEZLINUX, TEZDAEMON,
TEZ_BASES, TEZ_SAMPLES set; the cases run on the harness of e2e_cases.py, as root)
"""
import os
import re
import shutil
import subprocess
import sys

from e2e_cases import (case_folder, case_table, check, require, run_cases, run_program, skip,
                       want_equal, write_settings)

LINUX = os.environ["TEZLINUX"]
DAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
NOBODY = 65534
KEPT = ".TezKept"
PLANTED = b"the user's own bytes\n"


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


ORIGINAL = read(os.path.join(SAMPLES, "cure.com"))
CURED = read(os.path.join(SAMPLES, "cure_original.com"))


def need_root():
    if os.geteuid() != 0:
        skip("needs root: the files belong to root and to another user")


def need_strace():
    if shutil.which("strace") is None:
        skip("strace is not installed")
    if subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode != 0:
        skip("strace cannot trace here")


def settings(work):
    """The folder the programs run in (readable by every user)."""
    run = os.path.join(work, "run")
    os.makedirs(run, 0o755, exist_ok=True)
    write_settings(run, BASES, "[Customize]\nOtherMessages=Yes\n")
    for name in os.listdir(run):
        os.chmod(os.path.join(run, name), 0o644)
    return run


def scan(run, program, args, strace=None, as_user=None, timeout=60):
    """One run of TezLinux or of the service's foreground scan (TezDaemon -q); returns (exit
    status, everything it printed)."""
    if program == "TezLinux":
        command = [LINUX] + args
    else:
        ctl = os.path.join(run, "ctl")
        os.makedirs(ctl, exist_ok=True)
        command = [DAEMON, "-dl", f"-f={ctl}", "-q"] + args
    if strace is not None:
        command = ["strace", "-qq"] + strace + command
    if as_user is not None:
        command = ["setpriv", f"--reuid={as_user}", f"--regid={as_user}", "--clear-groups"] + \
            command
    done = run_program(command, cwd=run, timeout=timeout)
    return done.returncode, (done.stdout + done.stderr).decode(errors="replace")


def shared_folder(work):
    """A folder every user may add to, as /tmp is (sticky)."""
    path = os.path.join(work, "shared")
    os.mkdir(path)
    os.chmod(path, 0o1777)
    return path


def plant(kind, path, target):
    """What the user nobody puts at `path` first: `kind` is file, link, fifo or folder."""
    if kind == "file":
        with open(path, "wb") as f:
            f.write(PLANTED)
        os.chmod(path, 0o600)
    elif kind == "link":
        os.symlink(target, path)
    elif kind == "fifo":
        os.mkfifo(path, 0o600)
    elif kind == "folder":
        os.mkdir(path, 0o700)
    os.lchown(path, NOBODY, NOBODY)


def planted_state(kind, path):
    """What is at `path` now, as plant() made it or not."""
    if not os.path.lexists(path):
        return None
    st = os.lstat(path)
    if kind == "file":
        return ("file", st.st_uid, read(path))
    if kind == "link":
        return ("link", st.st_uid, os.readlink(path))
    if kind == "fifo":
        return ("fifo", st.st_uid, oct(st.st_mode))
    return ("folder", st.st_uid, sorted(os.listdir(path)))


def case_planted_kept_names(work):
    """A root file in a shared sticky folder, with a user's file, link, FIFO or folder at its kept
    name: root's "--", "-I2D" and the service's foreground "--" cure it all the same, leave the
    planted name as it was, and never tell it as a kept original; a user's file at the kept name
    of a clean file is not told either."""
    need_root()
    run = settings(work)
    shared = shared_folder(work)
    secret = os.path.join(work, "root_only")
    with open(secret, "wb") as f:
        f.write(b"root's file\n")
    os.chmod(secret, 0o600)
    modes = [("TezLinux", ["--"]), ("TezLinux", ["-I2D"]), ("TezDaemon -q", ["--"])]
    for kind in ("file", "link", "fifo", "folder"):
        for program, option in modes:
            what = f"{program} {' '.join(option)}, a planted {kind}"
            for name in os.listdir(shared):
                path = os.path.join(shared, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
            file = os.path.join(shared, "r.com")
            shutil.copy(os.path.join(SAMPLES, "cure.com"), file)
            clean = os.path.join(shared, "clean.txt")
            shutil.copy(os.path.join(SAMPLES, "clean.txt"), clean)
            plant(kind, file + KEPT, secret)
            plant("file", clean + KEPT, secret)
            before = planted_state(kind, file + KEPT)
            status, out = scan(run, program.split()[0], ["-*", "-Y"] + option + [file, clean])
            want_equal(read(file), CURED, f"{what}: the file")
            want_equal(planted_state(kind, file + KEPT), before, f"{what}: the planted name")
            want_equal(read(clean + KEPT), PLANTED, f"{what}: the clean file's planted name")
            want_equal(read(secret), b"root's file\n", f"{what}: the link's target")
            check("kept in" not in out, f"{what}: a planted name told as kept: {out[-200:]!r}")
            check("disinfection failed" not in out, f"{what}: not cured: {out[-200:]!r}")
            check(sorted(os.listdir(shared)) == ["clean.txt", "clean.txt" + KEPT, "r.com",
                                                 "r.com" + KEPT],
                  f"{what}: left behind: {sorted(os.listdir(shared))}")
            if program == "TezLinux":
                want_equal(status, 5, f"{what}: exit status ({out[-200:]!r})")


def killed_cure(run, folder, file):
    """Leaves the kept original of `file` as a cure killed at its truncation of the file does:
    True when it did."""
    status, out = scan(run, "TezLinux", ["-*", "-Y", "--", file],
                       ["-o", "/dev/null", "-e", "trace=ftruncate,ftruncate64",
                        "-e", "inject=ftruncate,ftruncate64:signal=KILL:when=1"])
    return os.path.exists(file + KEPT)


def case_later_runs(work):
    """After a cure killed at its truncation of the file, later runs of TezLinux ("--" and "-E"
    over the folder, and each naming the kept original alone) and of the service's foreground
    scan tell the kept original once, and neither cure, delete nor scan it."""
    need_root()
    need_strace()
    run = settings(work)
    folder = os.path.join(work, "d")
    os.mkdir(folder)
    file = os.path.join(folder, "c.com")
    kept = file + KEPT
    rows = [
        ("TezLinux -- over the folder", "TezLinux", ["--", folder], False),
        ("TezLinux -E over the folder", "TezLinux", ["-E", folder], False),
        ("TezDaemon -q -E over the folder", "TezDaemon", ["-E", folder], False),
        ("TezLinux -E naming the kept original", "TezLinux", ["-E", kept], True),
        ("TezLinux -- naming the kept original", "TezLinux", ["--", kept], True),
    ]
    for what, program, args, named in rows:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        shutil.copy(os.path.join(SAMPLES, "cure.com"), file)
        require(killed_cure(run, folder, file), f"{what}: the killed cure left no kept original")
        require(read(kept) == ORIGINAL, f"{what}: the kept original is not the original")
        status, out = scan(run, program, ["-*", "-Y"] + args)
        want_equal(read(kept), ORIGINAL, f"{what}: the kept original ({out[-200:]!r})")
        told = out.count(f"cure not ended, the original is kept in {kept}")
        if named:
            check("not scanned: the original kept by a cure not ended." in out,
                  f"{what}: not told as not scanned: {out[-200:]!r}")
            check(status not in (0, 5), f"{what}: exit status {status}")
        else:
            want_equal(told, 1, f"{what}: times the kept original is told ({out[-200:]!r})")
        check(f"{kept}\tdisinfected" not in out and f"{kept}\tdeleted" not in out and
              not re.search(re.escape(kept) + r"\s+infected", out),
              f"{what}: the kept original was scanned or acted on: {out[-200:]!r}")


def recorded_calls(run, file, calls):
    """The numbers, among the calls of each name in `calls`, of those of a recorded cure of `file`
    that name its kept original."""
    trace = os.path.join(run, "trace")
    shutil.copy(os.path.join(SAMPLES, "cure.com"), file)
    scan(run, "TezLinux", ["-*", "-Y", "--", file], ["-o", trace, "-e", f"trace={calls}"])
    seen = {}
    points = []
    with open(trace, errors="replace") as f:
        for line in f:
            match = re.match(r"(\w+)\(", line)
            if not match:
                continue
            call = match.group(1)
            seen[call] = seen.get(call, 0) + 1
            if KEPT in line:
                points.append((call, seen[call]))
    return points


def case_kept_removal_fails(work):
    """EIO at the removal of the kept original after a cure (at its unlinkat, or at the look at
    its name before): the run tells the kept original and does not count the file as cured; the
    next run tells it again."""
    need_root()
    need_strace()
    run = settings(work)
    folder = os.path.join(work, "d")
    os.mkdir(folder)
    file = os.path.join(folder, "c.com")
    kept = file + KEPT
    points = recorded_calls(run, file, "unlinkat,newfstatat,fstatat64,statx")
    removals = [i for i, p in enumerate(points) if p[0] == "unlinkat"]
    require(removals, f"no removal of the kept original recorded: {points}")
    # The removal, and the look at the name just before it.
    last = removals[-1]
    faults = [points[last]] + [p for p in points[:last] if p[0] != "unlinkat"][-1:]
    for call, n in faults:
        what = f"EIO at {call} #{n}"
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        shutil.copy(os.path.join(SAMPLES, "cure.com"), file)
        status, out = scan(run, "TezLinux", ["-*", "-Y", "--", file],
                           ["-o", "/dev/null", "-e", f"trace={call}",
                            "-e", f"inject={call}:error=EIO:when={n}"])
        if not check(read(kept) == ORIGINAL, f"{what}: no whole kept original left: "
                     f"{os.listdir(folder)}"):
            continue
        check(f"cure not ended, the original is kept in {kept}" in out,
              f"{what}: the kept original is not told: {out[-200:]!r}")
        check(status != 5, f"{what}: counted as cured (exit {status}): {out[-200:]!r}")
        status, out = scan(run, "TezLinux", ["-*", "-Y", file])
        check(f"cure not ended, the original is kept in {kept}" in out,
              f"{what}: the next run does not tell it: {out[-200:]!r}")


def case_long_names(work):
    """Files with names of 248 to 255 bytes are cured in place by "--" (their kept name would be
    too long for the folder), nothing is left beside them."""
    need_root()
    run = settings(work)
    folder = os.path.join(work, "d")
    os.mkdir(folder)
    for length in range(248, 256):
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        file = os.path.join(folder, "n" * (length - 4) + ".com")
        shutil.copy(os.path.join(SAMPLES, "cure.com"), file)
        status, out = scan(run, "TezLinux", ["-*", "-Y", "--", file])
        want_equal(read(file), CURED, f"a name of {length} bytes: the file ({out[-200:]!r})")
        want_equal(os.listdir(folder), [os.path.basename(file)], f"{length} bytes: the folder")
        want_equal(status, 5, f"a name of {length} bytes: exit status")


def case_folder_not_writable(work):
    """The user nobody cures its own file in a folder of root's that it may not write: the file is
    cured in place, nothing is left in the folder."""
    need_root()
    if shutil.which("setpriv") is None:
        skip("needs setpriv")
    run = settings(work)
    folder = os.path.join(work, "spool")
    os.mkdir(folder, 0o755)
    file = os.path.join(folder, "own.com")
    shutil.copy(os.path.join(SAMPLES, "cure.com"), file)
    os.chown(file, NOBODY, NOBODY)
    os.chmod(file, 0o644)
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp, 0o1777)
    status, out = scan(run, "TezLinux", ["-*", "-Y", f"-T={tmp}", "--", file], as_user=NOBODY)
    want_equal(read(file), CURED, f"the file ({out[-200:]!r})")
    want_equal(os.listdir(folder), ["own.com"], "the folder")
    want_equal(status, 5, "exit status")


def case_peer_file_in_root_folder(work):
    """A service started to cure (-F=cure.prf --), asked by the user nobody about that user's
    own file in a folder of root's that it may not write: the file is cured in place, nothing
    is left in the folder."""
    need_root()
    from root_writes_e2e import ask_as_nobody, stop_service
    from e2e_cases import eventually
    run = settings(work)
    ctl = os.path.join(run, "ctl")
    os.makedirs(ctl)
    with open(os.path.join(run, "cure.prf"), "w") as f:
        f.write("[Customize]\nOtherMessages=Yes\n")
    folder = os.path.join(work, "spool")
    os.mkdir(folder, 0o755)
    file = os.path.join(folder, "own.com")
    shutil.copy(os.path.join(SAMPLES, "cure.com"), file)
    os.chown(file, NOBODY, NOBODY)
    os.chmod(file, 0o644)
    done = run_program([DAEMON, f"-f={ctl}", f"-F={run}/cure.prf", "-*", "--"], cwd=run)
    try:
        require(done.returncode == 0, f"service start exit {done.returncode}")
        require(eventually(lambda: os.path.exists(os.path.join(ctl, "TezCtl"))), "no socket")
        final = ask_as_nobody(os.path.join(ctl, "TezCtl"), file)
        want_equal(read(file), CURED, f"the file (reply {final!r})")
        want_equal(os.listdir(folder), ["own.com"], "the folder")
    finally:
        stop_service(ctl)


def in_open_folder(name, case):
    """Runs a case in a folder of its own that other users may pass through."""
    with case_folder(prefix="tezk.", mode=0o755) as folder:
        case(folder)


if __name__ == "__main__":
    sys.exit(run_cases(case_table(globals()), sys.argv[1:], in_open_folder))
