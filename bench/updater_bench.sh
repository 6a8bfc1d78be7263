#!/usr/bin/env bash
# The base updater against rsync: a full update of 200 signed bases (51 MB) from a folder, and a
# run where nothing changed, beside `rsync -a --delay-updates` of the same files in the same run.
# Usage: updater_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
updater=$build/bin/TezUpdater
make_base=$build/bin/make_base
sign=$build/bin/tez_sign
key=$(cd "$(dirname "$0")/.." && pwd)/testkit/keys/tez_dev.key
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=200
pad=$((255 * 1024))

# generation DIR SEED: 200 signed bases of about 255 KB and their signed set file.
generation() {
  local dir=$1 seed=$2 i names=()
  mkdir -p "$dir"
  printf 'header 64\ndate 2026 1 %d\ncompress off\nname Bench\nrecord 0 raw=%032x\n' \
    "$seed" "$seed" > "$work/desc"
  "$make_base" base "$work/desc" "$work/plain" > /dev/null
  for ((i = 0; i < count; i++)); do
    local name=$([ "$i" -eq 0 ] && echo kernel.tzb || printf 'base%03d.tzb' "$i")
    { cat "$work/plain"; head -c "$pad" /dev/urandom; } > "$work/padded"
    "$sign" sign -o "$dir/$name" "$work/padded" "$key" > /dev/null
    names+=("$name")
  done
  "$make_base" set "$work/set" "${names[@]}" > /dev/null
  "$sign" sign -o "$dir/tez.set" "$work/set" "$key" > /dev/null
}

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l | xargs printf '%.3f'; }

echo "== Base updater: $count bases"
generation "$work/old" 1
generation "$work/new" 2
du -sh "$work/new" | sed 's/^/new set: /'
mkdir -p "$work/tmp" "$work/home"
printf '[Configuration]\nSetFile=tez.set\n' > "$work/TezUnix.ini"

run_updater() {
  (cd "$work" && HOME="$work/home" "$updater" -ud="$work/new" -kb -b="$1" -t="$work/tmp" \
    < /dev/null > "$work/out.txt" 2>&1) || true
}

full_updater=()
full_rsync=()
for round in 1 2 3; do
  rm -rf "$work/base" "$work/rbase"
  cp -a "$work/old" "$work/base"
  cp -a "$work/old" "$work/rbase"
  sync
  t0=$(now)
  run_updater "$work/base"
  t1=$(now)
  rsync -a --delay-updates "$work/new/" "$work/rbase/"
  t2=$(now)
  cmp -s "$work/base/base199.tzb" "$work/new/base199.tzb" || { cat "$work/out.txt"; exit 1; }
  full_updater+=("$(elapsed "$t0" "$t1")")
  full_rsync+=("$(elapsed "$t1" "$t2")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
u=$(median "${full_updater[@]}")
r=$(median "${full_rsync[@]}")
echo "full update (median of 3): TezUpdater ${u} s, rsync -a --delay-updates ${r} s," \
  "ratio $(echo "$u / $r" | bc -l | xargs printf '%.2f')"

# Nothing changed: the time, and what was written under the base folder.
same_updater=()
same_rsync=()
for round in 1 2 3; do
  t0=$(now)
  run_updater "$work/base"
  t1=$(now)
  rsync -a --delay-updates "$work/new/" "$work/rbase/"
  t2=$(now)
  same_updater+=("$(elapsed "$t0" "$t1")")
  same_rsync+=("$(elapsed "$t1" "$t2")")
done
if command -v strace > /dev/null; then
  (cd "$work" && HOME="$work/home" strace -f -y -qq -o "$work/trace" \
    -e trace=write,pwrite64,writev "$updater" -ud="$work/new" -kb -b="$work/base" \
    -t="$work/tmp" < /dev/null > /dev/null 2>&1) || true
  written=$({ grep "<$work/base" "$work/trace" || true; } |
            sed -n 's/.*= \([0-9]*\)$/\1/p' | awk '{s += $1} END {print s + 0}')
else
  written="(strace missing)"
fi
echo "no change (median of 3): TezUpdater $(median "${same_updater[@]}") s," \
  "rsync $(median "${same_rsync[@]}") s; bytes written to the base folder: $written"
