#!/usr/bin/python3
"""End-to-end cases of TezTuner: the real program in a private tmux server per case, driven by keys
as a person would, on small profiles in a private HOME; the saved profiles are read back with
profile_dump (the scanners' own loader). Every check ends its case: the keys that follow it
would only wait for a screen that cannot come.

Usage: tuner_e2e.py case | --list | --check-list case...   (TEZTUNER, PROFILE_DUMP, TMUX_PROGRAM
set; the cases run on the harness of e2e_cases.py)"""

import os
import re
import shutil
import signal
import stat
import sys
import time

from e2e_cases import (WAIT, case_folder, case_table, eventually, fail, require, run_cases, run_program,
                       skip)

TEZTUNER = os.environ.get("TEZTUNER", "")
PROFILE_DUMP = os.environ.get("PROFILE_DUMP", "")
TMUX = os.environ.get("TMUX_PROGRAM", "tmux")

BASE_PROFILE = (
    "; the user's own comment\n"
    "[Object]\nNames=*/home\nMemory=Yes\nFutureKey=1\n"
    "[Report]\nAppend=Yes\n"
    "[Monitor]\nColor=Yes\n"
)


class Session:
    """One TezTuner in its own tmux server, in its own folder."""

    count = 0

    def __init__(self, folder, args=(), width=80, height=25, prefix="", program=None):
        self.folder = folder
        Session.count += 1
        self.socket = "tz%d_%s_%d" % (os.getpid(), os.path.basename(folder), Session.count)
        self.rc_file = os.path.join(folder, "rc")
        if os.path.exists(self.rc_file):
            os.remove(self.rc_file)
        command = "cd %s && HOME=%s TERM=screen %s %s %s; echo $? > %s; sleep 60" % (
            quote(folder), quote(folder), prefix, quote(program or TEZTUNER),
            " ".join(quote(a) for a in args), quote(self.rc_file))
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height), command)

    def tmux(self, *args, check_rc=True):
        result = run_program([TMUX, "-L", self.socket] + list(args), text=True, timeout=WAIT)
        if check_rc and result.returncode != 0:
            fail("tmux %s: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def keys(self, *keys, pause=0.15):
        for key in keys:
            self.tmux("send-keys", key)
            time.sleep(pause)

    def text(self, *keys):
        self.tmux("send-keys", "-l", "".join(keys))
        time.sleep(0.2)

    def bytes(self, data):
        """Types `data` byte by byte, whatever the locale makes of them."""
        self.tmux("send-keys", "-H", *["%02x" % b for b in data])

    def screen(self, colours=False):
        args = ["capture-pane", "-p"] + (["-e"] if colours else [])
        return self.tmux(*args)

    def wait_for(self, pattern, timeout=WAIT):
        shown = [""]

        def showing():
            shown[0] = self.screen()
            return re.search(pattern, shown[0])
        require(eventually(showing, timeout, 0.1), "the screen never showed %r; it shows:\n%s" % (pattern, shown[0]))
        return shown[0]

    def pid(self):
        out = self.tmux("list-panes", "-F", "#{pane_pid}").strip()
        shell = int(out.splitlines()[0])
        children = run_program(["pgrep", "-P", str(shell), "-x", "TezTuner"], text=True).stdout.split()
        return int(children[0]) if children else None

    def exit_status(self, timeout=WAIT):
        def written():
            if os.path.exists(self.rc_file):
                with open(self.rc_file) as f:
                    return f.read().strip()
            return ""
        text = eventually(written, timeout, 0.1)
        require(text, "TezTuner did not end; the screen shows:\n%s" % self.screen())
        return int(text)

    def wait_gone(self, pattern, timeout=WAIT):
        """Waits until the screen no longer shows `pattern`; returns the screen."""
        shown = [""]

        def gone():
            shown[0] = self.screen()
            return not re.search(pattern, shown[0])
        require(eventually(gone, timeout, 0.1), "the screen still shows %r:\n%s" % (pattern, shown[0]))
        return shown[0]

    def toggle_subdirectories_at_end(self):
        """Alt-O, Tab, Space: turns "Scan subdirectories at end" on; returns once the box shows
        it, so that the next key is not typed ahead of the screen."""
        self.keys("M-o", "Tab", "Space")
        self.wait_for(r"\[X\] Scan subdirectories at end")

    def save(self, path, timeout=WAIT):
        """Alt-S, then waits until `path` was replaced (a save writes a new file and renames it
        into place)."""
        before = file_identity(path)
        self.keys("M-s")
        require(eventually(lambda: file_identity(path) != before, timeout, 0.1), "%s was not saved" % path)

    def close(self):
        self.tmux("kill-server", check_rc=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def boxed(text):
    """A pattern for `text` as a message box shows it: wrapped anywhere at its blanks."""
    return r"\W+".join(re.escape(word) for word in text.split())


def file_identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_ino, st.st_mtime_ns, st.st_size)


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def dump(path):
    result = run_program([PROFILE_DUMP, path], text=True, timeout=WAIT)
    require(result.returncode == 0, "profile_dump %s: %s" % (path, result.stderr))
    return result.stdout


def setup(folder, profile=BASE_PROFILE):
    write(os.path.join(folder, "TezUnix.ini"), "[TEZ32]\nDefaultProfile=defUnix.prf\n")
    return write(os.path.join(folder, "defUnix.prf"), profile)


def wait_started(s):
    """The first screen once it is whole: the notebook is shown and two captures a little apart
    agree but for the clock (on a loaded machine the screen may still be drawing)."""
    shown = s.wait_for(r"Location.*Options", 15.0)
    end = time.time() + 10.0
    while time.time() < end:
        time.sleep(0.2)
        again = s.screen()
        if re.sub(r"\d\d:\d\d:\d\d", "", again) == re.sub(r"\d\d:\d\d:\d\d", "", shown):
            return again
        shown = again
    return shown


def case_open_and_quit(folder):
    path = setup(folder)
    before = read(path)
    with Session(folder) as s:
        shown = wait_started(s)
        lines = shown.splitlines()
        require(lines[0].startswith("  File  Settings  Help"), "menu bar: %r" % lines[0])
        require(re.search(r"\d\d:\d\d:\d\d\s*$", lines[0]) is not None and len(lines[0].rstrip()) == 79,
              "no clock at the right: %r" % lines[0])
        require("+ /home" in shown, "the object is not listed:\n" + shown)
        require(len(lines) == 25 and all(len(l) <= 80 for l in lines), "not an 80x25 screen")
        golden = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "tuner_open.golden")
        with open(golden) as f:
            want = f.read()
        got = re.sub(r"\d\d:\d\d:\d\d", "hh:mm:ss", shown, count=1)
        require(got.rstrip("\n") == want.rstrip("\n"), "the first screen differs from %s:\n%s" % (golden, got))
        # The colours of the palette: the menu bar black on gray with red hot letters, the
        # desktop gray on gray.
        first = s.screen(colours=True).splitlines()
        require(first[0].startswith("\x1b[30m\x1b[47m  \x1b[31mF\x1b[30mile"), "menu bar colours: %r" % first[0][:40])
        require("\x1b[37m\x1b[47m" in first[1], "desktop colours: %r" % first[1][:40])
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")
        require(read(path) == before, "the profile changed without a save")


def case_toggle_and_save(folder):
    path = setup(folder)
    with Session(folder) as s:
        wait_started(s)
        # Options page; the second cluster's first item is "Scan subdirectories at end".
        s.toggle_subdirectories_at_end()
        s.save(path)
        saved = dump(path)
        require("[Options] ScanSubDirAtEnd=Yes" in saved, "not saved:\n" + saved)
        text = read(path).decode()
        for kept in ("; the user's own comment", "FutureKey=1", "[Monitor]", "Color=Yes", "Append=Yes"):
            require(kept in text, "lost %r:\n%s" % (kept, text))
        # Saved: quitting asks nothing.
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def case_quit_protection(folder):
    path = setup(folder)
    before = read(path)
    with Session(folder) as s:
        wait_started(s)
        s.toggle_subdirectories_at_end()
        s.keys("M-x")
        s.wait_for("Quit program without saving")
        s.keys("n")
        # The next key only once the question is gone: it is not typed into the closing dialog.
        s.wait_gone("Quit program without saving")
        require(not os.path.exists(s.rc_file), "No ended the program")
        s.keys("M-x")
        s.wait_for("Quit program without saving")
        s.keys("Escape")
        s.wait_gone("Quit program without saving")
        require(not os.path.exists(s.rc_file), "Cancel ended the program")
        s.keys("M-x")
        s.wait_for("Quit program without saving")
        s.keys("y")
        require(s.exit_status() == 0, "exit status")
        require(read(path) == before, "the profile was written")


