#!/usr/bin/env bash
# Engine scanning throughput: generates the corpus (bench/make_corpus.sh) into a temporary folder
# and runs engine_scan_bench over it with the generated base of 50,000 records.
# Usage: bench/engine_bench.sh BUILD_DIR [files]      default: 3000 files
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
files=${2:-3000}
here=$(cd "$(dirname "$0")" && pwd)
for need in "$build/bin/engine_scan_bench" "$build/samples/eicar.com"; do
  [ -e "$need" ] || { echo "engine_bench: $need is not built"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=$(bash "$here/make_corpus.sh" "$work/corpus" "$build/samples" "$files" | tail -n 1)
infected=${summary##*infected=}
"$build/bin/engine_scan_bench" "$work/corpus" "$infected"
