#!/usr/bin/env python3
"""The texts TezTuner, slogan and TezUpdater print from their command lines, each compared byte
for byte with the text as the system gives it, in one table. A row whose text knowingly differs
says how and why in `changed`; the row then holds the text as it is printed now.

Usage: program_texts_e2e.py case   (TEZTUNER, SLOGAN and TEZUPDATER set)"""

import os
import re
import shutil
import sys

from e2e_cases import case_table, check, run_cases, run_program, skip

TEZTUNER = os.environ.get("TEZTUNER", "")
SLOGAN = os.environ.get("SLOGAN", "")
TEZUPDATER = os.environ.get("TEZUPDATER", "")

TUNER_USAGE = ("\nUsage: TezTuner [options][...]\nValid options are:\n"
               "    -g work with main profile          \n"
               "    -ua=username add profile to user   \n"
               "    -ud=username delete users profiles \n"
               "    -v get program version             \n")

SLOGAN_USAGE = ("\nTEZ Simple Log Analizer v 0.0.3\n" + "-" * 33 + "\n"
                "USAGE: slogan {-h | -s {filelist|filemask} [-t filename]}\n"
                "Options is:\n"
                "-s {filelist|filemask} - files list or filemask for analize, -s- is stdin (default)\n"
                "-t filename - template file name for report.\n"
                "-h  - this help.\n")

UPDATER_LINES = [
    "Usage: TezUpdater [options][...]",
    "Valid options are:",
    "  -ua[k|s]=name install from archive   -ui[k|s]=path install from ftp/http path",
    "  -ud[k|s]=path install from directory -o optimize your setfile",
    "  -vb[=path/name] get base version     -w[t][a][-][+][=filename] save report",
    "  -v get program version                 -wt or -wt+ truncate existing file",
    "  -b=path basepath                       -wa or -wa+ appends to existing file",
    "  -s=name name of set-file               -w+ or -wa+ extended report",
    "  -t=path temp file directory          -ws[-] save report in syslog",
    "  -k[b][i] skip some action            -y skip all dialogs",
    "   -kb skip keeping of old bases       -h[a] or -? this help",
    "   -ki skip ini-file loading",
    "   -ks skip ini-file saving",
    "For all options '-' inverts the default meaning.",
]
# The updater's own options beyond these, written in the room the two short lines leave.
UPDATER_ROOM = {
    "   -ki skip ini-file loading": "           -yu take unsigned, -g take older bases",
    "   -ks skip ini-file saving": "            -lf=s -lr=s -ls=MB download limits",
}
UPDATER_USAGE = "\n" + "".join(line + UPDATER_ROOM.get(line, "") + "\n" for line in UPDATER_LINES)

BUILT = r"built on [A-Z][a-z]{2} [ \d]\d \d{4} at \d\d:\d\d:\d\d \n\Z"


class Row:
    def __init__(self, name, program, args, want_out="", want_err="", status=0, changed=None,
                 stdin="", regex=False, home=None):
        self.name, self.program, self.args = name, program, args
        self.want_out, self.want_err, self.status = want_out, want_err, status
        self.changed, self.stdin, self.regex, self.home = changed, stdin, regex, home


