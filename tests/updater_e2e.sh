#!/usr/bin/env bash
# End-to-end cases of the base updater: each runs TezUpdater as an administrator would, in a
# folder of its own (its own HOME, ini file, base folder and temp folder), with sources made by the
# test: folders, zip and rar archives, and http and ftp servers on 127.0.0.1.
# Usage: updater_e2e.sh CASE | --check-list CASE...
# (TEZUPDATER, MAKE_BASE, TEZ_SIGN, TEZ_DEV_KEY, TEZ_VENDOR_KEY, TEZ_VENDOR_PUBLIC set)
set -u
here=$(cd "$(dirname "$0")" && pwd)
# As root each case runs in a network namespace of its own, only its loopback up: the ports its
# servers take cannot collide with another test's, and nothing it starts reaches further.
if [ "$(id -u)" = 0 ] && [ -z "${UPDATER_E2E_NAMESPACE:-}" ] && command -v unshare > /dev/null; then
  UPDATER_E2E_NAMESPACE=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
. "$here/updater_fixtures.sh"
. "$here/e2e_cases.sh"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
out="$work/out.txt"
rc=0
unset http_proxy https_proxy ftp_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY

fail() {
  echo "FAIL: $*"
  echo "---- output ----"
  cat "$out" 2> /dev/null
  [ -f "$work/report.txt" ] && { echo "---- report ----"; cat "$work/report.txt"; }
  [ -f "$work/server.log" ] && { echo "---- server ----"; cat "$work/server.log"; }
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

# Two generations, OLD installed in $work/base, an ini file naming it in the run folder.
setup() {
  generations "$work/gen" || fail "fixture generations"
  install_generation "$work/gen/old" "$work/base"
  mkdir -p "$work/run" "$work/home" "$work/tmp"
  printf '[TEZ32]\r\nDefaultProfile=None\r\n[Configuration]\r\nBasePath=%s\r\nSetFile=tez.set\r\n' \
    "$work/base" > "$work/run/TezUnix.ini"
}

# Runs the updater in the run folder with standard input from $input (default: none).
update() {
  if [ -n "${spied:-}" ]; then
    (cd "$work/run" && HOME="$work/home" unshare -m sh -c \
      'mount --bind "$0" /usr/local/bin && exec "$@"' "$work/spy" "$TEZUPDATER" "$@" \
      < "${input:-/dev/null}" > "$out" 2>&1)
  else
    (cd "$work/run" && HOME="$work/home" "$TEZUPDATER" "$@" < "${input:-/dev/null}" > "$out" 2>&1)
  fi
  rc=$?
}

expect_rc() { [ "$rc" -eq "$1" ] || fail "exit status $rc, want $1"; }
expect_out() { grep -qF -- "$1" "$out" || fail "output lacks: $1"; }
expect_no_out() { ! grep -qF -- "$1" "$out" || fail "output has: $1"; }
expect_new() { holds_generation "$work/base" "$work/gen/new" || fail "base folder is not NEW"; }
expect_old() {
  holds_generation "$work/base" "$work/gen/old" || fail "base folder is not OLD"
  whole_files "$work/base" "$work/gen" || fail "base folder holds other files"
}
expect_records() {
  (cd "$work/run" && HOME="$work/home" "$TEZUPDATER" -vb="$work/base/tez.set" < /dev/null > "$work/vb.txt" 2>&1)
  grep -qF "Known records: $1" "$work/vb.txt" || { cat "$work/vb.txt"; fail "records, want $1"; }
}
expect_no_leftovers() {
  [ -z "$(ls -A "$work/base" | grep '^\.' | grep -vx '.tzlock')" ] || fail "left in the base folder: $(ls -A "$work/base")"
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in the temp folder: $(ls -A "$work/tmp")"
}

# A free port on 127.0.0.1.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Serves DIR over http on 127.0.0.1; the requests go to $work/server.log.
http_server() {
  port=$(free_port)
  (cd "$1" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "$port" > "$work/server.log" 2>&1) &
  server_pid=$!
  wait_port
}

# Serves DIR over ftp on 127.0.0.1 for the user "tez" with the password "s3cret".
ftp_server() {
  /usr/bin/python3 -c 'import pyftpdlib' 2> /dev/null || skip "python3-pyftpdlib is not installed"
  port=$(free_port)
  /usr/bin/python3 - "$1" "$port" > "$work/server.log" 2>&1 <<'PY' &
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user("tez", "s3cret", sys.argv[1], perm="elr")
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = range(40000, 40100)
handler.auth_failed_timeout = 0.1
FTPServer(("127.0.0.1", int(sys.argv[2])), handler).serve_forever()
PY
  server_pid=$!
  wait_port
}

wait_port() {
  for _ in $(seq 100); do
    /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.2)" 2> /dev/null && return 0
    sleep 0.05
  done
  fail "server did not start"
}

# A wget first on the updater's fixed PATH (the test's own folder bound on /usr/local/bin in a mount
# namespace of the updater's run) that writes its command line, its HOME and PATH, and what its
# environment names, to logs, then runs the real one.
wget_spy() {
  [ "$(id -u)" -eq 0 ] || skip "needs root for a mount namespace"
  command -v unshare > /dev/null || skip "no unshare"
  mkdir -p "$work/spy"
  cat > "$work/spy/wget" <<SPY
#!/bin/sh
echo "\$@" >> "$work/wget_args.log"
echo "HOME=\$HOME PATH=\$PATH" >> "$work/wget_env.log"
[ -n "\$WGETRC" ] && stat -c '%a' "\$WGETRC" >> "$work/wgetrc_mode.log"
exec /usr/bin/wget "\$@"
SPY
  chmod 755 "$work/spy/wget"
  spied=1
}

case_no_action() {
  setup
  update
  expect_rc 0
  expect_out "You must point action in command line"
  expect_out "Usage: TezUpdater [options][...]"
  expect_old
}

