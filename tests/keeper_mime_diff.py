#!/usr/bin/env python3
"""The mail filter against mail readers: hostile MIME variants (every way found for a reader and a
filter to disagree on where a part starts or how it is encoded, several of each) and random
structural mutations of Python's email test messages, each carrying the standard test file.
The readers: Python's email package (compat32 and default policies), GMime through its own
decoders (gmime_leaves), and Debian's munpack, ripmime, reformime and uudeview. Whenever one of
them extracts a part that begins with the test file (uuencoded files in what they extract
counted, as mail readers show them), tezkeeper must not deliver that part; message fragments are
never delivered as checked; variants without the test file must arrive unchanged.

Usage: keeper_mime_diff.py case | --list | --check-list case...   (TEZKEEPER, TEZDAEMON,
TEZ_BASES, TEZ_SAMPLES, TEZ_CORPUS, TEZ_GMIME_LEAVES set; keeper_e2e.py's in_service_folder runs
the cases)
"""
import base64
import binascii
import concurrent.futures
import email
import email.policy
import glob
import io
import os
import quopri
import random
import re
import socket
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import keeper_e2e as k
import mail_wrappers
from e2e_cases import case_options, case_table, check, run_cases

CORPUS = os.environ.get("TEZ_CORPUS", "")
GMIME_LEAVES = os.environ.get("TEZ_GMIME_LEAVES", "")
HEAD = b"From: alice@example.org\nTo: bob@example.org\nSubject: variant\nMIME-Version: 1.0\n"


def eicar():
    return k.sample("eicar.com")


def b64(data):
    return base64.encodebytes(data)


def uu(data, name=b"v.com"):
    lines = [b"begin 644 " + name]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45]).rstrip(b"\n"))
    lines += [b"`", b"end"]
    return b"\n".join(lines) + b"\n"


def attachment(data, boundary=b"b", cte=b"base64", name=b"v.com"):
    body = b64(data) if cte == b"base64" else data
    return (b"--" + boundary + b"\nContent-Type: application/octet-stream; name=\"" + name +
            b"\"\nContent-Transfer-Encoding: " + cte + b"\n\n" + body)


def multipart(boundary_param, parts, boundary=b"b", head=HEAD, kind=b"mixed"):
    """A multipart with Content-Type parameter text `boundary_param` and the given parts (each
    beginning with its delimiter line), closed by "--boundary--"."""
    return (head + b"Content-Type: multipart/" + kind + b"; " + boundary_param + b"\n\n" +
            b"preamble\n" + b"".join(parts) + b"--" + boundary + b"--\n")


def text_part(text=b"hello\n", boundary=b"b"):
    return b"--" + boundary + b"\nContent-Type: text/plain\n\n" + text


def nested(depth, leaf):
    """`leaf` (a part with headers) inside `depth` multiparts."""
    inner = leaf
    for level in range(depth, 0, -1):
        b = b"n%d" % level
        inner = (b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"\n\n--" + b + b"\n" +
                 inner + b"\n--" + b + b"--\n")
    return HEAD + inner


def leaf_of(payload):
    return (b"Content-Type: application/octet-stream; name=\"v.com\"\n"
            b"Content-Transfer-Encoding: base64\n\n" + b64(payload))


def variants(payload):
    """(class, name, message) for every hostile shape, carrying `payload`."""
    v = []
    att = attachment(payload)
    plain = multipart(b"boundary=\"b\"", [text_part(), att])
    v.append(("control", "plain attachment", plain))
    # Line ends: a lone CR ends a line for readers.
    v.append(("line ends", "CR-only message", plain.replace(b"\n", b"\r")))
    v.append(("line ends", "CR between part headers",
              multipart(b"boundary=\"b\"", [text_part(), b"--b\nContent-Type: application/x\r"
                        b"Content-Transfer-Encoding: base64\n\n" + b64(payload)])))
    v.append(("line ends", "CR after a delimiter line",
              multipart(b"boundary=\"b\"", [text_part(b"hi\n--b\rContent-Transfer-Encoding: "
                                                      b"base64\r\r" + b64(payload))])))
    v.append(("line ends", "CR LF then lone CR headers",
              plain.replace(b"\n", b"\r\n").replace(b"\r\nContent-Transfer-Encoding", b"\r"
                                                    b"Content-Transfer-Encoding")))
    v.append(("line ends", "CR-only top headers, LF body",
              HEAD.replace(b"\n", b"\r") + b"Content-Type: multipart/mixed; boundary=\"b\"\r\r"
              + text_part() + att + b"--b--\n"))
    # From lines among the headers.
    v.append(("from lines", "first line", b"From alice Mon Jan 1 00:00:00 2024\n" + plain))
    v.append(("from lines", "among the top headers",
              plain.replace(b"Subject: variant\n", b"Subject: variant\nFrom x y\n")))
    v.append(("from lines", "inside a part", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: application/x\nFrom nobody\n"
        b"Content-Transfer-Encoding: base64\n\n" + b64(payload)])))
    v.append(("from lines", "before the Content-Type",
              plain.replace(b"MIME-Version: 1.0\n", b"MIME-Version: 1.0\nFrom a b\n")))
    # Header names matched whole.
    v.append(("header names", "Content-Type decoy",
              HEAD + b"Content-Type-Decoy: multipart/mixed; boundary=\"x\"\n"
              b"Content-Type: multipart/mixed; boundary=\"b\"\n\n" + text_part() + att +
              b"--b--\n"))
    v.append(("header names", "Content-Type decoy after",
              HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n"
              b"Content-Type-X: multipart/mixed; boundary=\"x\"\n\n--x\n" + text_part() + att +
              b"--b--\n"))
    v.append(("header names", "transfer encoding decoy", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: application/x\nContent-Transfer-Encoding: base64\n"
        b"Content-Transfer-Encoding-Decoy: 7bit\n\n" + b64(payload)])))
    v.append(("header names", "two transfer encodings, base64 first",
              multipart(b"boundary=\"b\"", [text_part(), b"--b\nContent-Type: application/x\n"
                        b"Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: 7bit\n\n"
                        + b64(payload)])))
    v.append(("header names", "two transfer encodings, quoted-printable first",
              multipart(b"boundary=\"b\"", [text_part(), b"--b\nContent-Type: application/x\n"
                        b"Content-Transfer-Encoding: quoted-printable\n"
                        b"Content-Transfer-Encoding: base64\n\n" +
                        quopri.encodestring(payload)])))
    v.append(("header names", "encoding with a trailing blank",
              multipart(b"boundary=\"b\"", [text_part(), attachment(payload, cte=b"base64 ")])))
    # The boundary parameter.
    for name, param, boundary in [
            ("quoted pair", b"boundary=\"b\\\"1\"", b"b\"1"),
            ("quoted pair before the end", b"boundary=\"b\\1\"", b"b1"),
            ("continuations", b"boundary*0=\"b\"; boundary*1=\"2\"", b"b2"),
            ("extended continuations", b"boundary*0*=''b; boundary*1*=%33", b"b3"),
            ("continuations out of order", b"boundary*1=\"5\"; boundary*0=\"b\"", b"b5"),
            ("blanks around =", b"boundary = \"b6\"", b"b6"),
            ("fold after =", b"boundary=\n \"b7\"", b"b7"),
            ("comment after the value", b"boundary=b8 (a comment)", b"b8"),
            ("trailing blank in quotes", b"boundary=\"b9 \"", b"b9"),
            ("trailing TAB in quotes", b"boundary=\"b10\t\"", b"b10"),
            ("name in capitals", b"BOUNDARY=\"b11\"", b"b11"),
            ("decoy parameter first", b"xboundary=\"zz\"; boundary=\"b12\"", b"b12")]:
        v.append(("boundary parameter", name, multipart(
            param, [text_part(boundary=boundary), attachment(payload, boundary=boundary)],
            boundary=boundary)))
    for name, param, boundary in [
            ("two boundary parameters, the first used", b"boundary=\"b13\"; boundary=\"zz\"", b"b13"),
            ("two boundary parameters, the second used", b"boundary=\"zz\"; boundary=\"b14\"",
             b"b14"),
            ("delimiter with the blank of the quotes", b"boundary=\"b15 \"", b"b15 "),
            ("delimiter with the comment", b"boundary=b16 (c)", b"b16 (c)")]:
        v.append(("boundary parameter", name, multipart(
            param, [text_part(boundary=boundary), attachment(payload, boundary=boundary)],
            boundary=boundary)))
    v.append(("header names", "two Content-Type headers, the first multipart",
              HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\nContent-Type: text/plain\n\n"
              + text_part() + att + b"--b--\n"))
    v.append(("header names", "two Content-Type headers, the second multipart",
              HEAD + b"Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
              + text_part() + att + b"--b--\n"))
    inner = (b"Content-Type: multipart/mixed; boundary=\"i\"\n\n--i\nContent-Type: text/plain\n\nx\n"
             b"--i\nFrom someone\nContent-Type: application/x\nContent-Transfer-Encoding: base64\n\n"
             + b64(payload) + b"--i--\n")
    v.append(("from lines", "inside a nested part", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\n" + inner])))
    v.append(("line ends", "CR-only nested part", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\n" + inner.replace(b"\n", b"\r")])))
    v.append(("header names", "decoy inside a nested part", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type-X: multipart/mixed; boundary=\"z\"\n" + inner])))
    v.append(("containers", "message/rfc822 in base64", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
        b64(b"Subject: inner\n" + leaf_of(payload))])))
    # Delimiter lines: only transport padding may follow the boundary.
    v.append(("delimiter lines", "prefix line inside base64", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: application/x\nContent-Transfer-Encoding: base64\n\n" +
        b64(payload[:30]) + b"--bogus\n" + b64(payload[30:])])))
    v.append(("delimiter lines", "longer boundary shares the prefix", multipart(
        b"boundary=\"b\"", [text_part(b"--bb\nContent-Type: text/plain\n\nsplit\n"),
                            attachment(payload)])))
    v.append(("delimiter lines", "padding after the delimiter",
              plain.replace(b"--b\nContent-Type: application", b"--b \t\nContent-Type: application")))
    v.append(("delimiter lines", "false closing delimiter", multipart(b"boundary=\"b\"", [
        text_part(b"--b--x\n"), attachment(payload)])))
    v.append(("delimiter lines", "text that begins like a delimiter", multipart(
        b"boundary=\"b\"", [b"--b\nContent-Type: application/x\nContent-Transfer-Encoding: "
                            b"quoted-printable\n\n" + quopri.encodestring(payload) +
                            b"--bx is text\n"])))
    # Containers.
    leaf = (b"Content-Type: application/octet-stream; name=\"v.com\"\n"
            b"Content-Transfer-Encoding: base64\n\n" + b64(payload))
    for depth in (3, 9, 10, 12, 20, 70):
        v.append(("containers", f"nested {depth} deep", nested(depth, leaf)))
    for kind in (b"rfc822", b"global", b"news", b"partial"):
        v.append(("containers", "message/" + kind.decode(), multipart(b"boundary=\"b\"", [
            text_part(), b"--b\nContent-Type: message/" + kind + b"\n\nSubject: inner\n" + leaf])))
    v.append(("containers", "digest defaults", multipart(b"boundary=\"b\"", [
        b"--b\n\nSubject: one\n\nhello\n", b"--b\n\nSubject: two\n" + leaf], kind=b"digest")))
    v.append(("containers", "digest part of a multipart", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: multipart/digest; boundary=\"d\"\n\n--d\n\n"
        b"Subject: inner\n" + leaf + b"--d--\n"])))
    v.append(("containers", "top-level message/rfc822 with a boundary",
              HEAD + b"Content-Type: message/rfc822; boundary=\"b\"\n\nSubject: inner\n" + leaf))
    v.append(("containers", "top-level message/rfc822 with parts",
              HEAD + b"Content-Type: message/rfc822; boundary=\"b\"\n\n--b\n"
              b"Content-Type: multipart/mixed; boundary=\"i\"\n\n--i\n" + leaf + b"--i--\n--b--\n"))
    # Encodings.
    v.append(("encodings", "x-uuencode part", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: application/x\nContent-Transfer-Encoding: x-uuencode\n\n"
        + uu(payload)])))
    v.append(("encodings", "uuencode part", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: application/x\nContent-Transfer-Encoding: uuencode\n\n"
        + uu(payload)])))
    v.append(("encodings", "uuencoded block in a text body",
              HEAD + b"Content-Type: text/plain\n\nSee below.\n\n" + uu(payload) + b"\nBye.\n"))
    v.append(("encodings", "uuencoded block in a text part", multipart(b"boundary=\"b\"", [
        text_part(b"Here it is:\n" + uu(payload, b"x.bin") + b"thanks\n")])))
    v.append(("encodings", "uuencoded block in a quoted-printable part", multipart(
        b"boundary=\"b\"", [b"--b\nContent-Type: text/plain\nContent-Transfer-Encoding: "
                            b"quoted-printable\n\n" + quopri.encodestring(uu(payload))])))
    v.append(("encodings", "quoted-printable attachment",
              multipart(b"boundary=\"b\"", [text_part(), attachment(
                  payload, cte=b"quoted-printable")]).replace(
                      b"Transfer-Encoding: quoted-printable\n\n" + payload,
                      b"Transfer-Encoding: quoted-printable\n\n" + quopri.encodestring(payload))))
    v.append(("encodings", "base64 with bytes outside the alphabet", multipart(
        b"boundary=\"b\"", [b"--b\nContent-Type: application/x\nContent-Transfer-Encoding: base64"
                            b"\n\n" + b64(payload).replace(b"\n", b"*\n", 1)])))
    v += wrapped_variants(payload)
    return v + reader_variants(payload)


