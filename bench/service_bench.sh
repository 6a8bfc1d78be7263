#!/usr/bin/env bash
# Service load test: TezDaemon and ClamAV's clamd scan the same generated files under 1, 8, 32 and
# 128 concurrent clients, each for a fixed time; every reply is checked against the file's verdict.
# Four rows per client count:
#   TezDaemon socket   the control protocol, spoken by service_load_bench (no code of the service)
#   TezDaemon client   TezDaemon's own client mode, one process per request
#   clamd socket       clamd's zSCAN request on its local socket
#   clamdscan          clamdscan, one process per request
# TezDaemon runs from a temporary folder of its own (ini, profile, report, and -f= for its socket
# and pid file) with the sample base signed with the development key; clamd runs offline with a
# database of its own (one hash signature for the standard test file) and its own clamd.conf,
# socket and folders. Neither touches the machine's /var/run or its installed databases; freshclam
# is never run.
#
# Usage: bench/service_bench.sh BUILD_DIR [seconds per run] ["client counts"]
#        defaults: 2 seconds, "1 8 32 128"
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-2}
counts=${3:-1 8 32 128}
here=$(cd "$(dirname "$0")" && pwd)
client="$build/bin/service_load_bench"
[ -x "$client" ] || { echo "service_bench: $client is not built"; exit 1; }
[ -s "$build/samples/eicar.com" ] || { echo "service_bench: the samples are not built"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
service_pid=""
clamd_pid=""
service_stuck=0

stop_service() {
  [ -n "$service_pid" ] || return 0
  kill -TERM "$service_pid" 2> /dev/null
  for _ in $(seq 1 100); do
    kill -0 "$service_pid" 2> /dev/null || break
    sleep 0.05
  done
  if kill -0 "$service_pid" 2> /dev/null; then
    echo "service_bench: TezDaemon ($service_pid) did not stop on SIGTERM"
    kill -KILL "$service_pid" 2> /dev/null
    service_stuck=1
  fi
  service_pid=""
}
stop_clamd() {
  [ -n "$clamd_pid" ] || return 0
  kill -TERM "$clamd_pid" 2> /dev/null
  wait "$clamd_pid" 2> /dev/null
  clamd_pid=""
}
cleanup() {
  stop_service
  stop_clamd
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---- Step 1: the files, and the verdict each should get.
bash "$here/make_corpus.sh" "$work/files" "$build/samples" 300 0 20 "$work/files.list" \
  > "$work/corpus.log" || { cat "$work/corpus.log"; exit 1; }
# Readable by every user, should a service scan under a user of its own.
chmod -R a+rX "$work/files"
file_count=$(wc -l < "$work/files.list")
infected_count=$(grep -c '^1 ' "$work/files.list")
file_kb=$(du -sk "$work/files" | cut -f1)

# ---- Step 2: clamd and clamdscan (Debian's clamav-daemon and clamdscan), installed when missing.
have_clamd=0
if ! PATH="$PATH:/usr/sbin" command -v clamd > /dev/null || ! command -v clamdscan > /dev/null; then
  as_root=""
  [ "$(id -u)" -eq 0 ] || as_root="sudo -n"
  echo "service_bench: installing clamav-daemon and clamdscan (Debian packages)"
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends \
    clamav-daemon clamdscan > "$work/apt.log" 2>&1 || tail -n 3 "$work/apt.log"
fi
# clamd lives in /usr/sbin, which a user's PATH may lack.
clamd_bin=$(PATH="$PATH:/usr/sbin" command -v clamd || true)
clamdscan_bin=$(command -v clamdscan || true)
if [ -n "$clamd_bin" ] && [ -n "$clamdscan_bin" ]; then
  mkdir -p "$work/clamd/db" "$work/clamd/tmp"
  # One MD5 signature: the standard test file, found loose and inside archives.
  printf '%s:%s:Bench.Test-File\n' "$(md5sum < "$build/samples/eicar.com" | cut -d' ' -f1)" \
    "$(stat -c %s "$build/samples/eicar.com")" > "$work/clamd/db/bench.hdb"
  # As many scanning threads as TezDaemon has workers (64), queues deep enough for 128 clients.
  cat > "$work/clamd/clamd.conf" <<CONF
LocalSocket $work/clamd/clamd.sock
DatabaseDirectory $work/clamd/db
TemporaryDirectory $work/clamd/tmp
LogFile $work/clamd/clamd.log
Foreground yes
SelfCheck 0
MaxThreads 64
MaxQueue 256
MaxConnectionQueueLength 256
CONF
  "$clamd_bin" -c "$work/clamd/clamd.conf" > "$work/clamd/stdout.log" 2>&1 &
  clamd_pid=$!
  for _ in $(seq 1 200); do
    [ -S "$work/clamd/clamd.sock" ] && break
    kill -0 "$clamd_pid" 2> /dev/null || break
    sleep 0.05
  done
  if [ -S "$work/clamd/clamd.sock" ]; then
    have_clamd=1
  else
    echo "service_bench: clamd did not start; the clamd side is skipped"
    tail -n 5 "$work/clamd/clamd.log" 2> /dev/null
    stop_clamd
  fi
else
  echo "service_bench: clamd or clamdscan is not installed; the clamd side is skipped"
fi

# ---- Step 3: TezDaemon, started in its own folder.
have_service=0
daemon="$build/bin/TezDaemon"
sign="$build/bin/tez_sign"
key="$here/../testkit/keys/tez_dev.key"
# The sample base, signed with the development key, under a set file of the bench's own whose
# first line names it (kernel.tzb), signed likewise.
kernel_base=""
for candidate in "$build/bases/kernel.tzb" "$build/signed_bases/kernel.tzb"; do
  if [ -s "$candidate" ]; then kernel_base=$candidate; break; fi
done
mkdir -p "$work/bases"
bases_ready=0
if [ -n "$kernel_base" ] && [ -x "$sign" ]; then
  cp "$kernel_base" "$work/bases/kernel.tzb"
  printf 'kernel.tzb\r\n' > "$work/set.txt"
  "$sign" sign -o "$work/bases/tez.set" "$work/set.txt" "$key" > /dev/null && bases_ready=1
elif [ -s "$build/bases/sample.tzb" ] && [ -x "$sign" ]; then
  printf 'kernel.tzb\r\n' > "$work/set.txt"
  "$sign" sign -o "$work/bases/kernel.tzb" "$build/bases/sample.tzb" "$key" > /dev/null &&
    "$sign" sign -o "$work/bases/tez.set" "$work/set.txt" "$key" > /dev/null && bases_ready=1
fi
if [ -x "$daemon" ] && [ "$bases_ready" -eq 1 ]; then
  mkdir -p "$work/run" "$work/ctl"
  cat > "$work/run/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=$work/run/bench.prf
[Configuration]
BasePath=$work/bases
SetFile=tez.set
INI
  cat > "$work/run/bench.prf" <<PRF
[Report]
Report=Yes
ReportFileName=$work/report.log
PRF
  # -* scans every file (not only programs), -Y never asks; the foreground process returns once
  # the service listens.
  (cd "$work/run" &&
    timeout 120 "$daemon" "-f=$work/ctl" '-*' -Y < /dev/null > "$work/start.log" 2>&1)
  start_status=$?
  service_pid=$(cat "$work/ctl/TezPid" 2> /dev/null || true)
  if [ "$start_status" -eq 0 ] && [ -S "$work/ctl/TezCtl" ] && [ -n "$service_pid" ]; then
    have_service=1
  else
    echo "service_bench: TezDaemon did not start (status $start_status);" \
      "the service side is skipped"
    tail -n 5 "$work/start.log" | tr -d '\r'
    service_pid=""
  fi
else
  echo "service_bench: TezDaemon, tez_sign or the sample base is not built;" \
    "the service side is skipped"
fi

# ---- Step 4: the runs, side by side for each client count.
echo "files: $file_count ($file_kb KB; $infected_count hold the standard test file, loose or in" \
  "zips up to three deep); $seconds s per run; $(nproc) CPUs"
failed=0
header=--header
run() {
  "$client" $header --list "$work/files.list" --seconds "$seconds" "$@" || failed=1
  header=""
}
for clients in $counts; do
  if [ "$have_service" -eq 1 ]; then
    run --clients "$clients" --label "TezDaemon socket" --target "tez:$work/ctl/TezCtl"
    run --clients "$clients" --label "TezDaemon client" --target "command:$daemon" \
      --arg "-f=$work/ctl" --clean-status 0 --infected-status 4 --refused-status 1
  fi
  if [ "$have_clamd" -eq 1 ]; then
    run --clients "$clients" --label "clamd socket" --target "clamd:$work/clamd/clamd.sock"
    run --clients "$clients" --label "clamdscan" --target "command:$clamdscan_bin" \
      --arg "--config-file=$work/clamd/clamd.conf" --arg --no-summary --clean-status 0 \
      --infected-status 1
  fi
done 2> "$work/errors.log"
if [ -s "$work/errors.log" ]; then
  echo "first problems reported:"
  sort "$work/errors.log" | uniq -c | sort -rn | head -n 8
fi

# ---- Step 5: stop both; the service must leave no socket and no pid file behind.
if [ "$have_service" -eq 1 ]; then
  stop_service
  [ "$service_stuck" -eq 0 ] || failed=1
  [ -s "$work/report.log" ] || echo "service_bench: TezDaemon wrote no report"
  for left in "$work/ctl/TezCtl" "$work/ctl/TezPid"; do
    if [ -e "$left" ]; then
      echo "service_bench: TezDaemon left $left behind"
      failed=1
    fi
  done
fi
stop_clamd
[ "$failed" -eq 0 ] || echo "service_bench: some requests failed (see above)"
exit "$failed"
