#!/usr/bin/env python3
"""End-to-end cases of slogan: its command line, the report files it reads (named, by mask,
standard input), its template and output, and a report that the real TezDaemon wrote.

Usage: slogan_e2e.py case   (SLOGAN set; TEZDAEMON, TEZ_BASES, TEZ_SAMPLES for the service case)
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import time

from e2e_cases import (case_table, check, run_cases, run_program, skip, stop_process, want_equal,
                       write_settings)

SLOGAN = os.environ["SLOGAN"]

USAGE = ("\nTEZ Simple Log Analizer v 0.0.3\n" + "-" * 33 + "\n"
         "USAGE: slogan {-h | -s {filelist|filemask} [-t filename]}\n"
         "Options is:\n"
         "-s {filelist|filemask} - files list or filemask for analize, -s- is stdin (default)\n"
         "-t filename - template file name for report.\n"
         "-h  - this help.\n")

SUMMARY = ("files=$FILES;\nlo=$DATELO;\nhi=$DATEHI;\nrequests=$REQUEST infected=$INFECTED "
           "suspicion=$SUSPICION warning=$WARNING ok=$OK archive=$ARCHIVE "
           "disinfected=$DESINFECTED failed=$DESFAILED corrupted=$CORUPTED packed=$PACKED "
           "deleted=$DELETED io=$IOERROR\n"
           "%I\ni:$VIRUS;=$COUNT\n%%\n%S\ns:$VIRUS;=$COUNT\n%%\n%W\nw:$VIRUS;=$COUNT\n%%\n")


def run(*args, cwd, stdin=None, program=SLOGAN):
    p = run_program([program, *args], cwd=cwd, input=stdin, text=True, timeout=30)
    return p.returncode, p.stdout, p.stderr


def summary(out):
    """The name=value pairs of the SUMMARY template's output."""
    values = dict(re.findall(r"(\w+)=([^ ;\n]*)", out.split("\n", 3)[3] if out.count("\n") > 3 else ""))
    for key in ("files", "lo", "hi"):
        m = re.search(rf"^{key}=(.*);$", out, re.M)
        values[key] = m.group(1) if m else None
    values["names"] = re.findall(r"^([isw]):(.*);=(\d+)$", out, re.M)
    return values


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


LOG_A = ("\xfe   TEZ for Linux start 17.12.2026 10:00:00\n"
         "Query for the tests: <0>Dec 16 10:00:00:\xfe/a;\n"
         "/a\tinfected: Virus.A \n/b\tok. \n"
         "Query for the tests: <0>Dec 17 10:00:01:\xfe/c;\n"
         "/c\tsuspicion: Heur.X \n/d\twarning: Variant.Y \n")
LOG_B = ("Query for the tests: <0>Jan  3 11:00:00:\xfe/e;\n"
         "/e\tinfected: Virus.A \n/f\tinfected: Virus.B \n/g\tcorrupted. \n/h\tok.\r\n")


def case_usage(folder):
    code, out, err = run(cwd=folder)
    check((code, out, err) == (1, USAGE, ""), f"no arguments: {(code, out, err)!r}")
    write(folder, "template.tm", "n=$REQUEST\n")
    code, out, err = run("-h", "-s", "never-read.log", cwd=folder)
    check((code, out, err) == (0, USAGE + "n=0\n", ""), f"-h: {(code, out, err)!r}")


def case_long_options(folder):
    """Arguments that are no option are ignored, a word of two dashes among them: the summary is
    rendered as without it. After -s, a first word that begins with "-" asks for standard input."""
    write(folder, "template.tm", "n=$REQUEST\n")
    write(folder, "a.log", LOG_A)
    cases = [(["--help"], None, "n=0\n"),
             (["--foo", "-s", "a.log"], None, "n=2\n"),
             (["-s", "a.log", "--version"], None, "n=2\n"),
             (["-s", "--x"], LOG_A, "n=2\n")]
    for args, stdin, want in cases:
        code, out, err = run(*args, cwd=folder, stdin=stdin)
        want_equal((code, out, err), (0, want, ""), f"{args}")