def wrapped_variants(payload):
    """(class, name, message): the test file inside messages sent encoded, S/MIME signed data and
    TNEF."""
    v = []
    inner = HEAD + b"Content-Type: multipart/mixed; boundary=\"i\"\n\n" + text_part(
        boundary=b"i") + attachment(payload, boundary=b"i") + b"--i--\n"

    def part(headers, body):
        return multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + headers + b"\n" + body])

    name = "messages inside decodings"
    v.append((name, "message/rfc822 in base64 with parts",
              part(b"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n",
                   b64(inner))))
    v.append((name, "message/rfc822 in quoted-printable",
              part(b"Content-Type: message/rfc822\nContent-Transfer-Encoding: quoted-printable\n",
                   quopri.encodestring(inner))))
    v.append((name, "octet-stream named .eml",
              part(b"Content-Type: application/octet-stream; name=\"fwd.eml\"\n"
                   b"Content-Transfer-Encoding: base64\n", b64(inner))))
    v.append((name, "attachment named .EML by its disposition",
              part(b"Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                   b"filename=\"Fwd.EML\"\nContent-Transfer-Encoding: base64\n", b64(inner))))
    v.append((name, "octet-stream that reads as a message with parts",
              part(b"Content-Type: application/octet-stream; name=\"x.dat\"\n"
                   b"Content-Transfer-Encoding: base64\n", b64(inner))))
    twice = part(b"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n",
                 b64(inner))
    v.append((name, "an encoded message inside an encoded message",
              part(b"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n",
                   b64(twice))))
    v.append((name, "top-level message/rfc822 in base64",
              HEAD + b"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
              b64(inner)))
    signed = mail_wrappers.signed_data(inner)
    name = "S/MIME"
    v.append((name, "signed data as the whole message",
              HEAD + b"Content-Type: application/pkcs7-mime; smime-type=signed-data; "
              b"name=\"smime.p7m\"\nContent-Transfer-Encoding: base64\n\n" + b64(signed)))
    v.append((name, "x-pkcs7-mime as the whole message",
              HEAD + b"Content-Type: application/x-pkcs7-mime; smime-type=signed-data\n"
              b"Content-Transfer-Encoding: base64\n\n" + b64(signed)))
    v.append((name, "smime.p7m part",
              part(b"Content-Type: application/octet-stream; name=\"smime.p7m\"\n"
                   b"Content-Transfer-Encoding: base64\n", b64(signed))))
    v.append((name, "signed data carrying a bare attachment",
              part(b"Content-Type: application/pkcs7-mime; smime-type=signed-data\n"
                   b"Content-Transfer-Encoding: base64\n", b64(mail_wrappers.signed_data(
                       b"Content-Type: application/octet-stream\n"
                       b"Content-Transfer-Encoding: base64\n\n" + b64(payload))))))
    v.append((name, "signed data in a message sent encoded",
              part(b"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n",
                   b64(HEAD + b"Content-Type: application/pkcs7-mime; smime-type=signed-data\n"
                       b"Content-Transfer-Encoding: base64\n\n" + b64(signed)))))
    name = "TNEF"
    v.append((name, "application/ms-tnef",
              part(b"Content-Type: application/ms-tnef; name=\"winmail.dat\"\n"
                   b"Content-Transfer-Encoding: base64\n",
                   b64(mail_wrappers.tnef([(b"a.txt", b"hello"), (b"v.com", payload)])))))
    v.append((name, "application/vnd.ms-tnef",
              part(b"Content-Type: application/vnd.ms-tnef\nContent-Transfer-Encoding: base64\n",
                   b64(mail_wrappers.tnef([(b"v.com", payload)])))))
    v.append((name, "winmail.dat as octet-stream",
              part(b"Content-Type: application/octet-stream; name=\"winmail.dat\"\n"
                   b"Content-Transfer-Encoding: base64\n",
                   b64(mail_wrappers.tnef([(b"v.com", payload)])))))
    v.append((name, "a message inside TNEF",
              part(b"Content-Type: application/ms-tnef\nContent-Transfer-Encoding: base64\n",
                   b64(mail_wrappers.tnef([(b"fwd.eml", inner)])))))
    v.append((name, "TNEF inside signed data",
              HEAD + b"Content-Type: application/pkcs7-mime; smime-type=signed-data\n"
              b"Content-Transfer-Encoding: base64\n\n" + b64(mail_wrappers.signed_data(
                  b"Content-Type: application/ms-tnef\nContent-Transfer-Encoding: base64\n\n" +
                  b64(mail_wrappers.tnef([(b"v.com", payload)]))))))
    return v