def rows(folder):
    blocked = os.path.join(folder, "blocked")  # a file where a folder is wanted
    with open(blocked, "w") as f:
        f.write("a file\n")
    no_folder = "Folder %s was not created.Error on creating target directory %s. Program will be closed.\n"
    return [
        # TezTuner
        Row("tuner -h", TEZTUNER, ["-h"], TUNER_USAGE),
        Row("tuner -?", TEZTUNER, ["-?"], TUNER_USAGE),
        Row("tuner -v", TEZTUNER, ["-v"], r"\AVexilor for Linux \(Tuner\) build 135\.3, " + BUILT, regex=True),
        Row("tuner bad -u letter", TEZTUNER, ["-uq", "-h"], "Bad option -uq\n" + TUNER_USAGE),
        Row("tuner unknown user", TEZTUNER, ["-u=no-such-user-here"],
            want_err="I cannot found user home directory!\n", status=2,
            changed="on standard error and with status 2, not 1: 1 tells a calling script that a "
                    "scan was asked for"),
        Row("tuner -ua without a user folder", TEZTUNER, ["-ua"], home=blocked,
            want_out=no_folder % ((blocked + "/.TEZ",) * 2), status=2,
            changed="printed once, and the run ends as the text says (both files need the folder)"),
        Row("tuner long option", TEZTUNER, ["--version"], want_err="Bad option --version\n" + TUNER_USAGE,
            status=2, changed="a long option is refused: it would be read as the disinfect switch"),
        Row("tuner -SS without a name", TEZTUNER, ["-SS"],
            want_err="-SS needs the name of the profile to write: -SS=name\n" + TUNER_USAGE, status=2,
            changed="refused: Scan now would hand the profile writer an empty name"),
        Row("tuner without a terminal", TEZTUNER, [], want_err="Cannot start the text screen.\n", status=2,
            changed="a text of this program's own: no terminal it can draw on (TERM unset)"),
        # slogan
        Row("slogan without arguments", SLOGAN, [], SLOGAN_USAGE, status=1),
        # The arguments after -h are not read: the template is the default one.
        Row("slogan -h", SLOGAN, ["-h", "-t", "none.tm"], SLOGAN_USAGE,
            want_err="Cannot open template file: ./template.tm\n", status=1,
            changed="on standard error with a line end, so that it never runs into the next text"),
        Row("slogan missing files", SLOGAN, ["-s", "nothere.log", "gone.log", "-t", "none.tm"],
            want_err="Cannot open log file (try -h):nothere.log\nCannot open log file (try -h):gone.log\n"
                     "Cannot open template file: none.tm\n", status=1,
            changed="on standard error with a line end, so that two messages never run together"),
        Row("slogan folder that cannot be listed", SLOGAN, ["-s", "nodir/*.log", "-t", "none.tm"],
            want_err="scandir: nodir: No such file or directory\nCannot open template file: none.tm\n",
            status=1,
            changed="the folder named after \"scandir\"; the template message on standard error with a "
                    "line end"),
        # TezUpdater
        Row("updater -ha", TEZUPDATER, ["-ha"], UPDATER_USAGE,
            changed="its own options (-yu, -g, -lf=, -lr=, -ls=) in the room after the -ki and -ks lines"),
        Row("updater -?a", TEZUPDATER, ["-?a"], UPDATER_USAGE,
            changed="its own options in the room after the -ki and -ks lines"),
        Row("updater -h waits", TEZUPDATER, ["-h"], UPDATER_USAGE + "Press Enter to finish...\n", stdin="\n",
            changed="its own options in the room after the -ki and -ks lines"),
        Row("updater -v", TEZUPDATER, ["-v"], r"\AVexilor for Linux \(Updater\) build 135\.3, " + BUILT,
            regex=True),
        Row("updater base folder that cannot be made", TEZUPDATER, ["-b=" + blocked + "/bases", "-ha"],
            no_folder % ((blocked + "/bases",) * 2)),
    ]


def wrapped(text, width=36):
    """The lines a message box shows `text` in: wrapped at blanks to `width` cells, a line end
    ending a line, longer words cut; trailing empty lines dropped."""
    lines, line, word = [], "", ""

    def flush_word():
        nonlocal line, word
        while len(word) > width:
            if line:
                lines.append(line)
            line = ""
            lines.append(word[:width])
            word = word[width:]
        if len(line) + (1 if line else 0) + len(word) > width:
            lines.append(line)
            line = ""
        if word:
            line += (" " if line else "") + word
        word = ""

    for c in text:
        if c == "\n":
            flush_word()
            lines.append(line)
            line = ""
        elif c == " ":
            flush_word()
        else:
            word += c
    flush_word()
    if line:
        lines.append(line)
    while lines and not lines[-1]:
        lines.pop()
    return lines


class ScreenRow:
    """A message of the editor's screen: `steps` drive a session to it; the box must show
    `text` wrapped as a message box wraps it, under `title`."""

    def __init__(self, name, steps, text, title="Error", changed=None, profile=None, program=None):
        self.name, self.steps, self.text, self.title = name, steps, text, title
        self.changed, self.profile, self.program = changed, profile, program