def case_no_template(folder):
    code, out, err = run("-s", cwd=folder)
    check((code, out, err) == (1, "", "Cannot open template file: ./template.tm\n"),
          f"{(code, out, err)!r}")
    code, out, err = run("-t", "other.tm", cwd=folder)
    check((code, out, err) == (1, "", "Cannot open template file: other.tm\n"), f"{(code, out, err)!r}")


def case_two_files(folder):
    write(folder, "a.log", LOG_A)
    write(folder, "b.log", LOG_B)
    write(folder, "my.tm", SUMMARY)
    code, out, err = run("-s", "a.log", "b.log", "-t", "my.tm", cwd=folder)
    check(code == 0 and err == "", f"status {code}, errors {err!r}")
    s = summary(out)
    check(s["files"] == "a.log b.log", f"FILES {s['files']!r}")
    check((s["lo"], s["hi"]) == ("Jan 3", "Jan 3"), f"dates {s['lo']!r} {s['hi']!r}")
    want = {"requests": "3", "infected": "3", "suspicion": "1", "warning": "1", "ok": "1",
            "corrupted": "1", "io": "0", "archive": "0"}
    for key, value in want.items():
        check(s.get(key) == value, f"{key}={s.get(key)!r}, want {value}")
    check(s["names"] == [("i", " Virus.A ", "2"), ("i", " Virus.B ", "1"),
                         ("s", " Heur.X ", "1"), ("w", " Variant.Y ", "1")],
          f"names {s['names']!r}")


def case_stdin(folder):
    write(folder, "template.tm", SUMMARY)
    code, out, err = run("-s", "-", cwd=folder, stdin=LOG_A)
    s = summary(out)
    check(code == 0 and s["files"] == "stdin" and s["requests"] == "2", f"-s -: {out!r}")
    check((s["lo"], s["hi"]) == ("Dec 16", "Dec 17"), f"dates {s['lo']!r} {s['hi']!r}")
    code, out, err = run("-s", "-t", "nothing.tm", cwd=folder, stdin=LOG_A)
    check(code == 0 and summary(out)["requests"] == "2", f"-s -t reads standard input: {out!r}")
    code, out, err = run("-s-", cwd=folder, stdin=LOG_A)
    s = summary(out)
    check(code == 0 and s["files"] == "" and s["requests"] == "0", f"-s- is ignored: {out!r}")


def case_missing_log(folder):
    write(folder, "template.tm", "n=$REQUEST files=$FILES;\n")
    write(folder, "b.log", LOG_B)
    code, out, err = run("-s", "missing.log", "gone.log", "b.log", cwd=folder)
    check(code == 0, f"status {code}")
    # Each message on a line of its own.
    want = "Cannot open log file (try -h):missing.log\nCannot open log file (try -h):gone.log\n"
    check(err == want, f"errors {err!r}, want {want!r}")
    check(out == "n=1 files=b.log;\n", f"output {out!r}")


def case_mask(folder):
    logs = os.path.join(folder, "logs")
    os.makedirs(os.path.join(logs, "dir.log"))
    write(logs, "a.log", LOG_A)
    write(logs, "b.log", LOG_B)
    write(logs, "c.txt", LOG_B)
    os.mkfifo(os.path.join(logs, "fifo.log"))
    write(folder, "template.tm", SUMMARY)
    code, out, err = run("-s", "logs/*.log", cwd=folder)
    s = summary(out)
    check(code == 0 and err == "", f"status {code}, errors {err!r}")
    # Taken from the last name of the sorted listing to the first: b.log, then a.log.
    check(s["files"] == "logs/b.log logs/a.log", f"FILES {s['files']!r}")
    check(s["requests"] == "3", f"requests {s['requests']!r}")
    check((s["lo"], s["hi"]) == ("Dec 16", "Dec 17"), "dates from the file read last")
    # The folder that cannot be listed is named.
    code, out, err = run("-s", "nowhere/*.log", cwd=folder)
    want_equal((code, err), (0, "scandir: nowhere: No such file or directory\n"), "missing folder")


