#!/usr/bin/python3
"""End-to-end cases of TezInstaller, each in a small system root of its own.

TezInstaller runs in a private root (installer_root.py) through `unshare -m` and `chroot` with a
clean environment, so no case ever touches the machine's own /etc. Packages are made by the cases
with tar, zip, bzip2 and a stored-RAR writer and signed with the development key. Needs root (exit
77 without it). The cases run on the harness of e2e_cases.py.

Usage: installer_e2e.py CASE | --list | --check-list CASE... | --bench
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cases import case_folder, case_table, check, fail, run_cases, skip, want_equal  # noqa: E402
from installer_root import (  # noqa: E402
    DEV_KEY, INSTALLER, PREFIX, RC_M, SIGN, Root, db_record, make_package, profile, rar_store,
    record)


INIT_SCRIPT = b"#!/bin/sh\n# chkconfig: 2345 90 10\n# description: the resident service\nexit 0\n"
BOOT_SECTION = (b"# TezDaemon start\nif [ -x /opt/tez/TezDaemon ]; then\n  /opt/tez/TezDaemon\n"
                b"fi\n\n")


def one_file_package(root, package, name, data, section="A", version="1", **fields):
    """A package of one product (PrimaryName = `section`, SubDir its lower-case name) with one
    file."""
    files = {name: data, "install.prf": profile(
        [(f"[{section}]", section, version, section.lower(), [record(name, data, **fields)])])}
    return make_package(os.path.join(root.path, "work"), package, files)


def standard_package(root, kind="tgz", version="1.0", name="suite"):
    files = {"bin/tool": b"#!/bin/sh\necho tool\n", "tez.ini": b"[Configuration]\nA=1\n",
             "tezdaemon.debian": INIT_SCRIPT}
    records = [record("bin/tool", files["bin/tool"]),
               record("tez.ini", files["tez.ini"], perms="644", flags="10"),
               record("tezdaemon.debian", INIT_SCRIPT, flags="1", link="/etc/init.d/tezdaemon")]
    files["install.prf"] = profile([("[Tez Suite]", "TezSuite", version, "tez", records)])
    ext = {"tgz": "tgz", "bz2": "tar.bz2", "zip": "zip"}[kind]
    return make_package(os.path.join(root.path, "work"), f"{name}.{ext}", files, kind)


def expected_suite_db(root, version="1.0"):
    folder = f"{PREFIX}/tez"
    return ("[Tez Suite]\nDescription=TezSuite files\nPrimaryName=TezSuite\n"
            f"Version={version}\nSubDir={folder}\n"
            + db_record(root, f"{folder}/bin/tool", "bin/tool")
            + db_record(root, f"{folder}/tez.ini", "tez.ini", perms="644", flags="10")
            + db_record(root, f"{folder}/tezdaemon.debian", "tezdaemon.debian", flags="1",
                        link="/etc/init.d/tezdaemon"))


# ---- cases ----

def case_install_tgz(base):
    root = Root(base, "debian")
    standard_package(root)
    code, out = root.run(["-y", "suite.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("etc/install.tez"), expected_suite_db(root), "database")
    ini = root.read("opt/tez/tez.ini")
    check("BasePath=/opt/tez" in ini, "BasePath set in the ini: " + ini)
    want_equal(os.readlink(os.path.join(root.path, "etc/init.d/tezdaemon")),
               "/opt/tez/tezdaemon.debian", "init link")
    for level in range(7):
        want = "S90tezdaemon" if 2 <= level <= 5 else "K10tezdaemon"
        want_equal(sorted(os.listdir(os.path.join(root.path, f"etc/rc{level}.d"))), [want],
                   f"links at level {level}")
        want_equal(os.readlink(os.path.join(root.path, f"etc/rc{level}.d/{want}")),
                   "../init.d/tezdaemon", "run-level link target")
    check(os.listdir(os.path.join(root.path, "tmp")) == [], "work folder removed")


def install_standard(base, kind, name):
    root = Root(base, "debian")
    standard_package(root, kind)
    code, out = root.run(["-y", name])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("etc/install.tez"), expected_suite_db(root), "database")


def case_install_zip(base):
    install_standard(base, "zip", "suite.zip")


def case_install_bz2(base):
    install_standard(base, "bz2", "suite.tar.bz2")


def case_install_rar(base):
    root = Root(base, "debian")
    files = {"a": b"alpha\n"}
    files["install.prf"] = profile([("[A]", "A", "1", "a", [record("a", files["a"])])])
    make_package(os.path.join(root.path, "work"), "a.rar", files, "rar")
    code, out = root.run(["-y", "a.rar"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("opt/a/a"), "alpha\n", "installed file")
    want_equal(root.read("etc/install.tez"),
               "[A]\nDescription=A files\nPrimaryName=A\nVersion=1\nSubDir=/opt/a\n"
               + db_record(root, "/opt/a/a", "a"), "database")


def case_user_files(base):
    root = Root(base, "debian")
    files = {"user.ini": b"[Main]\nColour=blue\n", "tool": b"tool\n"}
    records = [record("user.ini", files["user.ini"], perms="644", owner="root.root", flags="4"),
               record("tool", files["tool"], perms="4755", owner="root.root")]
    files["install.prf"] = profile([("[U]", "U", "1", "u", records)])
    make_package(os.path.join(root.path, "work"), "u.tgz", files)
    code, out = root.run(["-y", "-u=alice", "-w=/tmp/report.txt", "u.tgz"])
    want_equal(code, 0, "install\n" + out)
    check(root.read("tmp/report.txt").endswith("End of report.\n"), "report ends the run")
    want_equal(oct(os.stat(os.path.join(root.path, "opt/u/tool")).st_mode & 0o7777), "0o4755",
               "set-id bit asked by the record kept after the owner was set")
    st = os.stat(os.path.join(root.path, "opt/u/user.ini"))
    want_equal((st.st_uid, oct(st.st_mode & 0o7777)), (1000, "0o644"), "per-user file's owner")
    want_equal(os.stat(os.path.join(root.path, "opt/u/tool")).st_uid, 0, "other files stay root's")
    copy = os.path.join(root.path, "home/alice/.TEZ/user.ini")
    want_equal(os.stat(copy).st_uid, 1000, "home copy made as the user")
    code, out = root.run(["-y", "-ud=alice"])
    want_equal(code, 0, "-ud\n" + out)
    check(not os.path.exists(copy), "-ud removes the home copy")
    code, out = root.run(["-y", "-ua=alice"])
    want_equal(code, 0, "-ua\n" + out)
    check(os.path.exists(copy), "-ua makes the home copy again")
    # A home folder whose .TEZ leads elsewhere: the removal runs as the user and cannot follow it.
    shutil.rmtree(os.path.join(root.path, "home/alice/.TEZ"))
    os.symlink("/etc", os.path.join(root.path, "home/alice/.TEZ"))
    root.write("etc/user.ini", "root's file\n")
    code, out = root.run(["-y", "-ud=alice"])
    want_equal(root.read("etc/user.ini"), "root's file\n", "a file reached through the link")


def case_after_install(base):
    root = Root(base, "debian")
    program = b"#!/bin/sh\necho \"ran $# $HOME\" > /tmp/ran\n"
    files = {"setup.sh": program, "skipped": b"x\n"}
    records = [record("setup.sh", program, flags="2"), record("skipped", b"x\n", flags="40")]
    files["install.prf"] = profile([("[R]", "R", "1", "r", records)])
    root.write("usr/local/bin/skipped", "#!/bin/sh\n", 0o755)
    make_package(os.path.join(root.path, "work"), "r.tgz", files)
    code, out = root.run(["-y", "r.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("tmp/ran"), "ran 0 \n", "after-install program run clean")
    check("File (skipped) exists as /usr/local/bin/skipped. Skipped." in out, out)
    check(not root.exists("opt/r/skipped"), "a program found along PATH is not installed")


def case_two_signatures(base):
    root = Root(base, "debian")
    files = {"a": b"alpha\n"}
    files["install.prf"] = profile([("[A]", "A", "1", "a", [record("a", files["a"])])])
    make_package(os.path.join(root.path, "work"), "two.tgz", files, keys=("dev", "vendor"))
    code, out = root.run(["-y", "two.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("opt/a/a"), "alpha\n", "installed file")


def case_check_mode(base):
    root = Root(base, "debian")
    standard_package(root)
    code, out = root.run(["-y", "suite.tgz", "-c"])
    want_equal(code, 0, "exit code\n" + out)
    check(not root.exists("etc/install.tez"), "check mode writes no database")
    check(not root.exists("opt/tez"), "check mode installs nothing")


def case_operations(base):
    root = Root(base, "debian")
    standard_package(root)
    code, out = root.run(["-y", "suite.tgz"])
    want_equal(code, 0, "install\n" + out)
    code, out = root.run(["-l"])
    want_equal(code, 0, "-l\n" + out)
    check(out.rstrip().endswith("TezSuite"), "-l lists the product: " + out)
    code, out = root.run(["-y", "-r", "-li", "tezsuite"])
    want_equal(code, 0, "-li\n" + out)
    check("  File:bin/tool (length" in out, "-li -r shows the files: " + out)
    code, out = root.run(["-y", "-la"])
    want_equal(code, 0, "-la\n" + out)
    code, out = root.run(["-y", "-cp", "TEZSUITE"])
    want_equal(code, 0, "-cp\n" + out)
    code, out = root.run(["-y", "-ca"])
    want_equal(code, 0, "-ca\n" + out)
    code, out = root.run(["-y", "-cp", "TezSuiteX"])
    want_equal(code, 0x22, "-cp of a longer name is not the product\n" + out)
    check("Cannot find product TezSuiteX in /etc/install.tez." in out, out)
    code, out = root.run(["-y", "-cp", "TezSuit"])
    want_equal(code, 0x22, "-cp of a prefix is not the product\n" + out)
    code, out = root.run(["-y", "-dp", "tezsuite"])
    want_equal(code, 0, "-dp\n" + out)
    want_equal(root.read("etc/install.tez"), "", "database after -dp")
    check(not root.exists("opt/tez"), "product folder removed")
    check(root.exists("opt"), "the folder above the product stays")
    check(not root.exists("etc/init.d/tezdaemon"), "init link removed")
    for level in range(7):
        want_equal(os.listdir(os.path.join(root.path, f"etc/rc{level}.d")), [],
                   f"run-level links removed at {level}")


def case_delete_all(base):
    root = Root(base, "debian")
    standard_package(root)
    files = {"b": b"beta\n"}
    files["install.prf"] = profile([("[B]", "B", "1", "b", [record("b", files["b"])])])
    make_package(os.path.join(root.path, "work"), "b.tgz", files)
    code, out = root.run(["-y", "suite.tgz", "b.tgz"])
    want_equal(code, 0, "install\n" + out)
    check("PrimaryName=B" in root.read("etc/install.tez"), "second product recorded")
    code, out = root.run(["-y", "-da"])
    want_equal(code, 0, "-da\n" + out)
    want_equal(root.read("etc/install.tez"), "", "database after -da")
    check(not root.exists("opt/b") and not root.exists("opt/tez"), "folders removed")


def case_numbered_names(base):
    root = Root(base, "debian")
    root.write("opt/a/a", "old\n")
    one_file_package(root, "a.tgz", "a", b"alpha\n")
    code, out = root.run(["-y", "a.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("opt/a/a"), "old\n", "the existing file stays")
    want_equal(root.read("opt/a/a.1"), "alpha\n", "numbered copy")
    check(db_record(root, "/opt/a/a.1", "a.1") in root.read("etc/install.tez"),
          "numbered record: " + root.read("etc/install.tez"))


def case_parameter_merge(base):
    root = Root(base, "debian")
    root.write("opt/p/user.ini", "[Main]\nColour=red\n")
    files = {"user.ini": b"[Main]\nColour=blue\nSize=10\n"}
    files["install.prf"] = profile(
        [("[P]", "P", "1", "p", [record("user.ini", files["user.ini"], flags="8")])])
    make_package(os.path.join(root.path, "work"), "p.tgz", files)
    code, out = root.run(["-y", "p.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("opt/p/user.ini"), "[Main]\nColour=red\nSize=10\n", "merged parameters")


def case_upgrade_keeps_parameters(base):
    root = Root(base, "debian")
    one_file_package(root, "p.tgz", "user.ini", b"[Main]\nColour=blue\n", "P", flags="8")
    code, out = root.run(["-y", "p.tgz"])
    want_equal(code, 0, "first\n" + out)
    root.write("opt/p/user.ini", "[Main]\nColour=red\n")
    os.remove(os.path.join(root.path, "work/p.tgz"))
    one_file_package(root, "p.tgz", "user.ini", b"[Main]\nColour=green\nSize=10\n", "P", "2",
                     flags="8")
    code, out = root.run(["-y", "p.tgz"])
    want_equal(code, 0, "upgrade\n" + out)
    want_equal(root.read("opt/p/user.ini"), "[Main]\nColour=red\nSize=10\n",
               "the user's value kept and the new key merged")
    check("Version=2" in root.read("etc/install.tez"), root.read("etc/install.tez"))


def case_old_installation(base):
    root = Root(base, "debian")
    standard_package(root, version="1.0")
    code, out = root.run(["-y", "suite.tgz"])
    want_equal(code, 0, "first\n" + out)
    os.remove(os.path.join(root.path, "work/suite.tgz"))
    standard_package(root, version="2.0")
    code, out = root.run(["-y", "suite.tgz"])
    want_equal(code, 0, "second\n" + out)
    check("TezSuite(TezSuite files), version 1.0.\n" in out,
          "the old product deleted first: " + out)
    want_equal(root.read("etc/install.tez"), expected_suite_db(root, "2.0"), "database")


def keep_packages(root):
    """Installs version 1 of a product with a file in a sub-folder and makes version 2."""
    files = {"a": b"alpha\n", "sub/b": b"beta\n"}
    records = [record("a", files["a"]), record("sub/b", files["sub/b"])]
    files["install.prf"] = profile([("[A]", "A", "1", "a", records)])
    make_package(os.path.join(root.path, "work"), "a.tgz", files)
    code, out = root.run(["-y", "a.tgz"])
    want_equal(code, 0, "first\n" + out)
    os.remove(os.path.join(root.path, "work/a.tgz"))
    files = {"a": b"alpha 2\n", "sub/b": b"beta 2\n"}
    records = [record("a", files["a"]), record("sub/b", files["sub/b"])]
    files["install.prf"] = profile([("[A]", "A", "2", "a", records)])
    make_package(os.path.join(root.path, "work"), "a.tgz", files)


def case_keep(base):
    root = Root(base, "debian")
    keep_packages(root)
    code, out = root.run(["a.tgz"], answers="y\nk\n")
    want_equal(code, 0, "keep\n" + out)
    want_equal(root.read("opt/a/A,2.old/a"), "alpha\n", "kept file")
    want_equal(root.read("opt/a/A,2.old/sub/b"), "beta\n", "kept file in a sub-folder")
    want_equal(root.read("opt/a/a"), "alpha 2\n", "new file")


def case_keep_across_devices(base):
    root = Root(base, "debian")
    keep_packages(root)
    os.makedirs(os.path.join(root.path, "opt/a/A,2.old"))
    # The keep folder is a file system of its own while the installer runs; what it holds is
    # shown before the namespace ends.
    code, out = root.run(["-c", "printf 'y\\nk\\n' | /inst/TezInstaller a.tgz; echo status $?; "
                          "cat /opt/a/A,2.old/a /opt/a/A,2.old/sub/b"],
                         program="/bin/sh", tmpfs=["/opt/a/A,2.old"])
    check("status 0\nalpha\nbeta\n" in out, "files moved to another file system:\n" + out)
    want_equal(root.read("opt/a/a"), "alpha 2\n", "new file")


def case_slackware_boot_section(base):
    root = Root(base, "slackware")
    one_file_package(root, "s.tgz", "tezdaemon.sl", BOOT_SECTION, "S", flags="1",
                     link="/etc/rc.d/rc.M")
    code, out = root.run(["-y", "s.tgz"])
    want_equal(code, 0, "first\n" + out)
    check("slackware-like" in out, out)
    at = RC_M.index(b"if [ -x /usr/sbin/sendmail")
    want = RC_M[:at] + BOOT_SECTION + RC_M[at:]
    want_equal(root.read("etc/rc.d/rc.M"), want.decode(), "rc.M with the section")
    want_equal(root.read("etc/rc.d/rc.M.tez"), RC_M.decode(), "copy of the boot script kept")
    os.remove(os.path.join(root.path, "work/s.tgz"))
    longer = BOOT_SECTION.replace(b"TezDaemon\nfi", b"TezDaemon -r\nfi")
    one_file_package(root, "s.tgz", "tezdaemon.sl", longer, "S", "2", flags="1",
                     link="/etc/rc.d/rc.M")
    code, out = root.run(["-y", "s.tgz"])
    want_equal(code, 0, "second\n" + out)
    want = RC_M[:at] + longer + RC_M[at:]
    want_equal(root.read("etc/rc.d/rc.M"), want.decode(), "rc.M with one section")
    code, out = root.run(["-y", "-da"])
    want_equal(code, 0, "-da\n" + out)
    want_equal(root.read("etc/rc.d/rc.M"), RC_M.decode(), "rc.M after removal")


def case_redhat_chkconfig(base):
    root = Root(base, "redhat")
    one_file_package(root, "r.tgz", "tezdaemon.rh", INIT_SCRIPT, "R", flags="1",
                     link="/etc/rc.d/init.d/tezdaemon")
    code, out = root.run(["-y", "r.tgz"])
    want_equal(code, 0, "install\n" + out)
    code, out = root.run(["-y", "-da"])
    want_equal(code, 0, "-da\n" + out)
    want_equal(root.read("tmp/calls.log"), "chkconfig --add tezdaemon\nchkconfig --del tezdaemon\n",
               "chkconfig calls")


def case_other_distribution(base):
    root = Root(base, "redhat")
    standard_package(root)
    code, out = root.run(["-y", "suite.tgz"])
    want_equal(code, 0, "install\n" + out)
    check("\t1\tNone\t\n" in root.read("etc/install.tez"), "debian file's link recorded None")
    check(not root.exists("etc/init.d/tezdaemon"), "no link for another distribution")


def case_bad_header(base):
    root = Root(base, "debian")
    script = b"#!/bin/sh\n# chkconfig: 2345\nexit 0\n"
    files = {"svc.debian": script, "other": b"other\n"}
    records = [record("svc.debian", script, flags="1", link="/etc/init.d/svc"),
               record("other", files["other"])]
    files["install.prf"] = profile([("[H]", "H", "1", "h", records)])
    make_package(os.path.join(root.path, "work"), "h.tgz", files)
    code, out = root.run(["-y", "h.tgz"])
    check("I cant scanf chkconfig: string" in out, out)
    check("service svc does not support chkconfig" in out, out)
    want_equal(root.read("opt/h/other"), "other\n", "the install goes on after a bad header")


def case_foreign_link(base):
    root = Root(base, "debian")
    root.write("usr/local/bin/other-service", INIT_SCRIPT, 0o755)
    os.symlink("/usr/local/bin/other-service", os.path.join(root.path, "etc/init.d/tezdaemon"))
    os.symlink("../init.d/tezdaemon", os.path.join(root.path, "etc/rc2.d/S20tezdaemon"))
    standard_package(root)
    code, out = root.run(["-y", "suite.tgz"])
    want_equal(code, 0x30, "a link not made reaches the exit code\n" + out)
    check("Symlink /etc/init.d/tezdaemon cannot created" in out, out)
    want_equal(os.readlink(os.path.join(root.path, "etc/init.d/tezdaemon")),
               "/usr/local/bin/other-service", "another program's link is left alone")
    code, out = root.run(["-y", "-da"])
    want_equal(code, 0, "-da\n" + out)
    want_equal(os.readlink(os.path.join(root.path, "etc/init.d/tezdaemon")),
               "/usr/local/bin/other-service", "and is not removed with the product")
    want_equal(os.listdir(os.path.join(root.path, "etc/rc2.d")), ["S20tezdaemon"],
               "nor are the other service's run-level links")


def case_no_levels(base):
    root = Root(base, "debian")
    script = b"#!/bin/sh\n# chkconfig: - 50 50\nexit 0\n"
    one_file_package(root, "n.tgz", "svc.debian", script, "N", flags="1", link="/etc/init.d/svc")
    code, out = root.run(["-y", "n.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    for level in range(7):
        want_equal(os.listdir(os.path.join(root.path, f"etc/rc{level}.d")), ["K50svc"],
                   f"level {level}")


def refused(base, name, files, want_code, want_text, keys=("dev",), kind="tgz", args=None):
    root = Root(base, "debian")
    make_package(os.path.join(root.path, "work"), name, files, kind, keys)
    code, out = root.run(args if args is not None else ["-y", name])
    want_equal(code, want_code, "exit code\n" + out)
    check(want_text in out, f"message {want_text!r} in:\n{out}")
    check(not root.exists("opt/evil") and not root.exists("etc/x"), "nothing installed")
    check(os.listdir(os.path.join(root.path, "tmp")) == [], "work folder removed")
    return root


def simple_files(name="x", data=b"x\n"):
    files = {name: data}
    files["install.prf"] = profile([("[E]", "E", "1", "evil", [record(name, data)])])
    return files


def case_unsigned(base):
    refused(base, "u.tgz", simple_files(), 0x10, "File u.tgz was corrupted", keys=())


def case_vendor_only(base):
    refused(base, "v.tgz", simple_files(), 0x10, "File v.tgz was corrupted", keys=("vendor",))


def case_flipped_byte(base):
    root = Root(base, "debian")
    path = make_package(os.path.join(root.path, "work"), "f.tgz", simple_files())
    with open(path, "r+b") as f:
        f.seek(20)
        b = f.read(1)
        f.seek(20)
        f.write(bytes([b[0] ^ 1]))
    code, out = root.run(["-y", "f.tgz"])
    want_equal(code, 0x10, "exit code\n" + out)
    check(not root.exists("opt/evil"), "nothing installed")


def case_dotdot_record(base):
    files = {"x": b"x\n"}
    files["install.prf"] = profile([("[E]", "E", "1", "evil", [record("../../etc/x", b"x\n")])])
    root = refused(base, "d.tgz", files, 0x26, "Bad file record ../../etc/x refused.")
    check(not root.exists("etc/x"), "no file outside the install folder")


def case_absolute_record(base):
    files = {"x": b"x\n"}
    files["install.prf"] = profile([("[E]", "E", "1", "evil", [record("/etc/x", b"x\n")])])
    refused(base, "a.tgz", files, 0x26, "Bad file record /etc/x refused.")


def case_system_link(base):
    root = Root(base, "debian")
    one_file_package(root, "s.tgz", "x", b"x\n", "E", link="/etc/passwd")
    code, out = root.run(["-y", "s.tgz"])
    want_equal(code, 0x30, "a link that cannot be made reaches the exit code\n" + out)
    check("Symlink /etc/passwd cannot created (another file is there)." in out, out)
    check(root.read("etc/passwd").startswith("root:x:0:0"), "the system file is untouched")
    want_equal(root.read("etc/install.tez").count("\t0\tNone\t\n"), 1,
               "the link is recorded as not made")


def case_link_anywhere(base):
    """A link wherever the record says; -l and -cp tell what is there, -dp removes the link."""
    root = Root(base, "debian")
    signed = os.path.join(base, "tool")
    with open(signed, "wb") as f:
        f.write(b"#!/bin/sh\necho scanner\n")
    subprocess.run([SIGN, "sign", signed, DEV_KEY], check=True, stdout=subprocess.DEVNULL,
                   timeout=60)
    with open(signed, "rb") as f:
        tool = f.read()
    one_file_package(root, "t.tgz", "TezLinux", tool, "T", sign="Tez",
                     link="/usr/local/bin/TezLinux")
    code, out = root.run(["-y", "t.tgz"])
    want_equal(code, 0, "install\n" + out)
    want_equal(os.readlink(os.path.join(root.path, "usr/local/bin/TezLinux")), "/opt/t/TezLinux",
               "link")
    code, out = root.run(["-l"])
    want_equal((code, out.rstrip().splitlines()[-1]), (0, "T"), "-l\n" + out)
    code, out = root.run(["-y", "-cp", "T"])
    want_equal(code, 0, "-cp of the whole product\n" + out)
    installed = os.path.join(root.path, "opt/t/TezLinux")
    link = os.path.join(root.path, "usr/local/bin/TezLinux")

    def corrupt():
        data = bytearray(tool)
        data[10] ^= 1
        with open(installed, "wb") as f:
            f.write(data)

    cases = [("link removed", lambda: os.remove(link),
              "Symlink /usr/local/bin/TezLinux doesn't exist"),
             ("link leads elsewhere", lambda: (os.remove(link), os.symlink("/bin/sh", link)),
              "Symlink /usr/local/bin/TezLinux doesn't lead to /opt/t/TezLinux"),
             ("file corrupted", corrupt, "Error: file (TezLinux) corrupted."),
             ("file missing", lambda: os.remove(installed), "Error: I cannot open file TezLinux.")]
    for name, damage, want_text in cases:
        damage()
        code, out = root.run(["-y", "-cp", "T"])
        want_equal(code, 0x32, f"{name}: -cp exit code\n" + out)
        check(want_text in out, f"{name}: {want_text!r} in\n{out}")
        # Put the product back as installed.
        for path in (link, installed):
            if os.path.lexists(path):
                os.remove(path)
        os.symlink("/opt/t/TezLinux", link)
        with open(installed, "wb") as f:
            f.write(tool)
        os.chmod(installed, 0o755)
    code, out = root.run(["-y", "-dp", "T"])
    want_equal(code, 0, "-dp\n" + out)
    check(not os.path.lexists(link), "-dp removes the link it made")
    code, out = root.run(["-y", "t.tgz"])
    want_equal(code, 0, "second install\n" + out)
    os.remove(link)
    code, out = root.run(["-y", "-dp", "T"])
    want_equal(code, 0, "-dp of a product whose link is gone\n" + out)
    check(not root.exists("opt/t"), "the product is removed")


def case_product_refused_whole(base):
    """A product with one record that cannot be followed installs nothing and is not recorded."""
    root = Root(base, "debian")
    files = {"a": b"alpha\n", "x": b"x\n"}
    records = [record("a", files["a"]), record("x", files["x"], link="../x")]
    files["install.prf"] = profile([("[E]", "E", "1", "evil", records)])
    make_package(os.path.join(root.path, "work"), "e.tgz", files)
    code, out = root.run(["-y", "e.tgz"])
    want_equal(code, 0x26, "exit code\n" + out)
    check("Bad file record x refused." in out, out)
    check(not root.exists("opt/evil") and not root.exists("etc/install.tez"), "nothing installed")


def case_nothing_installed(base):
    """A product none of whose files could be installed is not recorded: -l and -cp do not show
    it."""
    root = Root(base, "debian")
    files = {"install.prf": profile([("[G]", "G", "1", "g", [record("gone", b"gone\n")])])}
    make_package(os.path.join(root.path, "work"), "g.tgz", files)
    code, out = root.run(["-y", "g.tgz"])
    want_equal(code, 0x30, "exit code\n" + out)
    check("[G] is not recorded: none of its files was installed." in out, out)
    check(not root.exists("etc/install.tez"), "no product recorded")
    code, out = root.run(["-y", "-cp", "G"])
    want_equal(code, 0x1e, "-cp of a product never installed\n" + out)


def case_missing_source(base):
    root = Root(base, "debian")
    files = {"a": b"alpha\n"}
    records = [record("gone", b"gone\n"), record("a", files["a"])]
    files["install.prf"] = profile([("[A]", "A", "1", "a", records)])
    make_package(os.path.join(root.path, "work"), "m.tgz", files)
    code, out = root.run(["-y", "m.tgz"])
    want_equal(code, 0x30, "a file that cannot be installed reaches the exit code\n" + out)
    check("File gone doesn't exist." in out, out)
    want_equal(root.read("opt/a/a"), "alpha\n", "the other files are installed")
    db = root.read("etc/install.tez")
    check("File=a\t" in db and "File=gone" not in db, db)


def case_link_entry(base):
    files = simple_files()
    files["passwd"] = ("symlink", "/etc/passwd")
    refused(base, "l.tgz", files, 0x14, "which is not a plain file")


def case_dotdot_entry(base):
    root = Root(base, "debian")
    work = os.path.join(root.path, "work")
    tree = tempfile.mkdtemp(dir=base)
    os.makedirs(os.path.join(tree, "a"))
    with open(os.path.join(tree, "install.prf"), "w") as f:
        f.write(profile([("[E]", "E", "1", "evil", [])]))
    with open(os.path.join(base, "escape"), "w") as f:
        f.write("escape\n")
    # tar keeps a "../" member name only when told to; the installer's tar must refuse it.
    subprocess.run(["tar", "czf", os.path.join(work, "e.tgz"), "-C", tree, "install.prf",
                    "--transform", "s|escape|../../escape|", "-C", base, "escape"],
                   check=True, timeout=60)
    subprocess.run([SIGN, "sign", os.path.join(work, "e.tgz"), DEV_KEY], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    code, out = root.run(["-y", "e.tgz"])
    check(not root.exists("escape") and not root.exists("work/escape"), "nothing outside\n" + out)
    check(os.listdir(os.path.join(root.path, "tmp")) == [], "work folder removed")


def case_two_profiles(base):
    files = simple_files()
    files["sub/install.prf"] = files["install.prf"]
    refused(base, "t.tgz", files, 0x14, "more than one install.prf")


def case_unknown_user(base):
    root = Root(base, "debian")
    code, out = root.run(["-u=nobody42", "-l"])
    want_equal(code, 0x2a, "exit code\n" + out)
    check("I cannot found user home directory!" in out, out)


def case_missing_package(base):
    root = Root(base, "debian")
    code, out = root.run(["-y", "none.tgz"])
    want_equal(code, 0x0e, "exit code\n" + out)
    check("File none.tgz doesn't exist." in out, out)


def case_dash_name(base):
    root = Root(base, "debian")
    make_package(os.path.join(root.path, "work"), "-x.tgz", simple_files("a"))
    code, out = root.run(["-y", "./-x.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("opt/evil/a"), "x\n", "installed")


def case_no_unzip(base):
    root = Root(base, "debian")
    make_package(os.path.join(root.path, "work"), "z.zip", simple_files(), "zip")
    code, out = root.run(["-y", "z.zip"], hidden=["/usr/bin/unzip"])
    want_equal(code, 0x14, "exit code\n" + out)
    check("unzip ended with status 127 on /work/z.zip" in out, out)
    check(not root.exists("opt/evil") and not root.exists("etc/install.tez"), "nothing installed")
    check(os.listdir(os.path.join(root.path, "tmp")) == [], "work folder removed")


def case_end_of_input(base):
    root = Root(base, "debian")
    root.write("opt/a/a", "old\n")
    one_file_package(root, "a.tgz", "a", b"alpha\n")
    code, out = root.run(["a.tgz"], answers="y\n")
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("opt/a/a"), "old\n", "end of input never overwrites")
    want_equal(root.read("opt/a/a.1"), "alpha\n", "end of input takes the default")


def case_self_extracting(base):
    root = Root(base, "debian")
    files = {"a": b"alpha\n"}
    files["install.prf"] = profile([("[A]", "A", "1", "a", [record("a", files["a"])])])
    package = make_package(base, "a.tgz", files)
    with open(os.path.join(root.path, "inst/setup"), "wb") as out:
        for part in (INSTALLER, package):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out)
    os.chmod(os.path.join(root.path, "inst/setup"), 0o755)
    os.symlink("/inst/setup", os.path.join(root.path, "usr/local/bin/setup-link"))
    for program in ["/inst/setup", "setup-link"]:
        shutil.rmtree(os.path.join(root.path, "opt"), ignore_errors=True)
        if root.exists("etc/install.tez"):
            os.remove(os.path.join(root.path, "etc/install.tez"))
        code, out = root.run(["-y", "-d"], program=program, folder="/home")
        want_equal(code, 0, f"{program}: exit code\n" + out)
        want_equal(root.read("opt/a/a"), "alpha\n", f"{program}: installed")
        check(os.listdir(os.path.join(root.path, "tmp")) == [], "work folder removed")


def case_fault_injection(base):
    """A kill at every rename leaves the product, once the next run has looked, whole or absent."""
    if shutil.which("strace") is None:
        return
    root = Root(base, "debian")
    standard_package(root)
    for n in range(1, 12):
        if root.exists("etc/install.tez"):
            os.remove(os.path.join(root.path, "etc/install.tez"))
        shutil.rmtree(os.path.join(root.path, "opt"), ignore_errors=True)
        code, out = root.run(["-f", "-q", "-e", "trace=rename,renameat,renameat2",
                              "-e", f"inject=rename,renameat,renameat2:signal=KILL:when={n}",
                              "/inst/TezInstaller", "-y", "suite.tgz"],
                             program="/usr/bin/strace")
        root.run(["-l"])
        db = root.read("etc/install.tez") if root.exists("etc/install.tez") else ""
        # The product is recorded whole or not at all.
        check(db == "" or db == expected_suite_db(root), f"database after a kill at {n}: {db!r}")


# ---- kills, signals and a full disk in the middle of a change ----

MARKS = ("Copying=", "Placing=", "Dropping=", "Removing=")


def installed_state(root):
    """The files below /opt, the files the database records (SubDir and record name), and what
    should not be there: temporary copies, work folders, the database's temporary files and
    marks of an unfinished change."""
    on_disk, recorded, leftovers = set(), set(), []
    for folder, _, files in os.walk(os.path.join(root.path, "opt")):
        for name in files:
            path = "/" + os.path.relpath(os.path.join(folder, name), root.path)
            (leftovers.append(path) if name.startswith((".tzi", ".tez")) else on_disk.add(path))
    leftovers += [f"/etc/{n}" for n in os.listdir(os.path.join(root.path, "etc"))
                  if n.startswith(".install.tez.")]
    leftovers += [f"/tmp/{n}" for n in os.listdir(os.path.join(root.path, "tmp"))
                  if n.startswith("QZ")]
    db = root.read("etc/install.tez") if root.exists("etc/install.tez") else ""
    folder = ""
    for line in db.splitlines():
        if line.startswith("SubDir="):
            folder = line[len("SubDir="):].rstrip("/")
        elif line.startswith("File="):
            recorded.add(folder + "/" + line[len("File="):].split("\t")[0])
        elif line.startswith(MARKS):
            leftovers.append(line)
    return on_disk, recorded, leftovers


def sweep_package(root, version):
    """Version 1 has the files a, sub/b and c.ini; version 2 changes a and sub/b, drops c.ini
    and adds d."""
    work = os.path.join(root.path, "work")
    files = {"a": f"alpha {version}\n" * version, "sub/b": f"beta {version}\n" * version}
    files.update({"c.ini": "[Configuration]\nA=1\n"} if version == 1 else {"d": "delta\n"})
    records = [record(name, data.encode(), perms="644", flags="10" if name == "c.ini" else "0")
               for name, data in files.items()]
    files["install.prf"] = profile([("[A]", "A", str(version), "a", records)])
    if os.path.exists(os.path.join(work, f"a{version}.tgz")):
        return
    make_package(work, f"a{version}.tgz", files)


def sweep_files(version):
    return {"/opt/a/a", "/opt/a/sub/b"} | ({"/opt/a/c.ini"} if version == 1 else {"/opt/a/d"})


def clean_root(root):
    if root.exists("etc/install.tez"):
        os.remove(os.path.join(root.path, "etc/install.tez"))
    shutil.rmtree(os.path.join(root.path, "opt"), ignore_errors=True)


def want_consistent(root, what, allowed):
    """The files on disk are those recorded, one of the `allowed` sets, and nothing is left over.
    Returns the set found."""
    on_disk, recorded, leftovers = installed_state(root)
    want_equal(on_disk, recorded, f"{what}: files on disk against the records")
    check(on_disk in allowed, f"{what}: files {sorted(on_disk)}, want one of {allowed}")
    want_equal(leftovers, [], f"{what}: left over")
    return on_disk


def kill_sweep(root, prepare, args, allowed, calls):
    """Kills the installer run with `args` at each call of `calls` (one system call: strace counts
    each apart) in turn (after `prepare`), until a run ends by itself; after each kill the next
    runs (-cp, the same operation again, -dp) find the files as recorded, nothing left over, and
    remove all. Returns the number of kills."""
    for n in range(1, 40):
        prepare()
        code, out = root.run(["-q", "-e", f"trace={calls}",
                              "-e", f"inject={calls}:signal=KILL:when={n}",
                              "/inst/TezInstaller"] + args, program="/usr/bin/strace")
        killed = "killed by SIGKILL" in out
        what = f"kill at {calls} {n}"
        code, out = root.run(["-y", "-cp", "A"])
        found = want_consistent(root, what + ", then -cp", allowed)
        db = root.read("etc/install.tez") if root.exists("etc/install.tez") else None
        want_equal(code, 0 if found else 0x1e if db is None else 0x22 if db else 0x20,
                   f"{what}: -cp\n{out}")
        code, out = root.run(["-y"] + args[1:] if args[0] == "-y" else args)
        want_consistent(root, what + ", then the same run again", allowed)
        code, out = root.run(["-y", "-dp", "A"])
        want_consistent(root, what + ", then -dp", [set()])
        if not killed:
            return n - 1
    fail(f"{calls}: still killed after 40 calls")


# The files are renamed into place with rename, the database with renameat after a sync of the
# file and one of its folder.
KILLED_CALLS = ["rename", "renameat", "fsync"]


def sweep_root(base):
    if shutil.which("strace") is None:
        skip("needs strace")
    root = Root(base, "debian")
    sweep_package(root, 1)
    sweep_package(root, 2)
    return root


def case_kill_install(base):
    """A kill at every rename and every database sync of an installation."""
    root = sweep_root(base)
    kills = [kill_sweep(root, lambda: clean_root(root), ["-y", "a1.tgz"],
                        [set(), sweep_files(1)], calls) for calls in KILLED_CALLS]
    # Three database writes (each synced twice), three renames and the install folders synced
    # after them.
    want_equal(kills, [3, 3, 8], "kills at rename, renameat and fsync")


def case_kill_upgrade(base):
    """A kill at every rename and every database sync of an upgrade: version 1 or version 2, each
    whole."""
    root = sweep_root(base)

    def version_1():
        clean_root(root)
        code, out = root.run(["-y", "a1.tgz"])
        want_equal(code, 0, "version 1\n" + out)
    kills = [kill_sweep(root, version_1, ["-y", "a2.tgz"], [sweep_files(1), sweep_files(2)],
                        calls) for calls in KILLED_CALLS]
    want_equal(kills, [3, 3, 8], "kills at rename, renameat and fsync")


def case_kill_removal(base):
    """A kill at every rename and every database sync of a removal."""
    root = sweep_root(base)

    def version_1():
        clean_root(root)
        code, out = root.run(["-y", "a1.tgz"])
        want_equal(code, 0, "version 1\n" + out)
    kills = [kill_sweep(root, version_1, ["-y", "-dp", "A"], [set(), sweep_files(1)], calls)
             for calls in KILLED_CALLS]
    # Two database writes, each synced twice.
    want_equal(kills, [0, 2, 4], "kills at rename, renameat and fsync")


def case_check_interrupted(base):
    """-cp tells an upgrade that was stopped as not intact while another run holds the lock; the
    next run that may finish it says what it did."""
    root = sweep_root(base)
    code, out = root.run(["-y", "a1.tgz"])
    want_equal(code, 0, "version 1\n" + out)
    cases = [
        # Killed before the new records were written: undone.
        (2, "Interrupted installation of A undone", sweep_files(1)),
        # Killed after: finished.
        (3, "Interrupted installation of A finished", sweep_files(2)),
    ]
    for n, told, want in cases:
        root.run(["-q", "-e", "trace=renameat", "-e", f"inject=renameat:signal=KILL:when={n}",
                  "/inst/TezInstaller", "-y", "a2.tgz"], program="/usr/bin/strace")
        code, out = root.run(["/etc/install.tez.lock", "/inst/TezInstaller", "-y", "-cp", "A"],
                             program="/usr/bin/flock")
        want_equal(code, 0x32, f"kill at {n}: -cp while the lock is held\n{out}")
        check("A is being changed by another run, or a run was stopped: not intact." in out, out)
        code, out = root.run(["-y", "-cp", "A"])
        want_equal(code, 0, f"kill at {n}: -cp\n{out}")
        check(told in out, f"kill at {n}: the run says what it did\n{out}")
        want_equal(want_consistent(root, f"kill at {n}", [want]), want, f"kill at {n}: files")
        code, out = root.run(["-y", "a1.tgz"])
        want_equal(code, 0, "version 1 again\n" + out)


def case_signal_ends_install(base):
    """SIGTERM, SIGHUP or SIGINT at each rename of an installation or an upgrade ends the run with
    its report's last line written, nothing left over and the database telling what is on disk."""
    root = sweep_root(base)

    def version_1():
        clean_root(root)
        root.run(["-y", "a1.tgz"])
    cases = [("install", "TERM", lambda: clean_root(root), "a1.tgz", [set(), sweep_files(1)]),
             ("upgrade", "HUP", version_1, "a2.tgz", [sweep_files(1), sweep_files(2)]),
             ("upgrade", "INT", version_1, "a2.tgz", [sweep_files(1), sweep_files(2)])]
    for name, signal, prepare, package, allowed in cases:
        for n in range(1, 8):
            prepare()
            code, out = root.run(["-q", "-e", "trace=rename,renameat",
                                  "-e", f"inject=rename,renameat:signal={signal}:when={n}",
                                  "/inst/TezInstaller", "-y", "-w=/tmp/report.txt", package],
                                 program="/usr/bin/strace")
            what = f"{name}, SIG{signal} at rename {n}"
            report = root.read("tmp/report.txt")
            os.remove(os.path.join(root.path, "tmp/report.txt"))
            check(report.endswith("End of report.\n"), f"{what}: the report's end\n{report}")
            want_consistent(root, what, allowed)
            if f"killed by SIG{signal}" not in out:
                break
        # The database writes and the renames of the files each got the signal once.
        check(n > 3, f"{name}: only {n - 1} runs ended by SIG{signal}")