def case_scan_now(folder):
    setup(folder)
    os.mkdir(os.path.join(folder, "data"))
    with Session(folder, ["-SS=scan", "-A", "-I2D", "-XF={*.a *.b}", ".", os.path.join(folder, "data")]) as s:
        shown = wait_started(s)
        require("Scan" in shown.splitlines()[0], "no Scan menu: %r" % shown.splitlines()[0])
        s.keys("M-s")
        s.wait_for("Scan now")
        s.keys("s")
        require(s.exit_status() == 1, "exit status after Scan now")
        scan = os.path.join(folder, "scan.prf")
        require(stat.S_IMODE(os.stat(scan).st_mode) == 0o600, "the scan profile is not private")
        saved = dump(scan)
        for want in ("Archives=No", "InfectedAction=2", "IfDisinfImpossible=3", "ExcludeFiles=1",
                     "ExcludeMask=*.a *.b", "object %s flags=1" % folder, "object %s/data flags=1" % folder):
            require(want in saved, "%r missing:\n%s" % (want, saved))
        require("object /home flags=0" in saved or "/home flags=1" not in saved,
              "the profile's object stayed selected:\n" + saved)
    # A quit that is cancelled after Scan now withdraws the request: the end is then a plain one.
    with Session(folder, ["-SS=again"]) as s:
        wait_started(s)
        s.toggle_subdirectories_at_end()
        s.keys("M-s")
        s.wait_for("Scan now")
        s.keys("s")
        s.wait_for("Quit program without saving")
        s.keys("n")
        # The next key only once the question is gone: it is not typed into the closing dialog.
        s.wait_gone("Quit program without saving")
        require(not os.path.exists(s.rc_file), "No ended the program")
        s.keys("M-x")
        s.wait_for("Quit program without saving")
        s.keys("y")
        require(s.exit_status() == 0, "exit status after a withdrawn scan request")
    # Without a name, -SS is a usage error.
    result = run_program([TEZTUNER, "-SS"], text=True, timeout=10, cwd=folder, env=dict(os.environ, HOME=folder))
    require(result.returncode == 2, "-SS without a name: %d" % result.returncode)
    result = run_program([TEZTUNER, "-h"], text=True, timeout=10, cwd=folder, env=dict(os.environ, HOME=folder))
    require(result.returncode == 0 and "Usage: TezTuner" in result.stdout, "-h")


def case_command_line(folder):
    """The scanner's letters this program has no use for (-1, -J, and --h with what follows it)
    open the editor with nothing changed; a long option is refused with the usage; -ua with a
    home where the user's folder cannot be made says so once and ends."""
    path = setup(folder)
    before = read(path)
    env = dict(os.environ, HOME=folder)
    for option in ("-1", "-J", "-QX=1", "--help"):
        with Session(folder, [option]) as s:
            shown = wait_started(s)
            require("+ /home" in shown, "%s: the profile's object is not listed:\n%s" % (option, shown))
            s.keys("M-x")
            require(s.exit_status() == 0, "%s: exit status (nothing was changed, no question)" % option)
        require(read(path) == before, "%s changed the profile" % option)
    for option in ("--version", "--verbose", "--dry-run", "--x"):
        result = run_program([TEZTUNER, option], text=True, timeout=10, cwd=folder, env=env)
        require(result.returncode == 2 and "Usage: TezTuner" in result.stderr and "Bad option %s" % option in result.stderr,
                "%s: status %d, error output %r" % (option, result.returncode, result.stderr))
        require(result.stdout == "", "%s: output %r" % (option, result.stdout))
    # A home the user's folder cannot be made in: the message once, and no screen.
    home = os.path.join(folder, "home")
    write(home, "a file, not a folder\n")
    result = run_program([TEZTUNER, "-ua"], text=True, timeout=10, cwd=folder,
                         env=dict(os.environ, HOME=home, TERM="screen"))
    out = result.stdout + result.stderr
    require(out.count("Program will be closed.") == 1, "-ua: %r" % out)
    require(result.returncode == 2, "-ua: status %d" % result.returncode)
    require("\x1b" not in out and "Cannot start" not in out, "-ua went on to the screen: %r" % out[:300])


def case_add_mark_delete(folder):
    path = setup(folder)
    os.mkdir(os.path.join(folder, "sub"))
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-d")
        s.wait_for("Add folder")
        s.text("sub")
        s.keys("Enter")
        s.wait_for(r"\+ %s/sub" % re.escape(folder))
        # To the list, then the new object's mark: excluded, none, selected.
        s.keys("BTab", "BTab")
        s.keys("Space")
        s.wait_for(r"- %s/sub" % re.escape(folder))
        s.keys("Space")
        s.wait_for(r"\s%s/sub" % re.escape(folder))
        s.keys("Up", "DC")
        s.wait_gone("/home")
        s.save(path)
        saved = dump(path)
        # The scanners take only marked objects; the unmarked one stays in the file.
        require("Names=%s/sub\r\n" % folder in read(path).decode(), "the unmarked folder:\n" + read(path).decode())
        require("/home" not in saved, "the deleted object is still saved:\n" + saved)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def case_exclusions(folder):
    """Folders the editor shows as excluded are skipped by the scanner: one on the Property
    window's exclude-folder line, one marked "-" in the location list. TezLinux -* -E deletes the
    infected file it reaches and leaves the two in the excluded folders."""
    tezlinux = os.environ.get("TEZLINUX", "")
    bases = os.environ.get("TEZ_BASES", "")
    samples = os.environ.get("TEZ_SAMPLES", "")
    if not tezlinux or not bases or not samples:
        skip("no TezLinux, bases or samples")
    data = os.path.join(folder, "data")
    for sub in ("", "skip", "mark"):
        os.makedirs(os.path.join(data, sub), exist_ok=True)
    with open(os.path.join(samples, "eicar.com"), "rb") as f:
        infected = f.read()
    files = {name: os.path.join(data, name) for name in ("a.com", "skip/b.com", "mark/c.com")}
    for path in files.values():
        with open(path, "wb") as f:
            f.write(infected)
    path = setup(folder, "[Object]\nNames=*%s\n" % data)
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-p")
        s.wait_for("Property for %s" % re.escape(data))
        s.keys("e")
        s.wait_for(r"\[X\] Exclude files")
        s.keys("Tab", "Tab", "Tab")
        s.text(os.path.join(data, "skip"))
        s.wait_for(r"%s\s+Add" % re.escape(os.path.join(data, "skip")))
        s.keys("M-a")
        s.wait_for(r"Location.*Options")
        s.keys("M-d")
        s.wait_for("Add folder")
        s.text("data/mark")
        s.keys("Enter")
        s.wait_for(r"\+ %s" % re.escape(os.path.join(data, "mark")))
        s.keys("BTab", "BTab", "Space")
        s.wait_for(r"- %s" % re.escape(os.path.join(data, "mark")))
        s.save(path)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")
    run = os.path.join(folder, "run")
    os.mkdir(run)
    write(os.path.join(run, "TezUnix.ini"),
          "[TEZ32]\nDefaultProfile=%s\n[Configuration]\nBasePath=%s\nSetFile=tez.set\n" % (path, bases))
    result = run_program([tezlinux, "-*", "-E"], cwd=run, text=True, env=dict(os.environ, HOME=run))
    out = result.stdout + result.stderr
    require(not os.path.exists(files["a.com"]), "the file outside the exclusions was not deleted:\n" + out)
    for name in ("skip/b.com", "mark/c.com"):
        require(os.path.exists(files[name]), "%s was deleted in a folder the editor excluded:\n%s\n%s"
                % (name, read(path).decode(), out))


def case_other_locales(folder):
    """Under the C locale (set or left unset) and under C.UTF-8 the frames are drawn with the
    terminal's line-drawing characters, never as "?", and bytes the locale cannot read (a UTF-8
    "é" under C, a Latin-1 one anywhere) are typed into a field as they came: the folder so named
    is added and saved byte for byte, and the editor goes on."""
    setup(folder)
    name = b"d\xc3\xa9j\xe9x"
    os.mkdir(os.path.join(os.fsencode(folder), name))
    path = os.path.join(folder, "defUnix.prf")
    for prefix, line_drawing in (("LANG=C LC_ALL=C", True), ("env -u LANG -u LC_ALL -u LC_CTYPE", True),
                                 ("LC_ALL=C.UTF-8", False)):
        with Session(folder, prefix=prefix) as s:
            shown = wait_started(s)
            if line_drawing:
                require("?" not in shown, "%s: drawn with \"?\":\n%s" % (prefix, shown))
                coded = s.screen(colours=True)
                require("\x0e" in coded and "lqqq" in shown.splitlines()[2],
                        "%s: frames not drawn with the line-drawing characters:\n%s" % (prefix, shown))
            s.keys("M-d")
            s.wait_for("Add folder")
            s.bytes(name)
            # Still running: the name's first letter is shown in the dialog.
            s.wait_for(r"Directory name\s.*\n.*\sd\S+x\s")
            s.keys("Enter")
            s.wait_for(r"\+ %s/d" % re.escape(folder))
            s.save(path)
            saved = read(path)
            require(b"*" + os.fsencode(folder) + b"/" + name in saved,
                    "%s: the typed name was not saved as typed:\n%r" % (prefix, saved))
            s.keys("M-x")
            require(s.exit_status() == 0, "%s: exit status" % prefix)
        setup(folder)


