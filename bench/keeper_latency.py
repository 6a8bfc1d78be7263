#!/usr/bin/python3
"""Per-message latency of a mail command: CLIENTS threads each run COMMAND ROUNDS times, the
message piped to its standard input (by cat) as a mail transfer agent pipes it, and the time from
start to exit is one sample. Prints "p50_ms p99_ms messages failures"; a run that does not end with status
0 (or whose output lacks --want-output) is a failure, and the first few are told on stderr.

Usage: keeper_latency.py write SIZE FILE        a clean message of SIZE bytes (a text part and a
                                                base64 attachment of random bytes)
       keeper_latency.py run --message FILE --clients N --rounds R [--want-output TEXT] -- COMMAND...
"""
import argparse
import base64
import math
import random
import subprocess
import sys
import threading
import time


def write_message(size, path):
    head = (b"From: alice@example.org\nTo: bob@example.org\nSubject: bench\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"BENCH-BOUNDARY\"\n\n"
            b"--BENCH-BOUNDARY\nContent-Type: text/plain\n\nThe attachment follows.\n"
            b"--BENCH-BOUNDARY\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
            b"Content-Transfer-Encoding: base64\n\n")
    tail = b"--BENCH-BOUNDARY--\n"
    room = max(size - len(head) - len(tail), 0)
    # base64.encodebytes writes 76 characters and a newline for each 57 bytes.
    raw = random.Random(size).randbytes(room // 77 * 57)
    body = base64.encodebytes(raw)
    message = head + body + tail
    # Whatever is still missing goes into the text part, so the size is exact.
    missing = size - len(message)
    if missing > 0:
        message = message.replace(b"The attachment follows.\n",
                                  b"The attachment follows.\n" + (b"." * (missing - 1) + b"\n"), 1)
    with open(path, "wb") as f:
        f.write(message)


def percentile(sorted_values, fraction):
    """The nearest-rank percentile."""
    rank = max(math.ceil(fraction * len(sorted_values)), 1)
    return sorted_values[rank - 1]


def run(args):
    want = args.want_output.encode() if args.want_output else None
    samples, problems = [], []
    lock = threading.Lock()

    def client():
        for _ in range(args.rounds):
            started = time.monotonic()
            # cat writes the message into the pipe in large blocks, so the driver's own threads
            # are not what the runs wait for.
            feeder = subprocess.Popen(["cat", args.message], stdout=subprocess.PIPE)
            p = subprocess.Popen(args.command, stdin=feeder.stdout, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
            feeder.stdout.close()
            out, _ = p.communicate()
            feeder.wait()
            took = time.monotonic() - started
            with lock:
                if p.returncode != 0 or (want is not None and want not in out):
                    problems.append(f"status {p.returncode}: {out[-200:]!r}")
                else:
                    samples.append(took)

    threads = [threading.Thread(target=client) for _ in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for problem in sorted(set(problems))[:3]:
        print(problem, file=sys.stderr)
    samples.sort()
    if not samples:
        print(f"- - 0 {len(problems)}")
        return 1
    print(f"{percentile(samples, 0.5) * 1000:.0f} {percentile(samples, 0.99) * 1000:.0f} "
          f"{len(samples)} {len(problems)}")
    return 1 if problems else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "write":
        write_message(int(sys.argv[2]), sys.argv[3])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["run"])
    parser.add_argument("--message", required=True)
    parser.add_argument("--clients", type=int, required=True)
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--want-output", default="")
    parser.add_argument("command", nargs="+")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
