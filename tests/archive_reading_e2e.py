#!/usr/bin/env python3
"""End-to-end cases of archives that the scanning programs cannot read whole, or that only a
careful reader opens: each case builds its hostile archives in a folder of its own (Python's
zipfile and struct, the real zip and unzip where they help) and scans them with TezLinux and
through a running TezDaemon (its client mode), checking the lines and the exit status a user sees.

Usage: archive_reading_e2e.py CASE | --list
(TEZLINUX, TEZDAEMON, TEZ_BASES, TEZ_SAMPLES, VXPACK set)
Exit 0 passed, 1 failed, 77 skipped (the harness of e2e_cases.py runs the cases).
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

from e2e_cases import case_folder, case_table, check, run_cases, run_program, skip, write_settings

LINUX = os.environ["TEZLINUX"]
DAEMON = os.environ["TEZDAEMON"]
BASES = os.environ["TEZ_BASES"]
SAMPLES = os.environ["TEZ_SAMPLES"]
VXPACK = os.environ["VXPACK"]

EICAR = open(os.path.join(SAMPLES, "eicar.com"), "rb").read()
NOT_WHOLE = "not scanned whole"
CLEAN, NOT_RUN, INFECTED, CORRUPTED = 0, 1, 4, 8


class Fixture:
    """A run folder with the ini file and a profile of its own; a control folder for a service
    started on demand."""

    def __init__(self, work):
        self.work = work
        self.run = os.path.join(work, "run")
        self.ctl = os.path.join(work, "ctl")
        self.objects = os.path.join(work, "objects")
        for folder in (self.run, self.ctl, self.objects):
            os.makedirs(folder)
        write_settings(self.run, BASES, "[Customize]\nOtherMessages=Yes\n")
        self.service = False

    def path(self, name):
        return os.path.join(self.objects, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def linux(self, args, timeout=120, prefix=()):
        return run_program(list(prefix) + [LINUX, "-*", "-Y"] + args, cwd=self.run,
                           timeout=timeout)

    def client(self, args, timeout=120, service_prefix=()):
        if not self.service:
            started = run_program(list(service_prefix) + [DAEMON, "-dl", f"-f={self.ctl}"],
                                  cwd=self.run)
            self.service = check(started.returncode == 0,
                                 f"service start exit {started.returncode}: "
                                 f"{started.stdout[-300:]!r}")
        return run_program([DAEMON, "-dl", f"-f={self.ctl}", "-*"] + args, cwd=self.run,
                           timeout=timeout)

    def stop(self):
        if self.service:
            run_program([DAEMON, "-dl", f"-f={self.ctl}", "-k"], cwd=self.run)
            self.service = False


def text(done):
    return (done.stdout + done.stderr).decode(errors="replace")


def scan_both(t, name, want_rc, want_line=None, seconds=None, avoid=None):
    """Scans object `name` with TezLinux and through the service; checks the exit status (the
    class of the client), a line holding `want_line`, no line holding `avoid`, and, when given,
    that each scan ended within `seconds`."""
    for program, scan in (("TezLinux", t.linux), ("TezDaemon client", t.client)):
        start = time.monotonic()
        done = scan([t.path(name)])
        took = time.monotonic() - start
        # The console separates a name from its status by a blank, the report by a tab.
        out = text(done).replace("\t", " ")
        what = f"{program} {name}"
        check(done.returncode == want_rc,
              f"{what}: exit {done.returncode}, want {want_rc}:\n{out[-1500:]}")
        want_line = want_line and want_line.replace("\t", " ")
        if want_line is not None:
            check(want_line in out, f"{what}: no line with {want_line!r}:\n{out[-1500:]}")
        avoid = avoid and avoid.replace("\t", " ")
        if avoid is not None:
            check(avoid not in out, f"{what}: a line with {avoid!r}:\n{out[-1500:]}")
        if seconds is not None:
            check(took < seconds, f"{what}: took {took:.1f} s, want under {seconds} s")


# ---- Archives built byte by byte ----

def local_header(name, data, method=0, flags=0, size=None):
    """The local header of a member holding `data` (the header alone, without the data)."""
    size = len(data) if size is None else size
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0,
                       zlib.crc32(data) & 0xFFFFFFFF, len(data), size, len(name), 0) + name


def central_header(name, data, offset, method=0, flags=0, size=None):
    size = len(data) if size is None else size
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0,
                       zlib.crc32(data) & 0xFFFFFFFF, len(data), size, len(name), 0, 0, 0, 0, 0,
                       offset) + name


def end_record(entries, directory_size, directory_offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, directory_size,
                       directory_offset, 0)


def overlapping_zip(entries, data, name_form, method=0, size=None):
    """A zip of `entries` directory entries that all point at one local header holding `data`
    (stored, or already compressed with `method` to `size` bytes)."""
    local = local_header((name_form % 0).encode(), data, method, size=size) + data
    directory = b"".join(central_header((name_form % i).encode(), data, 0, method, size=size)
                         for i in range(entries))
    return local + directory + end_record(entries, len(directory), len(local))


def zip_of(members, method=zipfile.ZIP_STORED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def flagged_encrypted(archive):
    """`archive` with the encryption flag set in every header, the data left as it is."""
    data = bytearray(archive)
    for signature, flag_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = data.find(signature)
        while at != -1:
            data[at + flag_at] |= 1
            at = data.find(signature, at + 4)
    return bytes(data)


# ---- The cases ----

def case_nested_overlap_limit(work):
    """One 3 MB zip whose 40 entries all point at one stored inner zip of 65,534 entries, which
    all point at one 1-byte member: the scan ends within 10 s as not scanned whole, and a test
    file beside it is still found."""
    t = Fixture(work)
    try:
        inner = overlapping_zip(65534, b"x", "m%d")
        t.write("nest.zip", overlapping_zip(40, inner, "i%d.zip"))
        scan_both(t, "nest.zip", NOT_RUN, NOT_WHOLE, seconds=10)
        # The same archive with a test file beside it in a folder: the find wins.
        os.makedirs(t.path("both"))
        shutil.move(t.path("nest.zip"), t.path("both/a_nest.zip"))
        t.write("both/z_eicar.com", EICAR)
        scan_both(t, "both", INFECTED, "z_eicar.com\tinfected", seconds=20)
    finally:
        t.stop()


def case_members_not_unpacked(work):
    """Members that the reader cannot unpack (bzip2, LZMA, ZipCrypto, the encryption flag alone)
    make the archive not scanned whole: a line without -O and exit 1, never 0; a test file in
    another member still wins."""
    t = Fixture(work)
    try:
        t.write("bzip2.zip", zip_of([("eicar.com", EICAR)], zipfile.ZIP_BZIP2))
        t.write("lzma.zip", zip_of([("eicar.com", EICAR)], zipfile.ZIP_LZMA))
        t.write("flag.zip", flagged_encrypted(zip_of([("clean.txt", b"just text\n")])))
        cases = [("bzip2.zip", f"bzip2.zip\t{NOT_WHOLE}"), ("lzma.zip", f"lzma.zip\t{NOT_WHOLE}"),
                 ("flag.zip", "password protected")]
        if shutil.which("zip"):
            shutil.copy(os.path.join(SAMPLES, "eicar.com"), t.path("e.com"))
            made = subprocess.run(["zip", "-q", "-P", "secret", "crypt.zip", "e.com"],
                                  cwd=t.objects)
            check(made.returncode == 0, "zip -P failed")
            os.remove(t.path("e.com"))
            cases.append(("crypt.zip", "password protected"))
            if shutil.which("unzip"):
                # The real unzip reads the bzip2 member: the archive is not damaged.
                got = subprocess.run(["unzip", "-p", t.path("bzip2.zip")], capture_output=True)
                check(got.stdout == EICAR, f"unzip -p bzip2.zip: {got.stderr!r}")
        for name, line in cases:
            scan_both(t, name, NOT_RUN, line, avoid=f"{name}\tok.")
        # An infected member beside one that cannot be unpacked: infected wins.
        mixed = zip_of([("eicar.com", EICAR)], zipfile.ZIP_BZIP2)
        plain = zip_of([("eicar.com", EICAR)])
        t.write("mixed.zip", zip_of([("a.zip", mixed), ("b.zip", plain)]))
        scan_both(t, "mixed.zip", INFECTED, "b.zip/eicar.com\tinfected")
    finally:
        t.stop()


def case_leading_data(work):
    """A zip after one byte, after a 1 KB "MZ" stub, and after a stub with its offsets adjusted
    (zip -A) is opened: the test file inside is found."""
    t = Fixture(work)
    try:
        plain = zip_of([("eicar.com", EICAR)])
        t.write("one_byte.zip", b"x" + plain)
        stub = b"MZ" + bytes(1022)
        t.write("stub.zip", stub + plain)
        names = ["one_byte.zip", "stub.zip"]
        if shutil.which("zip"):
            t.write("adjusted.zip", stub + plain)
            adjusted = subprocess.run(["zip", "-q", "-A", "adjusted.zip"], cwd=t.objects)
            check(adjusted.returncode == 0, "zip -A failed")
            names.append("adjusted.zip")
        if shutil.which("unzip"):
            for name in names:
                got = subprocess.run(["unzip", "-p", t.path(name)], capture_output=True)
                check(got.stdout == EICAR, f"unzip -p {name}: {got.stderr!r}")
        for name in names:
            scan_both(t, name, INFECTED, f"{name}/eicar.com\tinfected")
    finally:
        t.stop()


def case_sample_reader_edges(work):
    """A folder-named member holding data is scanned; a zip of exactly 65,535 entries without
    ZIP64 is valid; a truncated pack, and one whose packed size passes the file, are told; a
    member's name is escaped once, as a top-level name is."""
    t = Fixture(work)
    try:
        t.write("folder.zip", zip_of([("eicar.com/", EICAR)]))
        scan_both(t, "folder.zip", INFECTED, "folder.zip/eicar.com/\tinfected")

        # 65,534 one-byte members and the test file last.
        local = local_header(b"eicar.com", EICAR) + EICAR
        one = local_header(b"m", b"x") + b"x"
        directory = b"".join(central_header(b"m%d" % i, b"x", len(local)) for i in range(65534))
        directory += central_header(b"eicar.com", EICAR, 0)
        t.write("full.zip", local + one + directory +
                end_record(65535, len(directory), len(local) + len(one)))
        if shutil.which("unzip"):
            listed = subprocess.run(["unzip", "-l", t.path("full.zip")], capture_output=True)
            check(b"65535 files" in listed.stdout, f"unzip -l full.zip: {listed.stdout[-200:]!r}")
        scan_both(t, "full.zip", INFECTED, "full.zip/eicar.com\tinfected")

        packed = open(os.path.join(SAMPLES, "eicar.vxp"), "rb").read()
        t.write("cut.vxp", packed[:len(packed) - 8])
        t.write("long.vxp", packed[:12] + struct.pack("<I", len(packed) * 4) + packed[16:])
        for name in ("cut.vxp", "long.vxp"):
            scan_both(t, name, CORRUPTED, f"{name}\tcorrupted", avoid=f"{name}\tok.")

        t.write("lf.zip", zip_of([("a\nb.com", EICAR)]))
        scan_both(t, "lf.zip", INFECTED, "lf.zip/a\\x0Ab.com\tinfected", avoid="\\x5Cx0A")
    finally:
        t.stop()