def screen_rows(folder):
    data = os.path.join(folder, "data")
    os.makedirs(data, exist_ok=True)
    profile = os.path.join(folder, "defUnix.prf")
    program = os.path.join(folder, "prog", "TezTuner")
    os.makedirs(os.path.dirname(program), exist_ok=True)
    shutil.copy(TEZTUNER, program)

    def typed(*keys, text=None, wait=None, then=("Enter",)):
        def run(s):
            s.keys(*keys)
            if wait:
                s.wait_for(wait)
            if text is not None:
                s.text(text)
            s.keys(*then)
        return run

    def quit_changed(s):
        s.toggle_subdirectories_at_end()
        s.keys("M-x")

    return [
        ScreenRow("quit with changes", quit_changed, "Quit program without saving?", title="Warning"),
        ScreenRow("load a missing profile", typed("M-l", wait="Load profile", text="nothere.prf"),
                  "Cannot find profile\n"),
        ScreenRow("view a missing log", typed("M-v", wait="Log file", text="nothere.log"),
                  "Cannot find log file\n"),
        ScreenRow("add a missing folder", typed("M-d", wait="Add folder", text=folder + "/none"),
                  "Directory %s/none doun't exist\n" % folder),
        ScreenRow("add a listed folder", typed("M-d", wait="Add folder", text=data),
                  "Object %s exists in the list\n" % data),
        ScreenRow("save over a profile", typed("M-a", wait="Save profile", text="defUnix.prf"),
                  "Profile exist. Overwrite it?\n" + profile),
        ScreenRow("property without objects", typed("M-p", then=()), "I cant find selected objects.",
                  profile="[Report]\nAppend=Yes\n"),
        ScreenRow("profile of both layouts", typed(then=()),
                  # The path as the search found it: in the working folder.
                  "I dont know type of this profile(defUnix.prf)! Program will be use with default "
                  "parameters.\n", profile="[Location]\n[Actions]\n[Report]\n"),
        ScreenRow("no ini file", typed(then=()), "INI-file is not loaded.\n", program=program,
                  changed="shown in a box once the screen is up (it was printed before the screen, where the "
                          "screen would hide it at once); the empty line after it is left out"),
    ]


def check_screen_row(folder, row):
    from tuner_e2e import Session, setup, wait_started
    for name in ("TezUnix.ini", "defUnix.prf"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    setup(folder, row.profile or "[Object]\nNames=*%s/data\n" % folder)
    if row.program:
        os.remove(os.path.join(folder, "TezUnix.ini"))
    with Session(folder, program=row.program) as s:
        wait_started(s)
        row.steps(s)
        shown = s.wait_for("═ %s ═" % re.escape(row.title)).splitlines()
        top = [i for i, r in enumerate(shown) if "═ %s ═" % row.title in r][-1]
        want = wrapped(row.text)
        got = [r[22:58].rstrip() for r in shown[top + 1:top + 1 + len(want)]]
        after = shown[top + 1 + len(want)][22:58].strip()
        check(got == want and after in ("", "Yes", "OK", "Yes    No    Cancel"),
              "%s: the box shows %r (then %r), want %r" % (row.name, got, after, want))
        if row.changed:
            print("%s: changed: %s" % (row.name, row.changed))


def case_texts(folder):
    if not TEZTUNER or not SLOGAN or not TEZUPDATER:
        skip("TEZTUNER, SLOGAN and TEZUPDATER are needed")
    for row in rows(folder):
        env = dict(os.environ, HOME=row.home or folder)
        env.pop("TERM", None)
        result = run_program([row.program] + row.args, cwd=folder, env=env, input=row.stdin, text=True,
                             timeout=30)
        got = (result.returncode, result.stdout, result.stderr)
        if row.regex:
            ok = re.search(row.want_out, result.stdout) is not None and result.stderr == row.want_err
        else:
            ok = result.stdout == row.want_out and result.stderr == row.want_err
        check(ok and result.returncode == row.status,
              "%s: got %r, want %r" % (row.name, got, (row.status, row.want_out, row.want_err)))
        if row.changed:
            print("%s: changed: %s" % (row.name, row.changed))
    if not shutil.which(os.environ.get("TMUX_PROGRAM", "tmux")):
        skip("no tmux for the editor's screen texts")
    for row in screen_rows(folder):
        check_screen_row(folder, row)


if __name__ == "__main__":
    sys.exit(run_cases(case_table(globals()), sys.argv[1:]))
