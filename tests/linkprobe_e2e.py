#!/usr/bin/env python3
"""End-to-end cases of linkprobe, each run inside a network namespace of its own (only the
loopback interface, brought up here), so that no case reaches any address but 127.0.0.1.

Usage: linkprobe_e2e.py case   (LINKPROBE set; root needed for the namespace, else skipped)
"""
import os
import resource
import socket
import struct
import subprocess
import sys
import time

from e2e_cases import SKIP, case_table, check, run_cases, run_program, skip, want_equal

LINKPROBE = os.environ.get("LINKPROBE", "")
INSIDE = "LINKPROBE_E2E_NAMESPACE"


def run(*args, timeout=30):
    started = time.monotonic()
    p = run_program([LINKPROBE, *args], text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr, time.monotonic() - started


def listener(backlog=16):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s, s.getsockname()[1]


# The namespace's connect() takes its own ports from OWN_PORTS; the refused ports lie below them,
# so that no probe socket can be given the port it connects to and meet itself.
OWN_PORTS = (40000, 60999)
REFUSED_PORTS = iter(range(20000, OWN_PORTS[0]))
PORT_RANGE = "/proc/sys/net/ipv4/ip_local_port_range"


def set_own_ports(low, high):
    with open(PORT_RANGE, "w") as f:
        f.write(f"{low} {high}\n")


def closed_port():
    """A port nothing listens on in this namespace, each call another."""
    return next(REFUSED_PORTS)


def case_usage(folder):
    for args, why in (([], "no arguments"), (["-u=127.0.0.1", "-f=x", "-r=y"], "-u and -f"),
                      (["-p=80"], "neither -u nor -f"), (["-f=list"], "-f without -r")):
        code, out, err, _ = run(*args)
        check(code == 0, f"{why}: status {code}, want 0")
        check(out == "", f"{why}: standard output {out!r}, want nothing")
        check("USAGE: linkprobe {-u={hostname|URL}|-f=URLs list -r=report file}" in err,
              f"{why}: no usage on standard error: {err!r}")
    code, _, err, _ = run("-d", "-u=a", "-f=b")
    check("Error only one -u or -f parametr must be in the command string.\n" in err,
          f"both with -d: {err!r}")
    code, _, err, _ = run("-d")
    check(err.startswith("Error -u or -f parametr must be in the command string.\n\nConnection tester v 0.0.1\n" + "-" * 27 + "\n"),
          f"neither with -d: {err!r}")


def case_long_options(folder):
    """A word of two dashes is no option of this program and is passed over: alone it leaves
    neither -u nor -f, so the usage and status 0; beside a target the test goes on."""
    code, out, err, _ = run("--help")
    check((code, out) == (0, "") and err.startswith("\nConnection tester v 0.0.1\n"),
          f"--help: status {code}, output {out!r}, standard error {err[:60]!r}")
    s, port = listener()
    code, out, err, _ = run("-u=127.0.0.1", f"-p={port}", "--x", "-d")
    s.close()
    check(code == 0 and out.endswith("Ok\n"), f"--x beside a target: status {code}, {out!r} {err!r}")


def case_listening(folder):
    s, port = listener()
    code, out, err, _ = run(f"-u=127.0.0.1", f"-p={port}", "-d")
    check(code == 0, f"status {code}, want 0 ({err!r})")
    check(out == f"Connect info.\nURL: 127.0.0.1\nPORT: {port}\nOk\n", f"output {out!r}")
    code, out, _, _ = run(f"-u=http://localhost:{port}/index.html", "-d")
    check(code == 0, f"URL with port: status {code}")
    check(f"URL: localhost\nPORT: {port}\n" in out, f"host cut before the colon: {out!r}")
    code, out, err, _ = run(f"-u=http://localhost:{port}/")
    check((code, out, err) == (0, "", ""), f"without -d nothing is printed: {(code, out, err)!r}")


def case_default_ports(folder):
    for target, want in (("127.0.0.1", 21), ("http://127.0.0.1/", 80), ("ftp://127.0.0.1/", 21)):
        code, out, _, _ = run(f"-u={target}", "-d", "-t=2")
        check(f"PORT: {want}\n" in out, f"{target}: {out!r}, want port {want}")
        check(code == 1, f"{target}: status {code}, want 1 (nothing listens)")


def case_closed_port(folder):
    port = closed_port()
    code, out, err, _ = run(f"-u=127.0.0.1", f"-p={port}", "-d")
    check(code == 1, f"status {code}, want 1")
    check(err == "connect: Connection refused\n", f"error {err!r}")
    code, out, err, _ = run(f"-u=127.0.0.1", f"-p={port}")
    check((code, out, err) == (1, "", ""), f"-d changes only the output: {(code, out, err)!r}")


def case_backlog_full(folder):
    s, port = listener(backlog=0)
    pending = []
    for _ in range(8):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        pending.append(c)
    time.sleep(0.2)
    code, _, err, took = run(f"-u=127.0.0.1", f"-p={port}", "-t=1", "-d")
    check(code == 1, f"status {code}, want 1")
    check("Timeout during server connect\n" in err, f"error {err!r}")
    check(took > 0.8, f"took {took:.2f} s with -t=1: the timeout was not waited for")


def case_unknown_host(folder):
    code, out, err, took = run("-u=no-such-host.invalid", "-d", "-t=3")
    check(code == 1, f"status {code}, want 1")
    check(err.startswith("gethostbyname: ") or "Timeout" in err, f"error {err!r}")
    check(took < 15.0, f"took {took:.2f} s: -t=3 was not honoured (the default is 20 s)")


def case_empty_target(folder):
    code, _, _, _ = run("-u= \t ")
    check(code == 255, f"status {code}, want 255")


def case_list_second_listens(folder):
    s, port = listener()
    refused = closed_port()
    lst = os.path.join(folder, "urls")
    report = os.path.join(folder, "report")
    with open(lst, "w") as f:
        f.write(f"localhost\n\n  http://127.0.0.1:{refused}/first\r\n\thttp://127.0.0.1:{port}/second \t\r\n")
    code, out, err, _ = run(f"-f={lst}", f"-r={report}", "-d")
    check(code == 0, f"status {code}, want 0 ({err!r})")
    check(open(report).read() == f"http://127.0.0.1:{port}/second", "report: " + repr(open(report).read()))
    check(out.startswith("Connect info.\n"), f"output {out!r}")
    check("URL: localhost\t" not in out, f"the plain host is not tested: {out!r}")
    check(f"URL: 127.0.0.1\tPORT: {refused}\n" in out, f"output {out!r}")


def case_list_all_refused(folder):
    lst = os.path.join(folder, "urls")
    report = os.path.join(folder, "report")
    with open(lst, "w") as f:
        for _ in range(3):
            f.write(f"http://127.0.0.1:{closed_port()}/\n")
    code, _, err, took = run(f"-f={lst}", f"-r={report}", "-d", "-t=1")
    check(code == 255, f"status {code}, want 255")
    check(err.endswith("Connection timeout\n"), f"error {err!r}")
    check(not os.path.exists(report), "report written")
    check(took < 15.0, f"took {took:.2f} s: -t=1 was not honoured (the default is 20 s)")


def case_list_errors(folder):
    code, _, err, _ = run(f"-f={folder}/missing", f"-r={folder}/report", "-d")
    check(code == 255, f"missing list: status {code}")
    check(err == f"Cann't open file: {folder}/missing\n", f"error {err!r}")
    s, port = listener()
    lst = os.path.join(folder, "urls")
    with open(lst, "w") as f:
        f.write(f"http://127.0.0.1:{port}/\n")
    code, _, err, _ = run(f"-f={lst}", f"-r={folder}/no/such/report", "-d")
    check(code == 255, f"report not writable: status {code}")
    check(f"Cann't open report file: {folder}/no/such/report\n" in err, f"error {err!r}")
    code, _, err, _ = run(f"-f={lst}", "-r=/dev/full", "-d")
    check(code == 255, f"report write fails: status {code}")


def case_thousand_refused_one_listening(folder):
    s, port = listener()
    lst = os.path.join(folder, "urls")
    report = os.path.join(folder, "report")
    with open(lst, "w") as f:
        for _ in range(1000):
            f.write(f"http://127.0.0.1:{closed_port()}/\n")
        f.write(f"http://127.0.0.1:{port}/up\n")
    code, _, err, took = run(f"-f={lst}", f"-r={report}")
    check(code == 0, f"status {code} ({err!r})")
    check(open(report).read() == f"http://127.0.0.1:{port}/up", "report")
    # Only a gross hang: the listening entry must not wait out the 20 s timeout.
    check(took < 15.0, f"took {took:.2f} s: waited for the timeout")
    print(f"1,000 refused entries and one listening: {took * 1000:.0f} ms")


def case_self_connect(folder):
    # With one port to take, a connect to that port meets itself (TCP simultaneous open): that is
    # no listening service.
    port = OWN_PORTS[0] + 1
    set_own_ports(port, port)
    with socket.socket() as s:
        # Closed with a reset, so that the one port does not stay taken in TIME_WAIT.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        if s.connect_ex(("127.0.0.1", port)) != 0:
            skip("this kernel never connects a socket to itself")
    code, out, err, _ = run("-u=127.0.0.1", f"-p={port}", "-d", "-t=2")
    check(code == 1, f"single target: status {code}, want 1 ({out!r}, {err!r})")
    check(err == "connect: Connection refused\n", f"single target: error {err!r}")
    # The connection closed above holds its port in TIME_WAIT: the list takes another one.
    port += 2
    set_own_ports(port, port)
    lst = os.path.join(folder, "urls")
    report = os.path.join(folder, "report")
    with open(lst, "w") as f:
        f.write(f"http://127.0.0.1:{port}/self\n")
    code, _, err, _ = run(f"-f={lst}", f"-r={report}", "-d", "-t=1")
    check(code == 255, f"list: status {code}, want 255 ({err!r})")
    check(f"nonblocking connect failed for 127.0.0.1:{port}\n" in err, f"list: error {err!r}")
    check(not os.path.exists(report), "list: report written")


def silent_resolver_run(folder, *args, timeout=60):
    """Runs linkprobe in a mount namespace of its own whose resolv.conf names a server on
    127.0.0.1 that never answers (and whose nsswitch.conf asks only files and DNS)."""
    if not os.path.exists("/etc/resolv.conf") or not os.path.exists("/etc/nsswitch.conf"):
        skip("no /etc/resolv.conf or /etc/nsswitch.conf to mount over")
    resolv = os.path.join(folder, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n")
    nss = os.path.join(folder, "nsswitch.conf")
    with open(nss, "w") as f:
        f.write("hosts: files dns\n")
    script = ('mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf '
              '|| exit 99; shift 2; exec "$@"')
    started = time.monotonic()
    p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                        resolv, nss, LINKPROBE, *args], capture_output=True, text=True,
                       timeout=timeout)
    if p.returncode == 99:
        skip(f"cannot mount over the resolver's files here: {p.stderr!r}")
    return p.returncode, p.stdout, p.stderr, time.monotonic() - started