def case_nul_byte(folder):
    """A NUL byte in a line the editor does not know ends that line for the editor and the
    scanners alike: the keys after it are shown and read, and a save writes no NUL, so that
    what the screen shows is what the scanners read."""
    path = setup(folder, "[Object]\nNames=*/home\n[Report]\nX-Unknown=1\0junk\nReportFileName=/r/after.log\n")
    require(b"\0" in read(path), "no NUL in the fixture")
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-r")
        s.wait_for("/r/after.log")
        s.toggle_subdirectories_at_end()
        s.save(path)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")
    text = read(path)
    require(b"\0" not in text, "the save wrote the NUL back:\n%r" % text)
    saved = dump(path)
    for want in ("[Report] ReportFileName=/r/after.log", "[Options] ScanSubDirAtEnd=Yes"):
        require(want in saved, "%r not read back:\n%s" % (want, saved))
    require(b"X-Unknown=1" in text and b"junk" in text, "the unknown line was lost:\n%r" % text)


RICH = (
    "; comment first\n[Object]\nNames=*/home/;.proc /srv\nMemory=Yes\nIfDisinfImpossible=3\n"
    "InfectedAction=2\nX-Unknown=1\n[Object]\nNames=/var\nSectors=No\nFileMask=2\n"
    "UserMask=*.exe *.com\n[Options]\nSymlinks=2\n[Report]\nRepCreateFlag=600\nUserReportName="
    + "/very/long/" * 10 + "name\n[ActionWithInfected]\nChModTo=No\nChownTo=nobody\n"
    "[ActionWithCorrupted]\nCorruptedCopy=Yes\nCorruptedFolder=/q\n[Mail]\nCC=admin\n"
    "[Monitor]\nColor=Yes\n[Customize]\nVerbose=Yes\nDeleteAllMessage=Yes\n[Socket]\nLimitForSharedMemory=77\n"
)


def case_round_trip(folder):
    path = setup(folder, RICH)
    # The profile excludes an object (".proc"): the save gives every location the folder bit, so
    # that the scanners skip it as the editor shows.
    first = dump(path).replace("ExcludeFiles=0", "ExcludeFiles=2")
    with Session(folder) as s:
        wait_started(s)
        s.save(path)
        second_text = read(path)
        require(dump(path) == first, "the first save changed the settings:\n%s\n---\n%s" % (first, dump(path)))
        s.save(path)
        require(read(path) == second_text, "the second and third saves differ")
        text = second_text.decode()
        for kept in ("; comment first", "X-Unknown=1", "Color=Yes", "Verbose=Yes", "CorruptedFolder=/q",
                     "LimitForSharedMemory=77", "/very/long/"):
            require(kept in text, "lost %r" % kept)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")
    scan_with_tezlinux(folder, path)


def scan_with_tezlinux(folder, path):
    """The scanner itself reads the saved profile: its selected object is scanned."""
    tezlinux = os.environ.get("TEZLINUX", "")
    bases = os.environ.get("TEZ_BASES", "")
    if not tezlinux or not bases:
        return
    run = os.path.join(folder, "run")
    os.mkdir(run)
    clean = write(os.path.join(run, "clean.txt"), "hello\n")
    profile = os.path.join(run, "scan.prf")
    text = read(path).decode()
    require("*/home;" in text, "no selected /home in the saved profile:\n" + text)
    write(profile, text.replace("*/home;", "*%s;" % clean, 1))
    write(os.path.join(run, "TezUnix.ini"),
          "[TEZ32]\nDefaultProfile=%s\n[Configuration]\nBasePath=%s\nSetFile=tez.set\n" % (profile, bases))
    result = run_program([tezlinux, "-F=" + profile], cwd=run, text=True, env=dict(os.environ, HOME=run))
    out = result.stdout + result.stderr
    require(result.returncode == 0, "TezLinux exit status %d:\n%s" % (result.returncode, out))
    require("I dont know type" not in out, "TezLinux refused the profile:\n" + out)
    require(re.search(r"Files :\s+1\b", out) is not None, "TezLinux did not scan the profile's object:\n" + out)


def case_failed_save(folder):
    path = setup(folder)
    before = read(path)
    with Session(folder, prefix="prlimit --fsize=200") as s:
        wait_started(s)
        s.toggle_subdirectories_at_end()
        s.keys("M-s")
        s.wait_for("Cannot write file")
        require(read(path) == before, "the old profile changed")
        require(sorted(os.listdir(folder)) == ["TezUnix.ini", "defUnix.prf"], "left files: %s" % os.listdir(folder))
        s.keys("Enter", "M-x")
        s.wait_for("Quit program without saving")
        s.keys("y")
        require(s.exit_status() == 0, "exit status")


def case_save_messages(folder):
    """Saves that cannot be done say why, whole: a default profile that is nowhere (or a link to
    nothing) is not written in the working folder; a folder in the profile's place is told as a
    folder; a user's own read-only profile is left as it is."""
    write(os.path.join(folder, "TezUnix.ini"), "[TEZ32]\nDefaultProfile=defUnix.prf\n")
    # A program folder of its own, without a default profile.
    program = os.path.join(folder, "prog")
    os.mkdir(program)
    shutil.copy(TEZTUNER, os.path.join(program, "TezTuner"))
    with Session(folder, program=os.path.join(program, "TezTuner")) as s:
        wait_started(s)
        s.keys("M-s")
        s.wait_for(boxed("was not found"))
        require(sorted(os.listdir(folder)) == ["TezUnix.ini", "prog"] and os.listdir(program) == ["TezTuner"],
                "a default profile was made: %s %s" % (os.listdir(folder), os.listdir(program)))
        s.keys("Enter", "M-x")
        require(s.exit_status() == 0, "exit status")
    # The program's folder holds a link to nothing in the default profile's place.
    os.symlink(os.path.join(folder, "gone.prf"), os.path.join(program, "defUnix.prf"))
    with Session(folder, program=os.path.join(program, "TezTuner")) as s:
        wait_started(s)
        s.keys("M-s")
        s.wait_for(boxed("was not found"))
        s.wait_for(boxed("is a link to a file that does not exist"))
        require(not os.path.exists(os.path.join(folder, "defUnix.prf")), "a default profile was made")
        s.keys("Enter", "M-x")
        require(s.exit_status() == 0, "exit status")
    # A folder in the default profile's place.
    os.mkdir(os.path.join(folder, "defUnix.prf"))
    os.unlink(os.path.join(program, "defUnix.prf"))
    with Session(folder, program=os.path.join(program, "TezTuner")) as s:
        wait_started(s)
        s.keys("M-s")
        # Root passes over what is not a regular file in a user's folder before any write; another
        # user's save is refused by the writer. Either way the box says what the file is.
        if os.geteuid() == 0:
            shown = s.wait_for(boxed("defUnix.prf is not used: it is not a regular file."))
        else:
            shown = s.wait_for(boxed("(it is a folder, not a profile)"))
        require("Invalid argument" not in shown, "a wrong reason:\n" + shown)
        s.keys("Enter", "M-x")
        require(s.exit_status() == 0, "exit status")
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return
    os.chmod(folder, 0o755)
    own = os.path.join(folder, "own")
    os.mkdir(own)
    path = setup(own)
    os.chmod(path, 0o444)
    for name in (own, path, os.path.join(own, "TezUnix.ini")):
        os.chown(name, 65534, 65534)
    before = read(path)
    with Session(own, prefix="setpriv --reuid=65534 --regid=65534 --clear-groups") as s:
        wait_started(s)
        s.toggle_subdirectories_at_end()
        s.keys("M-s")
        s.wait_for(boxed("(Permission denied: the file may not be written)"))
        require(read(path) == before and stat.S_IMODE(os.stat(path).st_mode) == 0o444,
                "the read-only profile was replaced")
        s.keys("Enter", "M-x")
        s.wait_for("Quit program without saving")
        s.keys("y")
        require(s.exit_status() == 0, "exit status")