def case_link(folder):
    real = os.path.join(folder, "opt", "bin")
    os.makedirs(real)
    shutil.copy(SLOGAN, os.path.join(real, "slogan"))
    write(os.path.join(folder, "opt"), "template.tm", "beside the program: $OK\n")
    os.makedirs(os.path.join(folder, "links"))
    link = os.path.join(folder, "links", "slogan")
    os.symlink(os.path.join(real, "slogan"), link)
    elsewhere = os.path.join(folder, "elsewhere")
    os.makedirs(elsewhere)
    code, out, err = run("-t", "../template.tm", cwd=elsewhere, program=link)
    check((code, out) == (0, "beside the program: 0\n"), f"{(code, out, err)!r}")


def case_hostile(folder):
    long_name = "/" + "n" * 600
    log = ("Query for the tests: <0>Dec 17 1:2:3:" + "p" * 5000 + "\n"
           "/x\tinfected: $INFECTED $FILES \n"
           + long_name + "\tinfected: Long.Name \n"
           + "/" + "q" * 497 + "\tok. \n"
           + "Query for the tests: <99999999999999999999>%s%n%x 2:2:2:x\n")
    write(folder, "hostile.log", log)
    write(folder, "template.tm", "n=$INFECTED ok=$OK r=$REQUEST\n%I\n[$VIRUS;]\n%%\n")
    code, out, err = run("-s", "hostile.log", cwd=folder)
    check(code == 0, f"status {code}: {err!r}")
    check(out == "n=2 ok=1 r=2\n[ $INFECTED $FILES ;]\n[ Long.Name ;]\n", f"output {out!r}")


def case_long_line(folder):
    """A line of 32 MB without a line end through a pipe is read in linear time and fixed memory:
    of an object line the status after the name is kept (at most 499 characters), the rest is
    passed over, and the lines around it still count."""
    write(folder, "template.tm", "i=$INFECTED ok=$OK\n%I\n[$VIRUS;]\n%%\n")
    status = "infected: " + "y" * 1000 + " "
    # Written a block at a time, so that this process stays small: the peak of slogan's memory
    # counts what it had from this process when it was started.
    block = b"x" * (1 << 20)
    started = time.monotonic()
    p = subprocess.Popen([SLOGAN, "-s", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=folder)
    p.stdin.write(b"/a\tinfected: Before \n/")
    for _ in range(32):
        p.stdin.write(block)
    p.stdin.write(b"\t" + status.encode() + b"\n/b\tok. \n")
    for _ in range(8):
        p.stdin.write(block.replace(b"x", b"z"))
    p.stdin.close()
    out, err = p.stdout.read(), p.stderr.read()
    p.wait(timeout=300)
    took = time.monotonic() - started
    peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    kept = status[:499].split(":", 1)[1]
    want_equal((p.returncode, out.decode(), err.decode()),
               (0, f"i=2 ok=1\n[ Before ;]\n[{kept};]\n", ""), "40 MB through a pipe")
    check(peak_kb < 32 * 1024, f"peak memory {peak_kb} KB for a 32 MB line")
    check(took < 10.0, f"took {took:.2f} s for 40 MB")
    print(f"40 MB with a 32 MB line through a pipe: {took:.2f} s, peak {peak_kb} KB")


def case_write_errors(folder):
    """Every write of the summary and the closing of the output are checked: a summary that does
    not arrive whole ends with 1 and a message that names the error."""
    write(folder, "small.tm", "n=$OK\n")
    write(folder, "large.tm", ("x" * 99 + "\n") * 2000)  # 200 KB
    for name in ("small.tm", "large.tm"):
        with open("/dev/full", "w") as full:
            p = subprocess.run([SLOGAN, "-t", name], stdout=full, stderr=subprocess.PIPE,
                               text=True, cwd=folder, timeout=30)
        want_equal((p.returncode, p.stderr),
                   (1, "Cannot write the summary: No space left on device\n"), f"{name} to /dev/full")
    if os.geteuid() != 0:
        print("a 64 KB tmpfs needs root: only /dev/full was tried")
        return
    small = os.path.join(folder, "small")
    os.makedirs(small)
    script = (f'mount -t tmpfs -o size=64k tmpfs "$1" || exit 99; "$2" -t large.tm > "$1/out"; '
              f'echo "rc=$?"; stat -c %s "$1/out"')
    p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                        small, SLOGAN], capture_output=True, text=True, cwd=folder, timeout=60)
    if "rc=" not in p.stdout:
        skip(f"no tmpfs in a mount namespace here: {p.stderr!r}")
    want_equal((p.stdout.split()[0], p.stderr),
               ("rc=1", "Cannot write the summary: No space left on device\n"), "64 KB tmpfs")


