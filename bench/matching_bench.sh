#!/usr/bin/env bash
# Record matching as the base grows: for bases of 5,000, 50,000 and 500,000 random byte patterns,
# TezLinux scans one generated corpus in whole-file mode (-V: every position of every file) and in
# its default mode, beside ClamAV's clamscan given the same patterns (anywhere in a file) in the same
# run. Prints per size: MB/s of the whole-file mode and of clamscan, the whole-file time against
# reading the same files, the -V start-up (base load and the self-check's whole-file pass over the
# program), the default mode's time, peak memory, and whether each found exactly the planted
# files; then the base-load time of 500,000 records.
# Usage: bench/matching_bench.sh BUILD_DIR [files] [sizes...]   defaults: 2000 files, 5000 50000 500000
# Environment: MATCHING_BENCH_RUNS (default 5) runs of each timing, the best kept;
# MATCHING_BENCH_CLAM=0 leaves clamscan out (it takes minutes with the largest base).
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
files=${2:-2000}
shift 2 2> /dev/null || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 50000 500000)
source "$(dirname "$0")/pattern_kit.sh"
for tool in "$build/bin/TezLinux" "$build/bin/make_base" "$build/bin/tez_sign" \
            "$build/bases/modules/kernel.o" /usr/bin/time; do
  [ -e "$tool" ] || { echo "matching_bench: $tool is not there"; exit 1; }
done
runs=${MATCHING_BENCH_RUNS:-5}
have_clam=0
if [ "${MATCHING_BENCH_CLAM:-1}" != 0 ] && command -v clamscan > /dev/null; then have_clam=1; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The best of $runs runs of a command: other work on the machine only adds time.
best_of_runs() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$(pattern_kit_seconds "$@")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
tez() { (cd "$1" && "$build/bin/TezLinux" '-*' -Y "${@:2}" < /dev/null); }
# Peak resident memory in MB of one run of a program, in folder $1.
peak_mb() {
  (cd "$1" && /usr/bin/time -f '%M' -o "$work/rss" "${@:2}" < /dev/null > /dev/null 2>&1)
  tail -n 1 "$work/rss" | awk '{ printf "%.1f", $1 / 1024 }'
}
# "yes" when the files a scanner reported (stdin) are exactly those listed in the files given.
exactly() {
  sort -u > "$work/reported"
  cat "$@" | sort -u > "$work/wanted"
  if cmp -s "$work/reported" "$work/wanted"; then echo yes; else
    echo "NO ($(wc -l < "$work/reported") reported, $(wc -l < "$work/wanted") planted)"
  fi
}
tez_found() { tr '\r' '\n' | grep -a ' infected: ' | sed 's/ infected: .*//'; }
clam_found() { grep -a ': .* FOUND$' | sed 's/: .* FOUND$//'; }