case_folder() {
  setup
  update -ud="$work/gen/new" -y -kb -t="$work/tmp" -w="$work/report.txt"
  expect_rc 0
  expect_out "Copied file $work/gen/new/daily.tzb to $work/base/daily.tzb."
  expect_out "file kernel.tzb identical with $work/base/kernel.tzb."
  expect_new
  expect_records "$NEW_RECORDS"
  expect_no_leftovers
  grep -qF "   TEZ for Linux (Updater) start " "$work/report.txt" || fail "report header"
  grep -qF "End of report." "$work/report.txt" || fail "report end"
  # A second run finds everything identical and changes nothing.
  local before after
  before=$(stat -c '%i %Y' "$work/base"/* | sort)
  update -ud="$work/gen/new" -y -kb -t="$work/tmp"
  expect_rc 0
  expect_no_out "Copied file"
  after=$(stat -c '%i %Y' "$work/base"/* | sort)
  [ "$before" = "$after" ] || fail "an identical run changed files"
}

# The folder named as source is the base folder itself: nothing is lost.
case_folder_is_base() {
  setup
  update -ud="$work/base" -y -kb -t="$work/tmp"
  expect_rc 0
  expect_old
  expect_records "$OLD_RECORDS"
}

case_keep_bases() {
  setup
  update -ud="$work/gen/new" -y -t="$work/tmp"
  expect_rc 0
  expect_new
  local backup="$work/base/TEZBase03.06.2025,6"
  [ -d "$backup" ] || fail "no backup folder: $(ls "$work/base")"
  for f in kernel.tzb daily.tzb extra.tzb tez.set; do
    cmp -s "$backup/$f" "$work/gen/old/$f" || fail "backup of $f"
  done
}

# End of input on every question: no backup, no closing check, the update is made.
case_end_of_input() {
  setup
  update -ud="$work/gen/new" -t="$work/tmp"
  expect_rc 0
  expect_out "Would you like to keep you current antiviral bases?"
  expect_out "Would you like to check your new antiviral bases?"
  expect_no_out "Known records"
  expect_new
  [ -z "$(ls "$work/base" | grep TEZBase)" ] || fail "backup made"
}

# A corrupted base: "no" to the skip question installs nothing at all.
case_corrupted_declined() {
  setup
  cp -r "$work/gen/new" "$work/bad"
  printf 'X' | dd of="$work/bad/daily.tzb" bs=1 seek=100 conv=notrunc 2> /dev/null
  printf 'n\nn\nn\n' > "$work/answers"
  input="$work/answers" update -ud="$work/bad" -kb -t="$work/tmp"
  expect_rc 12
  expect_out "Antiviral base daily.tzb corrupted. Skip this base?"
  expect_out "Bases in $work/base were not changed."
  expect_old
  expect_no_leftovers
}

case_corrupted_skipped() {
  setup
  cp -r "$work/gen/new" "$work/bad"
  printf 'X' | dd of="$work/bad/weekly.tzb" bs=1 seek=100 conv=notrunc 2> /dev/null
  update -ud="$work/bad" -y -kb -t="$work/tmp"
  expect_rc 4
  cmp -s "$work/base/daily.tzb" "$work/gen/new/daily.tzb" || fail "daily not installed"
  [ ! -e "$work/base/weekly.tzb" ] || fail "a failed base was installed"
  grep -q '^;weekly.tzb' "$work/base/tez.set" || fail "skipped base not commented out"
}

case_missing_base() {
  setup
  cp -r "$work/gen/new" "$work/part"
  rm "$work/part/weekly.tzb"
  update -ud="$work/part" -y -kb -t="$work/tmp"
  expect_rc 8
  expect_out "I can't found weekly.tzb from tez.set file."
  expect_old
}

case_archive_zip() {
  setup
  (cd "$work/gen/new" && zip -q "$work/new.zip" ./*) || fail "zip"
  update -ua="$work/new.zip" -y -kb -t="$work/tmp"
  expect_rc 0
  expect_new
  expect_records "$NEW_RECORDS"
  expect_no_leftovers
}

case_archive_rar() {
  command -v unrar-free > /dev/null || command -v unrar > /dev/null || skip "no unrar"
  setup
  /usr/bin/python3 "$here/rar_writer.py" "$work/new.rar" "$work/gen/new"/* || fail "rar writer"
  update -ua="$work/new.rar" -y -kb -t="$work/tmp"
  expect_rc 0
  expect_new
  expect_no_leftovers
}

case_archive_unknown() {
  setup
  cp "$work/gen/new/tez.set" "$work/new.arj"
  update -ua="$work/new.arj" -y -kb -t="$work/tmp"
  expect_rc 8
  expect_out "I can unpack only rar and zip archives! $work/new.arj is uncnown type for me."
  expect_old
  expect_no_leftovers
}

# A relative -t= is taken from the start folder; nothing outside the work folder is removed.
case_relative_temp() {
  setup
  echo keep > "$work/run/precious"
  (cd "$work/gen/new" && zip -q "$work/new.zip" ./*) || fail "zip"
  update -ua="$work/new.zip" -y -kb -t=tmpwork
  expect_rc 0
  expect_new
  [ -f "$work/run/precious" ] || fail "a file of the start folder was removed"
  [ -z "$(ls -A "$work/run/tmpwork")" ] || fail "work folder left"
}

# A link planted in the temp folder under the write test's old fixed name is never written.
case_planted_work_folder() {
  setup
  echo victim > "$work/victim"
  ln -s "$work/victim" "$work/tmp/firstfile"
  for n in QZU000000 QZUAAAAAA; do ln -s "$work/victim" "$work/tmp/$n"; done
  (cd "$work/gen/new" && zip -q "$work/new.zip" ./*) || fail "zip"
  update -ua="$work/new.zip" -y -kb -t="$work/tmp"
  expect_rc 0
  expect_new
  [ "$(cat "$work/victim")" = victim ] || fail "victim changed"
  [ -L "$work/tmp/firstfile" ] || fail "planted link removed"
}

case_http_set_file() {
  setup
  http_server "$work/gen/new"
  update -ui="http://127.0.0.1:$port" -y -kb -t="$work/tmp"
  expect_rc 0
  expect_out "Trying to get vendor keys: http://127.0.0.1:$port/TEZ.VND"
  expect_out "Trying to get set-file: http://127.0.0.1:$port/tez.set"
  expect_out "Trying to get next base: http://127.0.0.1:$port/daily.tzb"
  expect_new
  expect_no_leftovers
}

# Bundle mode: only changed files are fetched; the bundle is installed last.
case_http_bundle() {
  setup
  http_server "$work/gen/new"
  update -uik="http://127.0.0.1:$port/" -y -kb -t="$work/tmp"
  expect_rc 0
  expect_out "Trying to get qmr-file: http://127.0.0.1:$port/tez.qmr"
  expect_out "file kernel.tzb identicals with $work/base/kernel.tzb."
  expect_new
  cmp -s "$work/base/tez.qmr" "$work/gen/new/tez.qmr" || fail "bundle not installed"
  grep -q "GET /daily.tzb" "$work/server.log" || fail "changed base not fetched"
  ! grep -q "GET /kernel.tzb" "$work/server.log" || fail "identical base fetched"
  expect_records "$NEW_RECORDS"
  expect_no_leftovers
}

# One base answers 404: the set is not whole, so nothing is installed.
case_http_missing_base() {
  setup
  cp -r "$work/gen/new" "$work/served"
  rm "$work/served/weekly.tzb"
  http_server "$work/served"
  update -ui="http://127.0.0.1:$port" -kb -t="$work/tmp"
  expect_rc 8
  expect_out "I can't found weekly.tzb from tez.set file."
  expect_out "Bases in $work/base were not changed."
  expect_old
  expect_no_leftovers
}

# A server that cuts one body short: wget fails, the partial file is dropped, nothing is installed.
case_http_cut_short() {
  setup
  port=$(free_port)
  /usr/bin/python3 - "$work/gen/new" "$port" > "$work/server.log" 2>&1 <<'PY' &
import http.server, os, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = os.path.join(root, os.path.basename(self.path))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2] if path.endswith("daily.tzb") else data)
        self.close_connection = True
    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))
http.server.HTTPServer(("127.0.0.1", int(sys.argv[2])), Handler).serve_forever()
PY
  server_pid=$!
  wait_port
  update -ui="http://127.0.0.1:$port" -kb -t="$work/tmp"
  expect_rc 8
  expect_out "I can't found daily.tzb from tez.set file."
  expect_old
  expect_no_leftovers
}

# An unsigned set file declined: nothing installed, exit code 6.
case_http_unsigned_declined() {
  setup
  cp -r "$work/gen/new" "$work/served"
  printf 'kernel.tzb\r\ndaily.tzb\r\n' > "$work/served/tez.set"
  http_server "$work/served"
  printf 'n\n' > "$work/answers"
  input="$work/answers" update -ui="http://127.0.0.1:$port" -kb -t="$work/tmp"
  expect_rc 6
  expect_out "Set-file didn't signed. Would you like to continue downloading?"
  expect_old
  expect_no_leftovers
}

# ftp with a password: the password is in no report line, no syslog line and no argument of wget.
case_ftp_password() {
  setup
  ftp_server "$work/gen/new"
  wget_spy
  update -ui="ftp://tez:s3cret@127.0.0.1:$port/" -y -kb -t="$work/tmp" -w="$work/report.txt"
  expect_rc 0
  expect_new
  expect_out "Trying to get set-file: ftp://tez:***@127.0.0.1:$port/tez.set"
  ! grep -q s3cret "$out" || fail "password on the console"
  ! grep -q s3cret "$work/report.txt" || fail "password in the report"
  ! grep -q s3cret "$work/wget_args.log" || fail "password in wget's arguments"
  [ "$(sort -u "$work/wgetrc_mode.log")" = 600 ] || fail "wget rc file mode $(cat "$work/wgetrc_mode.log")"
  expect_no_leftovers
}

# The same with the report in syslog: the updater runs in a mount namespace of the test's own whose
# /dev holds a syslog socket of the test (the machine's /dev and syslog are not touched).
case_syslog_password() {
  [ "$(id -u)" -eq 0 ] || skip "needs root for a mount namespace"
  setup
  http_server "$work/gen/new"
  cat > "$work/sink.py" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
open(sys.argv[2] + ".ready", "w").close()
with open(sys.argv[2], "ab", buffering=0) as log:
    # Until the test's own end mark: every line sent before it has been written then.
    while (line := s.recv(65536)) != b"--end--":
        log.write(line + b"\n")
PY
  unshare -m bash -c '
    set -e
    work=$1; updater=$2; port=$3
    mount --make-rprivate /
    mkdir -p "$work/olddev"
    mount --rbind /dev "$work/olddev"
    mount -t tmpfs -o mode=755 tmpfs /dev
    for n in null zero urandom random; do touch /dev/$n; mount --bind "$work/olddev/$n" /dev/$n; done
    ln -s /proc/self/fd /dev/fd
    /usr/bin/python3 "$work/sink.py" /dev/log "$work/syslog.txt" & sink=$!
    for _ in $(seq 600); do [ -e "$work/syslog.txt.ready" ] && break; sleep 0.05; done
    status=0
    (cd "$work/run" && HOME="$work/home" "$updater" -ui="http://tez:s3cret@127.0.0.1:$port/" \
      -y -kb -t="$work/tmp" -ws < /dev/null > "$work/out.txt" 2>&1) || status=$?
    /usr/bin/python3 -c "import socket; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(b\"--end--\", \"/dev/log\")"
    wait $sink
    exit $status
  ' bash "$work" "$TEZUPDATER" "$port"
  rc=$?
  expect_rc 0
  expect_new
  grep -qF "Trying to get set-file: http://tez:***@127.0.0.1:$port/tez.set" "$work/syslog.txt" ||
    fail "syslog lacks the masked address: $(cat "$work/syslog.txt")"
  grep -qF "TezUpdater" "$work/syslog.txt" || fail "syslog identity"
  ! grep -q s3cret "$work/syslog.txt" || fail "password in syslog"
  ! grep -q s3cret "$out" || fail "password on the console"
}

# wget and the unpackers are the fixed PATH's: a wget first on the caller's PATH never runs. wget
# runs with a HOME of its own, no HSTS or netrc file and no input, so that a caller's HOME naming
# a user's folder (sudo -E) neither gives it credentials (.netrc) nor a file to rewrite (a
# .wget-hsts link).
case_wget_private_home() {
  setup
  http_server "$work/gen/new"
  mkdir -p "$work/fake"
  printf '#!/bin/sh\ntouch "%s/fake_ran"\nexit 1\n' "$work" > "$work/fake/wget"
  chmod 755 "$work/fake/wget"
  (cd "$work/run" && PATH="$work/fake:$PATH" HOME="$work/home" "$TEZUPDATER" \
    -ui="http://127.0.0.1:$port" -y -kb -t="$work/tmp" < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 0
  [ ! -e "$work/fake_ran" ] || fail "the wget of the caller's PATH ran"
  expect_new
  kill "$server_pid" && wait "$server_pid" 2> /dev/null
  server_pid=
  # The ftp server wants "tez" and "s3cret"; only the caller's .netrc knows them.
  install_generation "$work/gen/old" "$work/base"
  ftp_server "$work/gen/new"
  printf 'machine 127.0.0.1 login tez password s3cret\n' > "$work/home/.netrc"
  chmod 600 "$work/home/.netrc"
  printf '# root only\n127.0.0.1\t0\t1\t1700000000\t99999999\n' > "$work/root-only"
  chmod 600 "$work/root-only"
  ln -s "$work/root-only" "$work/home/.wget-hsts"
  printf 'y\n' > "$work/answers"
  wget_spy
  input="$work/answers" update -ui="ftp://127.0.0.1:$port/" -y -kb -t="$work/tmp"
  expect_old
  ! grep -q "USER tez" "$work/server.log" || fail "wget logged in with the caller's .netrc"
  grep -q -- "--no-hsts --no-netrc" "$work/wget_args.log" || fail "wget args: $(cat "$work/wget_args.log")"
  ! grep -q "HOME=$work/home " "$work/wget_env.log" || fail "wget ran with the caller's HOME"
  grep -q "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin$" "$work/wget_env.log" ||
    fail "wget's PATH: $(cat "$work/wget_env.log")"
  [ "$(head -1 "$work/root-only")" = "# root only" ] || fail "the file behind .wget-hsts was rewritten"
  expect_no_leftovers
}

# Runs the updater on a terminal of its own (a pseudo-terminal nobody types on) with the arguments
# given; its output goes to $out and its status to $rc. A run still going after 20 s is killed.
update_on_terminal() {
  (cd "$work/run" && HOME="$work/home" /usr/bin/python3 - "$TEZUPDATER" "$@" > "$out" 2>&1 <<'PY'
import os, pty, select, signal, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
end = time.monotonic() + 20
while time.monotonic() < end:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            break
        sys.stdout.buffer.write(data)
        sys.stdout.flush()
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
else:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    print("\nstill waiting after 20 s")
    sys.exit(99)
if not done:
    _, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
  )
  rc=$?
}

# An archive with an encrypted member is refused at once, never waiting on the terminal for a
# password nobody types.
case_archive_encrypted() {
  setup
  (cd "$work/gen/new" && zip -q "$work/enc.zip" ./tez.set && zip -q -P secret "$work/enc.zip" ./daily.tzb) ||
    fail "zip"
  update_on_terminal -ua="$work/enc.zip" -y -kb -t="$work/tmp"
  [ "$rc" -ne 99 ] || fail "the updater waited for a password"
  expect_rc 8
  expect_out "holds encrypted files, which cannot be unpacked without a password. It is refused."
  expect_no_out "password:"
  expect_old
  expect_no_leftovers
}

# The password of an ftp address leaves the updater's command line (which every user reads) at
# once; an ending signal during a download removes the work folders and wget's rc file (which
# holds the password) as a normal end does, and the run ends by that signal.
case_password_signal() {
  setup
  port=$(free_port)
  # A server that takes the connection and never answers: the download waits.
  /usr/bin/python3 - "$port" > "$work/server.log" 2>&1 <<'PY' &
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    print("connected", flush=True)
PY
  server_pid=$!
  wait_port
  local sig pid want
  for sig in TERM HUP; do
    : > "$work/server.log"
    (cd "$work/run" && HOME="$work/home" exec "$TEZUPDATER" -ui="ftp://tez:s3cret@127.0.0.1:$port/" \
      -y -kb -t="$work/tmp" -lf=60 < /dev/null > "$out" 2>&1) &
    pid=$!
    for _ in $(seq 200); do
      ls "$work"/tmp/QZW*/wgetrc > /dev/null 2>&1 && grep -q connected "$work/server.log" && break
      sleep 0.05
    done
    ls "$work"/tmp/QZW*/wgetrc > /dev/null 2>&1 || fail "$sig: no download under way"
    tr '\0' ' ' < "/proc/$pid/cmdline" > "$work/cmdline"
    grep -q -- "-ui=ftp://tez:" "$work/cmdline" || fail "$sig: command line $(cat "$work/cmdline")"
    ! grep -q s3cret "$work/cmdline" || fail "$sig: password in the command line: $(cat "$work/cmdline")"
    kill -"$sig" "$pid"
    wait "$pid"
    rc=$?
    want=$((128 + $(kill -l "$sig")))
    expect_rc "$want"
    expect_old
    expect_no_leftovers
  done
}

case_version_check() {
  setup
  update -vb="$work/base/tez.set"
  expect_rc 0
  expect_out "Antiviral databases were loaded. Known records: $OLD_RECORDS"
  expect_out "Last update:  03.06.2025,  $OLD_RECORDS records."
  expect_no_out "Would you like"
}

# -o: names in small letters, the set file rewritten whole, SetFile= written into the ini read.
case_optimise() {
  setup
  mv "$work/base/daily.tzb" "$work/base/DAILY.TZB"
  mv "$work/base/tez.set" "$work/base/TEZ.SET"
  chmod 640 "$work/base/TEZ.SET"
  sed -i 's/SetFile=tez.set/SetFile=TEZ.SET/' "$work/run/TezUnix.ini"
  update -o -y -kb
  expect_rc 0
  [ -f "$work/base/daily.tzb" ] && [ -f "$work/base/tez.set" ] || fail "names: $(ls "$work/base")"
  [ "$(stat -c %a "$work/base/tez.set")" = 640 ] || fail "set file mode"
  cmp -s "$work/base/tez.set" "$work/gen/old/tez.set" || fail "set file changed its bytes"
  grep -q '^SetFile=tez.set' "$work/run/TezUnix.ini" || fail "ini: $(cat "$work/run/TezUnix.ini")"
  expect_records "$OLD_RECORDS"
}

case_usage() {
  setup
  update -ha
  expect_rc 0
  expect_out "For all options '-' inverts the default meaning."
  expect_no_out "Press Enter to finish"
}

# A word of two dashes is no option of this program: passed over like any unknown letter, and
# the run does what the other options ask.
case_long_options() {
  local word
  for word in --help --version --; do
    setup
    update -ud="$work/gen/new" -y -kb -t="$work/tmp" "$word"
    expect_rc 0
    expect_no_out "is not an option"
    expect_no_out "Usage: TezUpdater [options][...]"
    expect_new
  done
}

# A signed set file that lists one base more than once, in any case, is refused whole: the base
# would be loaded as many times, its records counted as many times.
case_repeated_base() {
  setup
  local names
  for names in "daily.tzb daily.tzb" "daily.tzb DAILY.TZB"; do
    rm -rf "$work/served" && cp -r "$work/gen/new" "$work/served"
    # shellcheck disable=SC2086
    set_file "$work/served/tez.set" kernel.tzb weekly.tzb $names || fail "set file"
    update -ud="$work/served" -y -kb -t="$work/tmp"
    expect_rc 8
    expect_out "tez.set names ${names#* } more than once. It is refused."
    expect_old
  done
}

# A set file or bundle that names wget's settings (or any name that is no plain base name) is
# refused before anything is fetched under that name; nothing is installed.
case_http_dot_names() {
  setup
  local mode names
  for mode in set bundle; do
    rm -rf "$work/served" && cp -r "$work/gen/new" "$work/served"
    printf 'post_file = /etc/shadow\n' > "$work/served/.wgetrc"
    for names in ".wgetrc" "wget.loc/../x"; do
      if [ "$mode" = set ]; then
        set_file "$work/served/tez.set" kernel.tzb daily.tzb weekly.tzb "$names" || fail "set file"
      else
        printf '[Bases]\r\nfile=%s,%s,1\r\n' "$names" "$(sign_text "$work/served/daily.tzb")" \
          > "$work/served/tez.qmr.plain"
        "$TEZ_SIGN" sign -o "$work/served/tez.qmr" "$work/served/tez.qmr.plain" "$TEZ_DEV_KEY" > /dev/null || fail "bundle"
      fi
      http_server "$work/served"
      if [ "$mode" = set ]; then
        update -ui="http://127.0.0.1:$port" -y -kb -t="$work/tmp"
      else
        update -uik="http://127.0.0.1:$port" -y -kb -t="$work/tmp"
      fi
      kill "$server_pid" && wait "$server_pid" 2> /dev/null
      server_pid=
      expect_rc 8
      expect_out "which is no plain base name. It is refused."
      ! grep -q "GET /\.wgetrc" "$work/server.log" || fail "$mode: .wgetrc was fetched"
      expect_old
      expect_no_leftovers
    done
  done
}

# A user other than root can neither stall the updater with a lock on the base folder nor take
# its lock file.
case_lock_other_user() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to run as another user"
  command -v setpriv > /dev/null && command -v flock > /dev/null || skip "no setpriv or flock"
  setup
  chmod 755 "$work"
  local as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  mkdir -m 777 "$work/flag"
  # One process that holds the lock and ends when killed.
  "${as_nobody[@]}" /usr/bin/python3 -c '
import fcntl, os, sys, time
fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' "$work/base" "$work/flag/held" > /dev/null 2>&1 &
  local holder=$!
  for _ in $(seq 100); do [ -e "$work/flag/held" ] && break; sleep 0.05; done
  [ -e "$work/flag/held" ] || fail "the other user could not lock the base folder"
  rm -f "$work/flag/held"
  timeout 30 bash -c 'cd "$1/run" && HOME="$1/home" "$2" -ud="$1/gen/new" -y -kb -t="$1/tmp" < /dev/null > "$1/out.txt" 2>&1' bash "$work" "$TEZUPDATER"
  rc=$?
  expect_rc 0
  expect_new
  timeout 30 bash -c 'cd "$1/run" && HOME="$1/home" "$2" -vb="$1/base/tez.set" < /dev/null > "$1/out.txt" 2>&1' bash "$work" "$TEZUPDATER"
  rc=$?
  expect_rc 0
  expect_out "Known records: $NEW_RECORDS"
  kill "$holder" 2> /dev/null
  wait "$holder" 2> /dev/null
  [ "$(stat -c '%U %a' "$work/base/.tzlock")" = "root 600" ] || fail "lock file: $(stat -c '%U %a' "$work/base/.tzlock")"
  ! "${as_nobody[@]}" flock -n -s "$work/base/.tzlock" true 2> /dev/null || fail "another user took the lock file"
}

