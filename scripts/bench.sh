#!/bin/bash
# Runs the benchmarks against a configured build folder: bash scripts/bench.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target base_load_bench
"$build/bin/base_load_bench"