def case_odd_names(folder):
    """Names are written as the reports write them: control characters, NUL and bytes outside
    UTF-8 as \\xNN (a name's own backslash, the report's escape, kept); a NUL ends no name."""
    log = (b"/a\tinfected: A\x00B \n/b\tinfected: A\x00C \n/c\tinfected: \x1b[2J\x07Bad\xff \n"
           b"/d\tinfected: Caf\xc3\xa9 \n/e\tinfected: Back\\x1BSlash \n/f\tinfected: A\x00B \n")
    with open(os.path.join(folder, "odd.log"), "wb") as f:
        f.write(log)
    write(folder, "template.tm", "%I\n[$VIRUS;]=$COUNT\n%%\n")
    p = subprocess.run([SLOGAN, "-s", "odd.log"], capture_output=True, cwd=folder, timeout=30)
    want = ("[ A\\x00B ;]=2\n[ A\\x00C ;]=1\n[ Back\\x1BSlash ;]=1\n[ Caf\u00e9 ;]=1\n"
            "[ \\x1B[2J\\x07Bad\\xFF ;]=1\n").encode()
    want_equal((p.returncode, p.stdout, p.stderr), (0, want, b""), "odd names")


def case_template_paths(folder):
    """A template path that cannot be taken whole, or a folder, is told by name: status 1."""
    # The first 499 characters of the long path name another file that exists.
    parts = ["a" * 200, "b" * 200]
    os.makedirs(os.path.join(folder, *parts))
    long_path = "/".join(parts + ["c" * 120])
    write(folder, long_path, "the asked-for template\n")
    write(folder, long_path[:499], "another template\n")
    code, out, err = run("-t", long_path, cwd=folder)
    want_equal((code, out, err), (1, "", f"Cannot open template file: {long_path}: "
                                         "the name is longer than 499 characters\n"), "long path")
    os.makedirs(os.path.join(folder, "tm.d"))
    code, out, err = run("-t", "tm.d", cwd=folder)
    want_equal((code, out, err), (1, "", "Cannot open template file: tm.d: Is a directory\n"),
               "folder")


def reply_counts(text, counts):
    for line in text.splitlines():
        if line.startswith("/") and "\t" in line:
            word = line.split("\t", 1)[1].split(":", 1)[0]
            counts[word] = counts.get(word, 0) + 1