def case_nonroot_save(folder):
    """A user who may write the profile saves it where the folder does not let them replace it:
    a 0666 profile in a folder of root (0755), and a 0666 profile of root in a shared 0777 folder.
    The file is written in place: it keeps its owner and mode, and nothing else is left."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        skip("needs root and setpriv to run the editor as another user")
    os.chmod(folder, 0o755)
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups"
    for name, folder_mode in (("root_folder", 0o755), ("shared_folder", 0o777)):
        sub = os.path.join(folder, name)
        os.mkdir(sub)
        path = setup(sub)
        os.chmod(path, 0o666)
        os.chmod(sub, folder_mode)
        with Session(sub, prefix=prefix) as s:
            wait_started(s)
            s.toggle_subdirectories_at_end()
            s.keys("M-s")
            time.sleep(0.5)
            shown = s.screen()
            require("Cannot" not in shown, "%s: the save failed:\n%s" % (name, shown))
            saved = dump(path)
            require("[Options] ScanSubDirAtEnd=Yes" in saved, "%s: not saved:\n%s" % (name, saved))
            text = read(path).decode()
            require("; the user's own comment" in text and "FutureKey=1" in text, "%s: lost lines:\n%s" % (name, text))
            st = os.stat(path)
            require(st.st_uid == 0 and stat.S_IMODE(st.st_mode) == 0o666,
                  "%s: owner %d, mode %o" % (name, st.st_uid, stat.S_IMODE(st.st_mode)))
            require(sorted(os.listdir(sub)) == ["TezUnix.ini", "defUnix.prf"], "%s: left files: %s" % (name, os.listdir(sub)))
            s.keys("M-x")
            require(s.exit_status() == 0, "%s: exit status" % name)


def case_property(folder):
    path = setup(folder)
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-p")
        s.wait_for("Property for /home")
        s.keys("M-c")
        s.wait_for(r"\[X\] Sectors")
        s.keys("M-a")
        s.wait_for(r"Location.*Options")
        s.save(path)
        saved = dump(path)
        require(re.search(r"group 1:.* Sectors=Yes", saved) is not None, "not stored:\n" + saved)
        # Esc leaves the window without storing.
        s.keys("M-p")
        s.wait_for("Property for /home")
        s.keys("M-c", "Escape")
        s.wait_for(r"Location.*Options")
        s.keys("M-x")
        s.wait_for("Quit program without saving")
        s.keys("y")
        require(s.exit_status() == 0, "exit status")
        require(re.search(r"group 1:.* Sectors=Yes", dump(path)) is not None, "Esc stored the window")


def case_viewer(folder):
    setup(folder)
    write(os.path.join(folder, "scan.log"), "first line\r\nname\tok\r\nbad \x1b[31m byte\n")
    write(os.path.join(folder, "long.log"), "".join("line %d \n" % i for i in range(100)))
    os.mkfifo(os.path.join(folder, "fifo"))
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-v")
        s.wait_for("Log file")
        s.text("scan.log")
        s.keys("Enter")
        shown = s.wait_for("first line")
        require("name    ok" in shown, "tab stops:\n" + shown)
        require("bad .[31m byte" in shown, "escape byte:\n" + shown)
        # A second viewer opens over the first; both stay open.
        s.keys("M-v")
        s.wait_for("Log file")
        s.text("long.log")
        s.keys("Enter")
        s.wait_for("line 0 ")
        # The cursor's place on the frame, and the two scroll bars while the viewer is current.
        shown = s.wait_for(r"═ 1:1 ═")
        rows = shown.splitlines()
        bottom = [r for r in rows if "═ 1:1 ═" in r][0]
        require("◄" in bottom and "►" in bottom, "no horizontal scroll bar:\n" + shown)
        require(any(r.rstrip("░ ").endswith("▲") for r in rows) and any(r.rstrip("░ ").endswith("▼") for r in rows),
                "no vertical scroll bar:\n" + shown)
        s.keys("C-q", "c")
        shown = s.wait_for(r"═ 100:9 ═")
        require("line 0 " not in shown and "line 99 " in shown, "Ctrl+Q C did not go to the end:\n" + shown)
        # Right ends at the end of the text: the view does not move into blank columns.
        s.keys("Right", "Right", "Right", "Up")
        shown = s.wait_for(r"═ 99:9 ═")
        require(re.search(r"║line 99 ", shown) is not None, "Right scrolled past the text:\n" + shown)
        # Ctrl+R is a page up: the cursor goes up the view's height less one line, the view with it.
        s.keys("C-e", "C-r")
        shown = s.wait_for(r"═ 82:9 ═")
        require("║line 81 " in shown, "the view did not follow the cursor:\n" + shown)
        s.keys("C-q", "r", "Right", "Right", "Right")
        s.wait_for(r"═ 1:4 ═")
        s.keys("Escape")
        shown = s.wait_for("first line")
        require("line 82 " not in shown, "Esc did not close the second viewer:\n" + shown)
        s.keys("Escape")
        s.wait_gone("first line")
        s.keys("M-v")
        s.wait_for("Log file")
        s.text("fifo")
        s.keys("Enter")
        s.wait_for("Not a regular file")
        s.keys("Enter", "M-x")
        require(s.exit_status() == 0, "exit status")


def without_clock(screen):
    return re.sub(r"\d\d:\d\d:\d\d", "hh:mm:ss", screen)


def case_resize_and_signals(folder):
    setup(folder)
    with Session(folder) as s:
        first = without_clock(wait_started(s))
        for width, height in ((100, 30), (60, 20), (50, 15), (80, 25)):
            s.tmux("resize-window", "-x", str(width), "-y", str(height))
            # Redrawn at the new size: the clock ends the first line at its last column but one.
            lines = []

            def redrawn():
                lines[:] = s.screen().splitlines()
                return len(lines) == height and len(lines[0].rstrip()) == width - 1
            eventually(redrawn, WAIT, 0.1)
            require(len(lines) == height, "%dx%d: %d lines" % (width, height, len(lines)))
            require(re.search(r"\d\d:\d\d:\d\d\s*$", lines[0]) is not None and len(lines[0].rstrip()) == width - 1,
                  "%dx%d: clock missing: %r" % (width, height, lines[0]))
        # Back at the first size, the screen is the first one: the notebook has not moved.
        shown = [""]

        def same():
            shown[0] = without_clock(s.screen())
            return shown[0] == first
        require(eventually(same, WAIT, 0.1), "after the round trip:\n%s\nat first:\n%s" % (shown[0], first))
        # A window opened on a small screen takes its full size when the screen grows.
        s.tmux("resize-window", "-x", "50", "-y", "15")
        s.wait_for(r"\A.{41}\d\d:\d\d:\d\d")
        s.keys("M-p")
        s.wait_for("Property for")
        s.tmux("resize-window", "-x", "80", "-y", "25")
        # Its frame's right corner in the last column but one of the wide screen.
        s.wait_for(r"(?m)^.{78}╗")
        s.keys("Escape")
        s.wait_gone("Property for")
        pid = s.pid()
        require(pid is not None, "no TezTuner process")
        os.kill(pid, signal.SIGTERM)
        require(s.exit_status() == 2, "exit status after SIGTERM")
    # A terminal that goes away ends the program without spinning.
    with Session(folder) as s:
        wait_started(s)
        pid = s.pid()
        s.tmux("kill-pane")
        eventually(lambda: not os.path.exists("/proc/%d" % pid), WAIT, 0.1)
        require(not os.path.exists("/proc/%d" % pid), "TezTuner still runs after its terminal went")


def case_unix_shell(folder):
    setup(folder)
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-u")
        # Typed only once the editor has left the terminal to the shell.
        s.wait_gone(r"Location.*Options")
        s.text("echo shell-$((6*7))")
        s.keys("Enter")
        s.wait_for("shell-42")
        s.text("exit")
        s.keys("Enter")
        wait_started(s)
        s.keys("M-b")
        s.wait_for("Version 3.0 build 135.3")
        s.keys("Enter", "M-x")
        require(s.exit_status() == 0, "exit status")


def case_job_control(folder):
    """Under a shell with job control, Unix Shell stops the editor and fg brings it back."""
    setup(folder)
    s = Session.__new__(Session)
    Session.count += 1
    s.folder = folder
    s.socket = "tz%d_%s_%d" % (os.getpid(), os.path.basename(folder), Session.count)
    s.rc_file = os.path.join(folder, "rc")
    s.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
           "env PS1='$ ' bash --norc --noprofile -i")
    try:
        time.sleep(0.5)
        s.text("cd %s && HOME=%s TERM=screen %s" % (quote(folder), quote(folder), quote(TEZTUNER)))
        s.keys("Enter")
        wait_started(s)
        s.keys("M-u")
        s.wait_for("Stopped")
        s.text("fg")
        s.keys("Enter")
        s.wait_for(r"Location.*Options")
        s.keys("M-x")
        # Typed only once the editor has ended, so that it cannot read the line.
        s.wait_gone(r"Location.*Options")
        s.text("echo status=$?")
        s.keys("Enter")
        s.wait_for("status=0")
    finally:
        s.close()


def case_escape_sequences(folder):
    """What a terminal sends after an ESC is read as a key or dropped whole: none of it reaches an
    input line as typed text. Each row's bytes come at once, then a marker is typed; the name line
    of the log dialog shows the markers alone."""
    setup(folder)
    rows = (
        ("alt up, rxvt style", b"\x1b\x1b[A"),
        ("arrow cut by an arrow", b"\x1b[\x1b[C"),
        ("application key cut by an arrow", b"\x1bO\x1b[B"),
        ("parameters cut by an arrow", b"\x1b[1;5\x1b[A"),
        ("background colour report", b"\x1b]11;rgb:0000/0000/0000\x1b\\"),
        ("colour report ended by bell", b"\x1b]10;rgb:ffff/ffff/ffff\x07"),
        ("device control report", b"\x1bP1$r0;1m\x1b\\"),
    )
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-v")
        s.wait_for("Log file")
        typed = ""
        wrong = []
        for number, (name, data) in enumerate(rows):
            s.bytes(data)
            time.sleep(0.2)
            typed += "k%d" % number
            s.text("k%d" % number)
            marker = "k%d" % number
            shown = s.wait_for(re.escape(marker))
            line = [row for row in shown.splitlines() if marker in row][0]
            if re.search(r"║\s*%s\s*║" % re.escape(typed), line) is None:
                wrong.append("%s:\n got: %r\nwant: %r" % (name, line, typed))
                # The next row starts from what was typed.
                typed = re.search(r"║\s*(\S*)\s*║", line).group(1)
        require(not wrong, "the name line shows more than was typed:\n" + "\n".join(wrong))
        s.keys("Escape")
        s.wait_gone("Log file")
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def open_showing(s):
    """The Report page's Showing dialog: its button is the page's last control."""
    s.keys("M-e", "r")
    s.wait_for(r"Report file")
    s.keys("BTab", "Space")
    s.wait_for(r"═ Showing ═")


def load_missing_profile(s):
    """Load profile with a name that is nowhere: an error box with one button."""
    s.keys("M-l")
    time.sleep(0.3)
    s.text("nosuch.prf")
    s.keys("Enter")
    s.wait_for(r"Cannot find|ind profile")


def open_about(s):
    s.keys("M-b")
    s.wait_for("About TEZ")


def case_small_screens(folder):
    """On a screen smaller than a box, the box is below the menu bar with its frame and title whole,
    nothing drawn over its frame, and a button in sight; the clock never covers the menu."""
    setup(folder)
    rows = (
        # name, screen when opened, screen after, how it opens, what shows it, button
        ("showing shrunk", (80, 24), (40, 12), open_showing, "Showing", "Accept"),
        ("about", (40, 12), None, open_about, "About TEZ", "Ok"),
        ("about, very small", (20, 6), None, open_about, "About TEZ", "Ok"),
        ("message box", (20, 6), None, load_missing_profile, "Error", "OK"),
    )
    wrong = []
    for name, opened, after, open_box, title, button in rows:
        with Session(folder, width=opened[0], height=opened[1]) as s:
            s.wait_for(r"\A  File  Set", 15.0)
            time.sleep(0.5)
            open_box(s)
            width, height = after or opened
            if after:
                s.tmux("resize-window", "-x", str(width), "-y", str(height))
            lines = []

            def whole():
                lines[:] = s.screen().splitlines()
                return (len(lines) == height and re.match(r"^╔═+ %s ═+╗$" % re.escape(title), lines[1])
                        and re.match(r"^╚═+╝$", lines[-1]) and button in "".join(lines))
            if not eventually(whole, 5.0, 0.1):
                wrong.append("%s at %dx%d:\n%s" % (name, width, height, "\n".join(lines)))
            if name == "message box":
                # The clock is left out where it would cover the menu titles.
                want = "  File  Settings  He"
                if lines[0] != want:
                    wrong.append("menu bar at %dx%d:\n got: %r\nwant: %r" % (width, height, lines[0], want))
    require(not wrong, "boxes on small screens:\n" + "\n".join(wrong))


# The session leader of a hang-up case: runs the editor in its own process group, as a shell
# without job control does, and ends `delay` seconds after the hang-up, so that the kernel's SIGHUP
# and SIGCONT to that group come then.
HANG_UP_LEADER = """
import os, signal, sys, time
delay = float(sys.argv[1])
def hang_up(*_):
    time.sleep(delay)
    os._exit(0)