def case_list_silent_resolver(folder):
    """A name whose lookup never ends holds up no other entry: a numeric entry after it is tried
    at once (it needs no resolver), and a list of such names ends within about one timeout."""
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 53))
    s, port = listener()
    lst = os.path.join(folder, "urls")
    report = os.path.join(folder, "report")
    with open(lst, "w") as f:
        f.write(f"http://nowhere.test:{port}/\nhttp://127.0.0.1:{port}/second\n")
    code, out, err, took = silent_resolver_run(folder, f"-f={lst}", f"-r={report}", "-t=3")
    want_equal((code, err), (0, ""), "a silent name, then a listening numeric address")
    check(os.path.exists(report) and open(report).read() == f"http://127.0.0.1:{port}/second",
          "report")
    check(took < 2.5, f"took {took:.2f} s: the numeric entry waited for the silent lookup")
    with open(lst, "w") as f:
        for name in ("a.test", "b.test", "c.test"):
            f.write(f"http://{name}:{port}/\n")
    if os.path.exists(report):
        os.unlink(report)
    code, out, err, took = silent_resolver_run(folder, f"-f={lst}", f"-r={report}", "-t=2", "-d")
    check(code == 255 and err.endswith("Connection timeout\n"), f"silent names only: {code} {err!r}")
    check(took < 3.5, f"took {took:.2f} s with -t=2: the run must end within about one timeout")
    check(not os.path.exists(report), "report written")


