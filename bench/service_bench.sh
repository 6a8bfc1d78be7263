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

# shellcheck source=bench/bench_peers.sh
source "$here/bench_peers.sh"
bench_begin service_bench

# ---- Step 1: the files, and the verdict each should get.
bash "$here/make_corpus.sh" "$work/files" "$build/samples" 300 0 20 "$work/files.list" \
  > "$work/corpus.log" || { cat "$work/corpus.log"; exit 1; }
# Readable by every user, should a service scan under a user of its own.
chmod -R a+rX "$work/files"
file_count=$(wc -l < "$work/files.list")
infected_count=$(grep -c '^1 ' "$work/files.list")
file_kb=$(du -sk "$work/files" | cut -f1)

# ---- Step 2: clamd (Debian's clamav-daemon and clamdscan, installed when missing), as many
# scanning threads as TezDaemon has workers (64), queues deep enough for 128 clients.
have_clamd=0
bench_start_clamd "$build/samples/eicar.com" "MaxThreads 64" "MaxQueue 256" \
  "MaxConnectionQueueLength 256" && have_clamd=1

# ---- Step 3: TezDaemon, started in its own folder; -* scans every file (not only programs), -Y
# never asks.
have_service=0
daemon="$build/bin/TezDaemon"
bench_start_service "$build" "" '-*' -Y && have_service=1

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
  bench_stop_service
  [ "$service_stuck" -eq 0 ] || failed=1
  [ -s "$work/report.log" ] || echo "service_bench: TezDaemon wrote no report"
  for left in "$work/ctl/TezCtl" "$work/ctl/TezPid"; do
    if [ -e "$left" ]; then
      echo "service_bench: TezDaemon left $left behind"
      failed=1
    fi
  done
fi
bench_stop_clamd
[ "$failed" -eq 0 ] || echo "service_bench: some requests failed (see above)"
exit "$failed"