def case_signal_stops_archiver(base):
    """SIGTERM while the archiver runs stops it and ends the run: nothing installed, nothing left
    over, the report's last line written."""
    root = sweep_root(base)
    # The signal comes while the installer waits for its first child, the archiver.
    code, out = root.run(["-q", "-e", "trace=wait4,waitid", "-e",
                          "inject=wait4,waitid:signal=TERM:when=1", "/inst/TezInstaller", "-y",
                          "-w=/tmp/report.txt", "a1.tgz"], program="/usr/bin/strace")
    check("killed by SIGTERM" in out, "the run ends by the signal\n" + out)
    check(root.read("tmp/report.txt").endswith("End of report.\n"),
          "the report's end\n" + root.read("tmp/report.txt"))
    os.remove(os.path.join(root.path, "tmp/report.txt"))
    want_consistent(root, "after SIGTERM", [set()])
    check(not root.exists("etc/install.tez"), "nothing recorded")


def case_full_disk_upgrade(base):
    """An upgrade that does not fit beside the old version leaves the old one whole and says
    why."""
    root = Root(base, "debian")
    work = os.path.join(root.path, "work")
    for version, size in [(1, 200 * 1024), (2, 1200 * 1024)]:
        files = {"big": b"v" * size, "small": f"small {version}\n".encode()}
        records = [record(name, data, perms="644") for name, data in files.items()]
        files["install.prf"] = profile([("[A]", "A", str(version), "a", records)])
        make_package(work, f"a{version}.tgz", files)
    # /opt is a file system of 1 MB of its own while the installer runs.
    os.makedirs(os.path.join(root.path, "opt"))
    code, out = root.run(["-c", "/inst/TezInstaller -y a1.tgz; echo status 1 $?; "
                          "/inst/TezInstaller -y a2.tgz; echo status 2 $?; "
                          "wc -c /opt/a/big /opt/a/small; ls -A /opt/a"],
                         program="/bin/sh", tmpfs=[("/opt", "1m")])
    check("status 1 0\n" in out, "version 1 installed\n" + out)
    check("There is no room for A in /opt" in out, "the run says why\n" + out)
    check("status 2 48\n" in out, "the upgrade ends with an error\n" + out)
    check("204800 /opt/a/big\n" in out and " 8 /opt/a/small\n" in out,
          "version 1 whole\n" + out)
    check(out.rstrip().endswith("big\nsmall"), "nothing else in the folder\n" + out)
    check("Version=1\n" in root.read("etc/install.tez"), root.read("etc/install.tez"))