report="$work/report"
: > "$report"
# One corpus for every size, so that the figures compare: every base holds the patterns planted in
# it (the first patterns of one list).
largest=$(printf '%s\n' "${sizes[@]}" | sort -n | tail -n 1)
smallest=$(printf '%s\n' "${sizes[@]}" | sort -n | head -n 1)
pattern_kit_patterns "$work/all.hex" "$largest"
head -n "$smallest" "$work/all.hex" > "$work/patterns.hex"
pattern_kit_corpus "$work" "$files" 1
find "$work/corpus" -type f -exec cat {} + > /dev/null
# Reading every file of the corpus (from the page cache), the floor under any scan of it.
read_corpus() { find "$work/corpus" -type f -exec cat {} + > /dev/null; }
t_read=$(best_of_runs read_corpus)
for records in "${sizes[@]}"; do
  set_dir="$work/r$records"
  mkdir -p "$set_dir/empty"
  pattern_kit_base "$set_dir" "$build" "$records" '*' "$work/all.hex" || exit 1
  mb=$(du -sk --apparent-size "$work/corpus" | awk '{ printf "%.1f", $1 / 1024 }')

  t_start_v=$(best_of_runs tez "$set_dir" -V "$set_dir/empty")
  t_start=$(best_of_runs tez "$set_dir" "$set_dir/empty")
  t_whole=$(best_of_runs tez "$set_dir" -V "$work/corpus")
  t_plain=$(best_of_runs tez "$set_dir" "$work/corpus")
  mem_tez=$(peak_mb "$set_dir" "$build/bin/TezLinux" '-*' -Y -V "$work/corpus")
  found_whole=$(tez "$set_dir" -V "$work/corpus" 2>&1 | tez_found |
    exactly "$work/planted_start" "$work/planted_middle")
  found_plain=$(tez "$set_dir" "$work/corpus" 2>&1 | tez_found | exactly "$work/planted_start")
  printf '%s\n' "== $records records (corpus: $files files, $mb MB)" >> "$report"
  printf '  TezLinux -* -V (whole-file):  %7.3f s  %8.1f MB/s  peak %6.1f MB  finds the planted files: %s\n' \
    "$t_whole" "$(pattern_kit_ratio "$mb" "$t_whole")" "$mem_tez" "$found_whole" >> "$report"
  printf '  whole-file time / reading the files (%.3f s): %.1f\n' "$t_read" \
    "$(pattern_kit_ratio "$t_whole" "$t_read")" >> "$report"
  printf '  TezLinux -* -V start-up:      %7.3f s  (without -V: %.3f s)\n' "$t_start_v" "$t_start" \
    >> "$report"
  t_plain_scan=$(awk -v a="$t_plain" -v b="$t_start" 'BEGIN { printf "%.3f", a - b }')
  printf '  TezLinux -* (default mode):   %7.3f s  (%.3f s after the start-up)  finds the files that start with a pattern: %s\n' \
    "$t_plain" "$t_plain_scan" "$found_plain" >> "$report"
  if [ "$have_clam" -eq 1 ]; then
    # One run (it takes minutes with the largest base): its time, peak memory and findings.
    (cd "$set_dir" && /usr/bin/time -f '%e %M' -o "$work/clam_time" clamscan --no-summary \
      --infected -d bench.ndb -r "$work/corpus" > "$work/clam_out" 2> /dev/null)
    t_clam=$(tail -n 1 "$work/clam_time" | awk '{ print $1 }')
    mem_clam=$(tail -n 1 "$work/clam_time" | awk '{ printf "%.1f", $2 / 1024 }')
    found_clam=$(clam_found < "$work/clam_out" | exactly "$work/planted_start" "$work/planted_middle")
    printf '  clamscan (same patterns, *):  %7.3f s  %8.1f MB/s  peak %6.1f MB  finds the planted files: %s\n' \
      "$t_clam" "$(pattern_kit_ratio "$mb" "$t_clam")" "$mem_clam" "$found_clam" >> "$report"
    printf '  whole-file MB/s / clamscan MB/s: %.2f\n' "$(pattern_kit_ratio "$t_clam" "$t_whole")" \
      >> "$report"
  fi
  echo "$records $t_plain_scan" >> "$work/plain_times"
  rm -rf "$set_dir/bases"
done
if [ "$(wc -l < "$work/plain_times")" -gt 1 ]; then
  read -r first_records first_time < <(head -n 1 "$work/plain_times")
  read -r last_records last_time < <(tail -n 1 "$work/plain_times")
  printf 'default mode, after the start-up: %s records take %.2f x the time of %s records\n' \
    "$last_records" \
    "$(pattern_kit_ratio "$last_time" "$first_time")" "$first_records" >> "$report"
fi
[ "$have_clam" -eq 1 ] || echo "clamscan: not run (not installed, or MATCHING_BENCH_CLAM=0)" \
  >> "$report"
echo "(each TezLinux time: the best of $runs runs)" >> "$report"
cat "$report"
# Base loading alone, with the largest size (the generated base of the engine benchmarks: every
# record type and 300 modules).
last=${sizes[${#sizes[@]}-1]}
cmake --build "$build" --target base_load_bench > /dev/null && "$build/bin/base_load_bench" "$last" 300 10
