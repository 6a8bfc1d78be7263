"""The private system root and the signed packages of the TezInstaller end-to-end cases.

The root holds the system's folders the installer writes (etc with passwd, group, init folders,
run-level folders, the Slackware boot script and man.config), the folders of /usr bound read-only,
stubs of chkconfig and yast that log their calls, and the installer itself; the installer runs
there through `unshare -m` and `chroot` with a clean environment.
"""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

from e2e_cases import run_program

INSTALLER = os.environ.get("TEZINSTALLER", "")
SIGN = os.environ.get("TEZ_SIGN", "")
DEV_KEY = os.environ.get("TEZ_DEV_KEY", "")
VENDOR_KEY = os.path.join(os.path.dirname(DEV_KEY), "tez_vendor.key")
PATH = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
PREFIX = "/opt"
RC_M = (b"#!/bin/sh\necho start\n# Start the mail server\nif [ -x /usr/sbin/sendmail ]; then\n"
        b"  /usr/sbin/sendmail -bd\nfi\n")


class Root:
    """A private system root for one distribution."""

    def __init__(self, base, distribution):
        self.path = os.path.join(base, "root")
        p = self.path
        for folder in ["etc", "tmp", "proc", "dev", "work", "root", "home/alice",
                       "usr/local/bin", "sbin", "inst"]:
            os.makedirs(os.path.join(p, folder), exist_ok=True)
        os.chmod(os.path.join(p, "tmp"), 0o1777)
        for entry in os.listdir("/usr"):
            if entry != "local" and os.path.isdir(os.path.join("/usr", entry)):
                os.makedirs(os.path.join(p, "usr", entry), exist_ok=True)
        for link in ["bin", "lib", "lib32", "lib64", "libx32"]:
            if os.path.islink("/" + link) or os.path.isdir("/" + link):
                os.symlink("usr/" + link, os.path.join(p, link))
        open(os.path.join(p, "dev/null"), "w").close()
        self.write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                   "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n")
        self.write("etc/group", "root:x:0:\nalice:x:1000:\n")
        self.write("etc/man.config", "MANPATH\t/usr/man\n")
        os.chown(os.path.join(p, "home/alice"), 1000, 1000)
        # The loader's cache names the multiarch library folders (read, never changed).
        shutil.copy("/etc/ld.so.cache", os.path.join(p, "etc/ld.so.cache"))
        self.stub("chkconfig-log", None)
        if distribution == "debian":
            os.makedirs(os.path.join(p, "etc/init.d"))
            for level in range(7):
                os.makedirs(os.path.join(p, f"etc/rc{level}.d"))
        elif distribution == "redhat":
            os.makedirs(os.path.join(p, "etc/rc.d/init.d"))
            self.stub("chkconfig", "chkconfig")
        elif distribution == "slackware":
            os.makedirs(os.path.join(p, "etc/rc.d"))
            self.write("etc/rc.d/rc.M", RC_M.decode())
        elif distribution == "suse":
            os.makedirs(os.path.join(p, "sbin/init.d"))
            self.stub("yast", "yast")
        shutil.copy(INSTALLER, os.path.join(p, "inst/TezInstaller"))

    def stub(self, name, log):
        if log is None:
            return
        self.write(f"usr/local/bin/{name}",
                   f'#!/bin/sh\necho "{log} $*" >> /tmp/calls.log\n', 0o755)

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
        os.chmod(path, mode)
        return path

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read().decode(errors="replace")

    def exists(self, name):
        return os.path.lexists(os.path.join(self.path, name))

    def run(self, args, answers="", program="/inst/TezInstaller", folder="/work", env=None,
            hidden=(), tmpfs=()):
        """Runs the installer in the root, with the programs `hidden` (paths in the root) made
        unusable and small file systems of their own on the folders `tmpfs` (a path, 1 MB, or a
        (path, size) pair; root's alone, as the folders they stand for); returns (exit status, output)."""
        binds = " ".join(
            f"mount --bind -o ro /usr/{e} {self.path}/usr/{e} &&"
            for e in sorted(os.listdir(os.path.join(self.path, "usr"))) if e != "local")
        extra = " ".join(f"{k}={v}" for k, v in (env or {}).items())
        script = (f"set -e; mount --make-rprivate / ; {binds} "
                  f"mount -t proc proc {self.path}/proc && "
                  f"mount --bind /dev/null {self.path}/dev/null && "
                  + "".join(f"mount --bind /dev/null {self.path}{h} && " for h in hidden)
                  + "".join(f"mount -t tmpfs -o size={t[1]},mode=755 none {self.path}{t[0]} && "
                            for t in (t if isinstance(t, tuple) else (t, "1m") for t in tmpfs))
                  + f'exec chroot {self.path} /bin/sh -c \'cd {folder} && exec /usr/bin/env -i '
                  f'PATH={PATH} HOME=/root {extra} "$@"\' sh "$@"')
        done = run_program(["unshare", "-m", "sh", "-c", script, "sh", program] + args,
                           input=answers.encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        return done.returncode, done.stdout.decode(errors="replace")


def record(name, data, perms="755", sign="None", owner="No", flags="0", link="None"):
    return f"File={name}\t{len(data)}\t1.1.2026\t{perms}\t{sign}\t{owner}\t{flags}\t{link}\t\n"


def profile(products, directory=PREFIX):
    """The install.prf text: products is a list of (header, name, version, subdir, records)."""
    text = f"[Common]\nDescription=Test suite\nDirectory={directory}\n"
    for header, name, version, subdir, records in products:
        text += f"\n{header}\nDescription={name} files\nPrimaryName={name}\nVersion={version}\n"
        text += f"SubDir={subdir}\n" + "".join(records)
    return text


def rar_store(out, files, encrypted=()):
    """Writes a RAR archive whose flat members are stored uncompressed; the members named in
    `encrypted` are marked as encrypted (their bytes stay as they are)."""
    def block(kind, flags, body, data=b""):
        head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + data
    archive = b"Rar!\x1a\x07\x00" + block(0x73, 0, struct.pack("<HI", 0, 0))
    for name, content in files:
        encoded = name.encode()
        body = struct.pack("<IIBIIBBHI", len(content), len(content), 3, zlib.crc32(content),
                           (46 << 25) | (1 << 21) | (1 << 16), 20, 0x30, len(encoded),
                           0o100644) + encoded
        archive += block(0x74, 0x8004 if name in encrypted else 0x8000, body, content)
    archive += block(0x7B, 0x4000, b"")
    with open(out, "wb") as f:
        f.write(archive)


def make_package(base, name, files, kind="tgz", keys=("dev",)):
    """Builds the archive `name` in `base` from files {path: bytes, or ("symlink", target)}
    and signs it with the keys named ("dev", "vendor")."""
    tree = tempfile.mkdtemp(dir=base)
    for path, data in files.items():
        full = os.path.join(tree, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(data, tuple) and data[0] == "symlink":
            os.symlink(data[1], full)
            continue
        with open(full, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(full, 0o755)
    out = os.path.join(base, name)
    names = sorted(os.listdir(tree))
    if kind == "tgz":
        subprocess.run(["tar", "czf", out, "-C", tree] + names, check=True, timeout=60)
    elif kind == "bz2":
        subprocess.run(["tar", "cjf", out, "-C", tree] + names, check=True, timeout=60)
    elif kind == "zip":
        subprocess.run(["zip", "-qry", out] + names, cwd=tree, check=True, timeout=60)
    elif kind == "rar":
        members = []
        for member in names:
            with open(os.path.join(tree, member), "rb") as f:
                members.append((member, f.read()))
        rar_store(out, members)
    key_files = {"dev": DEV_KEY, "vendor": VENDOR_KEY}
    if keys:
        subprocess.run([SIGN, "sign", out] + [key_files[k] for k in keys], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
    shutil.rmtree(tree)
    return out


def db_record(root, installed, name, perms="755", sign="None", owner="No", flags="0",
              link="None"):
    st = os.lstat(os.path.join(root.path, installed.lstrip("/")))
    t = time.localtime(st.st_mtime)
    return (f"File={name}\t{st.st_size}\t{t.tm_mday}.{t.tm_mon}.{t.tm_year}\t{perms}\t{sign}\t"
            f"{owner}\t{flags}\t{link}\t\n")