def case_longest_name(base):
    """A file whose name is as long as a name may be is installed and removed."""
    root = Root(base, "debian")
    name = "n" * 255
    one_file_package(root, "a.tgz", name, b"long\n")
    code, out = root.run(["-y", "a.tgz"])
    want_equal(code, 0, "install\n" + out)
    want_equal(root.read(f"opt/a/{name}"), "long\n", "installed file")
    want_consistent(root, "after the install", [{f"/opt/a/{name}"}])
    code, out = root.run(["-y", "-dp", "A"])
    want_equal(code, 0, "-dp\n" + out)
    want_consistent(root, "after -dp", [set()])


def bench(base):
    """TezInstaller -y of a 500-file, 20 MB package beside tar and dpkg --root of the same files,
    and the database of a 2,000-file product."""
    root = Root(base, "debian")
    work = os.path.join(root.path, "work")
    files = {}
    records = []
    for i in range(500):
        data = os.urandom(40 * 1024)
        files[f"d{i % 10}/f{i}"] = data
        records.append(record(f"d{i % 10}/f{i}", data, perms="644"))
    files["install.prf"] = profile([("[Bench]", "Bench", "1", "bench", records)])
    make_package(work, "bench.tgz", files)
    timings = {}
    start = time.monotonic()
    code, out = root.run(["-y", "bench.tgz"])
    timings["TezInstaller -y"] = time.monotonic() - start
    check(code == 0, "bench install\n" + out)
    tree = tempfile.mkdtemp(dir=base)
    start = time.monotonic()
    subprocess.run(["tar", "xzf", os.path.join(work, "bench.tgz"), "-C", tree],
                   stderr=subprocess.DEVNULL, timeout=600)
    subprocess.run(["sync", "-f", tree], timeout=600)
    timings["tar xzf (+ one sync)"] = time.monotonic() - start
    deb_tree = os.path.join(base, "deb")
    for name, data in files.items():
        data = data if isinstance(data, bytes) else data.encode()
        path = os.path.join(deb_tree, "opt/bench", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(deb_tree, "DEBIAN"))
    with open(os.path.join(deb_tree, "DEBIAN/control"), "w") as f:
        f.write("Package: bench\nVersion: 1\nArchitecture: all\nMaintainer: b <b@b>\n"
                "Description: bench\n")
    subprocess.run(["dpkg-deb", "-Zgzip", "--build", deb_tree, os.path.join(base, "bench.deb")],
                   stdout=subprocess.DEVNULL, check=True, timeout=600)
    dpkg_root = os.path.join(base, "dpkgroot")
    for folder in ["var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"]:
        os.makedirs(os.path.join(dpkg_root, folder))
    open(os.path.join(dpkg_root, "var/lib/dpkg/status"), "w").close()
    start = time.monotonic()
    done = subprocess.run(["dpkg", "--root", dpkg_root, "--force-all", "--force-script-chrootless",
                           "-i", os.path.join(base, "bench.deb")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    timings["dpkg --root -i" + ("" if done.returncode == 0 else " (failed)")] = \
        time.monotonic() - start
    big = {}
    big_records = []
    for i in range(2000):
        big[f"f{i}"] = b"x"
        big_records.append(record(f"f{i}", b"x", perms="644"))
    big["install.prf"] = profile([("[Many]", "Many", "1", "many", big_records)])
    make_package(work, "many.tgz", big)
    start = time.monotonic()
    code, out = root.run(["-y", "many.tgz"])
    timings["TezInstaller -y, 2,000 files"] = time.monotonic() - start
    check(root.read("etc/install.tez").count("File=") == 2500, "2,500 records\n" + out[-500:])
    for what, seconds in timings.items():
        print(f"{what:36s} {seconds:7.3f} s")
    print(f"TezInstaller / tar: {timings['TezInstaller -y'] / timings['tar xzf (+ one sync)']:.2f}")


def case_copy_failure_says_why(base):
    """A copy that cannot be made says why, and leaves nothing behind."""
    if shutil.which("strace") is None:
        skip("needs strace")
    root = Root(base, "debian")
    one_file_package(root, "a.tgz", "a", b"alpha\n", owner="root")
    # Giving the copy its owner is refused.
    code, out = root.run(["-q", "-e", "trace=fchown,fchown32", "-e",
                          "inject=fchown,fchown32:error=EPERM", "/inst/TezInstaller", "-y",
                          "a.tgz"], program="/usr/bin/strace")
    check("I cannot copy a to /opt/a/a.\nThe copy failed: Operation not permitted.\n" in out, out)
    want_consistent(root, "after the failed copy", [set()])


def case_fault_injection_boot_section(base):
    """A kill at every rename of an install on Slackware leaves rc.M with zero or one section once
    the next run has looked."""
    if shutil.which("strace") is None:
        return
    root = Root(base, "slackware")
    files = {"tezdaemon.sl": BOOT_SECTION, "a": b"a\n"}
    records = [record("a", b"a\n"),
               record("tezdaemon.sl", BOOT_SECTION, flags="1", link="/etc/rc.d/rc.M")]
    files["install.prf"] = profile([("[S]", "S", "1", "s", records)])
    make_package(os.path.join(root.path, "work"), "s.tgz", files)
    at = RC_M.index(b"if [ -x /usr/sbin/sendmail")
    with_section = (RC_M[:at] + BOOT_SECTION + RC_M[at:]).decode()
    # Every rename, then every fifth write of the installer's own process.
    kills = [("rename,renameat,renameat2", n) for n in range(1, 8)]
    kills += [("write", n) for n in range(1, 130, 5)]
    for calls, n in kills:
        if root.exists("etc/install.tez"):
            os.remove(os.path.join(root.path, "etc/install.tez"))
        root.write("etc/rc.d/rc.M", RC_M)
        shutil.rmtree(os.path.join(root.path, "opt"), ignore_errors=True)
        root.run(["-q", "-e", f"trace={calls}", "-e", f"inject={calls}:signal=KILL:when={n}",
                  "/inst/TezInstaller", "-y", "s.tgz"], program="/usr/bin/strace")
        # The next run finishes or undoes the stopped one.
        root.run(["-l"])
        script = root.read("etc/rc.d/rc.M")
        check(script in (RC_M.decode(), with_section),
              f"rc.M after a kill at {calls} {n}: {script!r}")
        db = root.read("etc/install.tez") if root.exists("etc/install.tez") else ""
        check(db == "" or (db.startswith("[S]\n") and db.count("File=") == 2),
              f"database after a kill at {calls} {n}: {db!r}")


def case_suse(base):
    root = Root(base, "suse")
    one_file_package(root, "z.tgz", "tezdaemon.suse", INIT_SCRIPT, "Z", flags="1",
                     link="/sbin/init.d/tezdaemon")
    code, out = root.run(["-y", "z.tgz"])
    want_equal(code, 0, "exit code\n" + out)
    check("I think you use SuSE-like system" in out, out)
    want_equal(os.readlink(os.path.join(root.path, "sbin/init.d/tezdaemon")),
               "/opt/z/tezdaemon.suse", "init link")


def case_delete_archives(base):
    root = Root(base, "debian")
    work = os.path.join(root.path, "work")
    make_package(work, "signed.tgz", simple_files())
    make_package(work, "unsigned.tgz", simple_files(), keys=())
    root.write("work/notes.zip", "not a package\n")
    root.write("work/notes.txt", "not an archive\n")
    os.symlink("/work/notes.txt", os.path.join(work, "link.tgz"))
    code, out = root.run(["-y", "-d"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(sorted(os.listdir(work)), ["link.tgz", "notes.txt"],
               "every archive file is offered and deleted, signed or not")
    make_package(work, "a.tgz", simple_files())
    code, out = root.run(["-d"], answers="n\n")
    check("a.tgz\nFile will be deleted. A you sure?" in out, "the question names the file\n" + out)
    check(root.exists("work/a.tgz"), "no keeps the archive")


def case_lock_other_user(base):
    """A user other than root cannot hold the installer up: not by a lock on /etc or on the
    rc.M folder, nor on the installer's lock file (which only root can open)."""
    cases = [("lock on /etc", "debian", "/etc"),
             ("lock on the lock file", "debian", "/etc/install.tez.lock"),
             ("lock on the rc.M folder", "slackware", "/etc/rc.d")]
    for name, distribution, held in cases:
        case_base = tempfile.mkdtemp(dir=base)
        root = Root(case_base, distribution)
        if distribution == "slackware":
            one_file_package(root, "a.tgz", "tezdaemon.sl", BOOT_SECTION, "S", flags="1",
                             link="/etc/rc.d/rc.M")
        else:
            one_file_package(root, "a.tgz", "a", b"alpha\n")
        # A run that takes the lock leaves its file behind for the holder to try.
        root.run(["-y", "-da"])
        # The holder runs as nobody for longer than the run may take; its output goes nowhere so
        # that the run ends when the installer does.
        script = (f"setpriv --reuid=65534 --regid=65534 --clear-groups flock -x {held} "
                  f"sleep 120 >/dev/null 2>&1 & sleep 1; /inst/TezInstaller -y a.tgz; "
                  f"echo status $?; kill $!")
        try:
            code, out = root.run(["-c", script], program="/bin/sh")
        except subprocess.TimeoutExpired:
            fail(f"{name}: the installer waited for another user's lock")
        check("status 0\n" in out, f"{name}: installed\n" + out)
        check("PrimaryName=" in root.read("etc/install.tez"), f"{name}: recorded")
        st = os.lstat(os.path.join(root.path, "etc/install.tez.lock"))
        want_equal((st.st_uid, oct(st.st_mode & 0o777)), (0, "0o600"),
                   f"{name}: the lock file is root's alone")


def case_unpack_bomb(base):
    """A signed tar.bz2 of a few hundred bytes that unpacks to 150 MB is stopped at the unpack
    limit and refused; the work folder (a 100 MB file system here) never fills."""
    import io
    import tarfile

    class Zeros(io.RawIOBase):
        def __init__(self, size):
            self.left = size

        def readable(self):
            return True

        def readinto(self, buffer):
            n = min(len(buffer), self.left)
            buffer[:n] = bytes(n)
            self.left -= n
            return n

    root = Root(base, "debian")
    path = os.path.join(root.path, "work/bomb.tar.bz2")
    prf = profile([("[B]", "B", "1", "b", [record("zeros", b"")])]).encode()
    with tarfile.open(path, "w:bz2", compresslevel=1) as tar:
        info = tarfile.TarInfo("install.prf")
        info.size = len(prf)
        tar.addfile(info, io.BytesIO(prf))
        info = tarfile.TarInfo("zeros")
        info.size = 150 << 20
        tar.addfile(info, io.BufferedReader(Zeros(info.size)))
    check(os.path.getsize(path) < 20000, f"a small package: {os.path.getsize(path)} bytes")
    subprocess.run([SIGN, "sign", path, DEV_KEY], check=True, stdout=subprocess.DEVNULL, timeout=60)
    code, out = root.run(["-c", "/inst/TezInstaller -y bomb.tar.bz2; echo status $?; "
                          "df -k /tmp | tail -1; ls -A /tmp"],
                         program="/bin/sh", tmpfs=[("/tmp", "100m")])
    check("status 20\n" in out, "refused with exit code 0x14\n" + out)
    check("Package /work/bomb.tar.bz2 unpacks to more than 67108864 bytes or 20000 files, or to "
          "folders more than 64 deep. Refused." in out, out)
    check(out.rstrip().endswith("/tmp"), "the work folder is removed, nothing else left\n" + out)
    check(not root.exists("opt/b") and not root.exists("etc/install.tez"), "nothing installed")


def case_package_link(base):
    """A package named through a symbolic link is installed; a folder is told as a folder."""
    root = Root(base, "debian")
    one_file_package(root, "a.tgz", "a", b"alpha\n")
    os.makedirs(os.path.join(root.path, "work/links/dir.tgz"))
    os.symlink("../a.tgz", os.path.join(root.path, "work/links/link.tgz"))
    code, out = root.run(["-y", "links/dir.tgz"])
    want_equal(code, 0x0e, "a folder\n" + out)
    check("links/dir.tgz is a folder, not a package." in out, out)
    code, out = root.run(["-y", "links/link.tgz"])
    want_equal(code, 0, "a link\n" + out)
    want_equal(root.read("opt/a/a"), "alpha\n", "installed through the link")


def case_check_product_name(base):
    """A package named after -c is a product name; the message names it as the user wrote it."""
    root = Root(base, "debian")
    standard_package(root)
    code, out = root.run(["-y", "-c", "suite.tgz"])
    want_equal(code, 0x12, "exit code\n" + out)
    check("I can unpack only rar, bz2 and zip archives! suite.tgz is uncnown type for me." in out,
          out)


def case_piped_answers(base):
    """Every question reads a whole line: piped answers go to the questions line by line, and an
    input that ends leaves the old installation alone (the product skipped, which is no
    success)."""
    root = Root(base, "debian")
    cases = [("two lines", "y\nk\n", 0, "alpha 2\n", "alpha\n", "Version=2"),
             ("one line", "yk\n", 0x30, "alpha\n", None, "Version=1"),
             ("no line end", "yk", 0x30, "alpha\n", None, "Version=1")]
    for name, answers, want_code, want_new, want_kept, want_version in cases:
        for path in ("opt", "etc/install.tez", "work/a.tgz"):
            full = os.path.join(root.path, path)
            if os.path.isdir(full):
                shutil.rmtree(full)
            elif os.path.exists(full):
                os.remove(full)
        keep_packages(root)
        code, out = root.run(["a.tgz"], answers=answers)
        want_equal(code, want_code, f"{name}: exit code\n" + out)
        want_equal(root.read("opt/a/a"), want_new, f"{name}: installed file")
        kept = os.path.join(root.path, "opt/a/A,2.old/a")
        want_equal(root.read("opt/a/A,2.old/a") if os.path.exists(kept) else None, want_kept,
                   f"{name}: kept file")
        check(want_version in root.read("etc/install.tez"), f"{name}: database\n" + out)


def case_no_database(base):
    root = Root(base, "debian")
    code, out = root.run(["-l"])
    want_equal(code, 0x1e, "exit code\n" + out)
    check("I cannot find /etc/install.tez. Program will be closed" in out, out)
    code, out = root.run(["-y", "-cp"])
    want_equal(code, 0x1e, "exit code without a database\n" + out)


def case_search_current_folder(base):
    root = Root(base, "debian")
    standard_package(root)
    make_package(os.path.join(root.path, "work"), "unsigned.tgz", simple_files(), keys=())
    code, out = root.run(["-y"])
    want_equal(code, 0, "exit code\n" + out)
    want_equal(root.read("etc/install.tez"), expected_suite_db(root), "database")
    check(not root.exists("opt/evil"), "the unsigned archive is passed over")
    code, out = root.run([], answers="n\n", folder="/home")
    want_equal(code, 10, "nothing to install\n" + out)
    check("I cannot find any signed archives. Program will be closed" in out, out)


def case_long_options(base):
    """A word of two dashes is no option: refused with the usage, nothing searched for or
    installed where a package waits in the working folder."""
    root = Root(base, "debian")
    standard_package(root)
    for word in ("--help", "--version", "--"):
        code, out = root.run(["-y", word])
        want_equal(code, 10, f"{word}: exit code\n" + out)
        check(f"{word} is not an option." in out, f"{word}: not told\n" + out)
        check("Usage: TezInstaller [options]" in out, f"{word}: no usage\n" + out)
        check(not root.exists("etc/install.tez"), f"{word}: a package was installed\n" + out)


def user_file_package(root, name="p.tgz"):
    files = {"defUnix.prf": b"[Main]\nColour=blue\n"}
    records = [record("defUnix.prf", files["defUnix.prf"], perms="644", owner="root.root",
                      flags="4")]
    files["install.prf"] = profile([("[P]", "P", "1", "p", records)])
    return make_package(os.path.join(root.path, "work"), name, files)


def case_home_not_own(base):
    root = Root(base, "debian")
    user_file_package(root)
    # HOME names a user's folder while root runs without -u (sudo -E): no copy is made or
    # removed there, whatever its .TEZ leads to.
    os.symlink("/etc", os.path.join(root.path, "home/alice/.TEZ"))
    code, out = root.run(["-y", "p.tgz"], env={"HOME": "/home/alice"})
    want_equal(code, 0, "install\n" + out)
    check("/home/alice is not a folder of root's own. Per-user files there are left alone.\n"
          in out, out)
    check(not root.exists("etc/defUnix.prf"), "a copy made through the user's link")
    root.write("etc/defUnix.prf", "root's file\n")
    code, out = root.run(["-y", "-dp", "p"], env={"HOME": "/home/alice"})
    want_equal(code, 0, "-dp\n" + out)
    want_equal(root.read("etc/defUnix.prf"), "root's file\n", "a file removed through the link")
    # Root's own home whose .TEZ is a link: never followed either.
    os.symlink("/etc", os.path.join(root.path, "root/.TEZ"))
    code, out = root.run(["-y", "p.tgz"])
    want_equal(code, 0, "install with /root/.TEZ a link\n" + out)
    check("/root/.TEZ is not a folder of root's own." in out, out)
    want_equal(root.read("etc/defUnix.prf"), "root's file\n", "a copy made through root's link")
    # Root's own home as it should be: the copy is made there.
    os.remove(os.path.join(root.path, "root/.TEZ"))
    code, out = root.run(["-y", "-ua"])
    want_equal(code, 0, "-ua\n" + out)
    want_equal(root.read("root/.TEZ/defUnix.prf"), "[Main]\nColour=blue\n", "root's own copy")


def case_section_and_name(base):
    root = Root(base, "debian")
    one_file_package(root, "zed.tgz", "z", b"zed\n", section="Zed")
    one_file_package(root, "hello.tgz", "h", b"hello\n", section="Hello")
    code, out = root.run(["-y", "zed.tgz", "hello.tgz"])
    want_equal(code, 0, "install\n" + out)
    before = root.read("etc/install.tez")
    # A package whose section is Hello's but whose name is Zed's: refused, nothing deleted.
    files = {"h": b"hello 2\n"}
    files["install.prf"] = profile([("[Hello]", "Zed", "2", "hello", [record("h", files["h"])])])
    make_package(os.path.join(root.path, "work"), "mixed.tgz", files)
    code, out = root.run(["-y", "mixed.tgz"])
    want_equal(code, 0x26, "mixed\n" + out)
    check("Product Zed is installed as [Zed], not as [Hello]. Product refused.\n" in out, out)
    want_equal(root.read("opt/zed/z"), "zed\n", "the other product's file")
    want_equal(root.read("opt/hello/h"), "hello\n", "the product's own file")
    want_equal(root.read("etc/install.tez"), before, "database")
    # A new name for the same section: the old installation found by the section is the one
    # deleted.
    files["install.prf"] = profile([("[Hello]", "Hi", "2", "hello", [record("h", files["h"])])])
    make_package(os.path.join(root.path, "work"), "renamed.tgz", files)
    code, out = root.run(["-y", "renamed.tgz"])
    want_equal(code, 0, "renamed\n" + out)
    check("Hello(Hello files), version 1.\n" in out, "the old product deleted: " + out)
    want_equal(root.read("opt/zed/z"), "zed\n", "the other product's file")
    want_equal(root.read("opt/hello/h"), "hello 2\n", "the new file")
    db = root.read("etc/install.tez")
    check("[Hello]\nDescription=Hi files\nPrimaryName=Hi\nVersion=2\n" in db, db)
    check("[Zed]\nDescription=Zed files\nPrimaryName=Zed\n" in db, db)


def case_database_not_root(base):
    root = Root(base, "debian")
    shadow = "root:*:19000:0:99999:7:::\n"
    database = "[X]\nDescription=X\nPrimaryName=X\nVersion=1\nSubDir=/etc\n" + \
        "File=shadow\t25\t1.1.2026\t600\tNone\tNo\t0\tNone\t\n"
    # (A folder others may write stops -da at the lock already: -l, which takes none, shows it.)
    cases = [("owned by a user", 1000, 0o644, 0o755, "-da",
              "/etc/install.tez is not used: it is owned by user 1000, not by root.\n"),
             ("written by others", 0, 0o666, 0o755, "-da",
              "/etc/install.tez is not used: group or others can write to it.\n"),
             ("in a folder others write", 0, 0o644, 0o777, "-l",
              "/etc/install.tez is not used: the folder /etc can be written by others.\n")]
    for name, owner, mode, folder_mode, option, message in cases:
        root.write("etc/shadow", shadow, 0o600)
        path = root.write("etc/install.tez", database, mode)
        os.chown(path, owner, owner)
        os.chmod(os.path.join(root.path, "etc"), folder_mode)
        code, out = root.run(["-y", option])
        os.chmod(os.path.join(root.path, "etc"), 0o755)
        want_equal(code, 0x1e, f"{name}: exit code\n" + out)
        check(message in out, f"{name}: " + out)
        want_equal(root.read("etc/shadow"), shadow, f"{name}: /etc/shadow")


def encrypted_zip(root, name):
    """A signed zip package whose profile is plain and whose one file is encrypted."""
    tree = tempfile.mkdtemp(dir=os.path.join(root.path, "work"))
    data = b"secret\n"
    with open(os.path.join(tree, "s"), "wb") as f:
        f.write(data)
    with open(os.path.join(tree, "install.prf"), "w") as f:
        f.write(profile([("[S]", "S", "1", "s", [record("s", data)])]))
    out = os.path.join(root.path, "work", name)
    subprocess.run(["zip", "-q", out, "install.prf"], cwd=tree, check=True)
    subprocess.run(["zip", "-q", "-P", "pw", out, "s"], cwd=tree, check=True)
    subprocess.run([SIGN, "sign", out, DEV_KEY], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)


def case_encrypted_member(base):
    root = Root(base, "debian")
    encrypted_zip(root, "s.zip")
    files = {"s": b"secret\n"}
    files["install.prf"] = profile([("[S]", "S", "1", "s", [record("s", files["s"])])])
    rar = make_package(os.path.join(root.path, "work"), "s.rar", files, "rar", keys=())
    rar_store(rar, sorted((k, v if isinstance(v, bytes) else v.encode())
                          for k, v in files.items()), encrypted={"s"})
    subprocess.run([SIGN, "sign", rar, DEV_KEY], check=True, stdout=subprocess.DEVNULL)
    for package in ["s.zip", "s.rar"]:
        started = time.monotonic()
        code, out = root.run(["-y", package])
        want_equal(code, 0x14, f"{package}: exit code\n" + out)
        check(f"Package /work/{package} holds encrypted files, which cannot be unpacked without a "
              "password. Refused.\n" in out, out)
        check(time.monotonic() - started < 10, f"{package}: refused at once")
        check(not root.exists("opt/s"), f"{package}: nothing installed")


def in_private_root(name, case):
    """Runs a case in a folder of its own that its roots go in, once root, unshare, chroot and a
    mount namespace of its own are there."""
    if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("chroot") is None:
        skip("needs root, unshare and chroot")
    with case_folder(prefix="tzinst") as base:
        # The cases need a mount namespace of their own (not given in every container).
        probe = subprocess.run(["unshare", "-m", "sh", "-c",
                                f"mount --make-rprivate / && mount --bind {base} {base}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if probe.returncode != 0:
            skip("no mount namespace can be made here")
        case(base)


CASES = case_table(globals())

if __name__ == "__main__":
    if sys.argv[1:] == ["--bench"]:
        sys.exit(run_cases({"bench": bench}, ["bench"], in_private_root))
    sys.exit(run_cases(CASES, sys.argv[1:], in_private_root))