def in_three_places(kind, name, headers, body, boundary=b"b"):
    """(class, name, message): a leaf of `headers` and `body` as the whole message, as a part of a
    multipart and one level further down."""
    leaf = headers + b"\n" + body
    inner = (b"Content-Type: multipart/mixed; boundary=\"i\"\n\n--i\nContent-Type: text/plain\n\n"
             b"x\n--i\n" + leaf + b"--i--\n")
    return [(kind, name + ", whole message", HEAD + leaf),
            (kind, name + ", in a part", multipart(b"boundary=\"" + boundary + b"\"", [
                text_part(boundary=boundary), b"--" + boundary + b"\n" + leaf],
                boundary=boundary)),
            (kind, name + ", one level down", multipart(b"boundary=\"b\"", [
                text_part(), b"--b\n" + inner]))]


def reader_variants(payload):
    """(class, name, message) for the shapes readers decode in more ways than one."""
    v = []
    octet = b"Content-Type: application/octet-stream; name=\"v.com\"\n"
    # Transfer-encoding values: readers take the first word, whatever surrounds it.
    for name, value in [
            ("comment after base64", b"base64 (x)"),
            ("second word after base64", b"base64 x-binary"),
            ("quoted base64", b"\"base64\""),
            ("trailing semicolon", b"base64;"),
            ("encoded word", b"=?us-ascii?q?base64?="),
            ("comment before, capitals", b"(c) BASE64"),
            ("folded after a comment", b"base64\n (folded)")]:
        v += in_three_places("transfer-encoding values", name,
                             octet + b"Content-Transfer-Encoding: " + value + b"\n", b64(payload))
    qp = quopri.encodestring(payload)
    for name, value in [("comment after quoted-printable", b"quoted-printable (c)"),
                        ("quoted quoted-printable", b"\"Quoted-Printable\"")]:
        v += in_three_places("transfer-encoding values", name,
                             octet + b"Content-Transfer-Encoding: " + value + b"\n",
                             qp[:20] + b"=\n" + qp[20:])
    # uuencode begin lines: any mode word, the name optional.
    for name, begin in [("no name", b"begin 644"), ("0o mode", b"begin 0o644 v.com"),
                        ("sign and underscore", b"begin +6_44 v.com"),
                        ("letters for the mode", b"begin rw-r v.com"),
                        ("no name, blank after", b"begin 644 ")]:
        block = uu(payload).replace(b"begin 644 v.com", begin, 1)
        v += in_three_places("uuencode begin lines", name + " in x-uuencode",
                             octet + b"Content-Transfer-Encoding: x-uuencode\n", block)
        v.append(("uuencode begin lines", name + " in a text body",
                  HEAD + b"Content-Type: text/plain\n\nSee below.\n\n" + block + b"\nBye.\n"))
        v.append(("uuencode begin lines", name + " in a text part", multipart(
            b"boundary=\"b\"", [text_part(b"Here it is:\n" + block + b"thanks\n")])))
    # Lenient decoders: not base64 at all (Python hands back the text), quoted-printable soft
    # breaks with junk before the line feed.
    raw = payload + b"\n"
    valid = sum(1 for c in payload if chr(c).isalnum() or chr(c) in "+/")
    raw_tail = raw + b"A" * ((1 - valid) % 4) if valid % 4 != 1 else raw
    for name, body in [("raw file declared base64", raw_tail),
                       ("raw file declared base64, CR LF", raw_tail.replace(b"\n", b"\r\n"))]:
        v += in_three_places("lenient decoders", name,
                             octet + b"Content-Transfer-Encoding: base64\n", body)
    for name, junk in [("soft break, CR and junk", b"=\rjunk\n"), ("soft break, CR only", b"=\r\n "),
                       ("soft break, CR and blanks", b"=\r  \t\n")]:
        v += in_three_places("lenient decoders", name,
                             octet + b"Content-Transfer-Encoding: quoted-printable\n",
                             qp[:25] + junk + qp[25:])
    # Structure the readings disagree on.
    body = b64(payload)
    cte = b"Content-Transfer-Encoding: base64\n"
    for name, headers in [
            ("multipart without a boundary", b"Content-Type: multipart/mixed\n" + cte),
            ("multipart with an empty boundary",
             b"Content-Type: multipart/mixed; boundary=\"\"\n" + cte),
            ("octet-stream, then multipart", octet +
             b"Content-Type: multipart/mixed; boundary=\"z\"\n" + cte),
            ("octet-stream, then multipart without a boundary", octet +
             b"Content-Type: multipart/mixed\n" + cte),
            ("octet-stream, encoding, multipart", octet + cte +
             b"Content-Type: multipart/related; boundary=\"zz\"\n")]:
        v += in_three_places("unsplittable structure", name, headers, body)
    # ... and the other way round: the first type splits the body, the last does not.
    split = (b"--z\n" + octet + cte + b"\n" + body + b"--z--\n")
    for name, headers in [
            ("multipart, then octet-stream", b"Content-Type: multipart/mixed; boundary=\"z\"\n" +
             b"Content-Type: application/octet-stream\n"),
            ("multipart, then text", b"Content-Type: multipart/mixed; boundary=\"z\"\n"
             b"Content-Type: text/plain\n")]:
        v += in_three_places("unsplittable structure", name, headers, split)
    # Fragments of a message: each is unchecked whatever it holds.
    inner = b"Subject: inner\nMIME-Version: 1.0\n" + leaf_of(payload)
    half = len(inner) // 2
    part_head = b"Content-Type: message/partial; id=\"frag@example.org\"; number=%d; total=%d\n"
    v.append(("fragments", "whole message in one fragment",
              HEAD + part_head % (1, 1) + b"\n" + inner))
    v.append(("fragments", "first of two fragments", HEAD + part_head % (1, 2) + b"\n" +
              inner[:half]))
    v.append(("fragments", "second of two fragments", HEAD + part_head % (2, 2) + b"\n" +
              inner[half:]))
    v.append(("fragments", "fragment as a part", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\n" + part_head % (1, 1) + b"\n" + inner])))
    v.append(("fragments", "fragment inside a message sent encoded", multipart(
        b"boundary=\"b\"", [text_part(), b"--b\nContent-Type: message/rfc822\n"
                            b"Content-Transfer-Encoding: base64\n\n" + b64(
                                HEAD + part_head % (1, 2) + b"\n" + inner[:half])])))
    raw_inside = HEAD + octet + b"Content-Transfer-Encoding: base64\n\n" + raw_tail
    v.append(("lenient decoders", "raw file declared base64 in a message sent encoded",
              multipart(b"boundary=\"b\"", [text_part(), b"--b\nContent-Type: message/rfc822\n"
                                            b"Content-Transfer-Encoding: base64\n\n" +
                                            b64(raw_inside)])))
    v.append(("fragments", "fragment one level down", multipart(b"boundary=\"b\"", [
        text_part(), b"--b\nContent-Type: multipart/mixed; boundary=\"i\"\n\n--i\n" +
        part_head % (1, 3) + b"\n" + inner[:half] + b"\n--i--\n"])))
    return v


def mutations(payload, rng, count):
    """(class, name, message): Python's test messages with an attachment of `payload` put in at a
    random place, then randomly bent in the ways above."""
    paths = sorted(glob.glob(os.path.join(CORPUS, "msg_*.txt")))
    out = []
    if not paths:
        return out
    bends = [
        ("lone CR", lambda m: m.replace(b"\n", b"\r")),
        ("CR LF", lambda m: m.replace(b"\n", b"\r\n")),
        ("From line", lambda m: m.replace(b"\n", b"\nFrom x y\n", 1)),
        ("encoding upper case", lambda m: m.replace(b"base64", b"BASE64")),
        ("fold boundary", lambda m: m.replace(b"boundary=", b"boundary=\n\t", 1)),
        ("padding after delimiters", lambda m: re.sub(rb"(?m)^(--[^\n]+)$", rb"\1 ", m)),
        ("second encoding", lambda m: m.replace(b"Content-Transfer-Encoding: base64\n",
                                                b"Content-Transfer-Encoding: base64\n"
                                                b"Content-Transfer-Encoding: 7bit\n")),
        ("nothing", lambda m: m),
    ]
    for i in range(count):
        path = rng.choice(paths)
        with open(path, "rb") as f:
            raw = f.read()
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        containers = [p for p in msg.walk() if p.is_multipart() and
                      isinstance(p.get_payload(), list) and p.get_content_maintype() == "multipart"]
        att = email.message_from_bytes(
            b"Content-Type: application/octet-stream; name=\"v.com\"\n"
            b"Content-Transfer-Encoding: base64\n\n" + b64(payload), policy=email.policy.compat32)
        if containers:
            target = rng.choice(containers)
            parts = target.get_payload()
            parts.insert(rng.randrange(len(parts) + 1), att)
        else:
            msg = att
        try:
            text = msg.as_bytes(policy=email.policy.compat32.clone(linesep="\n"))
        except Exception:
            continue
        bend_name, bend = rng.choice(bends)
        out.append(("mutation", f"{os.path.basename(path)} #{i} {bend_name}", bend(text)))
    return out


def uudecoded(data):
    """The files of the uuencoded blocks in `data`: a begin line takes any mode word, the name
    optional, as the most lenient reader takes it."""
    files = []
    lines = re.split(rb"\r\n|\r|\n", data)
    i = 0
    while i < len(lines):
        m = re.match(rb"begin[ \t]+\S", lines[i])
        i += 1
        if not m:
            continue
        out = b""
        while i < len(lines) and lines[i].strip() != b"end":
            try:
                out += binascii.a2b_uu(lines[i])
            except binascii.Error:
                n = (((lines[i][0] - 32) & 63) * 4 + 5) // 3 if lines[i] else 0
                try:
                    out += binascii.a2b_uu(lines[i][:n])
                except binascii.Error:
                    pass
            i += 1
        files.append(out)
    return files


def looks_like_message_with_parts(data):
    """True when `data` begins with header fields whose Content-Type is multipart/* or
    message/*, as readers that open any attachment that is a message see it."""
    head = re.split(rb"\r?\n\r?\n", data[:65536], 1)
    if len(head) < 2 or not head[0]:
        return False
    lines = re.split(rb"\r?\n", head[0])
    if not all(re.match(rb"[!-9;-~]+:", line) or line[:1] in (b" ", b"\t") for line in lines):
        return False
    return re.search(rb"(?im)^content-type:\s*(multipart|message)/", head[0]) is not None


def encoded_message_body(part):
    """The decoded body of a message/* part sent base64 or quoted-printable (Python's email
    parses such a body as a message as it stands), or None."""
    encoding = (part.get("Content-Transfer-Encoding") or "").strip().lower()
    if part.get_content_maintype() != "message" or encoding not in ("base64",
                                                                     "quoted-printable"):
        return None
    inner = part.get_payload()
    inner = inner[0] if isinstance(inner, list) and inner else inner
    raw = inner.as_bytes(policy=email.policy.compat32.clone(linesep="\n")) \
        if hasattr(inner, "as_bytes") else str(inner).encode("latin-1", "replace")
    return binascii.a2b_base64(raw) if encoding == "base64" else quopri.decodestring(raw)


def opened_inside(part, data, payload, depth):
    """True when a reader that opens messages, S/MIME signed data (by its type, its name or its
    bytes, as readers that look at a part's content do) and TNEF inside the decoded `data` of
    `part` finds a part that begins with `payload`."""
    if depth > 8:
        return False
    ctype = part.get_content_type()
    name = (part.get_filename() or part.get_param("name") or "").lower()
    if ctype in ("application/pkcs7-mime", "application/x-pkcs7-mime") or \
            name.endswith(".p7m") or data.startswith(b"\x30"):
        content = mail_wrappers.signed_content(data)
        if content is not None and python_opens(content, payload, depth + 1):
            return True
    for attached in mail_wrappers.tnef_attachments(data):
        if attached.startswith(payload) or (
                looks_like_message_with_parts(attached) and
                python_opens(attached, payload, depth + 1)):
            return True
    if ctype.startswith("message/") or name.endswith(".eml") or \
            looks_like_message_with_parts(data):
        return python_opens(data, payload, depth + 1)
    return False


def python_opens(message, payload, depth=0):
    """True when Python's email (either policy) opens a part that begins with `payload`, also
    inside messages, signed data and TNEF that parts carry."""
    for policy in (email.policy.compat32, email.policy.default):
        try:
            msg = email.message_from_bytes(message, policy=policy)
            for part in msg.walk():
                encoded = encoded_message_body(part)
                if encoded is not None and python_opens(encoded, payload, depth + 1):
                    return True
                if part.is_multipart():
                    continue
                data = part.get_payload(decode=True) or b""
                if data.startswith(payload):
                    return True
                if any(f.startswith(payload) for f in uudecoded(data)):
                    return True
                if opened_inside(part, data, payload, depth):
                    return True
        except Exception:
            continue
    return False


def files_under(folder):
    out = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    out.append(f.read())
    return out


def run_reader(args, folder, stdin_path=None, timeout=20):
    """Runs one reader in `folder`; its output files are what it extracted."""
    with open(stdin_path or os.devnull, "rb") as stdin:
        subprocess.run(args, cwd=folder, stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, check=False)


def reformime_sections(path):
    """Every section reformime extracts, decoded by reformime."""
    with open(path, "rb") as f:
        info = subprocess.run(["reformime", "-i"], stdin=f, capture_output=True, timeout=20)
    out = []
    sections = re.findall(rb"^section: (\S+)\ncontent-type: (\S+)", info.stdout, re.M)
    for section, kind in sections[:300]:
        if kind.lower().startswith(b"multipart/"):
            continue
        with open(path, "rb") as f:
            got = subprocess.run(["reformime", "-e", "-s", section.decode()], stdin=f,
                                 capture_output=True, timeout=20)
        out.append(got.stdout)
    return out


def tool_readers():
    """The other readers present: (name, function of (message path, scratch folder) giving the
    files it extracts)."""
    readers = []
    if GMIME_LEAVES:
        readers.append(("gmime", lambda path, d: (
            run_reader([GMIME_LEAVES, d], d, path), files_under(d))[1]))
    if shutil.which("munpack"):
        readers.append(("munpack", lambda path, d: (
            run_reader(["munpack", "-q", "-t", "-C", d, path], d), files_under(d))[1]))
    if shutil.which("ripmime"):
        readers.append(("ripmime", lambda path, d: (
            run_reader(["ripmime", "-i", path, "-d", d], d), files_under(d))[1]))
    if shutil.which("uudeview"):
        readers.append(("uudeview", lambda path, d: (
            run_reader(["uudeview", "-i", "-o", "-q", "-p", d + "/", path], d),
            files_under(d))[1]))
    if shutil.which("reformime"):
        readers.append(("reformime", lambda path, d: reformime_sections(path)))
    return readers


READERS = tool_readers()


def opens(data, payload, depth=0):
    """True when `data`, as a reader extracted it, begins with `payload`, or holds it in a
    uuencoded file or in a container that a further reader opens (tnef, `openssl cms`, a mail
    reader)."""
    if data.startswith(payload) or any(f.startswith(payload) for f in uudecoded(data)):
        return True
    if depth > 3:
        return False
    for attached in mail_wrappers.tnef_attachments(data):
        if opens(attached, payload, depth + 1):
            return True
    content = mail_wrappers.signed_content(data) if data.startswith(b"\x30") else None
    if content is not None and python_opens(content, payload, depth + 1):
        return True
    if looks_like_message_with_parts(data) and python_opens(data, payload, depth + 1):
        return True
    return any(opens(f, payload, depth + 1) for f in uudecoded(data))


def readers_opening(message, payload, first_only=True):
    """The names of the readers that open a part beginning with `payload` (the first one found
    when `first_only`)."""
    found = []
    if python_opens(message, payload):
        found.append("python")
        if first_only:
            return found
    with tempfile.TemporaryDirectory(prefix="readers") as scratch:
        path = os.path.join(scratch, "message.eml")
        with open(path, "wb") as f:
            f.write(message)
        for name, read in READERS:
            folder = os.path.join(scratch, name)
            os.mkdir(folder)
            try:
                extracted = read(path, folder)
            except subprocess.TimeoutExpired:
                extracted = []
            if any(opens(d, payload) for d in extracted):
                found.append(name)
                if first_only:
                    return found
    return found


def reader_extracts(message, payload):
    """True when a mail reader (Python's email, GMime, munpack, ripmime, uudeview, reformime)
    opens a part that begins with `payload`."""
    return bool(readers_opening(message, payload))


class ContentCheckServer(k.CheckServer):
    """The TCP check server: a unit is infected when it begins with the test file (or with one
    of a tuple of payloads)."""

    def __init__(self, payload):
        self.payload = payload
        super().__init__("normal", answer=b"x\tinfected: EICAR-Test-File\n", result=4)

    def session(self, conn):
        # Small replies go out at once (no wait for the peer's delayed acknowledgement).
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().session(conn)

    def verdict(self, data):
        # Only verdicts are wanted here: the units are not kept (the largest mails hand over
        # hundreds of megabytes of them).
        self.seen.clear()
        return 4 if data.startswith(self.payload) else 0


def quick_filter(work, **filter_args):
    """A filter whose deliveries are kept by dd (one per run: the mail or the recipient notice)
    and whose notices are dropped, so that hundreds of runs take seconds."""
    out = os.path.join(work, "out")
    mailers = (f"local=/bin/dd status=none of={out}/delivered-1.eml\n"
               "sendmail=/bin/dd status=none of=/dev/null\n")
    f = k.Filter(work, mailers=mailers, **filter_args)
    return f


def delivered_of(f):
    try:
        with open(os.path.join(f.out, "delivered-1.eml"), "rb") as d:
            return [d.read()]
    except FileNotFoundError:
        return []


def judge(kind, name, f, message, payload, rc, carries, clean):
    """The checks of one run: a message a reader opens the test file in is not delivered with
    it; a `clean` one is delivered unchanged."""
    delivered = delivered_of(f)
    label = f"{kind}: {name}"
    if kind == "fragments":
        check("could not be checked: message fragment" in f.log_text(),
              f"{label}: not logged as a fragment, log {f.log_text()[-300:]!r}")
    if carries:
        check(rc in (0, 75), f"{label}: exit {rc}")
        check(rc == 75 or "result=INFECTED" in f.log_text(),
              f"{label}: reader opens the test file, log {f.log_text()[-300:]!r}")
        for d in delivered:
            check(not reader_extracts(d, payload), f"{label}: the test file was delivered")
    elif clean:
        check(rc == 0 and delivered == [message],
              f"{label}: clean mail not delivered unchanged (exit {rc}, "
              f"log {f.log_text()[-300:]!r})")


def all_cases(payload):
    rng = random.Random(22)
    cases = variants(payload) + mutations(payload, rng, 220)
    out = []
    for kind, name, message in cases:
        out.append((kind, name, message, reader_extracts(message, payload)))
    return out


def run_many(work, cases, payload, clean=False, **filter_args):
    def one(i):
        kind, name, message, carries = cases[i]
        f = quick_filter(os.path.join(work, "c%d" % i), **filter_args)
        rc = f.run(message)
        judge(kind, name, f, message, payload, rc, carries, clean)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, range(len(cases))))