def case_bad_ports(folder):
    """A -p that cannot be read as a port is refused with a message, never replaced by the
    default port (port 21 listens here, so a fallback would connect)."""
    ftp = socket.socket()
    ftp.bind(("127.0.0.1", 21))
    ftp.listen(16)
    s, port = listener()
    lst = os.path.join(folder, "urls")
    with open(lst, "w") as f:
        f.write(f"http://127.0.0.1:{port}/\n")
    for value in ("0", "65536", "-1", "21abc", ""):
        for args in ([f"-u=127.0.0.1"], [f"-f={lst}", f"-r={folder}/report"]):
            code, out, err, _ = run(*args, f"-p={value}")
            want_equal((code, out, err),
                       (255, "", f'Invalid port: "{value}" (a port is a number from 1 to 65535)\n'),
                       f"-p={value} {args}")
    code, out, err, _ = run("-u=127.0.0.1", "-p=21")
    check(code == 0, f"-p=21 is a port: status {code} {err!r}")


def case_over_descriptor_limit(folder):
    """A list longer than the descriptor limit: only as many entries are in flight as descriptors
    allow, and the last entry, which listens, still wins."""
    s, port = listener()
    lst = os.path.join(folder, "urls")
    report = os.path.join(folder, "report")
    with open(lst, "w") as f:
        for i in range(3000):
            f.write(f"http://127.0.0.1:{20000 + i % 15000}/\n")
        f.write(f"http://127.0.0.1:{port}/up\n")

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    started = time.monotonic()
    p = subprocess.run([LINKPROBE, f"-f={lst}", f"-r={report}", "-d", "-t=20"], capture_output=True,
                       text=True, timeout=120, preexec_fn=low_limit)
    took = time.monotonic() - started
    check(p.returncode == 0, f"status {p.returncode}")
    check("Too many open files" not in p.stderr, "descriptors ran out: " + p.stderr[-200:])
    check(os.path.exists(report) and open(report).read() == f"http://127.0.0.1:{port}/up", "report")
    print(f"3,000 refused entries and one listening with 64 descriptors: {took:.2f} s")