signal.signal(signal.SIGHUP, hang_up)
child = os.fork()
if child == 0:
    os.execv(sys.argv[3], sys.argv[3:])
with open(sys.argv[2], "w") as f:
    f.write(str(child))
while True:
    time.sleep(1)
"""


def process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def case_hang_up_under_sanitizers(folder):
    """The sanitizer build ends when its terminal goes away, whatever the screen's size and
    however late the hang-up's signals come: it ends once they have come, so that none of them
    comes during its exit-time leak check (which stops the process to read it)."""
    if not os.environ.get("TEZTUNER_SANITIZED"):
        skip("TezTuner is not the sanitizer build")
    setup(folder)
    leader = write(os.path.join(folder, "leader.py"), HANG_UP_LEADER)
    rows = ((20, 6, 0.0), (40, 12, 0.0), (80, 25, 0.0), (20, 6, 0.3), (40, 12, 0.3))
    wrong = []
    for width, height, delay in rows:
        name = "%dx%d, signals %.1f s after the hang-up" % (width, height, delay)
        pid_file = os.path.join(folder, "pid")
        if os.path.exists(pid_file):
            os.remove(pid_file)
        # The leader is the pane's own process (exec), so that its end is the session's.
        s = Session.__new__(Session)
        Session.count += 1
        s.socket = "tz%d_%s_%d" % (os.getpid(), os.path.basename(folder), Session.count)
        s.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
               "cd %s && HOME=%s TERM=screen ASAN_OPTIONS=detect_leaks=1 exec %s %s %s %s %s" % (
                   quote(folder), quote(folder), quote(sys.executable), quote(leader), delay,
                   quote(pid_file), quote(TEZTUNER)))
        try:
            s.wait_for(r"\A  File", 15.0)
            time.sleep(0.3)
            with open(pid_file) as f:
                pid = int(f.read())
        finally:
            s.close()
        start = time.monotonic()
        ended = eventually(lambda: process_state(pid) in (None, "Z"), 10.0, 0.02)
        took = time.monotonic() - start
        if not ended:
            with open("/proc/%d/status" % pid) as f:
                tracer = int(re.search(r"TracerPid:\s*(\d+)", f.read()).group(1))
            for stuck in (pid, tracer):
                if stuck > 0:
                    os.kill(stuck, signal.SIGKILL)
            wrong.append("%s: still running after %.1f s" % (name, took))
        elif took < delay / 2:
            # Half the delay: the hang-up itself may come a moment before the tmux server is gone.
            wrong.append("%s: ended after %.2f s, before the hang-up's signals" % (name, took))
    require(not wrong, "after the hang-up:\n" + "\n".join(wrong))


def box_text(screen):
    """The text inside the message box on `screen` (its lines joined by blanks), "" without one:
    read between the box's own borders, so that what lies beside the box on a line is left out."""
    lines = screen.splitlines()
    for top, line in enumerate(lines):
        found = re.search(r"╔═+ (Warning|Error|Information|Confirm) ═+╗", line)
        if not found:
            continue
        left, right = found.start(), found.end() - 1
        inside = []
        for below in lines[top + 1:]:
            if below[left:left + 1] == "╚":
                break
            inside.append(below[left + 1:right])
        return " ".join(" ".join(inside).split())
    return ""


def wait_for_box(s, text, timeout=WAIT):
    """Waits until a message box holds `text` (blanks and line ends alike); returns its text."""
    shown = [""]

    def holds():
        shown[0] = s.screen()
        return " ".join(text.split()) in box_text(shown[0])
    require(eventually(holds, timeout, 0.1), "no box says %r; the screen shows:\n%s" % (text, shown[0]))
    return box_text(shown[0])


def wait_box_gone(s, text, timeout=WAIT):
    shown = [""]

    def gone():
        shown[0] = s.screen()
        return " ".join(text.split()) not in box_text(shown[0])
    require(eventually(gone, timeout, 0.1), "the box %r stays:\n%s" % (text, shown[0]))


def scan_folder_with_tezlinux(folder, profile):
    """TezLinux -* over the profile's objects; returns its output, or None without TezLinux."""
    tezlinux = os.environ.get("TEZLINUX", "")
    bases = os.environ.get("TEZ_BASES", "")
    if not tezlinux or not bases:
        return None
    run = os.path.join(folder, "run")
    os.makedirs(run, exist_ok=True)
    write(os.path.join(run, "TezUnix.ini"),
          "[TEZ32]\nDefaultProfile=%s\n[Configuration]\nBasePath=%s\nSetFile=tez.set\n" % (profile, bases))
    result = run_program([tezlinux, "-*"], cwd=run, text=True, env=dict(os.environ, HOME=run))
    return result.stdout + result.stderr


