#!/usr/bin/env bash
# Runs the coverage-guided fuzz targets of a folder built with TEZ_FUZZ (`make fuzz` builds it),
# each for a set time, starting from the seeds shipped in fuzz_seeds/<target>/.
# Usage: scripts/fuzz.sh <build folder> [target...]
# Settings from the environment:
#   FUZZ_SECONDS   how long each target runs (default 60)
#   FUZZ_PARALLEL  how many targets run at once (default 4)
#   FUZZ_OUT       where each target's new inputs (<target>/corpus/) and the inputs that failed
#                  (<target>/crash-*, leak-*, timeout-*, oom-*) go, with its log (<target>/log);
#                  default <build folder>/fuzz-out. The shipped seeds are only read.
# Ends 1 when a target failed; its log and the failing input are named at the end.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <build folder> [target...]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
seconds="${FUZZ_SECONDS:-60}"
parallel="${FUZZ_PARALLEL:-4}"
out="${FUZZ_OUT:-$build/fuzz-out}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x -printf '%f\n' | sort)
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz (build with: make fuzz)" >&2
  exit 2
fi

# Leaks inside Debian's libraries that our code cannot free are named in this file; ours never are.
export LSAN_OPTIONS="suppressions=$root/testkit/fuzz/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

seeds_of() {
  find "$root" -path "$root/build*" -prune -o -type d -path "*/fuzz_seeds/$1" -print | head -n 1
}

# Each run leaves its exit status in <target>/status.
run_one() {
  local name="$1" dir="$out/$1" seeds status=0
  mkdir -p "$dir/corpus"
  rm -f "$dir/status"
  seeds="$(seeds_of "$name")"
  # A target runs from its own folder, so whatever it writes beside itself stays there.
  (cd "$dir" &&
    "$build/fuzz/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" ${seeds:+"$seeds"} \
      >"$dir/log" 2>&1) || status=$?
  echo "$status" >"$dir/status"
}

running=0
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$name" ]; then
    echo "no such fuzz target: $build/fuzz/$name" >&2
    exit 2
  fi
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz: $name for ${seconds}s"
  run_one "$name" &
  running=$((running + 1))
done
wait

failed=0
printf '%-28s %10s %8s  %s\n' target runs corpus result
for name in "${targets[@]}"; do
  dir="$out/$name"
  runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log" | awk '{print $2}' | tail -n 1)"
  corpus="$(find "$dir/corpus" -type f | wc -l)"
  result=ok
  if [ "$(cat "$dir/status" 2>/dev/null)" != 0 ]; then
    failed=1
    input="$(find "$dir" -maxdepth 1 -type f -regex '.*/\(crash\|leak\|timeout\|oom\|slow-unit\)-.*' | head -n 1)"
    result="FAILED: $dir/log ${input}"
  fi
  printf '%-28s %10s %8s  %s\n' "$name" "${runs:--}" "$corpus" "$result"
done
[ "$failed" -eq 0 ]
