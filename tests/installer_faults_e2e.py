#!/usr/bin/python3
"""End-to-end cases of TezInstaller stopped or failed at each call that changes the disk.

A product with a linked program, files in sub-folders, a user-parameter file and one file that
the next version replaces by another is installed, upgraded, kept aside (the Keep answer) and
removed while strace kills the installer, or makes a call fail with EIO or ENOSPC, at each call of
one kind in turn; after each, the next runs (-cp, the same command again, -dp) must find the files
as recorded, each version whole and nothing left over. Each case runs in a private root
(installer_root.py). Needs root and strace (exit 77 without them).

Usage: installer_faults_e2e.py CASE | --list | --check-list CASE...
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cases import case_table, check, fail, run_cases, skip, want_equal  # noqa: E402
from installer_e2e import in_private_root  # noqa: E402
from installer_root import RC_M, Root, make_package, profile, record  # noqa: E402

LINK = "/usr/local/bin/ptool"
MARKS = ("Copying=", "Placing=", "Dropping=", "Keeping=", "Removing=")


def version_files(version):
    """The files of version 1 or 2: every shared file changes its length, only1 becomes only2."""
    files = {"bin/ptool": "#!/bin/sh\necho ptool %d\n" % version + "#\n" * version,
             "lib/a": f"alpha {version}\n" * version,
             "lib/sub/b": f"beta {version}\n" * version,
             "etc/p.ini": "[Configuration]\nA=1\n",
             f"only{version}": f"only {version}\n"}
    return files


def make_versions(root, versions=((1, "p"), (2, "p"))):
    work = os.path.join(root.path, "work")
    for version, subdir in versions:
        files = version_files(version)
        records = []
        for name, data in files.items():
            fields = {"perms": "644"}
            if name == "bin/ptool":
                fields = {"link": LINK}
            elif name == "etc/p.ini":
                fields["flags"] = "8"
            records.append(record(name, data.encode(), **fields))
        files["install.prf"] = profile([("[P]", "P", str(version), subdir, records)])
        make_package(work, f"p{version}{'' if subdir == 'p' else subdir}.tgz", files)


def database(root):
    """The sections of the install database: header -> (keys, records {name: (length, link)},
    marks)."""
    sections = {}
    if not root.exists("etc/install.tez"):
        return sections
    current = None
    for line in root.read("etc/install.tez").splitlines():
        if line.startswith("["):
            current = sections.setdefault(line, ({}, {}, []))
        elif current is None or not line:
            continue
        elif line.startswith("File="):
            fields = line[len("File="):].split("\t")
            current[1][fields[0]] = (int(fields[1]), fields[7])
        elif line.startswith(MARKS):
            current[2].append(line)
        elif "=" in line:
            key, value = line.split("=", 1)
            current[0][key] = value
    return sections


def state(root, what, asking=False):
    """Checks that the disk is what the database records (every file of /opt, its length, the
    version's content, the link), that nothing is left over (with `asking`, the mark of a removal
    that waits for a run that may ask is not), and returns the recorded files as
    {path: version}."""
    on_disk = {}
    leftovers = []
    for folder, _, names in os.walk(os.path.join(root.path, "opt")):
        for name in names:
            path = "/" + os.path.relpath(os.path.join(folder, name), root.path)
            if name.startswith((".tzi", ".tez")):
                leftovers.append(path)
            else:
                on_disk[path] = os.path.getsize(os.path.join(folder, name))
    leftovers += [f"/etc/{n}" for n in os.listdir(os.path.join(root.path, "etc"))
                  if n.startswith(".install.tez.")]
    leftovers += [f"/tmp/{n}" for n in os.listdir(os.path.join(root.path, "tmp"))
                  if n.startswith("QZ")]
    recorded = {}
    links = {}
    for header, (keys, records, marks) in database(root).items():
        leftovers += [m for m in marks if not (asking and m.startswith("Removing="))]
        folder = keys.get("SubDir", "").rstrip("/")
        version = int(keys.get("Version", "0") or 0)
        for name, (length, link) in records.items():
            path = f"{folder}/{name}"
            recorded[path] = version
            if path in on_disk:
                want_equal(on_disk[path], length, f"{what}: the length of {path} against its record")
                data = root.read(path.lstrip("/"))
                if name != "etc/p.ini":
                    want_equal(data, version_files(version).get(name), f"{what}: {path} is of "
                               f"version {version}")
            if link != "None":
                links[link] = path
    want_equal(sorted(on_disk), sorted(recorded), f"{what}: files on disk against the records")
    want_equal(leftovers, [], f"{what}: left over")
    link = os.path.join(root.path, LINK.lstrip("/"))
    if LINK in links:
        check(os.path.islink(link) and os.readlink(link) == links[LINK],
              f"{what}: {LINK} leads to {links[LINK]}")
    else:
        check(not os.path.lexists(link), f"{what}: {LINK} is left without a record")
    return recorded


def whole(recorded, what, allowed):
    """Each product folder holds one version whole: the recorded files are one of `allowed`, a
    list of {folder: version}."""
    got = {}
    for path, version in recorded.items():
        folder = "/opt/p/P,2.old" if path.startswith("/opt/p/P,2.old/") else "/opt/p"
        got.setdefault(folder, set()).add((path[len(folder) + 1:], version))
    for option in allowed:
        if option == PART_OF_V1:
            if set(got) <= {"/opt/p"} and got.get("/opt/p", set()) <= {
                    (name, 1) for name in version_files(1)}:
                return
            continue
        want = {folder: {(name, v) for name in version_files(v)} if isinstance(v, int)
                else {(name, v[0]) for name in v[1]} for folder, v in option.items()}
        if got == want:
            return
    fail(f"{what}: the products are not whole: {sorted(recorded.items())}, want one of {allowed}")


def clean(root):
    if root.exists("etc/install.tez"):
        os.remove(os.path.join(root.path, "etc/install.tez"))
    shutil.rmtree(os.path.join(root.path, "opt"), ignore_errors=True)
    if os.path.lexists(os.path.join(root.path, LINK.lstrip("/"))):
        os.remove(os.path.join(root.path, LINK.lstrip("/")))


def faults_root(base):
    if shutil.which("strace") is None:
        skip("needs strace")
    root = Root(base, "debian")
    make_versions(root)
    return root


def version_1(root):
    clean(root)
    code, out = root.run(["-y", "p1.tgz"])
    want_equal(code, 0, "version 1\n" + out)


def checked_run(root, args, answers, what):
    """Runs the installer; a product skipped never ends the run with 0, and a run that only reads
    never asks."""
    code, out = root.run(args, answers=answers)
    if "Product skipped" in out:
        check(code != 0, f"{what}: a product skipped, exit code 0\n{out}")
    if args[0] in ("-l", "-cp"):
        check("Do you wait" not in out and "What do you" not in out, f"{what}: asks\n{out}")
    return code, out


# The operations swept: (name, the run before, the command and its answers, the versions each
# product folder may hold after it, and after a -dp of P).
V1 = {"/opt/p": 1}
V2 = {"/opt/p": 2}
KEPT = {"/opt/p/P,2.old": 1}
KEPT_V2 = {"/opt/p/P,2.old": 1, "/opt/p": 2}
# A removal finished by a run that may not ask: the file of user parameters waits for one that may.
PARAMETERS = {"/opt/p": (1, ["etc/p.ini"])}
# A removal that met an error: the files (or links) it could not remove, with their records.
PART_OF_V1 = "part of version 1"
OPERATIONS = {
    "install": (clean, ["p1.tgz"], "y\n", [{}, V1], [{}]),
    "upgrade": (version_1, ["-y", "p2.tgz"], "", [V1, V2], [{}]),
    "keep": (version_1, ["p2.tgz"], "y\nk\ny\n", [V1, KEPT, KEPT_V2], [{}, KEPT]),
    "removal": (version_1, ["-y", "-dp", "P"], "", [V1, {}, PARAMETERS], [{}]),
}


def sweep(root, operation, call, fault, limit=60):
    """Injects `fault` ("signal=KILL", "error=EIO", ...) at the first, second, ... call `call` of
    the operation, until a run makes fewer calls; after each run the state is checked, then after
    -cp (which finishes a stopped change), the same command again, and -dp. Returns the number of
    runs that met the fault."""
    prepare, args, answers, allowed, after_removal = OPERATIONS[operation]
    if operation == "removal" and fault.startswith("error"):
        allowed = allowed + [PART_OF_V1]
    for n in range(1, limit):
        prepare(root)
        code, out = root.run(["-e", f"trace={call}", "-e", f"inject={call}:{fault}:when={n}",
                              "/inst/TezInstaller"] + args, answers=answers,
                             program="/usr/bin/strace")
        if "INJECTED" not in out and "killed by SIG" not in out:
            return n - 1
        what = f"{operation}, {fault} at {call} {n}"
        # A removal that leaves a file recorded says so in its exit code.
        if operation == "removal" and fault.startswith("error") and code == 0:
            check(not any(records for _, records, _ in database(root).values()),
                  f"{what}: files left recorded, exit code 0\n{out}")
        # The sync of the new files that fails leaves them unsure: never a success.
        if fault.startswith("error") and call == "syncfs":
            check(code != 0, f"{what}: exit code 0\n{out}")
        if "Product skipped" in out:
            check(code != 0, f"{what}: a product skipped, exit code 0\n{out}")
        checked_run(root, ["-cp", "P"], "", what + ", then -cp")
        whole(state(root, what + ", then -cp", asking=True), what + ", then -cp", allowed)
        checked_run(root, args, answers, what + ", then the same again")
        whole(state(root, what + ", then the same again"), what + ", then the same again",
              allowed)
        checked_run(root, ["-y", "-dp", "P"], "", what + ", then -dp")
        whole(state(root, what + ", then -dp"), what + ", then -dp", after_removal)
    fail(f"{operation}: still meeting {fault} at {call} after {limit} calls")


# The calls that change the disk: the files and folders of the product, its link, the database.
CHANGING_CALLS = ["rename", "renameat", "unlink", "unlinkat", "mkdir", "rmdir", "symlink",
                  "fsync", "syncfs", "ftruncate"]


def sweep_all(base, operations, fault, calls=CHANGING_CALLS):
    root = faults_root(base)
    met = {}
    for operation in operations:
        for call in calls:
            met[(operation, call)] = sweep(root, operation, call, fault)
    print("faults met:", {f"{o} {c}": n for (o, c), n in met.items() if n})
    check(sum(met.values()) > 0, "no fault was met")


def case_kill_keep(base):
    """A kill at every call of the Keep answer that changes the disk."""
    sweep_all(base, ["keep"], "signal=KILL")


def case_kill_sweep(base):
    """A kill at every call of an install, an upgrade and a removal that changes the disk."""
    sweep_all(base, ["install", "upgrade", "removal"], "signal=KILL")


def case_eio_sweep(base):
    """EIO at every call that changes the disk, and at each write of the new files. (A close that
    strace fails is not made at all, unlike a real one, which always lets the descriptor go: the
    check of a written file's close is reached by the writes it would report.)"""
    sweep_all(base, ["upgrade", "keep", "removal"], "error=EIO", CHANGING_CALLS + ["write"])


def case_enospc_sweep(base):
    """ENOSPC at every call that changes the disk, and at each write of the new files."""
    sweep_all(base, ["install", "upgrade", "keep"], "error=ENOSPC", CHANGING_CALLS + ["write"])


def case_user_folder(base):
    """Root changes nothing below a folder another user may change: an install folder there is
    refused before anything is placed, and a removal or the finishing of a stopped change
    recorded there deletes nothing through a link the user put in its way."""
    root = Root(base, "debian")
    os.makedirs(os.path.join(root.path, "home/alice/app"))
    os.chown(os.path.join(root.path, "home/alice/app"), 1000, 1000)
    files = {"only1": "only 1\n"}
    files["install.prf"] = profile(
        [("[P]", "P", "1", "p", [record("only1", b"only 1\n", perms="644")])],
        directory="/home/alice/app")
    make_package(os.path.join(root.path, "work"), "p.tgz", files)
    code, out = root.run(["-y", "p.tgz"])
    check(code != 0, "the install ends with an error\n" + out)
    check("/home/alice/app/p is below /home/alice, which another user may change" in out, out)
    check(not root.exists("home/alice/app/p") and not root.exists("etc/install.tez"),
          "nothing installed or recorded")
    # A product recorded there (by an older installer), whose folder the user has swapped for a
    # link to a folder of root's while a removal was stopped, or not.
    dropping = "Dropping=/home/alice/app/p\t" + record("only1", b"only 1\n", perms="644")[5:]
    cases = [("-dp", ["-y", "-dp", "P"], ""),
             ("-cp after a stopped removal", ["-cp", "P"], "Removing=/home/alice/app/p\n"),
             ("-cp after a stopped upgrade", ["-cp", "P"], dropping)]
    for name, args, mark in cases:
        root.write("srv/system/only1", "system file\n")
        link = os.path.join(root.path, "home/alice/app/p")
        if os.path.isdir(link) and not os.path.islink(link):
            shutil.rmtree(link)
        elif os.path.lexists(link):
            os.remove(link)
        os.symlink("/srv/system", link)
        os.lchown(link, 1000, 1000)
        root.write("etc/install.tez", "[P]\nPrimaryName=P\nVersion=1\nSubDir=/home/alice/app/p\n"
                   + record("only1", b"only 1\n", perms="644") + mark)
        code, out = root.run(args)
        check(code != 0, f"{name}: exit code\n{out}")
        want_equal(root.read("srv/system/only1"), "system file\n", f"{name}: root's file\n{out}")
        check("File=only1" in root.read("etc/install.tez"), f"{name}: the record stays")


def case_read_only_never_asks(base):
    """-l and -cp without a terminal after a removal stopped before it reached a file of user
    parameters: nothing is asked, the file and its record stay, and a run that may ask
    finishes the removal."""
    root = faults_root(base)
    version_1(root)
    # The removal is stopped at its first unlink: the link of bin/ptool.
    root.run(["-e", "trace=unlink", "-e", "inject=unlink:signal=KILL:when=1", "/inst/TezInstaller",
              "-y", "-dp", "P"], program="/usr/bin/strace")
    check("Removing=" in root.read("etc/install.tez"), "the removal was stopped")
    for args in (["-l"], ["-cp", "P"]):
        code, out = checked_run(root, args, "", " ".join(args))
        check("contain user parameters" in out, f"{args}: the file left is told\n{out}")
        check(args != ["-l"] or code == 0, f"{args}: exit code {code}\n{out}")
        check(root.exists("opt/p/etc/p.ini") and "File=etc/p.ini" in root.read("etc/install.tez"),
              f"{args}: the file of user parameters and its record stay\n{out}")
    code, out = root.run(["-y", "-dp", "P"])
    check("Interrupted removal of P finished" in out, "-dp finishes the removal\n" + out)
    whole(state(root, "after -dp"), "after -dp", [{}])


def case_leading_blank(base):
    """A file whose name begins with a blank, which a record cannot hold, is refused with words
    that say why."""
    root = Root(base, "debian")
    files = {" lead": "lead\n"}
    files["install.prf"] = profile([("[L]", "L", "1", "l", [record(" lead", b"lead\n")])])
    make_package(os.path.join(root.path, "work"), "l.tgz", files)
    code, out = root.run(["-y", "l.tgz"])
    check(code != 0, "exit code\n" + out)
    check('The package holds " lead": a name that begins with a blank cannot be recorded' in out,
          out)
    check(not root.exists("etc/install.tez"), "nothing recorded")


def case_upgrade_into_new_folder(base):
    """An upgrade into another folder takes the user's parameters along into the new file and
    leaves nothing of the old version, recorded or not."""
    root = Root(base, "debian")
    make_versions(root, ((1, "p"), (2, "q")))
    version_1(root)
    with open(os.path.join(root.path, "opt/p/etc/p.ini"), "a") as f:
        f.write("U=user\n")
    code, out = root.run(["-y", "p2q.tgz"])
    want_equal(code, 0, "upgrade\n" + out)
    state(root, "after the upgrade")
    check(not root.exists("opt/p"), "the old folder is gone\n" + out)
    check("U=user" in root.read("opt/q/etc/p.ini"), "the user's parameter taken along\n"
          + root.read("opt/q/etc/p.ini"))


def case_boot_script_leftover(base):
    """A temporary copy of rc.M that a killed rewrite left is removed by the next run that takes
    the lock; other files of the folder stay."""
    root = Root(base, "slackware")
    root.write("etc/rc.d/.tezwrite.abcdefgh", "half a boot script\n")
    root.write("etc/rc.d/rc.local", "#!/bin/sh\n")
    code, out = root.run(["-y", "-dp", "P"])
    check("Temporary copies of /etc/rc.d/rc.M of an interrupted run removed." in out, out)
    check(not root.exists("etc/rc.d/.tezwrite.abcdefgh"), "the temporary copy removed")
    check(root.exists("etc/rc.d/rc.local") and root.read("etc/rc.d/rc.M") == RC_M.decode(),
          "the other files stay")


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:], in_private_root))
