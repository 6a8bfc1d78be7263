#!/usr/bin/env python3
"""Makes a chain of nested folders for the end-to-end tests, through descriptors (the chain may
outgrow the longest path the system takes), with a copy of a sample file in the deepest.

Usage: chain_tree.py TOP DEPTH NAME SAMPLE
"""
import os
import sys


def make_chain(top, depth, name, sample):
    """`depth` folders named `name` below `top`, and a copy of `sample` in the deepest."""
    os.makedirs(top, exist_ok=True)
    fd = os.open(top, os.O_RDONLY)
    for _ in range(depth):
        os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    with open(sample, "rb") as f:
        data = f.read()
    out = os.open(os.path.basename(sample), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
    os.write(out, data)
    os.close(out)
    os.close(fd)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    make_chain(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4])