# A stand-in server that answers every request with a body that never ends ($1 = "slow": one byte
# every half second; "endless": as fast as it can).
stalling_server() {
  port=$(free_port)
  /usr/bin/python3 - "$1" "$port" > "$work/server.log" 2>&1 <<'PY' &
import http.server, sys, time
mode = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        try:
            while True:
                if mode == "slow":
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.5)
                else:
                    self.wfile.write(b"x" * 65536)
        except OSError:
            pass
    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), Handler).serve_forever()
PY
  server_pid=$!
  wait_port
}

# A trickling or endless reply is cut off at its time or size limit; the run ends and nothing is
# installed; the temp folder is left empty.
case_http_limits() {
  setup
  local mode option want
  for mode in "slow -lf=2 took longer than 2 s" "slow -lr=2 took longer than 2 s" \
              "endless -ls=1 is larger than 1048576 bytes"; do
    read -r kind option want <<< "$mode"
    stalling_server "$kind"
    timeout 120 bash -c 'cd "$1/run" && HOME="$1/home" "$2" -ui="http://127.0.0.1:$3" "$4" -y -kb -t="$1/tmp" < /dev/null > "$1/out.txt" 2>&1' \
      bash "$work" "$TEZUPDATER" "$port" "$option"
    rc=$?
    kill "$server_pid" && wait "$server_pid" 2> /dev/null
    server_pid=
    expect_rc 8
    expect_out "$want"
    expect_old
    expect_no_leftovers
  done
}