def case_report_link(folder):
    """As root, the report is never written through a link in a folder another user may change:
    a user's link to a root-only file leaves that file as it was."""
    s, port = listener()
    secret = os.path.join(folder, "secret")
    with open(secret, "w") as f:
        f.write("root's own\n")
    os.chmod(secret, 0o600)
    users = os.path.join(folder, "users")
    os.makedirs(users)
    os.chown(users, 65534, 65534)
    link = os.path.join(users, "best.txt")
    os.symlink(secret, link)
    os.lchown(link, 65534, 65534)
    lst = os.path.join(folder, "urls")
    with open(lst, "w") as f:
        f.write(f"http://127.0.0.1:{port}/\n")
    code, out, err, _ = run(f"-f={lst}", f"-r={link}", "-d")
    check(open(secret).read() == "root's own\n", "the root-only file was written through the link")
    check(code == 255 and f"Cann't open report file: {link}\n" in err, f"status {code}, {err!r}")
    # A plain report in that folder, made anew, is written.
    fresh = os.path.join(users, "fresh.txt")
    code, out, err, _ = run(f"-f={lst}", f"-r={fresh}")
    check(code == 0 and open(fresh).read() == f"http://127.0.0.1:{port}/", f"fresh report: {code}")


CASES = case_table(globals())


def main(argv):
    if os.geteuid() != 0 and argv[:1] != ["--list"]:
        print("skipped: a network namespace of its own needs root")
        return SKIP
    if os.environ.get(INSIDE) != "1" and argv[:1] != ["--list"]:
        env = dict(os.environ, **{INSIDE: "1"})
        return subprocess.call(["unshare", "-n", sys.executable, __file__, *argv], env=env,
                               timeout=300)
    if argv[:1] != ["--list"]:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=60)
        set_own_ports(*OWN_PORTS)
    return run_cases(CASES, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
