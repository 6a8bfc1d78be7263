#!/bin/bash
# Runs the benchmarks against a configured build folder: bash scripts/bench.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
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
# Service load test: TezDaemon beside clamd (through clamdscan and its socket) under 1, 8, 32 and
# 128 concurrent clients, every reply checked.
echo
echo "== Service load test"
cmake --build "$build" --target service_load_bench
bash "$(dirname "$0")/../bench/service_bench.sh" "$build"