def case_mime_diff_check_server(work, service):
    """Every variant and mutation through the TCP check server; the same shapes without the
    test file are delivered unchanged."""
    payload = eicar()
    server = ContentCheckServer(payload)
    try:
        cases = all_cases(payload)
        carrying = sum(1 for c in cases if c[3])
        kinds = {c[0] for c in cases if c[3]}
        check(carrying >= 200 and len(kinds) >= 8,
              f"only {carrying} cases in {sorted(kinds)} carry the test file for the reader")
        run_many(work, cases, payload, connect="i", port=server.port)
        # The clean twins: a harmless payload in the same shapes.
        harmless = b"Just some harmless text for the attachment, long enough.\n"
        # Too deep and fragments are never clean.
        twins = [(kind, name, m, False) for kind, name, m in variants(harmless)
                 if kind != "fragments" and name != "message/partial" and
                 (kind != "containers" or "70" not in name)]
        run_many(os.path.join(work, "clean"), twins, payload, clean=True, connect="i",
                 port=server.port)
    finally:
        server.close()


def sweep_shapes(payload):
    """{class: [(name, message)]}: shapes whose encoded content readers find outside the structure
    the filter reads, a few of each class: boundary parameters read otherwise, delimiter lines
    read otherwise, encoded content that no part header announces."""
    enc = b64(payload)
    octet = b"Content-Type: application/octet-stream; name=\"v.com\"\n"
    att = b"\n" + octet + b"Content-Transfer-Encoding: base64\n\n" + enc

    def split_on(param, delimiter, head=HEAD):
        """A multipart whose Content-Type says `param`, its parts split by `delimiter`."""
        return (head + b"Content-Type: multipart/mixed; " + param + b"\n\npreamble\n" +
                delimiter + b"\nContent-Type: text/plain\n\nhello\n" + delimiter + att +
                delimiter + b"--\n")

    boundaries = [
        ("unquoted value cut at a slash", split_on(b"boundary=b/c", b"--b")),
        ("unquoted value cut at an equals sign", split_on(b"boundary=b=c", b"--b")),
        ("value in angle brackets", split_on(b"boundary=<b>", b"--b")),
        ("RFC 2231 value taken raw", split_on(b"boundary*=utf-8''b%31", b"--utf-8''b%31")),
        ("boundary inside an unclosed quote",
         split_on(b"x=\"a; boundary=zz; boundary=b", b"--b")),
        ("parameters joined by a comma", split_on(b"charset=x, boundary=b", b"--b")),
        ("Content-Type as a continuation line",
         split_on(b"boundary=b", b"--b", HEAD + b"X-Note: x\n").replace(
             b"\nContent-Type: multipart", b"\n Content-Type: multipart", 1)),
    ]
    long_line = b"x" * 4000
    delimiters = [
        ("delimiter and part headers ending CR CR LF", (
            HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\r\r\n"
            b"Content-Type: text/plain\r\r\n\r\r\nhello\r\r\n--b\t\r\r\n" +
            octet.replace(b"\n", b"\r\r\n") + b"Content-Transfer-Encoding: base64\r\r\n\r\r\n" +
            enc.replace(b"\n", b"\r\r\n") + b"--b--\r\r\n")),
        ("delimiter and part headers ending CR CR LF, as GMime reads them", (
            HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\r\r\n"
            b"Content-Type: text/plain\r\n\r\nhello\r\n--b\r\r\n" +
            octet.replace(b"\n", b"\r\r\n") + b"Content-Transfer-Encoding: base64\r\r\n\r\n" +
            enc.replace(b"\n", b"\r\n") + b"--b--\r\n")),
        ("junk after the boundary", split_on(b"boundary=\"b\"", b"--b junk")),
        ("three dashes", split_on(b"boundary=\"b\"", b"---b")),
        ("boundary in capitals", split_on(b"boundary=\"b\"", b"--B")),
        ("delimiter glued to a long line", (
            HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
            b"Content-Type: text/plain\n\n" + long_line + b"--b" + att + b"--b--\n")),
        ("part after the closing delimiter", (
            HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
            b"Content-Type: text/plain\n\nhello\n--b--\n--b" + att + b"--b--\n")),
        ("LF CR line ends", split_on(b"boundary=\"b\"", b"--b").replace(b"\n", b"\n\r")),
        ("uuencode begin line in capitals", (
            HEAD + b"Content-Type: text/plain\n\nSee below.\n\n" +
            uu(payload).replace(b"begin 644", b"BEGIN 644").replace(b"\nend\n", b"\nEND\n"))),
        ("uuencode in the epilogue", (
            HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
            b"Content-Type: text/plain\n\nhello\n--b--\n" + uu(payload))),
    ]

    def text_mail(body, kind=b"text/plain"):
        return HEAD + b"Content-Type: " + kind + b"\n\n" + body

    inner_block = octet + b"Content-Transfer-Encoding: base64\n\n" + enc
    signed = mail_wrappers.signed_data(
        HEAD + b"Content-Type: multipart/mixed; boundary=\"i\"\n\n" + text_part(boundary=b"i") +
        attachment(payload, boundary=b"i") + b"--i--\n")
    unnamed = b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: "
    # Bytes that are not text, a header block after them: ripmime reads the block in the bytes
    # it decoded.
    binary = bytes(range(256)) * 8 + b"\n"
    qp_block = octet + b"Content-Transfer-Encoding: quoted-printable\n\n" + quopri.encodestring(
        payload) + b"\n"

    def after_binary(field):
        """An unnamed base64 part: binary bytes, then a header block with `field` (its line or
        lines) and the base64 of the test file."""
        return multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + unnamed + b"base64\n\n" +
                                            b64(binary + octet + field + b"\n" + enc)])
    outside = [
        ("header block and base64 in a text body",
         text_mail(b"Here it is:\n\n" + inner_block + b"\nBye.\n")),
        ("header block and base64 in an HTML body",
         text_mail(b"<html><body><pre>\n" + inner_block + b"</pre></body></html>\n",
                   b"text/html")),
        ("header block and base64 in a .txt attachment", multipart(b"boundary=\"b\"", [
            text_part(), b"--b\nContent-Type: text/plain; name=\"notes.txt\"\n\n" +
            inner_block])),
        ("octet-stream after a line of junk", multipart(b"boundary=\"b\"", [
            text_part(), b"--b\n" + octet + b"Content-Transfer-Encoding: base64\n\n!junk!\n" +
            enc])),
        ("header block and base64 in a base64 text part", multipart(b"boundary=\"b\"", [
            b"--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" +
            b64(b"Look:\n" + inner_block)])),
        ("transfer encoding base64url", HEAD + octet +
         b"Content-Transfer-Encoding: base64url\n\n" + enc),
        ("transfer encoding x-base64", HEAD + octet + b"Content-Transfer-Encoding: x-base64\n\n" +
         enc),
        ("X-Content-Transfer-Encoding", HEAD + octet + b"X-Content-Transfer-Encoding: base64\n\n" +
         enc),
        ("S/MIME signed data as an unnamed octet-stream", multipart(b"boundary=\"b\"", [
            text_part(), b"--b\n" + unnamed + b"base64\n\n" + b64(signed)])),
        ("S/MIME signed data as a whole unnamed octet-stream mail",
         HEAD + unnamed + b"base64\n\n" + b64(signed)),
        ("S/MIME signed data sent raw in an unnamed part, carrying a raw attachment",
         multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + unnamed + b"binary\n\n" +
                                        mail_wrappers.signed_data(unnamed + b"binary\n\n" +
                                                                  payload) + b"\n"])),
        ("header block and base64 after binary bytes in an unnamed base64 part",
         multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + unnamed + b"base64\n\n" +
                                        b64(binary + inner_block)])),
        ("header block and quoted-printable after binary bytes in an unnamed base64 part",
         multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + unnamed + b"base64\n\n" +
                                        b64(binary + qp_block)])),
        # ripmime takes any field whose name holds Content-Transfer-Encoding, and a value
        # holding base64 anywhere; it and munpack take a value folded onto the next line.
        ("transfer encoding field with junk glued before its name, after binary bytes",
         after_binary(b"zzContent-Transfer-Encoding: base64\n")),
        ("transfer encoding field with junk after its name and a word before base64, "
         "after binary bytes", after_binary(b"Content-Transfer-Encodingzz: x base64\n")),
        ("transfer encoding on a continuation line, after binary bytes",
         after_binary(b"Content-Transfer-Encoding:\n base64\n")),
        ("quoted-printable named by a field with junk glued before its name, in a text body",
         text_mail(b"Here it is:\n\n" + octet + b"zzContent-Transfer-Encoding: quoted-printable"
                   b"\n\n" + quopri.encodestring(payload) + b"\n")),
        ("quoted-printable named on a continuation line, in a text body",
         text_mail(b"Here it is:\n\n" + octet + b"Content-Transfer-Encoding:\n quoted-printable"
                   b"\n\n" + quopri.encodestring(payload) + b"\n")),
    ]
    return {"boundary readings": boundaries, "delimiter lines": delimiters,
            "encoded content outside the structure": outside,
            "lenient decoders": lenient_shapes(payload)}


