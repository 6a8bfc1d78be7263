"""The one harness of every Python end-to-end script in tests/.

A script's cases are its case_<name> functions (case_table), marked with case_options where its
runner must set something up for them; its __main__ hands them to run_cases, which
tests/CMakeLists.txt (tez_add_e2e_cases) calls as "script CASE", "script --list" and
"script --check-list CASE...". Inside a case, check records a failed check and goes on, require and
fail record it and end the case, skip ends the case as skipped (exit 77); an exception ends the
case as failed. The temporary folders of the cases (case_folder), the waits (eventually), the runs
of programs (run_program), the stop of a service (stop_process) and the scanning programs'
settings (write_settings) are the same for every script.
"""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import traceback

SKIP = 77
# Bound of the waits for a program: generous, so that only a hang runs into it on a busy machine.
WAIT = 30.0
failures = []


class Failure(Exception):
    """A failed check that ends its case (already recorded and printed)."""


class Skipped(Exception):
    """A case that cannot run here; the message says why."""


def check(cond, what):
    """Records and prints a failed check; returns the condition."""
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return cond


def want_equal(got, want, what):
    """Checks that got equals want, the message showing both; returns whether it does."""
    return check(got == want, f"{what}:\n got: {got!r}\nwant: {want!r}")


def fail(what):
    """Records a failed check and ends the case."""
    check(False, what)
    raise Failure(what)


def require(cond, what):
    """Checks `cond` and ends the case when it does not hold; returns the condition."""
    if not cond:
        fail(what)
    return cond


def skip(why):
    """Ends the case as skipped: it cannot run here, for the reason `why`."""
    raise Skipped(why)


def eventually(condition, seconds=WAIT, pause=0.05):
    """The first true value of `condition()` within `seconds` (polled every `pause`), or its
    last value when the time is up."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(pause)


def stop_process(pid, seconds=5.0):
    """Asks process `pid` to end (SIGTERM) and waits, at most `seconds`, until it is gone."""
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        return

    def gone():
        try:
            os.kill(pid, 0)
        except OSError:
            return True
        return False
    eventually(gone, seconds, 0.01)


def run_program(args, timeout=60, **options):
    """Runs `args` to its end within `timeout` seconds, its output captured (unless `options`
    direct it) and its standard input empty (unless `input` is given); returns the
    subprocess.CompletedProcess."""
    if "stdout" not in options and "stderr" not in options:
        options["capture_output"] = True
    if "input" not in options:
        options.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(args, timeout=timeout, **options)


def write_settings(run, bases, profile):
    """Writes the settings that a scanning program started in `run` reads: TezUnix.ini, naming the
    bases in `bases` and the profile run/test.prf, and that profile holding `profile`. Returns
    the profile's path."""
    with open(os.path.join(run, "TezUnix.ini"), "w") as f:
        f.write(f"[TEZ32]\nDefaultProfile={run}/test.prf\n"
                f"[Configuration]\nBasePath={bases}\nSetFile=tez.set\n")
    path = os.path.join(run, "test.prf")
    with open(path, "w") as f:
        f.write(profile)
    return path


@contextlib.contextmanager
def case_folder(prefix="tez.", mode=None):
    """A temporary folder of a case's own (with `mode` when given), removed with everything in
    it when the case ends."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        if mode is not None:
            os.chmod(folder, mode)
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_options(**options):
    """Marks a case function with options that its script's runner reads as attributes (that it
    needs a service, why it cannot run here, ...)."""
    def mark(function):
        function.__dict__.update(options)
        return function
    return mark


def case_table(namespace):
    """The functions named case_<name> that a module defines (not those it imports), by name, in
    the order of the module."""
    return {name[len("case_"):]: fn for name, fn in list(namespace.items())
            if name.startswith("case_") and callable(fn)
            and getattr(fn, "__module__", None) == namespace["__name__"]}


def in_case_folder(name, case):
    """The default way to run a case: with a temporary folder of its own as its argument."""
    with case_folder() as folder:
        case(folder)


def run_case(name, case, run_one):
    """Runs one case through run_one(name, case); returns "ok", "failed" or "skipped"."""
    print(f"---- {name}", flush=True)
    before = len(failures)
    try:
        run_one(name, case)
    except Skipped as why:
        if len(failures) == before:
            print(f"SKIP {name}: {why}", flush=True)
            return "skipped"
    except Failure:
        pass
    except Exception:  # noqa: BLE001 - a broken case is a failure of that case only
        check(False, f"{name}: stopped by an exception:\n{traceback.format_exc()}")
    return "ok" if len(failures) == before else "failed"


def run_cases(cases, argv, run_one=in_case_folder):
    """--list prints the names of the cases; --check-list NAME... fails unless the names are the
    cases, in their order; otherwise each named case (every case without names) runs through
    run_one(name, case). Returns the exit status: 1 when a check failed, SKIP when every case
    skipped, 2 for a name that is no case."""
    if argv[:1] == ["--list"]:
        print("\n".join(cases))
        return 0
    if argv[:1] == ["--check-list"]:
        # The build registers one test per case from a list of its own: both lists must agree.
        if argv[1:] != list(cases):
            print(f"FAIL: registered cases {argv[1:]}, the script's cases {list(cases)}")
            return 1
        return 0
    names = argv or list(cases)
    unknown = [n for n in names if n not in cases]
    if unknown:
        print(f"unknown case(s) {unknown}; the cases are: {' '.join(cases)}")
        return 2
    results = [run_case(name, cases[name], run_one) for name in names]
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    if results and all(r == "skipped" for r in results):
        return SKIP
    print("ok")
    return 0
