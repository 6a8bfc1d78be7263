"""What the end-to-end scripts of the notice mails, slogan and linkprobe share: failed checks
gathered and printed, and the running of named cases."""
import tempfile

SKIP = 77
failures = []


def check(cond, what):
    """Records and prints a failed check; returns the condition."""
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return cond


def case_table(namespace):
    """The functions named case_<name> of a module's namespace, by name."""
    return {name[len("case_"):]: fn for name, fn in list(namespace.items())
            if name.startswith("case_")}


def run_cases(cases, argv, run_one=None):
    """--list prints the names; otherwise each named case runs (by default with a temporary
    folder of its own). Returns the exit status: 1 when a check failed."""
    if argv[:1] == ["--list"]:
        print("\n".join(cases))
        return 0
    for name in argv:
        if run_one is not None:
            run_one(name, cases[name])
        else:
            with tempfile.TemporaryDirectory() as folder:
                cases[name](folder)
    return 1 if failures else 0