def shared_stream_zip(entries, size, padding):
    """A zip of `entries` members that all point at one deflated stream of `size` zero bytes, and
    a last member of `padding` random bytes (a longer archive gets a larger unpack budget)."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    stream = b"".join(packer.compress(chunk) for _ in range(size >> 20)) + packer.flush()
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(chunk, crc)
    pad = os.urandom(padding)
    first = local_header(b"pad", pad) + pad
    shared = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(stream), size,
                         len(b"z0"), 0) + b"z0" + stream
    directory = b"".join(
        struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(stream),
                    size, len(b"z%d" % i), 0, 0, 0, 0, 0, len(first)) + b"z%d" % i
        for i in range(entries))
    directory += central_header(b"pad", pad, 0)
    return first + shared + directory + end_record(entries + 1, len(directory),
                                                   len(first) + len(shared))


def case_temporary_unpack_bounded(work):
    """A zip of 200 entries over one shared 1 GB deflated stream never costs a 1 GB temporary
    file: the unpack stops at its bound and the archive is not scanned whole. The programs run
    with a file-size limit of 300 MB; a larger temporary file would fail them."""
    if shutil.which("prlimit") is None:
        skip("prlimit (util-linux) is not installed")
    t = Fixture(work)
    try:
        t.write("shared.zip", shared_stream_zip(200, 1 << 30, 8 << 20))
        limit = ["prlimit", f"--fsize={300 << 20}"]
        runs = [("TezLinux", lambda: t.linux([t.path("shared.zip")], prefix=limit)),
                ("TezDaemon client",
                 lambda: t.client([t.path("shared.zip")], service_prefix=limit))]
        for program, scan in runs:
            done = scan()
            out = text(done)
            check(done.returncode == NOT_RUN, f"{program}: exit {done.returncode}:\n{out[-1500:]}")
            check(NOT_WHOLE in out, f"{program}: no line with {NOT_WHOLE!r}:\n{out[-1500:]}")
            check("I/O error" not in out, f"{program}: a write failed:\n{out[-1500:]}")
    finally:
        t.stop()


if __name__ == "__main__":
    def run_one(name, case):
        with case_folder() as folder:
            case(folder)
    sys.exit(run_cases(case_table(globals()), sys.argv[1:], run_one))