def case_emptied_exclude_mask(folder):
    """An exclude mask emptied in the Property window is not stored empty (the readers would take
    "*.txt *.cmd" for it): the box says so and the field shows that mask again. Unticking
    "Exclude files" then stores what the user meant, and TezLinux finds the infected .txt file."""
    samples = os.environ.get("TEZ_SAMPLES", "")
    data = os.path.join(folder, "data")
    os.mkdir(data)
    infected = os.path.join(data, "eicar.txt")
    if samples:
        shutil.copy(os.path.join(samples, "eicar.com"), infected)
    path = setup(folder, "[Object]\nNames=*%s\nExcludeFiles=1\n" % data)
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-p")
        s.wait_for(r"\[X\] Exclude files")
        s.wait_for(re.escape("*.txt *.cmd"))
        # The box's letter twice puts the focus on it (leaving it ticked), Tab on the mask line,
        # whose text is then wiped character by character.
        s.keys("e")
        s.wait_for(r"\[ \] Exclude files")
        s.keys("e")
        s.wait_for(r"\[X\] Exclude files")
        s.keys("Tab")
        for accept in ("M-a", "M-l"):
            s.keys("End")
            s.tmux("send-keys", *(["BSpace"] * 14))
            s.wait_gone(re.escape("*.txt *.cmd"))
            s.keys(accept)
            wait_for_box(s, 'The line "Exclude files" cannot be stored empty: the scanners and this editor read '
                         'it empty as "*.txt *.cmd", which the line shows again. To exclude no files by name, '
                         'untick "Exclude files".')
            s.keys("Enter")
            wait_box_gone(s, "cannot be stored empty")
            shown = s.wait_for(r"Property for")
            require("*.txt *.cmd" in shown, "%s: the field does not show the mask the scanners would "
                    "use:\n%s" % (accept, shown))
        s.keys("BTab", "Space")
        s.wait_for(r"\[ \] Exclude files")
        s.keys("M-a")
        s.wait_for(r"Location.*Options")
        s.save(path)
        text = read(path).decode()
        require(re.search(r"ExcludeMask=\r\n", text) is None, "an empty mask was written:\n" + text)
        require(re.search(r"ExcludeFiles=0\r\n", text) is not None, "the box is still ticked:\n" + text)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")
    # What was saved is what the editor shows after a reload.
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-p")
        shown = s.wait_for(r"\[ \] Exclude files")
        require("*.txt *.cmd" in shown, "the reload shows another mask:\n" + shown)
        s.keys("Escape")
        s.wait_for(r"Location.*Options")
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status after the reload")
    out = scan_folder_with_tezlinux(folder, path)
    if out is None or not samples:
        return
    require(re.search(r"Files :\s+1\b", out) and re.search(r"Virus bodies :\s+1\b", out),
            "TezLinux passed over the infected .txt file:\n" + out)


def case_empty_page_text(folder):
    """A text of the main pages that reads back as a default when empty: the save is refused with
    the reason, and the field shows what the scanners would use."""
    path = setup(folder, "[Object]\nNames=*/home\n[Mail]\nSendTo=admin\n")
    before = read(path)
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-m")
        s.wait_for("admin")
        s.keys("Tab")
        s.text("x")
        s.wait_gone("admin")
        s.keys("BSpace")
        s.keys("M-s")
        wait_for_box(s, 'The line "To" cannot be stored empty: the scanners and this editor read it empty as "root"')
        require(read(path) == before, "the profile was written")
        s.keys("Enter")
        s.wait_for(r"To:\s+root")
        s.save(path)
        require("SendTo=root\r\n" in read(path).decode(), "not saved as shown:\n" + read(path).decode())
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def case_two_editors(folder):
    """Two editors on one profile: a save over the file the other one changed since it was loaded
    asks first; Cancel writes nothing, Reload shows the other's profile, Overwrite writes."""
    path = setup(folder)
    with Session(folder) as a, Session(folder) as b:
        wait_started(a)
        wait_started(b)
        a.toggle_subdirectories_at_end()
        a.save(path)
        saved_by_a = read(path)
        b.keys("M-p")
        b.wait_for("Property for /home")
        b.keys("M-c")
        b.wait_for(r"\[X\] Sectors")
        b.keys("M-a")
        b.wait_for(r"Location.*Options")
        changed = "was changed on disk since it was loaded"
        b.keys("M-s")
        wait_for_box(b, changed)
        b.keys("Escape")
        wait_box_gone(b, changed)
        time.sleep(0.3)
        require(read(path) == saved_by_a, "Cancel wrote the profile")
        b.keys("M-s")
        wait_for_box(b, changed)
        b.keys("r")
        wait_box_gone(b, changed)
        b.keys("M-o")
        b.wait_for(r"\[X\] Scan subdirectories at end")
        require(read(path) == saved_by_a, "Reload wrote the profile")
        # Reloaded: B's next save asks nothing and keeps A's change.
        b.keys("M-t")
        b.wait_for(r"Location.*Options")
        b.keys("M-p")
        b.wait_for("Property for /home")
        b.keys("M-c")
        b.wait_for(r"\[X\] Sectors")
        b.keys("M-a")
        b.wait_for(r"Location.*Options")
        b.save(path)
        saved = dump(path)
        require("[Options] ScanSubDirAtEnd=Yes" in saved and re.search(r"Sectors=Yes", saved),
                "A's or B's change is missing:\n" + saved)
        # A's view is now the older one: Overwrite is the user's own choice.
        before = file_identity(path)
        a.keys("M-s")
        wait_for_box(a, changed)
        a.keys("o")
        require(eventually(lambda: file_identity(path) != before, WAIT, 0.1), "Overwrite wrote nothing")
        saved = dump(path)
        require("[Options] ScanSubDirAtEnd=Yes" in saved and not re.search(r"Sectors=Yes", saved),
                "not A's profile:\n" + saved)
        wait_box_gone(a, changed)
        a.keys("M-x")
        require(a.exit_status() == 0, "A: exit status")
        b.keys("M-x")
        require(b.exit_status() == 0, "B: exit status")


def case_untrusted_working_folder(folder):
    """As root, the working folder's TezUnix.ini and defUnix.prf in a folder others can write are
    passed over: the box at the start says so and names the profile edited (the program folder's),
    and the first save of the default profile names the file before writing it."""
    if os.geteuid() != 0:
        skip("the files are judged as untrusted only for root")
    program = os.path.join(folder, "prog")
    os.mkdir(program)
    shutil.copy(TEZTUNER, os.path.join(program, "TezTuner"))
    own = setup(program)
    work = os.path.join(folder, "work")
    os.mkdir(work)
    planted = setup(work, "[Object]\nNames=*/planted\n")
    os.chmod(work, 0o777)
    planted_text = read(planted)
    with Session(work, program=os.path.join(program, "TezTuner")) as s:
        wait_for_box(s, "%s/TezUnix.ini is not used: the folder %s can be written by others." % (work, work))
        wait_for_box(s, "%s/defUnix.prf is not used: the folder %s can be written by others." % (work, work))
        wait_for_box(s, "The profile edited here is %s." % own)
        require("═ Information ═" in s.screen(), "the notice is not titled as one:\n" + s.screen())
        s.keys("Enter")
        shown = wait_started(s)
        require("/planted" not in shown and "+ /home" in shown, "not the program folder's profile:\n" + shown)
        s.toggle_subdirectories_at_end()
        before = read(own)
        question = "The default profile edited here is %s. Save it there?" % own
        s.keys("M-s")
        wait_for_box(s, question)
        s.keys("n")
        wait_box_gone(s, question)
        time.sleep(0.3)
        require(read(own) == before, "No saved the profile")
        s.keys("M-s")
        wait_for_box(s, question)
        s.keys("y")
        require(eventually(lambda: read(own) != before, WAIT, 0.1), "Yes did not save")
        require("[Options] ScanSubDirAtEnd=Yes" in dump(own), "not saved:\n" + dump(own))
        # Named once: the next save asks nothing.
        s.keys("M-o", "Tab", "Space")
        s.wait_for(r"\[ \] Scan subdirectories at end")
        s.save(own)
        require("[Options] ScanSubDirAtEnd=No" in dump(own), "the second save:\n" + dump(own))
        require(read(planted) == planted_text, "the working folder's profile was written")
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def case_oversized_profile(folder):
    """A profile over 16 MB is not loaded, and the editor says so instead of showing the defaults
    without a word."""
    path = setup(folder)
    with open(path, "ab") as f:
        f.truncate(17 * 1024 * 1024)
    with Session(folder) as s:
        wait_for_box(s, "Cannot load profile %s (File too large" % path)
        s.keys("Enter")
        wait_started(s)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def case_tab_in_names(folder):
    """A tab in an object name is part of the name for the scanners: the editor shows it as their
    reports write it and stores it back as it was read."""
    path = setup(folder, "[Object]\nNames=*/ho\tme;*/tmp\t\n")
    with Session(folder) as s:
        shown = wait_started(s)
        require(r"+ /ho\x09me" in shown and r"+ /tmp\x09" in shown, "the names are not shown as read:\n" + shown)
        s.toggle_subdirectories_at_end()
        s.keys("M-s")
        time.sleep(0.5)
        shown = s.screen()
        require("cannot be stored" not in shown, "the save was refused:\n" + shown)
        require(eventually(lambda: b"ScanSubDirAtEnd=Yes" in read(path), WAIT, 0.1), "not saved")
        text = read(path)
        require(b"*/ho\tme" in text and b"*/tmp\t" in text, "the names changed: %r" % text)
        saved = dump(path)
        require("/ho\tme" in saved and "/tmp\t" in saved, "the scanners read other names:\n" + saved)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def save_as(s, name):
    """File / Save profile As with the name `name` typed into its dialog."""
    s.keys("M-a")
    s.wait_for(r"Save profile\.\.\.")
    s.text(name)
    s.keys("Enter")


def load(s, name):
    """File / Load profile with the name `name` typed into its dialog."""
    s.keys("M-l")
    s.wait_for(r"Load profile\.\.\.")
    s.text(name)
    s.keys("Enter")


def quit_unsaved(s):
    s.keys("M-x")
    s.wait_for("Quit program without saving")
    s.keys("y")
    require(s.exit_status() == 0, "exit status")


CHANGED = "was changed on disk since it was loaded"