def run_service(folder, object_section, requests):
    """Starts the real TezDaemon on a copy of the samples with a profile whose [Object] section is
    `object_section`, sends `requests` (lists of sample names, "" for the folder), stops it.
    Returns the report file's path and the status words counted in the replies."""
    daemon = os.environ.get("TEZDAEMON")
    if not daemon or os.geteuid() != 0:
        skip("needs TezDaemon and root")
    bases, samples = os.environ["TEZ_BASES"], os.environ["TEZ_SAMPLES"]
    run_dir = os.path.join(folder, "run")
    ctl = os.path.join(folder, "ctl")
    os.makedirs(ctl)
    shutil.copytree(samples, os.path.join(run_dir, "samples"))
    samples = os.path.join(run_dir, "samples")
    report = os.path.join(folder, "report.log")
    write_settings(run_dir, bases, f"[Customize]\nOtherMessages=Yes\n[Object]\n{object_section}"
                   f"[Report]\nReport=Yes\nReportFileName={report}\n")
    start = run_program([daemon, f"-f={ctl}"], cwd=run_dir)
    check(start.returncode == 0, f"service start {start.returncode}")
    with open(os.path.join(ctl, "TezPid")) as f:
        pid = int(f.read().strip())
    counts = {}
    try:
        for names in requests:
            objects = [os.path.join(samples, name) if name else samples for name in names]
            p = run_program([daemon, f"-f={ctl}", *objects], cwd=run_dir)
            reply_counts(p.stdout.decode(errors="replace"), counts)
    finally:
        stop_process(pid)
    return report, counts


def case_service_report(folder):
    requests = [["eicar.com", "suspect.txt"], ["warning.txt"], [""], ["clean.txt"]]
    report, counts = run_service(folder, "InfectedAction=0\n", requests)
    write(folder, "template.tm", SUMMARY)
    code, out, err = run("-s", report, cwd=folder)
    check(code == 0 and err == "", f"status {code}, errors {err!r}")
    s = summary(out)
    check(s["requests"] == str(len(requests)), f"requests {s['requests']}, want {len(requests)}")
    for word, key in (("infected", "infected"), ("suspicion", "suspicion"),
                      ("warning", "warning"), ("archive", "archive"), ("packed", "packed")):
        check(s.get(key) == str(counts.get(word, 0)),
              f"{word}: slogan {s.get(key)}, replies {counts.get(word, 0)}")
    check(counts.get("infected", 0) >= 3, f"too few infected objects in the replies: {counts!r}")
    infected_names = sum(int(n) for kind, _, n in s["names"] if kind == "i")
    check(infected_names == counts.get("infected", 0), "infected names do not add up")
    print(f"replies {counts}; slogan {s}")


def case_service_disinfection(folder):
    # The test file cannot be cured: the service reports why on a line of its own, and the object
    # line that follows is still counted.
    requests = [["eicar.com", "cure.com"], ["eicar_spaced.com", "clean.txt"]]
    report, counts = run_service(folder, "InfectedAction=2\n", requests)
    with open(report, "rb") as f:
        lines = f.read().decode("latin-1").split("\n")
    sentences = [line for line in lines if line.startswith("Disinfection of ")]
    check(len(sentences) >= 2 and all(line.endswith(" is impossible. ") for line in sentences),
          f"sentences {sentences!r}")
    write(folder, "template.tm", SUMMARY)
    code, out, err = run("-s", report, cwd=folder)
    check(code == 0 and err == "", f"status {code}, errors {err!r}")
    s = summary(out)
    for word, key in (("infected", "infected"), ("disinfection failed", "failed"),
                      ("disinfected", "disinfected")):
        check(s.get(key) == str(counts.get(word, 0)),
              f"{word}: slogan {s.get(key)}, replies {counts.get(word, 0)}")
    check(counts.get("disinfection failed", 0) == len(sentences),
          f"one failure per sentence: {counts!r}, {len(sentences)} sentences")
    check(counts.get("disinfected", 0) >= 1, f"no object cured: {counts!r}")
    print(f"replies {counts}; slogan {s}")


if __name__ == "__main__":
    sys.exit(run_cases(case_table(globals()), sys.argv[1:]))