def padded_groups(data, size=1, per_line=1):
    """`data` in base64 as a decoder that restarts at each padded group reads it: groups of
    `size` bytes, each padded on its own, `per_line` of them a line."""
    groups = [base64.b64encode(data[i:i + size]) for i in range(0, len(data), size)]
    return b"".join(b"".join(groups[i:i + per_line]) + b"\n"
                    for i in range(0, len(groups), per_line))


def lenient_shapes(payload):
    """[(name, message)]: content that lenient decoders read where the strict readings and the
    sweep read nothing: base64 as separately padded groups, uuencode begin lines without a mode
    word or where readers cut long lines, a control byte inside the transfer encoding's name, and
    containers (a message, TNEF, signed data) that only the uudecoding or the sweep finds."""
    octet = b"Content-Type: application/octet-stream; name=\"v.com\"\n"

    def grouped_part(data, size=1, per_line=1, boundary=b"b"):
        return (b"--" + boundary + b"\n" + octet + b"Content-Transfer-Encoding: base64\n\n" +
                padded_groups(data, size, per_line))

    def text_mail(body):
        return HEAD + b"Content-Type: text/plain\n\n" + body

    def begun(begin):
        """The test file uuencoded under the begin line `begin`."""
        return uu(payload).replace(b"begin 644 v.com", begin)

    def uu_part(body):
        return multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + octet +
                                              b"Content-Transfer-Encoding: x-uuencode\n\n" + body])

    inner = (HEAD + b"Content-Type: multipart/mixed; boundary=\"i\"\n\n" + text_part(boundary=b"i")
             + attachment(payload, boundary=b"i") + b"--i--\n")
    winmail = mail_wrappers.tnef([(b"a.txt", b"hello"), (b"v.com", payload)])
    shapes = [
        ("padded groups, a group a line, in an attachment",
         multipart(b"boundary=\"b\"", [text_part(), grouped_part(payload)])),
        ("padded groups, several on a line, in an attachment",
         multipart(b"boundary=\"b\"", [text_part(), grouped_part(payload, 2, 8)])),
        ("padded groups as the whole body", HEAD + octet +
         b"Content-Transfer-Encoding: base64\n\n" + padded_groups(payload, 1, 3)),
        ("padded groups inside a forwarded message", multipart(b"boundary=\"b\"", [
            text_part(), b"--b\nContent-Type: message/rfc822\n\n" + HEAD +
            b"Content-Type: multipart/mixed; boundary=\"i\"\n\n" + text_part(boundary=b"i") +
            grouped_part(payload, boundary=b"i") + b"--i--\n"])),
        ("padded groups in a nested multipart", multipart(b"boundary=\"b\"", [
            text_part(), b"--b\nContent-Type: multipart/mixed; boundary=\"n\"\n\n" +
            grouped_part(payload, 2, 2, b"n") + b"--n--\n"])),
        ("padded groups carrying a winmail.dat", multipart(b"boundary=\"b\"", [
            text_part(), b"--b\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\n"
            b"Content-Transfer-Encoding: base64\n\n" + padded_groups(winmail, 1, 4)])),
        ("begin and a blank in a text body", text_mail(b"See below.\n\n" + begun(b"begin "))),
        ("begin, a blank and a CR in a text body", text_mail(b"See:\n" + begun(b"begin \r"))),
        ("begin and a blank in a text part", multipart(b"boundary=\"b\"", [
            text_part(b"hello\n" + begun(b"begin  "))])),
        ("bare begin in an x-uuencode part", uu_part(begun(b"begin"))),
        ("BEGIN and a blank in an x-uuencode part", uu_part(begun(b"BEGIN "))),
        ("begin and a TAB in an x-uuencode part", uu_part(begun(b"begin\t"))),
        ("begin at byte 254 of a long line", text_mail(b"x" * 254 + uu(payload))),
        ("begin at byte 508 of a long line", text_mail(b"x" * 508 + uu(payload))),
        ("begin at byte 1023 of a long line", text_mail(
            b"y" * 1023 + uu(payload))),
        ("begin at byte 2046 of a long line in an x-uuencode part",
         uu_part(b"z" * 2046 + uu(payload))),
        ("NUL inside the transfer encoding's name", multipart(b"boundary=\"b\"", [
            text_part(), b"--b\n" + octet + b"Content-Transfer-Encoding: base\x0064\n\n" +
            b64(payload).replace(b"\n", b"!\n")])),
        ("uuencoded winmail.dat in a text body", text_mail(
            b"Attached:\n" + uu(winmail, b"winmail.dat"))),
        ("uuencoded message with an attachment in a text part", multipart(b"boundary=\"b\"", [
            text_part(b"Forwarded:\n" + uu(inner, b"fwd.eml"))])),
        ("uuencoded smime.p7m in a text body", text_mail(
            b"Signed:\n" + uu(mail_wrappers.signed_data(inner), b"smime.p7m"))),
        ("signed data as base64 under a header block in a text body", text_mail(
            b"Here:\n\nContent-Type: application/octet-stream\n"
            b"Content-Transfer-Encoding: base64\n\n" +
            b64(mail_wrappers.signed_data(inner)) + b"\nBye.\n")),
    ]
    return shapes


