#!/usr/bin/env python3
"""End-to-end cases of the README: its road (scan, the service with a report, slogan, a default
profile saved with TezTuner) run command by command as the README writes them, and its demo
output compared with a real run. The commands and the expected outputs are read from README.md
itself, so the README cannot drift from what the programs do.

Usage: readme_e2e.py case   (TEZ_SOURCE: the checkout; TEZ_BUILD: the build folder; TMUX_PROGRAM)
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from e2e_cases import case_table, check, eventually, require, run_cases, run_program

SOURCE = os.environ.get("TEZ_SOURCE", "")
BUILD = os.environ.get("TEZ_BUILD", "")
TMUX = os.environ.get("TMUX_PROGRAM", "tmux")
ROAD_TITLE = "## Your own road"
# The README writes the report's name for a home folder of /home/you.
README_HOME = "/home/you"
# Generous bounds for a loaded machine: only hangs run into them.
WAIT = 60.0


def readme():
    with open(os.path.join(SOURCE, "README.md")) as f:
        return f.read()


def section(text, title):
    """The part of `text` from the heading that begins with `title` to the next "## " heading."""
    start = text.index("\n" + title) + 1
    end = text.find("\n## ", start)
    return text[start:] if end < 0 else text[start:end + 1]


def blocks(text):
    """The fenced blocks of `text` in order: (language, body)."""
    return re.findall(r"^```(\w*)\n(.*?)^```\n", text, re.M | re.S)


def commands(body):
    """The commands of a shell block: one a line, a here-document together with its lines."""
    out, lines = [], body.splitlines()
    while lines:
        line = lines.pop(0)
        here = re.search(r"<<'?(\w+)'?", line)
        if here:
            end = lines.index(here.group(1))
            line = "\n".join([line] + lines[:end + 1])
            del lines[:end + 1]
        out.append(line)
    return out


def same_run(text):
    """`text` with what differs from run to run made equal: the temporary folder's name, the
    speed and scan time of a scan, dates of a report."""
    text = re.sub(r"/tmp/tmp\.\w{10}", "/tmp/tmp.X", text)
    text = re.sub(r"Speed \(Kb/sec\) : +\d+", "Speed (Kb/sec) : N", text)
    text = re.sub(r"Scan time : +\d\d:\d\d:\d\d", "Scan time : T", text)
    return re.sub(r"\b[A-Z][a-z]{2} {1,2}\d{1,2}\b", "Mon D", text)


def diff(got, want):
    """The first line where `got` and `want` differ, for the failure message."""
    got_lines, want_lines = got.splitlines(), want.splitlines()
    for i in range(max(len(got_lines), len(want_lines))):
        g = got_lines[i] if i < len(got_lines) else "<end>"
        w = want_lines[i] if i < len(want_lines) else "<end>"
        if g != w:
            return f"line {i + 1}: got {g!r}, want {w!r}"
    return "equal"


def tuner_keys(text):
    """The keys the README's road names for TezTuner ("press Alt-R (...), Space (...), ... type
    its full name ... then Alt-S (...) and Alt-X (...)"), as tmux keys; a typed name is ("text",
    name)."""
    said = re.search(r"press (.*?\(quit\))", text, re.S).group(1)
    keys = []
    for m in re.finditer(r"Alt-([A-Z])|\b(Space|Tab)\b|type its full name,\s+here\s+(\S+)", said):
        if m.group(1):
            keys.append("M-" + m.group(1).lower())
        elif m.group(2):
            keys.append(m.group(2))
        else:
            keys.append(("text", m.group(3)))
    return keys


class Road:
    """The README's commands run in a home folder and a working folder of the test's own; `build`
    in the working folder stands for the build folder, as it does at the top of a checkout."""

    def __init__(self, folder):
        self.home = os.path.join(folder, "home")
        self.work = os.path.join(folder, "work")
        os.makedirs(self.home)
        os.makedirs(self.work)
        os.symlink(BUILD, os.path.join(self.work, "build"))
        self.env = dict(os.environ, HOME=self.home, TERM="screen")
        self.env.pop("TMPDIR", None)
        self.folder = folder
        self.count = 0

    def run(self, command):
        """Runs one command with bash; its output goes to a file (a service that stays resident
        must not hold a pipe of the test open). Returns (status, output)."""
        self.count += 1
        out_path = os.path.join(self.folder, f"out{self.count}")
        with open(out_path, "w") as out:
            status = subprocess.run(["bash", "-c", command], cwd=self.work, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=WAIT).returncode
        with open(out_path, errors="replace") as f:
            return status, f.read()

    def run_in_terminal(self, command, keys, saved_profile):
        """Runs `command` in a tmux terminal of its own, types `keys` once its screen is up (after
        Alt-S until `saved_profile` names the typed report), and returns its exit status."""
        server = f"readme{os.getpid()}"
        rc_file = os.path.join(self.folder, "tuner_rc")
        shell = (f"cd '{self.work}' && {command}; echo $? > '{rc_file}'; sleep {int(WAIT)}")
        tmux = [TMUX, "-L", server]
        subprocess.run(tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                               shell], env=self.env, check=True, timeout=WAIT)
        try:
            wait_until(lambda: "Location" in capture(tmux), "TezTuner's screen")
            for key in keys:
                if isinstance(key, tuple):
                    text = key[1].replace(README_HOME, self.home)
                    subprocess.run(tmux + ["send-keys", "-l", text], check=True, timeout=WAIT)
                else:
                    subprocess.run(tmux + ["send-keys", key], check=True, timeout=WAIT)
                # The next key only once this one was taken: the screen changes, or (after the
                # save) the profile is written.
                time.sleep(0.3)
                if key == "M-s":
                    wait_until(lambda: "ReportFileName=" + self.home in read(saved_profile),
                               "the saved profile")
            wait_until(lambda: os.path.exists(rc_file) and read(rc_file).strip(), "TezTuner's end")
            return int(read(rc_file))
        finally:
            run_program(tmux + ["kill-server"], timeout=WAIT)

    def stop_services(self):
        """Stops what the road left running, should a check have failed before its -k."""
        try:
            os.kill(int(read(os.path.join(self.home, "tez", "TezPid")).split()[0]), signal.SIGTERM)
        except (OSError, ValueError, IndexError):
            pass


def capture(tmux):
    return run_program(tmux + ["capture-pane", "-p"], text=True, timeout=WAIT).stdout


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_until(condition, what):
    """Waits for `condition()`; the case ends when it does not come within WAIT."""
    require(eventually(condition, WAIT, 0.1), f"waited {WAIT:.0f} s for {what}")


def case_road(folder):
    text = section(readme(), ROAD_TITLE)
    road = Road(folder)
    scan_log = os.path.join(road.home, "tez", "scan.log")
    samples = os.path.join(road.home, "samples")
    # What each command must do, by the command as the README writes it; every command of the
    # road must be known here, so that a new one is not run unchecked.
    want_status = {
        "cp -r build/samples ~/samples": 0,
        "build/bin/TezLinux ~/samples": 4,
        "build/bin/TezLinux -* ~/samples": 4,
        "mkdir -p ~/tez": 0,
        "build/bin/TezDaemon -f=$HOME/tez -Y -WA=$HOME/tez/report.log": 0,
        "build/bin/TezDaemon -f=$HOME/tez -* $HOME/samples": 4,
        "build/bin/slogan -s ~/tez/report.log -t ~/tez/template.tm": 0,
        "build/bin/TezDaemon -f=$HOME/tez -k": 0,
        "build/bin/TezTuner -ua": 0,
        "build/bin/TezDaemon -f=$HOME/tez -Y": 0,
        "build/bin/TezDaemon -f=$HOME/tez $HOME/samples": 4,
    }
    ran = []
    try:
        last_output = ""
        for language, body in blocks(text):
            if language == "text":
                got, want = same_run(last_output), same_run(body)
                check(got == want, f"output of {ran[-1]!r} differs from the README's: "
                                   f"{diff(got, want)}")
                continue
            if language != "sh":
                continue
            for command in commands(body):
                first = command.splitlines()[0]
                if first.startswith("build/bin/TezTuner"):
                    saved = os.path.join(road.home, ".TEZ", "defUnix.prf")
                    status, output = road.run_in_terminal(command, tuner_keys(text), saved), ""
                else:
                    status, output = road.run(command)
                ran.append(first)
                if "<<" not in first:
                    check(first in want_status, f"a command the test does not know: {first!r}")
                    check(status == want_status.get(first, 0),
                          f"{first!r}: status {status}, want {want_status.get(first, 0)}\n{output}")
                last_output = output
                if first == "build/bin/TezLinux ~/samples" and "build/bin/TezTuner -ua" in ran:
                    # The default profile saved with TezTuner asked for this report.
                    check(f"{samples}/eicar.com\tinfected: EICAR-Test-File" in read(scan_log),
                          f"TezLinux did not write the saved profile's report:\n{read(scan_log)}")
        check("build/bin/TezTuner -ua" in ran, f"the road saves no default profile: {ran}")
        # The service started after the save reads that profile too; its logger may still be
        # writing when -k returns.
        check(eventually(lambda: "Query for the tests:" in read(scan_log), WAIT, 0.1),
              f"waited {WAIT:.0f} s for the service's report; it holds:\n{read(scan_log)}")
        # The stopped service removes its pid file as it ends.
        check(eventually(lambda: not read(os.path.join(road.home, "tez", "TezPid")).strip(), WAIT,
                         0.1), f"the service was not stopped: waited {WAIT:.0f} s for its end")
    finally:
        road.stop_services()


def case_built_default_profile(folder):
    """Without a copy of the user's own, "Save profile as default" updates the default profile
    that the build wrote beside the programs, and the scanner started from another folder reads
    it. The programs run from a copy of the build's bin folder, so the build's own stays as it
    is."""
    road = Road(folder)
    bin_copy = os.path.join(folder, "bin")
    os.makedirs(bin_copy)
    for name in ("TezTuner", "TezLinux", "TezUnix.ini", "defUnix.prf"):
        shutil.copy2(os.path.join(BUILD, "bin", name), bin_copy)
    profile = os.path.join(bin_copy, "defUnix.prf")
    check("Report=No" in read(profile), f"the built profile is not the defaults:\n{read(profile)}")
    keys = ["M-r", "Space", "Tab", ("text", os.path.join(README_HOME, "scan.log")), "M-s", "M-x"]
    status = road.run_in_terminal(os.path.join(bin_copy, "TezTuner"), keys, profile)
    check(status == 0, f"TezTuner: status {status}")
    check(not any(name.endswith(".prf") for name in os.listdir(road.work)),
          f"a profile was saved in the working folder: {os.listdir(road.work)}")
    status, output = road.run(f"{bin_copy}/TezLinux {BUILD}/samples")
    check(status == 4, f"TezLinux: status {status}, want 4\n{output}")
    report = read(os.path.join(road.home, "scan.log"))
    check(f"{BUILD}/samples/eicar.com\tinfected: EICAR-Test-File" in report,
          f"TezLinux did not write the saved profile's report:\n{report}")


def case_demo_output(folder):
    text = readme()
    start = text.index("The output of a real run")
    want = blocks(text[start:])[0][1]
    env = dict(os.environ, TMPDIR="/tmp")
    p = run_program(["bash", os.path.join(SOURCE, "scripts", "demo.sh"), BUILD], env=env,
                    text=True, timeout=WAIT)
    check(p.returncode == 0, f"make demo's run: status {p.returncode}\n{p.stdout}{p.stderr}")
    got = same_run(p.stdout)
    check(got == same_run(want), f"the README's demo output differs from a real run: "
                                 f"{diff(got, same_run(want))}")


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:]))