def case_changed_on_disk_everywhere(folder):
    """The editor keeps the state of every profile it read or wrote: after "Save profile As" or
    "Load profile", a save over the first profile that another program changed since still asks.
    The box starts on Cancel: Enter keeps every edit and writes nothing, and so does its letter c."""
    path = setup(folder)
    write(os.path.join(folder, "other.prf"), "[Object]\nNames=*/other\n")
    edited = BASE_PROFILE.replace("Memory=Yes", "Memory=No")
    ways = (("save as", lambda s: (save_as(s, "copy.prf"), s.wait_gone(r"Save profile\.\.\."),
                                   eventually(lambda: os.path.exists(os.path.join(folder, "copy.prf"))))),
            ("load", lambda s: (load(s, "other.prf"), s.wait_for(r"\+ /other"))))
    for name, step in ways:
        write(path, BASE_PROFILE)
        with Session(folder) as s:
            wait_started(s)
            step(s)
            write(path, edited)
            s.toggle_subdirectories_at_end()
            for key in ("Enter", "c"):
                s.keys("M-s")
                box = wait_for_box(s, CHANGED)
                require("Cancel" in box, "%s: no Cancel:\n%s" % (name, s.screen()))
                s.keys(key)
                wait_box_gone(s, CHANGED)
                time.sleep(0.3)
                shown = s.screen()
                require(read(path) == edited.encode(), "%s: %s wrote the profile" % (name, key))
                require("[X] Scan subdirectories at end" in shown,
                        "%s: %s dropped the edit:\n%s" % (name, key, shown))
            quit_unsaved(s)


def case_same_text_is_no_change(folder):
    """A new time stamp, mode or inode with the same text (touch, chmod, the same bytes copied
    into place) is no change on disk: the save asks nothing."""
    path = setup(folder)
    same = [
        ("touch", lambda p: os.utime(p, (1, 1))),
        ("chmod", lambda p: os.chmod(p, 0o640)),
        ("same bytes copied into place",
         lambda p: (shutil.copy(p, p + ".new"), os.rename(p + ".new", p))),
    ]
    for name, change in same:
        write(path, BASE_PROFILE)
        with Session(folder) as s:
            wait_started(s)
            s.toggle_subdirectories_at_end()
            change(path)
            s.keys("M-s")
            saved = eventually(lambda: b"ScanSubDirAtEnd=Yes" in read(path), WAIT, 0.1)
            require(saved, "%s: not saved; the screen shows:\n%s" % (name, s.screen()))
            require(CHANGED not in box_text(s.screen()), "%s: the box asked" % name)
            s.keys("M-x")
            require(s.exit_status() == 0, "%s: exit status" % name)


def nobody_folder(folder, name):
    """A folder of nobody's (the user 65534) in `folder`, which stays root's."""
    os.chmod(folder, 0o755)
    sub = os.path.join(folder, name)
    os.mkdir(sub)
    os.chown(sub, 65534, 65534)
    return sub


def case_root_save_as_links(folder):
    """Root's "Save profile As" into a folder another user may change follows no link there: a
    link to a root-only file is refused and named, and a link to nowhere makes no new file. A
    read-only (0444) profile is asked about first: No leaves it, Yes writes it."""
    if os.geteuid() != 0:
        skip("the links of another user matter only to root")
    setup(folder)
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    secret = write(os.path.join(private, "secret"), "root only\n", 0o600)
    user = nobody_folder(folder, "user")
    os.symlink(secret, os.path.join(user, "x.prf"))
    os.symlink(os.path.join(private, "new.prf"), os.path.join(user, "new.prf"))
    for name in ("x.prf", "new.prf"):
        with Session(folder) as s:
            wait_started(s)
            s.toggle_subdirectories_at_end()
            save_as(s, os.path.join(user, name))
            if name == "x.prf":
                # The question of an existing file may come first; the link is refused either way.
                time.sleep(0.5)
                if "Overwrite it?" in box_text(s.screen()):
                    s.keys("y")
            box = wait_for_box(s, "is a link in the folder %s, which another user may change" % user)
            require("Nothing was saved" in box, "%s: %s" % (name, box))
            s.keys("Enter")
            require(read(secret) == b"root only\n", "%s: the root-only file was written" % name)
            require(sorted(os.listdir(private)) == ["secret"], "%s: a file was made: %s" % (name, os.listdir(private)))
            require(os.path.islink(os.path.join(user, name)), "%s: the link was replaced" % name)
            quit_unsaved(s)
    path = os.path.join(folder, "defUnix.prf")
    os.chmod(path, 0o444)
    before = read(path)
    question = "The profile %s may not be written (mode 0444). Overwrite it?" % path
    with Session(folder) as s:
        wait_started(s)
        s.toggle_subdirectories_at_end()
        s.keys("M-s")
        wait_for_box(s, question)
        s.keys("n")
        wait_box_gone(s, question)
        time.sleep(0.3)
        require(read(path) == before, "No wrote the read-only profile")
        s.keys("M-s")
        wait_for_box(s, question)
        s.keys("y")
        require(eventually(lambda: b"ScanSubDirAtEnd=Yes" in read(path), WAIT, 0.1), "Yes did not save")
        require(stat.S_IMODE(os.stat(path).st_mode) == 0o444, "the mode changed")
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")


def case_hard_linked_profile(folder):
    """A profile with a second name (a hard link) is told before the save, which gives it a file
    of its own: No writes nothing, Yes saves and the other name keeps the old text. As root and as
    the user nobody."""
    users = [("root", "")]
    if os.geteuid() == 0 and shutil.which("setpriv"):
        users.append(("nobody", "setpriv --reuid=65534 --regid=65534 --clear-groups"))
    for who, prefix in users:
        sub = os.path.join(folder, who)
        os.mkdir(sub)
        path = setup(sub)
        second = os.path.join(sub, "second.prf")
        os.link(path, second)
        if prefix:
            os.chmod(folder, 0o755)
            for name in (sub, path, os.path.join(sub, "TezUnix.ini")):
                os.chown(name, 65534, 65534)
        before = read(path)
        question = "The profile %s has another name (a hard link)" % path
        with Session(sub, prefix=prefix) as s:
            wait_started(s)
            s.toggle_subdirectories_at_end()
            s.keys("M-s")
            wait_for_box(s, question)
            s.keys("n")
            wait_box_gone(s, question)
            time.sleep(0.3)
            require(read(path) == before and os.stat(path).st_nlink == 2, "%s: No wrote the profile" % who)
            s.keys("M-s")
            wait_for_box(s, question)
            s.keys("y")
            require(eventually(lambda: b"ScanSubDirAtEnd=Yes" in read(path), WAIT, 0.1), "%s: Yes did not save" % who)
            require(read(second) == before, "%s: the other name changed" % who)
            s.keys("M-x")
            require(s.exit_status() == 0, "%s: exit status" % who)


def case_paste_is_text(folder):
    """A paste is text for the focused line only: its tab and line ends neither move the focus
    nor press anything. The terminal is asked for bracketed paste at the start and told to stop
    at the end."""
    path = setup(folder, BASE_PROFILE + "[Mail]\nSendMail=No\nSendOnEach=Yes\nSendAtEnd=Yes\n")
    before = [l for l in dump(path).splitlines() if "CC=" not in l]
    # The editor starts a moment late, so that all it writes to the terminal is recorded.
    late = write(os.path.join(folder, "late.sh"), "#!/bin/sh\nsleep 1\nexec %s \"$@\"\n" % quote(TEZTUNER), 0o755)
    output = os.path.join(folder, "output")
    with Session(folder, program=late) as s:
        s.tmux("pipe-pane", "-o", "cat >> %s" % quote(output))
        wait_started(s)
        require(b"\x1b[?2004h" in read(output), "bracketed paste is not turned on")
        s.keys("M-m")
        s.wait_for(r"To:")
        s.keys("Tab", "Tab")
        s.tmux("set-buffer", "-b", "p", "--", "ops@example.org\tmail desk\nsmith")
        s.tmux("paste-buffer", "-p", "-b", "p")
        s.wait_for(r"CC:.*ops@example\.org.*smith")
        s.save(path)
        after = dump(path)
        require([l for l in after.splitlines() if "CC=" not in l] == before,
                "the paste changed more than CC:\n%s" % after)
        require(re.search(r"CC=ops@example\.org mail desk smith", after), "CC: %s" % after)
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")
        written = read(output)
        require(written.rfind(b"\x1b[?2004l") > written.rfind(b"\x1b[?2004h"), "bracketed paste is left on")


def case_dumb_terminal(folder):
    """A terminal that cannot place the cursor is refused as an unknown one is: the message and
    exit status 2, nothing drawn."""
    setup(folder)
    for term in ("dumb", "no-such-terminal"):
        with Session(folder, prefix="TERM=%s" % term) as s:
            require(s.exit_status() == 2, "%s: exit status" % term)
            require("Cannot start the text screen." in s.screen(), "%s: no message:\n%s" % (term, s.screen()))


