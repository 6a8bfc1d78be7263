#!/usr/bin/env bash
# Whole-run benchmark of the command-line scanner: a generated corpus is scanned by TezLinux with a
# generated base of byte-pattern records, and the time is compared with reading the same files and,
# in the same run, with ClamAV's clamscan given the same byte patterns as a signature database.
# Usage: bench/scanner_bench.sh BUILD_DIR [files] [records]      defaults: 2000 files, 5000 records
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
files=${2:-2000}
records=${3:-5000}
source "$(dirname "$0")/pattern_kit.sh"
for tool in "$build/bin/TezLinux" "$build/bin/make_base" "$build/bin/tez_sign" \
            "$build/bases/modules/kernel.o"; do
  [ -e "$tool" ] || { echo "scanner_bench: $tool is not built"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The patterns as base records and as a ClamAV database anchored at offset 0; the corpus: files of
# 1 to 64 kilobytes of random bytes, one in fifty starting with a pattern.
pattern_kit_base "$work" "$build" "$records" 0 || exit 1
pattern_kit_corpus "$work" "$files" 0
total_kb=$(du -sk "$work/corpus" | cut -f1)

seconds() { pattern_kit_seconds "$@"; }
ratio() { pattern_kit_ratio "$@"; }
read_all() { find "$work/corpus" -type f -exec cat {} + > /dev/null; }
scan_tez() { (cd "$work" && "$build/bin/TezLinux" '-*' -Y "$work/corpus" < /dev/null); }
scan_clam() { clamscan --no-summary --infected -d "$work/bench.ndb" -r "$work/corpus"; }

read_all  # the page cache holds the corpus for every timed run
t_read=$(seconds read_all)
t_tez=$(seconds scan_tez)
found_tez=$(cd "$work" && "$build/bin/TezLinux" '-*' -Y "$work/corpus" < /dev/null 2>&1 |
  grep -a "Virus bodies" | awk '{print $NF}')

printf 'corpus: %d files, %d KB; base: %d byte-pattern records\n' "$files" "$total_kb" "$records"
printf 'read the files:      %8.3f s\n' "$t_read"
printf 'TezLinux -*:         %8.3f s   (%.1f x reading; %s virus bodies)\n' "$t_tez" \
  "$(ratio "$t_tez" "$t_read")" "${found_tez:-?}"
if command -v clamscan > /dev/null; then
  t_clam=$(seconds scan_clam)
  found_clam=$(scan_clam 2>/dev/null | grep -c FOUND)
  printf 'clamscan (same db):  %8.3f s   (%.1f x reading; %s found)\n' "$t_clam" \
    "$(ratio "$t_clam" "$t_read")" "$found_clam"
  printf 'TezLinux / clamscan: %8.2f\n' "$(ratio "$t_tez" "$t_clam")"
else
  echo "clamscan: not installed (Debian package clamav); no comparison"
fi