# An archive that unpacks to a file over the limit, or to too many files, is refused whole.
case_archive_limits() {
  command -v zip > /dev/null || skip "no zip"
  setup
  mkdir -p "$work/bomb" "$work/many"
  head -c 3M /dev/zero > "$work/bomb/kernel.tzb"
  (cd "$work/bomb" && zip -q "$work/bomb.zip" kernel.tzb) || fail "zip"
  for i in $(seq 1 1100); do : > "$work/many/f$i"; done
  (cd "$work/many" && zip -q "$work/many.zip" ./*) || fail "zip"
  # The same files 70 folders deep, where a walk that stops looking deeper counts none of them.
  local deep="$work/deep"
  for i in $(seq 1 70); do deep="$deep/d"; done
  mkdir -p "$deep" && cp "$work"/many/f* "$deep"/
  (cd "$work/deep" && zip -qr "$work/deep.zip" d) || fail "zip"
  local archive
  for archive in "bomb.zip -ls=1" "many.zip -ls=256" "deep.zip -ls=256"; do
    read -r name option <<< "$archive"
    update -ua="$work/$name" "$option" -y -kb -t="$work/tmp"
    expect_rc 8
    expect_out "Archive $work/$name unpacks to more than"
    expect_old
    expect_no_leftovers
  done
}

# A FIFO among the sources, or given as the archive, is refused at once, never waited on.
case_fifo_source() {
  setup
  cp -r "$work/gen/new" "$work/fifo"
  rm "$work/fifo/weekly.tzb"
  mkfifo "$work/fifo/weekly.tzb"
  timeout 30 bash -c 'cd "$1/run" && HOME="$1/home" "$2" -ud="$1/fifo" -y -kb -t="$1/tmp" < /dev/null > "$1/out.txt" 2>&1' bash "$work" "$TEZUPDATER"
  rc=$?
  expect_rc 8
  expect_out "$work/fifo/weekly.tzb is not a regular file. It is refused."
  expect_old
  expect_no_leftovers
  mkfifo "$work/new.zip"
  timeout 30 bash -c 'cd "$1/run" && HOME="$1/home" "$2" -ua="$1/new.zip" -y -kb -t="$1/tmp" < /dev/null > "$1/out.txt" 2>&1' bash "$work" "$TEZUPDATER"
  rc=$?
  expect_rc 8
  expect_out "$work/new.zip is not a regular file. It is refused."
  expect_old
  expect_no_leftovers
}

# An older generation never replaces a newer one unless -g asks for it.
case_older_bases() {
  setup
  install_generation "$work/gen/new" "$work/base"
  update -ud="$work/gen/old" -y -kb -t="$work/tmp"
  expect_rc 8
  expect_out "is older than the installed one of 02.02.2026. It is not installed (-g allows older bases)."
  expect_new
  update -ud="$work/gen/old" -g -y -kb -t="$work/tmp"
  expect_rc 0
  cmp -s "$work/base/daily.tzb" "$work/gen/old/daily.tzb" || fail "-g did not install OLD"
}

# Under -y an unsigned set file is declined; -yu accepts it.
case_http_unsigned_yes() {
  setup
  cp -r "$work/gen/new" "$work/served"
  "$MAKE_BASE" set "$work/served/tez.set" kernel.tzb daily.tzb weekly.tzb > /dev/null || fail "set"
  http_server "$work/served"
  update -ui="http://127.0.0.1:$port" -y -kb -t="$work/tmp"
  expect_rc 6
  expect_out "No: -y installs unsigned files only as -yu."
  expect_old
  update -ui="http://127.0.0.1:$port" -yu -kb -t="$work/tmp"
  expect_rc 4
  cmp -s "$work/base/daily.tzb" "$work/gen/new/daily.tzb" || fail "-yu did not install"
  expect_no_leftovers
}

# The start-up box and -v show one build time; a start under a name found neither in a folder nor
# on PATH says so, and the run goes on when the program is found by its own name.
case_start_names() {
  setup
  update -v
  local built boxed
  built=$(sed -n 's/.*, built on \(.*\) $/\1/p' "$out")
  update -vb="$work/base/tez.set"
  boxed=$(sed -n 's/.*(Built on \(.*\)).*/\1/p' "$out")
  [ -n "$built" ] && [ "$built" = "$boxed" ] || fail "-v says '$built', the box '$boxed'"
  (cd "$work/run" && PATH="$(dirname "$TEZUPDATER"):/usr/bin:/bin" HOME="$work/home" \
    bash -c 'exec -a tezup "$0" -vb="$1"' "$TEZUPDATER" "$work/base/tez.set" < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 0
  expect_out "I cannot find tezup"
  expect_out "Known records: $OLD_RECORDS"
  (cd "$work/run" && PATH=/usr/bin:/bin HOME="$work/home" \
    bash -c 'exec -a tezup "$0" -vb="$1"' "$TEZUPDATER" "$work/base/tez.set" < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 0
  expect_out "I cannot find tezup"
  expect_out "I can't find TezUpdater. Program will be terminated"
}

# -o never breaks the signature of a signed set file that names its bases in capitals.
case_optimise_signed_capitals() {
  setup
  set_file "$work/base/tez.set" KERNEL.TZB DAILY.TZB EXTRA.TZB || fail "set file"
  cp "$work/base/tez.set" "$work/signed.set"
  mv "$work/base/daily.tzb" "$work/base/DAILY.TZB"
  update -o -y -kb
  expect_rc 0
  expect_out "Set-file tez.set is signed: it is kept as it is"
  cmp -s "$work/base/tez.set" "$work/signed.set" || fail "the signed set file was rewritten"
  [ -f "$work/base/DAILY.TZB" ] || fail "a base the set names in capitals was renamed"
}

# A full temp folder (a small tmpfs in a mount namespace of the test's own) is told as such, with
# exit bit 16, for an archive and for downloads; nothing is installed.
case_full_temp() {
  [ "$(id -u)" -eq 0 ] || skip "needs root for a tmpfs mount"
  command -v unshare > /dev/null || skip "no unshare"
  setup
  (cd "$work/gen/new" && zip -q "$work/new.zip" ./*) || fail "zip"
  http_server "$work/gen/new"
  local source
  for source in -ua="$work/new.zip" -ui="http://127.0.0.1:$port"; do
    unshare -m bash -c '
      mount -t tmpfs -o size=8k,mode=755 tmpfs "$1/tmp" || exit 99
      cd "$1/run" && HOME="$1/home" "$2" "$3" -y -kb -t="$1/tmp" < /dev/null > "$1/out.txt" 2>&1
    ' bash "$work" "$TEZUPDATER" "$source"
    rc=$?
    [ "$rc" -ne 99 ] || skip "tmpfs cannot be mounted here"
    [ $((rc & 24)) -eq 24 ] || fail "$source: exit status $rc, want bits 16 and 8"
    expect_out "Cannot write in $work/tmp/QZU"
    expect_out ": No space left on device."
    expect_old
  done
}

# Root run from a folder a user owns: a TezUnix.ini there that links to a root-owned file holding
# the user's text, or a root-owned one in the user's folder (which the user may have put there), is
# not used, with a notice saying which file and why; root's files stay as they were.
case_user_ini() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to give a folder to another user"
  setup
  mkdir -p "$work/prog" "$work/victim"
  cp "$TEZUPDATER" "$work/prog/TezUpdater"
  printf 'ROOT ONLY\n' > "$work/victim/victim.set"
  chmod 600 "$work/victim/victim.set"
  printf '[Configuration]\r\nBasePath=%s\r\nSetFile=victim.set\r\n' "$work/victim" > "$work/user_text"
  chmod 444 "$work/user_text"
  local kind want
  for kind in link file; do
    rm -rf "$work/user" && cp -r "$work/gen/new" "$work/user"
    cp "$work/gen/new/tez.set" "$work/user/victim.set"
    if [ "$kind" = link ]; then
      ln -s "$work/user_text" "$work/user/TezUnix.ini"
      want="TezUnix.ini is not used: it is a symbolic link."
    else
      cp "$work/user_text" "$work/user/TezUnix.ini"
      want="TezUnix.ini is not used: the folder $work/user belongs to user 65534."
    fi
    chown 65534:65534 "$work/user"
    (cd "$work/user" && HOME="$work/home" "$work/prog/TezUpdater" -ud=. -y -kb -t="$work/tmp" < /dev/null > "$out" 2>&1)
    rc=$?
    expect_out "$want"
    [ "$(cat "$work/victim/victim.set")" = "ROOT ONLY" ] || fail "$kind: the user's ini chose root's files"
    [ "$(ls "$work/victim")" = victim.set ] || fail "$kind: installed into $(ls "$work/victim")"
    # Optimising (which writes names and the set file in small letters) takes the same ini file.
    (cd "$work/user" && HOME="$work/home" "$work/prog/TezUpdater" -o -y -kb -ks < /dev/null > "$out" 2>&1)
    rc=$?
    expect_out "$want"
    [ "$(cat "$work/victim/victim.set")" = "ROOT ONLY" ] || fail "$kind: -o rewrote root's file"
  done
}

# The report ends its last-update line before "End of report.", for the report's own check as for
# the check after an update.
case_report_line_ends() {
  setup
  local run
  for run in "-vb=$work/base/tez.set" "-ud=$work/gen/new"; do
    rm -f "$work/report.txt"
    update $run -y -kb -t="$work/tmp" -w="$work/report.txt"
    grep -qx -- "Last update:  [0-9.]*,  [0-9]* records\.\r\?" "$work/report.txt" || fail "$run: last-update line not ended"
    tail -n 1 "$work/report.txt" | grep -qx "End of report\." || fail "$run: report end"
  done
}

# An unsigned set file from a folder or an archive is tested as a fetched one is: under -y it is
# refused (it would leave a base out), -yu accepts it.
case_unsigned_set_local() {
  command -v zip > /dev/null || skip "no zip"
  setup
  cp -r "$work/gen/new" "$work/unsigned"
  "$MAKE_BASE" set "$work/unsigned/tez.set" kernel.tzb daily.tzb > /dev/null || fail "set"
  (cd "$work/unsigned" && zip -q "$work/unsigned.zip" ./*) || fail "zip"
  local source
  for source in -ud="$work/unsigned" -ua="$work/unsigned.zip"; do
    update "$source" -y -kb -t="$work/tmp"
    expect_rc 6
    expect_out "Set-file didn't signed. Would you like to continue downloading?"
    expect_out "No: -y installs unsigned files only as -yu."
    expect_old
    expect_no_leftovers
  done
  "$MAKE_BASE" set "$work/unsigned/tez.set" kernel.tzb daily.tzb weekly.tzb > /dev/null || fail "set"
  update -ud="$work/unsigned" -yu -kb -t="$work/tmp"
  expect_rc 4
  expect_records "$NEW_RECORDS"
}

# An older signed set file served with the current bases would leave a base out: it is not
# installed unless -g, from a folder as from an address.
case_older_set() {
  setup
  install_generation "$work/gen/new" "$work/base"
  cp -r "$work/gen/new" "$work/served"
  cp "$work/gen/old/tez.set" "$work/gen/old/extra.tzb" "$work/served/"
  update -ud="$work/served" -y -kb -t="$work/tmp"
  expect_rc 8
  expect_out "Set-file $work/served/tez.set leaves out weekly.tzb of 05.01.2026, which the installed set lists, and lists no newer base in its place."
  expect_out "Base $work/served/tez.set of 09.02.2025 is older than the installed one of 05.01.2026. It is not installed (-g allows older bases)."
  expect_new
  expect_records "$NEW_RECORDS"
  http_server "$work/served"
  update -ui="http://127.0.0.1:$port" -y -kb -t="$work/tmp"
  expect_rc 8
  expect_out "It is not installed (-g allows older bases)."
  expect_new
  expect_no_leftovers
  # A bundle that carries the older set: the same rule.
  bundle "$work/served" TEZ.VND kernel.tzb daily.tzb weekly.tzb extra.tzb tez.set || fail "bundle"
  update -udk="$work/served" -y -kb -t="$work/tmp"
  expect_rc 8
  expect_out "Set-file $work/served/tez.set leaves out weekly.tzb of 05.01.2026"
  expect_new
  update -ud="$work/served" -g -y -kb -t="$work/tmp"
  expect_rc 0
  cmp -s "$work/base/tez.set" "$work/gen/old/tez.set" || fail "-g did not install the older set"
}

# The vendor key list of a source folder is named once, when it is opened: what is checked is
# what is loaded and installed, whatever is put in its place meanwhile.
case_vendor_keys_once() {
  command -v strace > /dev/null || skip "no strace"
  setup
  (cd "$work/run" && HOME="$work/home" strace -f -qq -e trace=%file -o "$work/trace" \
    "$TEZUPDATER" -ud="$work/gen/new" -y -kb -t="$work/tmp" < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 0
  expect_new
  local named
  named=$(grep -c "\"$work/gen/new/TEZ.VND\"" "$work/trace")
  [ "$named" -eq 1 ] || fail "the source's TEZ.VND was named $named times: $(grep -F TEZ.VND "$work/trace")"
}

# A base is opened once, whether installed from a folder or checked where it is installed: its
# signature, its sign line and its records come from that one descriptor.
case_bases_opened_once() {
  command -v strace > /dev/null || skip "no strace"
  setup
  (cd "$work/run" && HOME="$work/home" strace -f -qq -e trace=open,openat -o "$work/trace" \
    "$TEZUPDATER" -ud="$work/gen/new" -y -kb -t="$work/tmp" < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 0
  expect_new
  local opened
  opened=$(grep -c "\"$work/gen/new/daily.tzb\"" "$work/trace")
  [ "$opened" -eq 1 ] || fail "the source's daily.tzb was opened $opened times"
  (cd "$work/run" && HOME="$work/home" strace -f -qq -e trace=open,openat -o "$work/trace" \
    "$TEZUPDATER" -vb="$work/base/tez.set" < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 0
  expect_out "Known records: $NEW_RECORDS"
  opened=$(grep -c "\"$work/base/daily.tzb\"" "$work/trace")
  [ "$opened" -eq 1 ] || fail "the installed daily.tzb was opened $opened times"
}

# A signed set file that lists itself: a server that answers the second request for it with an
# unsigned set gets that one tested too, and under -y refused.
case_http_set_replaced() {
  setup
  cp -r "$work/gen/new" "$work/served"
  set_file "$work/served/tez.set" kernel.tzb daily.tzb weekly.tzb tez.set || fail "set"
  "$MAKE_BASE" set "$work/served/second.set" kernel.tzb daily.tzb weekly.tzb > /dev/null || fail "set"
  port=$(free_port)
  /usr/bin/python3 - "$work/served" "$port" > "$work/server.log" 2>&1 <<'PY' &
import http.server, os, sys
root = sys.argv[1]
asked = {}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = os.path.basename(self.path)
        asked[name] = asked.get(name, 0) + 1
        if name == "tez.set" and asked[name] > 1:
            name = "second.set"
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True
    def log_message(self, fmt, *args):
        sys.stderr.write("%s\n" % (fmt % args))
http.server.HTTPServer(("127.0.0.1", int(sys.argv[2])), Handler).serve_forever()
PY
  server_pid=$!
  wait_port
  update -ui="http://127.0.0.1:$port" -y -kb -t="$work/tmp"
  expect_rc 6
  expect_out "No: -y installs unsigned files only as -yu."
  expect_old
  cmp -s "$work/base/tez.set" "$work/gen/old/tez.set" || fail "the unsigned set was installed"
  expect_no_leftovers
}

if [ "${1:-}" = --check-list ]; then
  shift
  check_case_list "$0" "$@"
  exit
fi
"case_$1"
echo "PASS: $1"