def case_exclude_folder_items(folder):
    """The Property window's exclude-folder line keeps only what the scanners honour: typed items
    that are not absolute folders ("keep", "*/keep", a folder with a blank) and a folder with a
    blank chosen with Add are refused with the Location page's words, and the window stays open.
    Nothing is saved, and TezLinux finds the infected file in that folder, as the screen shows."""
    data = os.path.join(folder, "data")
    keep = os.path.join(data, "my keep")
    os.makedirs(keep)
    samples = os.environ.get("TEZ_SAMPLES", "")
    if samples:
        shutil.copy(os.path.join(samples, "eicar.com"), os.path.join(keep, "e.com"))
    path = setup(folder, "[Object]\nNames=*%s\n" % data)
    refused = "Nothing was stored"
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-p")
        s.wait_for("Property for")
        s.keys("e")
        s.wait_for(r"\[X\] Exclude files")
        s.keys("Tab", "Tab", "Tab")
        for typed in ("keep", "*/keep", keep):
            s.text(typed)
            s.wait_for(re.escape(typed[-12:]))
            s.keys("M-a")
            box = wait_for_box(s, refused)
            require("cannot be kept in a profile" in box or "not an absolute folder" in box,
                    "%s: %s" % (typed, box))
            s.keys("Enter")
            wait_box_gone(s, refused)
            s.wait_for("Property for")
        s.keys("Tab", "Space")
        s.wait_for("Add folder")
        s.text(keep)
        s.keys("Enter")
        wait_for_box(s, 'The name %s cannot be kept in a profile (blanks, ";"' % keep)
        s.keys("Enter")
        s.keys("Escape")
        s.wait_for(r"Location.*Options")
        s.save(path)
        require(not re.search(r"ExcludeDir=\S", read(path).decode()), "an exclusion was saved:\n" + read(path).decode())
        s.keys("M-x")
        require(s.exit_status() == 0, "exit status")
    out = scan_folder_with_tezlinux(folder, path)
    if out is None or not samples:
        return
    require(re.search(r"Virus bodies :\s+1\b", out), "TezLinux passed over the folder the editor shows as scanned:\n" + out)


def case_words(folder):
    """Boxes name what the screen shows: the label of an emptied line (not its profile key), no
    advice to untick "Exclude files" when it is unticked already, and the .prf name a load looked
    for (a file "myprofile" is there, "myprofile.prf" is not)."""
    path = setup(folder, "[Object]\nNames=*/home\nExcludeFiles=0\n[Report]\nReportFileName=r.log\n")
    with Session(folder) as s:
        wait_started(s)
        s.keys("M-e", "r")
        s.wait_for("r.log")
        s.keys("Tab")
        s.text("x")
        s.wait_gone(r"r\.log")
        s.keys("BSpace", "M-s")
        box = wait_for_box(s, 'The line "Report file" cannot be stored empty')
        require("ReportFileName" not in box, "the box names the key: " + box)
        s.keys("Enter")
        s.keys("M-t")
        s.wait_for(r"Location.*Options")
        s.keys("M-p")
        s.wait_for(r"\[ \] Exclude files")
        s.wait_for(re.escape("*.txt *.cmd"))
        s.keys("e", "e", "Tab", "End")
        s.wait_for(r"\[ \] Exclude files")
        s.tmux("send-keys", *(["BSpace"] * 14))
        s.wait_gone(re.escape("*.txt *.cmd"))
        s.keys("M-a")
        box = wait_for_box(s, 'The line "Exclude files" cannot be stored empty')
        require("untick" not in box, "advice to untick a box that is unticked: " + box)
        s.keys("Enter")
        s.keys("Escape")
        s.wait_for(r"Location.*Options")
        write(os.path.join(folder, "myprofile"), "not a profile\n")
        load(s, "myprofile")
        wait_for_box(s, "Load another one without saving?")
        s.keys("y")
        wait_for_box(s, "Cannot load profile %s." % os.path.join(folder, "myprofile.prf"))
        s.keys("Enter")
        quit_unsaved(s)


def box_lines(shown, title):
    """The lines of the box titled `title` on `shown`, its frame included (empty without one)."""
    lines = shown.splitlines()
    for top, line in enumerate(lines):
        found = re.search(r"╔═+ %s ═+╗" % re.escape(title), line)
        if not found:
            continue
        left, right = found.start(), found.end()
        box = [line[left:right]]
        for below in lines[top + 1:]:
            box.append(below[left:right])
            if below[left:left + 1] == "╚":
                break
        return box
    return []


def buttons_whole(box, buttons):
    """The buttons of `buttons` not shown whole inside the frame of `box`."""
    inner = [l[1:-1] for l in box[1:-1] if l.startswith("║") and l.endswith("║")]
    return [b for b in buttons if not any(b in l for l in inner)]


def case_small_screens_buttons(folder):
    """Every button of every box stays whole and in sight down to 40x12, and works from the
    keyboard: the changed-on-disk box (its text to the end), the Property window, the quit box
    and the file dialogs; the changed box opened at 40x12 keeps its frame when the screen grows;
    the About box is centred on a large screen."""
    path = setup(folder)
    wrong = []

    def check(s, title, buttons, what):
        box = []

        def whole():
            box[:] = box_lines(s.screen(), title)
            return box and not buttons_whole(box, buttons)
        if not eventually(whole, 5.0, 0.1):
            wrong.append("%s: buttons %s not whole:\n%s" % (what, buttons_whole(box, buttons) if box else buttons,
                                                           s.screen()))
        return box

    for width, height in ((40, 12), (80, 24)):
        size = "%dx%d" % (width, height)
        write(path, BASE_PROFILE)
        with Session(folder, width=width, height=height) as s:
            s.wait_for(r"\A  File  Set", 15.0)
            time.sleep(0.5)
            s.keys("M-p")
            check(s, "Property for /home", ["Accept", "Accept to all", "Save as...", "Cancel"],
                  "Property window at " + size)
            s.keys("M-c")
            s.keys("M-n")
            s.wait_gone("Property for")
            s.keys("M-a")
            check(s, "Save profile...", ["Save", "Cancel"], "Save As at " + size)
            s.keys("Escape")
            s.wait_gone(r"Save profile\.\.\.")
            s.keys("M-o", "Tab", "Space")
            write(path, BASE_PROFILE.replace("Memory=Yes", "Memory=No"))
            s.keys("M-s")
            box = check(s, "Warning", ["Reload", "Overwrite", "Cancel"], "changed box at " + size)
            if box and "save?" not in " ".join(box):
                wrong.append("changed box at %s: its text is cut:\n%s" % (size, "\n".join(box)))
            if width == 40:
                s.tmux("resize-window", "-x", "80", "-y", "24")
                time.sleep(0.5)
                check(s, "Warning", ["Reload", "Overwrite", "Cancel"], "changed box grown to 80x24")
            s.keys("c")
            s.wait_gone("changed on disk")
            s.keys("M-x")
            check(s, "Warning", ["Yes", "No", "Cancel"], "quit box at " + size)
            s.keys("y")
            require(s.exit_status() == 0, "exit status")
    with Session(folder, width=132, height=50) as s:
        s.wait_for(r"\A  File  Set", 15.0)
        time.sleep(0.5)
        s.keys("M-b")
        s.wait_for("About TEZ")
        lines = s.screen().splitlines()
        top = next(i for i, l in enumerate(lines) if "About TEZ" in l)
        left = lines[top].index("╔")
        bottom = next(i for i in range(top, len(lines)) if lines[i][left:left + 1] == "╚")
        right = 132 - (lines[top].index("╗") + 1)
        above, below = top - 1, len(lines) - 1 - bottom
        if abs(left - right) > 1 or abs(above - below) > 1:
            wrong.append("About box off centre: %d left, %d right, %d above, %d below" % (left, right, above, below))
        s.keys("Enter", "M-x")
        require(s.exit_status() == 0, "exit status")
    require(not wrong, "\n".join(wrong))


def case_root_user_copies(folder):
    """Root's own copies (-ua with a HOME another user owns, as su or sudo may leave it) are not
    made through that user's folder: the run ends with a message, and the root-only folder the
    user's ".TEZ" link points to stays empty."""
    if os.geteuid() != 0:
        skip("the folders of another user matter only to root")
    setup(folder)
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    home = nobody_folder(folder, "home")
    os.symlink(private, os.path.join(home, ".TEZ"))
    result = run_program([TEZTUNER, "-ua"], text=True, timeout=10, cwd=folder,
                         env=dict(os.environ, HOME=home, TERM="screen"))
    out = result.stdout + result.stderr
    require(os.listdir(private) == [], "root copied into the link's target: %s\n%s" % (os.listdir(private), out))
    require("The folder %s can be changed by another user" % home in out, "no message: %r" % out)
    require(result.returncode == 2 and "\x1b" not in out, "status %d: %r" % (result.returncode, out[:300]))


def in_tmux_folder(name, case):
    """Runs a case in a folder of its own, once TezTuner and tmux are there."""
    if not TEZTUNER or not shutil.which(TMUX):
        skip("no TezTuner or no tmux")
    with case_folder(prefix="tz") as folder:
        case(folder)


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:], in_tmux_folder))