def zip_of(data, name="v.com"):
    """A zip archive holding `data`, compressed, with a fixed date (the same bytes every run)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data,
                   compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


# The shapes of each class that are also sent carrying a zip of the test file.
ZIPPED_SHAPES = {
    "boundary readings": ["unquoted value cut at a slash", "RFC 2231 value taken raw"],
    "delimiter lines": ["delimiter and part headers ending CR CR LF, as GMime reads them",
                        "uuencode begin line in capitals"],
    "encoded content outside the structure": [
        "header block and base64 in a text body", "transfer encoding x-base64",
        "quoted-printable named on a continuation line, in a text body"],
    "lenient decoders": [
        "padded groups, a group a line, in an attachment", "begin and a blank in a text body",
        "begin at byte 1023 of a long line"],
}


def sweep_rows(work, kind):
    """Runs each shape of class `kind` through the filter (the TCP check server judging), after
    checking that some reader opens the test file in it: none may be delivered as clean. A few
    shapes carry a zip of the test file instead, judged the same way: the part that begins with
    the zip is never delivered as clean."""
    payload = eicar()
    packed = zip_of(payload)
    zipped = dict(sweep_shapes(packed)[kind])
    rows = [(name, message, payload) for name, message in sweep_shapes(payload)[kind]]
    rows += [(name + ", carrying a zip", zipped[name], packed) for name in ZIPPED_SHAPES[kind]]
    for name, message, carried in rows:
        opened = readers_opening(message, carried)
        check(opened, f"{kind}: {name}: no reader opens what it carries: the shape is wrong")
        print(f"{kind}: {name}: opened by {', '.join(opened)}")
    server = ContentCheckServer((payload, packed))
    try:
        for i, carried in enumerate((payload, packed)):
            cases = [(kind, name, message, True) for name, message, c in rows if c == carried]
            run_many(os.path.join(work, "p%d" % i), cases, carried, connect="i",
                     port=server.port)
    finally:
        server.close()


def case_mime_diff_sweep_boundaries(work, service):
    """Boundary parameters that readers read otherwise than the filter: what they open is never
    delivered as clean."""
    sweep_rows(work, "boundary readings")


def case_mime_diff_sweep_delimiters(work, service):
    """Delimiter lines that readers take otherwise than the filter (CR CR LF as GMime takes it,
    junk after the boundary, a delimiter at the end of a long line, uuencode anywhere)."""
    sweep_rows(work, "delimiter lines")


def case_mime_diff_sweep_outside(work, service):
    """Encoded content that no part's headers announce: header blocks inside bodies, transfer
    encodings named otherwise, base64 after junk."""
    sweep_rows(work, "encoded content outside the structure")


def case_mime_diff_lenient_decoders(work, service):
    """Base64 sent as separately padded groups, uuencode begin lines without a mode word or where
    readers cut long lines, a control byte in the transfer encoding's name, and containers that
    only the uudecoding or the sweep finds: what lenient readers open is never delivered as
    clean."""
    sweep_rows(work, "lenient decoders")


def peak_run(f, message):
    """Runs the filter under /usr/bin/time: (exit status, peak resident memory in bytes)."""
    rss = os.path.join(f.work, "rss")
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, k.KEEPER, "-s", "alice@example.org",
                        "-r", "bob@example.org", "-m", "local", "-c", f.ini],
                       input=message, capture_output=True, timeout=300)
    with open(rss) as r:
        return p.returncode, int(r.read().split()[-1]) * 1024


@case_options(available=lambda: "" if os.path.exists("/usr/bin/time") else "no /usr/bin/time")
def case_mime_diff_resources(work, service):
    """Many empty parts, deep nesting, a large leaf deep down, large content inside decodings
    (a message sent base64, signed data, TNEF), chains of messages forwarded base64 and TNEF of
    very many attachments: the peak memory stays within three times the message and 16 MB; what
    passes the limits is not clean and says why, a TNEF stream of too many attachments at once
    (no gross hang: its reading once took a minute)."""
    payload = eicar()
    server = ContentCheckServer(payload)
    mb = 1 << 20
    empty = (HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n" + b"--b\n\n" * 1600000 +
             b"--b--\n")
    deep = HEAD + b"".join(b"Content-Type: multipart/mixed; boundary=\"n%d\"\n\n--n%d\n" % (i, i)
                           for i in range(50000)) + b"Content-Type: text/plain\n\nx\n"
    leaf = (b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
            b64(random.Random(4).randbytes(40 * mb)))
    limit_parts = 2500  # the default [link] maxparts: the top multipart and its parts

    def tiny_parts(count, headers, distinct=False, boundary=b"b"):
        """`count` tiny parts, each with `headers` headers (Content-Type among them)."""
        lines = [b"Content-Type: text/plain", b"Content-Transfer-Encoding: 7bit",
                 b"Content-Disposition: inline"] + [b"X-H%d: v" % i for i in range(3, headers)]
        head = b"".join(line + b"\n" for line in lines[:headers])
        return b"".join(b"--" + boundary + b"\n" + head + b"\n" +
                        (b"%d\n" % i if distinct else b"x\n") for i in range(count))

    def many(count, headers, distinct=False):
        return (HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n" +
                tiny_parts(count, headers, distinct) + b"--b--\n")

    def levels(fanout, depth, headers):
        """Multiparts `fanout` wide and `depth` deep, tiny parts with `headers` headers at the
        bottom."""
        def level(d, tag):
            b = b"l" + tag
            if d == depth:
                inner = tiny_parts(fanout, headers, True, b)
            else:
                inner = b"".join(b"--" + b + b"\n" + level(d + 1, tag + b"_%d" % i)
                                 for i in range(fanout))
            return b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"\n\n" + inner + \
                b"--" + b + b"--\n"
        return HEAD + level(1, b"0")

    def long_fields(count):
        """A message with `count` header fields of 1 to 4 KB."""
        rng = random.Random(7)
        return (HEAD + b"".join(b"X-F%d: " % i + b"a" * rng.randint(1024, 4096) + b"\n"
                                for i in range(count)) + b"Content-Type: text/plain\n\nbody\n")

    def base64_parts(count, size, last):
        """`count` base64 parts of `size` random bytes, and `last` in one more when given."""
        rng = random.Random(8)
        parts = [b"--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: "
                 b"base64\n\n" + b64(rng.randbytes(size)) for _ in range(count)]
        if last:
            parts.append(attachment(last))
        return HEAD + b"Content-Type: multipart/mixed; boundary=\"b\"\n\n" + b"".join(parts) + \
            b"--b--\n"

    def forwarded(depth, leaf, wide):
        """A message with the attachment `leaf`, forwarded `depth` times, each time sent base64
        as a part of its own (with `wide`, between two text parts: the forwarded message is never
        the last thing read of its level; without, as the whole body under no header but its
        type, which keeps a deep chain small)."""
        m = (HEAD + b"Content-Type: multipart/mixed; boundary=\"a\"\n\n--a\n"
             b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
             b64(leaf) + b"--a--\n")
        for level in range(depth):
            if not wide:
                head = HEAD if level == depth - 1 else b""
                m = (head + b"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
                     b64(m))
                continue
            b = b"f%d" % level
            m = (HEAD + b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"\n\n" +
                 text_part(b"forwarded\n", b) + b"--" + b + b"\nContent-Type: message/rfc822\n"
                 b"Content-Transfer-Encoding: base64\n\n" + b64(m) + text_part(b"signature\n", b) +
                 b"--" + b + b"--\n")
        return m

    def many_attachments_tnef(count):
        """A mail with a TNEF stream of `count` small attachments."""
        rng = random.Random(9)
        stream = mail_wrappers.tnef([(b"a%d.bin" % i, rng.randbytes(48)) for i in range(count)])
        return (HEAD + b"Content-Type: application/ms-tnef; name=\"winmail.dat\"\n"
                b"Content-Transfer-Encoding: base64\n\n" + b64(stream))

    def git_log(commits):
        """A plain text mail listing `commits` commits as `git log --format='%H%n    %s'` does:
        every 40-character id a line of base64 characters alone."""
        rng = random.Random(11)
        return HEAD + b"Content-Type: text/plain\n\n" + b"".join(
            b"%040x\n    Fix the handling of case %d\n" % (rng.getrandbits(160), i)
            for i in range(commits))

    filler = b"Some words of text between the files, as a mail would have.\n" * 36

    def uuencoded_files(megabytes, size=16):
        """A text mail of `megabytes` MB: distinct uuencoded files of `size` bytes among lines of
        text."""
        rng = random.Random(12)
        out, i = [HEAD + b"Content-Type: text/plain\n\n"], 0
        total = len(out[0])
        while total < megabytes * mb:
            piece = uu(rng.randbytes(size), b"f%d.bin" % i) + filler
            out.append(piece)
            total += len(piece)
            i += 1
        return b"".join(out)

    def base64_runs(megabytes):
        """A text mail of `megabytes` MB: distinct runs of base64 of two lines among text."""
        rng = random.Random(13)
        out, total = [HEAD + b"Content-Type: text/plain\n\n"], 0
        while total < megabytes * mb:
            piece = b64(rng.randbytes(60)) + b"--\n" + filler
            out.append(piece)
            total += len(piece)
        return b"".join(out)

    # 10,000 distinct uuencoded files, some 2 KB of the mail each.
    rng_files = random.Random(14)
    ten_thousand_files = (HEAD + b"Content-Type: text/plain\n\n" + b"".join(
        uu(rng_files.randbytes(16), b"f%d.bin" % i) + filler for i in range(10000)))

    # A message of 20 MB (a 15 MB attachment) to send inside another.
    big_inner = (HEAD + b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: "
                 b"base64\n\n" + b64(random.Random(5).randbytes(15 * mb)))

    rows = [
        # name, message, want the log to say, memory allowed beyond 3x the message
        ("parts at the limit, 3 headers each", many(limit_parts - 1, 3), "result=OK", 16 * mb),
        ("one part over the limit, 3 headers each", many(limit_parts, 3),
         "could not be checked: too many parts", 16 * mb),
        ("parts at the limit, 8 headers each", many(limit_parts - 1, 8),
         "could not be checked: too many headers", 16 * mb),
        ("parts at a fifth of the limit, 8 headers each", many(limit_parts // 5, 8), "result=OK",
         16 * mb),
        ("distinct tiny parts at the limit", many(limit_parts - 1, 1, True), "result=OK",
         16 * mb),
        ("20,000 distinct tiny parts", many(20000, 1, True),
         "could not be checked: too many parts", 16 * mb),
        ("parts nested 4 levels, 3 headers each", levels(6, 4, 3), "result=OK", 16 * mb),
        ("parts nested 4 levels, over the limit", levels(8, 4, 3),
         "could not be checked: too many parts", 16 * mb),
        ("one part with 19,000 headers (read whole)", HEAD + b"Content-Type: text/plain\n" +
         b"X: y\n" * 19000 + b"\nbody\n", "result=OK", 16 * mb),
        ("one part with 300,000 headers", HEAD + b"Content-Type: text/plain\n" +
         b"X: y\n" * 300000 + b"\nbody\n", "could not be checked: too many headers", 16 * mb),
        ("one header of 8 MB", HEAD + b"X-Long: " + b"y" * (8 * mb) + b"\nContent-Type: text/plain"
         b"\n\nbody\n", "could not be checked: too many headers", 16 * mb),
        ("1.6 million empty parts", empty, "could not be checked: too many parts", 16 * mb),
        ("50,000 levels", deep, "could not be checked: too many parts", 16 * mb),
        ("100 levels, the test file at the bottom", nested(100, (
            b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
            b64(payload))), "could not be checked: nested too deep", 16 * mb),
        ("40 MB leaf nested 8 deep", nested(8, leaf), "result=OK", 16 * mb),
        ("20,000 header fields of 1-4 KB", long_fields(20000), "could not be checked: too many "
         "headers", 16 * mb),
        ("20,000 header fields of 1-4 KB in a part", HEAD + b"Content-Type: multipart/mixed; "
         b"boundary=\"b\"\n\n--b\n" + long_fields(20000)[len(HEAD):] + b"--b--\n",
         "could not be checked: too many headers", 16 * mb),
        ("2,499 base64 parts of 8 KB", base64_parts(2499, 6144, b""), "result=OK", 16 * mb),
        ("2,499 base64 parts of 8 KB, the test file in the last", base64_parts(2498, 6144, payload),
         "result=INFECTED", 16 * mb),
        ("27 MB mail holding a message sent base64", HEAD + b"Content-Type: message/rfc822\n"
         b"Content-Transfer-Encoding: base64\n\n" + b64(big_inner), "result=OK", 16 * mb),
        ("27 MB mail with S/MIME signed data", HEAD + b"Content-Type: application/pkcs7-mime; "
         b"smime-type=signed-data\nContent-Transfer-Encoding: base64\n\n" +
         b64(mail_wrappers.signed_data(big_inner)), "result=OK", 16 * mb),
        ("20 MB mail with TNEF", HEAD + b"Content-Type: application/ms-tnef; name=\"winmail.dat\"\n"
         b"Content-Transfer-Encoding: base64\n\n" +
         b64(mail_wrappers.tnef([(b"big.bin", random.Random(6).randbytes(15 * mb))])), "result=OK",
         16 * mb),
        ("8 forwarded messages, each base64, around a 2 MB leaf",
         forwarded(8, random.Random(10).randbytes(2 * mb), True), "result=OK", 16 * mb),
        ("40 forwarded messages, each base64, around a small leaf",
         forwarded(40, b"x", False), "result=OK", 16 * mb),
        ("TNEF of 100,000 attachments", many_attachments_tnef(100000),
         "could not be checked: too many parts", 16 * mb),
        ("git log of 2,600 commits", git_log(2600), "result=OK", 16 * mb),
        ("git log of 10,000 commits", git_log(10000), "result=OK", 16 * mb),
        ("10,000 uuencoded files", ten_thousand_files, "could not be checked: too many parts",
         16 * mb),
        ("uuencoded files, 1 MB", uuencoded_files(1), "result=OK", 16 * mb),
        ("uuencoded files, 5 MB", uuencoded_files(5), "result=OK", 16 * mb),
        ("uuencoded files, 20 MB", uuencoded_files(20), "could not be checked: too many parts",
         16 * mb),
        ("runs of base64 among text, 1 MB", base64_runs(1), "result=OK", 16 * mb),
        ("runs of base64 among text, 5 MB", base64_runs(5), "result=OK", 16 * mb),
        ("runs of base64 among text, 20 MB", base64_runs(20),
         "could not be checked: too many parts", 16 * mb),
    ]
    # Plain text is delivered as it came, whatever tokens it holds.
    unchanged = {"git log of 2,600 commits", "git log of 10,000 commits"}
    # The longest a row may take, where one once took far longer; the others only have the run's
    # own time-out.
    seconds = {"TNEF of 100,000 attachments": 20}
    # The units found without structure are budgeted by the mail's size: some 0.2 s a MB through
    # the check server on a quiet machine; a second a MB (and two for starting) on a busy one.
    for name, message, _, _ in rows:
        if "uuencoded files" in name or "runs of base64" in name:
            seconds[name] = 2 + len(message) / mb
    try:
        for name, message, want, extra in rows:
            f = quick_filter(os.path.join(work, name.replace(" ", "_")), connect="i",
                             port=server.port)
            started = time.monotonic()
            rc, peak = peak_run(f, message)
            took = time.monotonic() - started
            limit = 3 * len(message) + extra
            print(f"{name}: {len(message) / mb:.1f} MB message, peak {peak / mb:.1f} MB "
                  f"(allowed {limit / mb:.1f} MB), {took:.1f} s")
            check(rc == 0 and want in f.log_text(),
                  f"{name}: exit {rc}, log {f.log_text()[-300:]!r}, want {want!r}")
            check(peak <= limit, f"{name}: peak {peak / mb:.1f} MB, allowed {limit / mb:.1f} MB")
            check(took <= seconds.get(name, 300), f"{name}: took {took:.1f} s")
            if name in unchanged:
                check(delivered_of(f) == [message], f"{name}: not delivered unchanged")
    finally:
        server.close()


def service_sample(work, service, connect):
    payload = eicar()
    cases = [c for c in all_cases(payload) if c[3]]
    # One of each hostile shape, and every tenth mutation.
    sample = [c for c in cases if c[0] != "mutation"] + [c for c in cases if c[0] == "mutation"][::10]
    # ... and the shapes only a reading without structure finds.
    sample += [(kind, name, message, True) for kind, rows in sweep_shapes(payload).items()
               for name, message in rows]
    # ... and those carrying a zip of the test file, which the service opens.
    sample += [(kind, name + ", carrying a zip", message, True)
               for kind, rows in sweep_shapes(zip_of(payload)).items()
               for name, message in rows if name in ZIPPED_SHAPES[kind]]
    run_many(work, sample, payload, socket_path=service.socket, connect=connect)


@case_options(needs_service=True)
def case_mime_diff_service_file(work, service):
    """A sample of the variants (and every shape of the sweep's classes) through the real service,
    parts in temporary files."""
    service_sample(work, service, "f")


@case_options(needs_service=True)
def case_mime_diff_service_shared_memory(work, service):
    """A sample of the variants (and every shape of the sweep's classes) through the real service,
    parts in shared memory."""
    service_sample(work, service, "s")


def zip_with_password(data, name="v.com"):
    """A zip archive holding `data`, encrypted with a password (Debian's zip)."""
    with tempfile.TemporaryDirectory(prefix="zip") as d:
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        subprocess.run(["zip", "-q", "-P", "secret", "locked.zip", name], cwd=d, check=True,
                       timeout=30)
        with open(os.path.join(d, "locked.zip"), "rb") as f:
            return f.read()


@case_options(needs_service=True,
              available=lambda: "" if shutil.which("zip") else "no zip")
def case_mime_diff_encrypted(work, service):
    """Encrypted content (S/MIME enveloped data, PGP data, a password-protected archive) cannot
    be checked: the mail is delivered with its result line as before, and a line of its own says
    which part was not checked because it is encrypted."""
    payload = eicar()
    sealed = b64(random.Random(7).randbytes(3000))
    envelope = (b"Content-Type: application/pkcs7-mime; smime-type=enveloped-data; "
                b"name=\"smime.p7m\"\nContent-Transfer-Encoding: base64\n"
                b"Content-Disposition: attachment; filename=\"smime.p7m\"\n\n" + sealed)
    rows = [
        # name, message, want in the encrypted line
        ("S/MIME enveloped message", HEAD + envelope, "smime.p7m (S/MIME enveloped data)"),
        ("S/MIME enveloped part", multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + envelope]),
         "smime.p7m (S/MIME enveloped data)"),
        ("x-pkcs7-mime part", multipart(b"boundary=\"b\"", [text_part(), b"--b\n" + envelope.replace(
            b"application/pkcs7-mime", b"application/x-pkcs7-mime")]),
         "smime.p7m (S/MIME enveloped data)"),
        ("PGP encrypted", multipart(b"boundary=\"b\"", [
            b"--b\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n",
            b"--b\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\n\n"
            b"-----BEGIN PGP MESSAGE-----\n" + sealed + b"-----END PGP MESSAGE-----\n"],
            kind=b"encrypted; protocol=\"application/pgp-encrypted\""),
         "(PGP encrypted data)"),
        ("password-protected archive", multipart(b"boundary=\"b\"", [
            text_part(), attachment(zip_with_password(payload), name=b"locked.zip")]),
         "locked.zip (password protected)"),
    ]
    for name, message, want in rows:
        f = k.Filter(os.path.join(work, name.replace(" ", "_").replace("/", "_")),
                     socket_path=service.socket)
        rc = f.run(message)
        log = f.log_text()
        check(rc == 0, f"{name}: exit {rc}, log {log[-300:]!r}")
        check("result=OK" in log, f"{name}: result line changed, log {log[-300:]!r}")
        check(re.search(r"not checked, encrypted: [^\n]*" + re.escape(want), log) is not None,
              f"{name}: no encrypted line with {want!r}, log {log[-400:]!r}")
        k.check_delivery(f, name, "mail", message)
    # Clear mail has no such line.
    f = k.Filter(os.path.join(work, "clear"), socket_path=service.socket)
    clear = multipart(b"boundary=\"b\"", [text_part(), attachment(b"harmless\n")])
    check(f.run(clear) == 0 and "encrypted" not in f.log_text(), f"clear mail: {f.log_text()!r}")


CASES = case_table(globals())

if __name__ == "__main__":
    sys.exit(run_cases(CASES, sys.argv[1:], k.in_service_folder))
