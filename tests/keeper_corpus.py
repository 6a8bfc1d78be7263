#!/usr/bin/python3
"""The mail filter's MIME split against a corpus nobody here wrote: the msg_*.txt messages of
Python's email test suite (Debian's libpython3-testsuite, unpacked by scripts/setup.sh into the
build tree). For every message: the rebuilt text is the input with LF line ends (less what
follows the closing delimiter, which is then checked on its own), or the whole text is checked
as one more unit; and for single-level multiparts every decoded part equals what Python's email
package decodes.

Usage: keeper_corpus.py <mime_dump program> <corpus folder>   (one test, its checks those of the
harness of e2e_cases.py)
"""
import email
import email.policy
import glob
import os
import re
import sys
import tempfile

from e2e_cases import SKIP, check, failures, run_program


def lf(data):
    data = data.replace(b"\r\n", b"\n")
    return data[:-1] if data.endswith(b"\r") else data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    dump, corpus = sys.argv[1], sys.argv[2]
    messages = sorted(glob.glob(os.path.join(corpus, "msg_*.txt")))
    if not messages:
        print(f"SKIP: no corpus in {corpus} (make setup unpacks it)")
        return SKIP
    compared = 0
    for path in messages:
        name = os.path.basename(path)
        data = read(path)
        with tempfile.TemporaryDirectory() as out:
            p = run_program([dump, out], input=data, timeout=30)
            if p.returncode != 0:
                check(False, f"{name}: mime_dump exit {p.returncode} {p.stderr!r}")
                continue
            rebuilt = read(os.path.join(out, "rebuilt"))
            epilogue = lf(read(os.path.join(out, "epilogue")))
            odd = read(os.path.join(out, "odd")) == b"1"
            want = lf(data)
            if epilogue:
                if not want.endswith(epilogue) or not odd:
                    check(False, f"{name}: epilogue not at the end or not checked")
                want = want[:len(want) - len(epilogue)]
            if rebuilt != want and not odd:
                # A multipart without its closing delimiter gets one; nothing else may differ.
                closed = re.fullmatch(rb"(.*?)\n?--[^\n]*--\n", rebuilt, re.S)
                if not (closed and want.startswith(closed.group(1)) and
                        len(want) - len(closed.group(1)) <= 1):
                    check(False, f"{name}: rebuilt text differs and the whole text is not "
                                 "checked")
            msg = email.message_from_bytes(data, policy=email.policy.compat32)
            if msg.get_content_maintype() != "multipart" or not msg.is_multipart() or \
                    any(part.is_multipart() for part in msg.get_payload()):
                continue
            # Empty parts (delimiters that follow each other) are split apart differently by
            # the two parsers; the parts that hold something are compared in order.
            ours = []
            i = 1
            while os.path.exists(os.path.join(out, f"part-{i}.decoded")):
                decoded = read(os.path.join(out, f"part-{i}.decoded"))
                if decoded.strip(b"\n"):
                    ours.append(decoded)
                i += 1
            theirs = [lf(part.get_payload(decode=True) or b"") for part in msg.get_payload()]
            theirs = [t for t in theirs if t.strip(b"\n")]
            if len(ours) != len(theirs):
                check(False, f"{name}: {len(ours)} parts, Python {len(theirs)}")
                continue
            for n, (a, b) in enumerate(zip(ours, theirs), start=1):
                # The line end before a delimiter belongs to the delimiter for Python and to the
                # body here.
                if a != b and a != b + b"\n":
                    check(False, f"{name}: part {n} decoded differs: ours {a[:60]!r} "
                                 f"python {b[:60]!r}")
                compared += 1
    print(f"{len(messages)} messages, {compared} parts compared with Python's email, "
          f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
