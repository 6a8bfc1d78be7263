#!/usr/bin/python3
"""Writes a RAR archive (format 1.5 to 4, stored entries) of the given files, for the tests of
programs that unpack RAR archives: Debian has no RAR writer.

Usage: rar_writer.py OUT FILE...
"""
import os
import struct
import sys
import time
import zlib

MARKER = b"Rar!\x1a\x07\x00"


def block(head_type, flags, body):
    """A block: CRC16 (low half of CRC-32 over the header from its type on), type, flags, size."""
    header = struct.pack("<BHH", head_type, flags, 7 + len(body)) + body
    crc = zlib.crc32(header) & 0xFFFF
    return struct.pack("<H", crc) + header


def dos_time(seconds):
    t = time.localtime(seconds)
    return ((t.tm_year - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16 |
            t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)


def file_block(path):
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path).encode()
    body = struct.pack("<IIBIIBBHI", len(data), len(data), 3, zlib.crc32(data),
                       dos_time(os.path.getmtime(path)), 20, 0x30, len(name), 0o100644 << 16 | 0x20)
    # 0x8000: the block is followed by PACK_SIZE bytes of data.
    return block(0x74, 0x8000, body + name) + data


def main():
    out = sys.argv[1]
    parts = [MARKER, block(0x73, 0, b"\x00" * 6)]
    parts += [file_block(p) for p in sys.argv[2:]]
    parts.append(block(0x7B, 0x4000, b""))
    with open(out, "wb") as f:
        f.write(b"".join(parts))


if __name__ == "__main__":
    main()
