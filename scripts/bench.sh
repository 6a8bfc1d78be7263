#!/bin/bash
# Runs the benchmarks against a configured build folder: bash scripts/bench.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
# The comparisons need Debian's ClamAV (clamscan, clamd, clamdscan); they run offline on databases
# of their own, so freshclam is never run. GNU time measures peak memory.
if ! command -v clamscan > /dev/null || ! command -v clamdscan > /dev/null ||
   ! PATH="$PATH:/usr/sbin" command -v clamd > /dev/null || [ ! -x /usr/bin/time ]; then
  as_root=""
  [ "$(id -u)" -eq 0 ] || as_root="sudo -n"
  echo "bench: installing clamav, clamav-daemon, clamdscan and time (Debian packages)"
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends \
    clamav clamav-daemon clamdscan time > /dev/null 2>&1 ||
    echo "bench: ClamAV could not be installed; the comparisons are skipped"
fi
cmake --build "$build" --target base_load_bench
"$build/bin/base_load_bench"
# Engine scanning throughput: the engine alone over a generated corpus with a generated base of
# 50,000 records, in MB/s and files/s, beside simply reading the same files.
echo
echo "== Engine scanning throughput"
cmake --build "$build" --target engine_scan_bench
bash "$(dirname "$0")/../bench/engine_bench.sh" "$build"
# A whole scanner run over a generated corpus, against reading the files and against clamscan.
bash "$(dirname "$0")/../bench/scanner_bench.sh" "$build"
# Record matching as the base grows (5,000, 50,000 and 500,000 patterns): the whole-file mode, its
# start-up and the default mode of TezLinux beside clamscan given the same patterns.
echo
echo "== Record matching by base size"
bash "$(dirname "$0")/../bench/matching_bench.sh" "$build"
# Service load test: TezDaemon beside clamd (through clamdscan and its socket) under 1, 8, 32 and
# 128 concurrent clients, every reply checked.
echo
echo "== Service load test"
cmake --build "$build" --target service_load_bench
bash "$(dirname "$0")/../bench/service_bench.sh" "$build"
# slogan over a 1 GB report replicated from a real service report, beside wc -l and mawk.
echo
echo "== slogan over a large report"
bash "$(dirname "$0")/../bench/slogan_bench.sh" "$build"
# The base updater: a full update of 200 bases and a run with nothing to change, beside rsync.
echo
cmake --build "$build" --target TezUpdater make_base tez_sign
bash "$(dirname "$0")/../bench/updater_bench.sh" "$build"
# The package installer: a 500-file, 20 MB package beside tar and dpkg --root, and a 2,000-file
# product.
echo
echo "== Package installer"
cmake --build "$build" --target installer_bench
# The profile editor: first screen, saving 1,000 locations, loading a 50 MB log, idle CPU.
echo
echo "== Profile editor"
cmake --build "$build" --target tuner_bench
"$build/bin/tuner_bench"
# The mail filter: its MIME work beside ripmime, munpack and base64 -d, per-message latency through
# TezDaemon beside clamdscan through clamd, and its peak memory per message size.
echo
cmake --build "$build" --target tezkeeper mime_bench mime_dump TezDaemon tez_sign samples sample_bases
bash "$(dirname "$0")/../bench/keeper_bench.sh" "$build"
