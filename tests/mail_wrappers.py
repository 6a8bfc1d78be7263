"""Wrappers mail readers open, written and read here for the mail filter's tests: TNEF
(winmail.dat) streams and S/MIME opaque signed data (CMS, made with the openssl command). The
readers are this file's own, independent of the filter's."""
import os
import struct
import subprocess
import tempfile

TNEF_SIGNATURE = 0x223E9F78
ATT_TNEF_VERSION = 0x00089006
ATT_MESSAGE_CLASS = 0x00078008
ATT_ATTACH_RENDDATA = 0x00069002
ATT_ATTACH_TITLE = 0x00018010
ATT_ATTACH_DATA = 0x0006800F


def tnef_attribute(level, attribute, data):
    return (struct.pack("<BII", level, attribute, len(data)) + data +
            struct.pack("<H", sum(data) & 0xFFFF))


def tnef(attachments):
    """A TNEF stream holding `attachments`, a list of (name, bytes)."""
    out = [struct.pack("<IH", TNEF_SIGNATURE, 1),
           tnef_attribute(1, ATT_TNEF_VERSION, struct.pack("<I", 0x00010000)),
           tnef_attribute(1, ATT_MESSAGE_CLASS, b"IPM.Microsoft Mail.Note\0")]
    for name, data in attachments:
        out += [tnef_attribute(2, ATT_ATTACH_RENDDATA, bytes(14)),
                tnef_attribute(2, ATT_ATTACH_TITLE, name + b"\0"),
                tnef_attribute(2, ATT_ATTACH_DATA, data)]
    # Joined once: a stream of many attachments is not copied over and over.
    return b"".join(out)


def tnef_attachments(data):
    """The attachment bytes of a TNEF stream (attachment data attributes), or [] when `data` is
    not one."""
    if len(data) < 6 or struct.unpack_from("<I", data)[0] != TNEF_SIGNATURE:
        return []
    out, p = [], 6
    while p + 9 <= len(data):
        level, attribute, length = struct.unpack_from("<BII", data, p)
        p += 9
        if p + length + 2 > len(data):
            break
        if level == 2 and attribute == ATT_ATTACH_DATA:
            out.append(data[p:p + length])
        p += length + 2
    return out


def signed_data(content):
    """CMS signed data (DER) carrying `content`, signed with a fresh key and certificate."""
    with tempfile.TemporaryDirectory() as work:
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        inner, out = os.path.join(work, "inner"), os.path.join(work, "out.der")
        with open(inner, "wb") as f:
            f.write(content)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=signer", "-days", "1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-in", inner,
                        "-signer", cert, "-inkey", key, "-outform", "DER", "-out", out],
                       check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def _der_item(data, p):
    """(tag, content start, content end) of the DER item at `p`."""
    tag = data[p]
    length = data[p + 1]
    p += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[p:p + count], "big")
        p += count
    return tag, p, p + length


def signed_content(data):
    """The content CMS signed data carries (definite lengths), or None."""
    try:
        tag, p, end = _der_item(data, 0)  # ContentInfo
        if tag != 0x30:
            return None
        tag, p, q = _der_item(data, p)  # contentType
        if data[p:q] != bytes.fromhex("2a864886f70d010702"):  # signedData
            return None
        tag, p, _ = _der_item(data, q)  # [0] EXPLICIT
        tag, p, _ = _der_item(data, p)  # SignedData
        for _ in range(2):  # version, digestAlgorithms
            tag, p, q = _der_item(data, p)
            p = q
        tag, p, _ = _der_item(data, p)  # EncapsulatedContentInfo
        tag, p, q = _der_item(data, p)  # eContentType
        tag, p, _ = _der_item(data, q)  # [0] EXPLICIT
        tag, p, q = _der_item(data, p)  # OCTET STRING
        return data[p:q] if tag == 0x04 else None
    except (IndexError, ValueError):
        return None
