#!/usr/bin/env python3
"""End-to-end cases of what root writes and removes where a user may have been first: the reports
of TezLinux and TezDaemon at a name a user made a link, and infected files whose copy the profile
asks for but which cannot be made (a full copy folder, a service working for a user who is not
root).

Usage: root_writes_e2e.py [case...] | --list | --check-list case...   (TEZLINUX, TEZDAEMON,
TEZ_BASES, TEZ_SAMPLES set; the cases run on the harness of e2e_cases.py, as root)
"""
import os
import shutil
import signal
import socket
import sys
import zipfile

from e2e_cases import (case_folder, case_table, check, eventually, require, run_cases,
                       run_program, skip, stop_process, want_equal, write_settings)
from service_client import read_message, request_bytes

TEZLINUX = os.environ["TEZLINUX"]
DAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
NOBODY = 65534
PRECIOUS = b"root's own text, never to be replaced\n"


def need_root():
    if os.geteuid() != 0:
        skip("needs root: the files belong to root and to another user")


def sample_bytes(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def user_folder(work, name):
    """A folder the user nobody owns and may fill, as a user's own folder or /tmp would be."""
    path = os.path.join(work, name)
    os.mkdir(path, 0o755)
    os.chown(path, NOBODY, NOBODY)
    return path


def linked_report(work):
    """A root-only file and, in a folder of the user nobody, a link to it made by that user:
    returns (the link's path, the target's path)."""
    target = os.path.join(work, "root_only.txt")
    with open(target, "wb") as f:
        f.write(PRECIOUS)
    os.chmod(target, 0o600)
    link = os.path.join(user_folder(work, "user"), "wt.txt")
    os.symlink(target, link)
    os.lchown(link, NOBODY, NOBODY)
    return link, target


def scanner_run(work, profile_extra=""):
    """The folder TezLinux runs in: the samples, TezUnix.ini and its profile."""
    run = os.path.join(work, "run")
    shutil.copytree(SAMPLES, os.path.join(run, "samples"))
    write_settings(run, BASES, "[Customize]\nOtherMessages=Yes\n" + profile_extra)
    return run


# ---- Reports written through a user's link ----

def case_report_links(work):
    """TezLinux's report named by -WT=, -WA= or the profile is never written through a link a user
    put in its place: the link's target stays as it was and the run says it cannot open the
    report file."""
    need_root()
    # Each case: name, the options, whether the profile names the report.
    cases = [
        ("-WT", ["-WT={link}"], False),
        ("-WA", ["-WA={link}"], False),
        ("profile's ReportFileName", [], True),
    ]
    for name, options, by_profile in cases:
        case_work = os.path.join(work, name.replace(" ", "_").replace("'", ""))
        os.mkdir(case_work)
        link, target = linked_report(case_work)
        extra = f"[Report]\nReport=Yes\nReportFileName={link}\n" if by_profile else ""
        run = scanner_run(case_work, extra)
        args = [TEZLINUX, "-*", "-Y"] + [o.format(link=link) for o in options] + \
            ["samples/clean.txt"]
        done = run_program(args, cwd=run)
        out = done.stdout.decode(errors="replace")
        want_equal(file_bytes(target), PRECIOUS, f"{name}: the link's target")
        check(f"I cannot open report file {link}." in out,
              f"{name}: not told the report cannot be opened: {out[-400:]!r}")
        check(f"{link} is not used: it is a symbolic link." in out,
              f"{name}: no reason told: {out[-400:]!r}")
        want_equal(done.returncode, 0, f"{name}: exit status")


def case_service_report_link(work):
    """The service's own report (-WT= at its start) is never written through a user's link: the
    target stays as it was, and the start says it cannot open the report file."""
    need_root()
    link, target = linked_report(work)
    run = os.path.join(work, "service")
    ctl = os.path.join(run, "ctl")
    os.makedirs(ctl)
    # Verbose: the service tells a report it cannot open.
    write_settings(run, BASES, "[Customize]\nOtherMessages=Yes\nVerbose=Yes\n")
    done = run_program([DAEMON, f"-f={ctl}", "-Y", f"-WT={link}"], cwd=run)
    out = done.stdout.decode(errors="replace")
    try:
        want_equal(done.returncode, 0, "service start: exit status")
        check(f"I cannot open report file {link}.\n{link} is not used: it is a symbolic link."
              in out, f"not told the report cannot be opened: {out[-400:]!r}")
        require(eventually(lambda: os.path.exists(os.path.join(ctl, "TezCtl"))), "no socket")
        final = ask(os.path.join(ctl, "TezCtl"), os.path.join(SAMPLES, "eicar.com"))
        check(final is not None and final[0] - 0x30 == 4, f"scan: reply {final!r}, want class 4")
        want_equal(file_bytes(target), PRECIOUS, "the link's target")
    finally:
        stop_service(ctl)


def root_folder(work, name):
    """A folder of root's that only root may write, holding root's report b.log and list."""
    path = os.path.join(work, name)
    os.mkdir(path, 0o755)
    for file in ("b.log", "list"):
        with open(os.path.join(path, file), "wb") as f:
            f.write(PRECIOUS)
        os.chmod(os.path.join(path, file), 0o600)
    return path


def case_report_parent_links(work):
    """TezLinux's report named below a link a user made in a folder of its own (-WT= and -WA= at
    /home/u/lnk/b.log, lnk leading to a folder of root's; also a folder to be made below it): root
    neither writes, creates nor truncates anything there, and the run says why."""
    need_root()
    rows = [
        ("-WT, existing report", "-WT", "b.log"),
        ("-WA, existing report", "-WA", "b.log"),
        ("-WT, new report", "-WT", "new.log"),
        ("-WT, new folder", "-WT", "sub/new.log"),
    ]
    for name, option, below in rows:
        case_work = os.path.join(work, name.replace(" ", "_").replace(",", ""))
        os.mkdir(case_work, 0o755)
        target = root_folder(case_work, "root")
        user = user_folder(case_work, "user")
        link = os.path.join(user, "lnk")
        os.symlink(target, link)
        os.lchown(link, NOBODY, NOBODY)
        run = scanner_run(case_work)
        report = os.path.join(link, below)
        done = run_program([TEZLINUX, "-*", "-Y", f"{option}={report}", "samples/clean.txt"],
                           cwd=run)
        out = done.stdout.decode(errors="replace")
        want_equal(sorted(os.listdir(target)), ["b.log", "list"], f"{name}: root's folder")
        want_equal(file_bytes(os.path.join(target, "b.log")), PRECIOUS, f"{name}: root's b.log")
        check(f"I cannot open report file {report}." in out,
              f"{name}: not told the report cannot be opened: {out[-400:]!r}")
        check(f"{report} is not used: the folder {link} on its path is a symbolic link" in out,
              f"{name}: no reason told: {out[-400:]!r}")


def case_list_folder_swap(work):
    """-@!=LIST with the list in a user's folder, which the user swaps for a link to a folder of
    root's (holding a list of root's) again and again while root runs: root's list is never
    removed."""
    need_root()
    import threading
    target = root_folder(work, "root")
    user = user_folder(work, "user")
    folder = os.path.join(user, "d")
    aside = os.path.join(user, "d.real")
    run = scanner_run(work)
    stop = threading.Event()

    def swap():
        while not stop.is_set():
            try:
                os.rename(folder, aside)
                os.symlink(target, folder)
                os.unlink(folder)
                os.rename(aside, folder)
            except OSError:
                pass
    for attempt in range(20):
        if not os.path.isdir(folder) or os.path.islink(folder):
            if os.path.islink(folder):
                os.unlink(folder)
            if os.path.isdir(aside):
                os.rename(aside, folder)
            else:
                os.mkdir(folder, 0o755)
        list_file = os.path.join(folder, "list")
        with open(list_file, "w") as f:
            f.write(os.path.join(run, "samples", "clean.txt") + "\n")
        os.chown(list_file, NOBODY, NOBODY)
        stop.clear()
        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            run_program([TEZLINUX, "-*", "-Y", f"-@!={list_file}"], cwd=run)
        finally:
            stop.set()
            swapper.join()
        if not check(file_bytes(os.path.join(target, "list")) == PRECIOUS,
                     f"run {attempt + 1}: root's list was removed or changed"):
            break


def case_user_made_copy_folder(work):
    """The profile's InfectedFolder in a shared sticky folder, made first by a user as a link to a
    folder of root's or as the user's own folder: root's -E copies nothing there, the run says why,
    and the infected file is not deleted (as after a failed copy)."""
    need_root()
    rows = [("a link to root's folder", "link"), ("the user's own folder", "folder")]
    for name, kind in rows:
        case_work = os.path.join(work, kind)
        os.mkdir(case_work, 0o755)
        target = root_folder(case_work, "root")
        shared = os.path.join(case_work, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        copies = os.path.join(shared, "q")
        if kind == "link":
            os.symlink(target, copies)
        else:
            os.mkdir(copies, 0o700)
        os.lchown(copies, NOBODY, NOBODY)
        run = scanner_run(case_work, f"[ActionWithInfected]\nInfectedCopy=Yes\n"
                          f"InfectedFolder={copies}\n")
        done = run_program([TEZLINUX, "-*", "-Y", "-E", "samples/eicar.com"], cwd=run)
        out = done.stdout.decode(errors="replace")
        want_equal(sorted(os.listdir(target)), ["b.log", "list"], f"{name}: root's folder")
        if kind == "folder":
            want_equal(os.listdir(copies), [], f"{name}: the user's folder")
        check(file_bytes(os.path.join(run, "samples", "eicar.com")) == sample_bytes("eicar.com"),
              f"{name}: the infected file was deleted: {out[-400:]!r}")
        check(f"{copies} is not used: " in out, f"{name}: no reason told: {out[-400:]!r}")
        want_equal(done.returncode, 4, f"{name}: exit status")


# ---- Destroying actions after a copy that was not made ----

def case_full_copy_folder(work):
    """With InfectedCopy=Yes and a full copy folder, -E, -- and -I2D (and a new extension) leave
    the infected file as it is: the run says the file was not copied and nothing was done to it,
    and it ends as a run that found infected files left (exit 4)."""
    need_root()
    if shutil.which("unshare") is None:
        skip("needs unshare")
    # Each case: name, the action option, the sample, more lines of [ActionWithInfected].
    cases = [
        ("-E", "-E", "eicar.com", ""),
        ("--", "--", "cure.com", ""),
        ("-I2D", "-I2D", "cure.com", ""),
        ("new extension", "-Y", "eicar.com", "ChangeExt=Yes\nNewExtension=vir\n"),
    ]
    for name, option, sample, extra in cases:
        case_work = os.path.join(work, name.strip("-").replace(" ", "_") or "dashes")
        os.mkdir(case_work)
        copies = os.path.join(case_work, "copies")
        os.mkdir(copies, 0o700)
        run = scanner_run(case_work, f"[ActionWithInfected]\nInfectedCopy=Yes\n"
                          f"InfectedFolder={copies}\n" + extra)
        # The copy folder is a small file system of the run's own, filled before the run.
        script = ('mount -t tmpfs -o size=64k tmpfs "$1" || exit 90; '
                  'dd if=/dev/zero of="$1/filler" bs=4k >/dev/null 2>&1; shift; exec "$@"')
        done = run_program(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                            "sh", copies, TEZLINUX, "-*", "-Y", option, f"samples/{sample}"],
                           cwd=run)
        out = done.stdout.decode(errors="replace")
        require(done.returncode != 90, f"{name}: no tmpfs could be mounted: {out!r}")
        file = os.path.join(run, "samples", sample)
        check(file_bytes(file) == sample_bytes(sample), f"{name}: {sample} was changed or removed")
        want_equal(done.returncode, 4, f"{name}: exit status")
        shown = os.path.join(run, "samples", sample)
        check(f"Infected (suspicious) file {shown} was not copied to {copies}." in out,
              f"{name}: the failed copy is not told: {out!r}")
        check(f"Nothing was done to infected (suspicious) file {shown}." in out,
              f"{name}: not told that nothing was done: {out!r}")
        check("deleted" not in out and "disinfected" not in out and "changed from" not in out,
              f"{name}: an action is told: {out!r}")
        check(not os.path.exists(os.path.join(run, "samples", "eicar.vir")),
              f"{name}: the file was renamed")


# ---- The service's copies for a user who is not root ----

def ask(sock_path, payload):
    """One request without questions; returns the final message (status, text) or None."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(30)
    try:
        sock.connect(sock_path)
        sock.sendall(request_bytes(0, payload))
        while True:
            message = read_message(sock)
            if message is None:
                return None
            status, _, _, text = message
            if status == ord("?"):
                sock.sendall(b"c")
                continue
            return status, text
    finally:
        sock.close()


def ask_as_nobody(sock_path, payload):
    """ask() from a child process under the user nobody; returns its final message."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            out = repr(ask(sock_path, payload))
        except Exception as e:  # noqa: BLE001 - reported to the parent
            out = repr(("error", str(e)))
        os.write(write_end, out.encode())
        os._exit(0)
    os.close(write_end)
    data = b""
    while chunk := os.read(read_end, 65536):
        data += chunk
    os.close(read_end)
    os.waitpid(pid, 0)
    return eval(data.decode()) if data else None  # noqa: S307 - our own repr


def stop_service(ctl):
    try:
        with open(os.path.join(ctl, "TezPid")) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return
    stop_process(pid, 10)
    try:
        os.kill(pid, 0)
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def case_peer_copies(work):
    """A service started with a copying, deleting profile (-F=q.prf -E), asked by the user nobody
    to scan that user's infected file: the copy is made, as root's, in root's copy folder, and then
    the file is deleted; when the copy cannot be made, the file is not deleted."""
    need_root()
    # Each case: name, whether the copy folder can be made, want class, want the file kept.
    cases = [
        ("copy made", True, 6, False),
        ("copy cannot be made", False, 4, True),
    ]
    for name, copy_possible, want_class, want_kept in cases:
        case_work = os.path.join(work, name.replace(" ", "_"))
        os.mkdir(case_work, 0o755)
        run = os.path.join(case_work, "service")
        ctl = os.path.join(run, "ctl")
        os.makedirs(ctl)
        copies = os.path.join(run, "copies")
        if copy_possible:
            os.mkdir(copies, 0o700)
        else:
            # A file in the copy folder's place: no folder can be made there.
            with open(copies, "w") as f:
                f.write("not a folder\n")
        write_settings(run, BASES, "[Customize]\nOtherMessages=Yes\n")
        with open(os.path.join(run, "q.prf"), "w") as f:
            f.write("[Customize]\nOtherMessages=Yes\n"
                    f"[ActionWithInfected]\nInfectedCopy=Yes\nInfectedFolder={copies}\n")
        own = user_folder(case_work, "user")
        infected = os.path.join(own, "eicar.com")
        shutil.copy(os.path.join(SAMPLES, "eicar.com"), infected)
        os.chown(infected, NOBODY, NOBODY)
        done = run_program([DAEMON, f"-f={ctl}", f"-F={run}/q.prf", "-E"], cwd=run)
        try:
            require(done.returncode == 0, f"{name}: service start exit {done.returncode}: "
                    f"{done.stdout[-300:]!r}")
            final = ask_as_nobody(os.path.join(ctl, "TezCtl"), infected)
            got_class = final[0] - 0x30 if isinstance(final, tuple) and \
                isinstance(final[0], int) else final
            want_equal(got_class, want_class, f"{name}: reply class ({final!r})")
            want_equal(os.path.exists(infected), want_kept, f"{name}: the file is kept")
            if copy_possible:
                copy = os.path.join(copies, "eicar.com")
                check(file_bytes(copy) == sample_bytes("eicar.com"),
                      f"{name}: no whole copy in the copy folder: {os.listdir(copies)}")
                if os.path.exists(copy):
                    want_equal(os.stat(copy).st_uid, 0, f"{name}: the copy's owner")
        finally:
            stop_service(ctl)


def big_infected_zip(path, size=1024 * 1024):
    """A stored zip of about `size` bytes: the standard test file and a member of filler."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("eicar.com", sample_bytes("eicar.com"))
        z.writestr("filler.bin", os.urandom(size))


def case_peer_repeated_copies(work):
    """The user nobody asks the service again and again about a root file it may read but not
    delete, with copying asked for: the copy folder holds one copy of it, not one a request. A
    copy removed since, or a file changed since, is copied again."""
    need_root()
    run = os.path.join(work, "service")
    ctl = os.path.join(run, "ctl")
    os.makedirs(ctl)
    copies = os.path.join(run, "copies")
    os.mkdir(copies, 0o700)
    write_settings(run, BASES, "[Customize]\nOtherMessages=Yes\n")
    with open(os.path.join(run, "q.prf"), "w") as f:
        f.write("[Customize]\nOtherMessages=Yes\n"
                f"[ActionWithInfected]\nInfectedCopy=Yes\nInfectedFolder={copies}\n")
    # Root's file in root's folder, both open to reading by everyone.
    shared = os.path.join(work, "shared")
    os.mkdir(shared, 0o755)
    big = os.path.join(shared, "big.zip")
    big_infected_zip(big)
    os.chmod(big, 0o644)
    done = run_program([DAEMON, f"-f={ctl}", f"-F={run}/q.prf", "-E"], cwd=run)
    require(done.returncode == 0, f"service start exit {done.returncode}: {done.stdout[-300:]!r}")
    sock_path = os.path.join(ctl, "TezCtl")

    def ask_times(count):
        classes = []
        for _ in range(count):
            final = ask_as_nobody(sock_path, big)
            classes.append(final[0] - 0x30 if isinstance(final, tuple) and
                           isinstance(final[0], int) else final)
        return classes

    def copies_made():
        return sorted(os.listdir(copies))

    try:
        # Each step: name, what is done first, the requests, the copies wanted after them.
        def remove_copies():
            for name in os.listdir(copies):
                os.unlink(os.path.join(copies, name))

        def change_file():
            big_infected_zip(big)

        steps = [
            ("twenty requests", None, 20, ["big.zip"]),
            ("the copy removed", remove_copies, 3, ["big.zip"]),
            ("the file changed", change_file, 3, ["big.zip", "big.zip.1"]),
        ]
        for name, before, count, want in steps:
            if before is not None:
                before()
            classes = ask_times(count)
            check(all(c == 4 for c in classes), f"{name}: reply classes {classes}, want 4")
            want_equal(copies_made(), want, f"{name}: the copies")
        check(os.path.exists(big), "the root file was deleted")
        copy = os.path.join(copies, "big.zip")
        with open(big, "rb") as f:
            now = f.read()
        check(file_bytes(os.path.join(copies, "big.zip.1")) == now,
              "the changed file's copy is not whole")
        want_equal(os.stat(copy).st_uid, 0, "the copy's owner")
    finally:
        stop_service(ctl)


def in_open_folder(name, case):
    """Runs a case in a folder of its own that other users may pass through (the user nobody
    reaches its own folder inside)."""
    with case_folder(prefix="tezw.", mode=0o755) as folder:
        case(folder)


if __name__ == "__main__":
    sys.exit(run_cases(case_table(globals()), sys.argv[1:], in_open_folder))
