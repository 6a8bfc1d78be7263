#!/usr/bin/env bash
# Whole-run benchmark of the command-line scanner: a generated corpus is scanned by TezLinux with a
# generated base of byte-pattern records, and the time is compared with reading the same files and,
# in the same run, with ClamAV's clamscan given the same byte patterns as a signature database.
# Usage: bench/scanner_bench.sh BUILD_DIR [files] [records]      defaults: 2000 files, 5000 records
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
files=${2:-2000}
records=${3:-5000}
top=$(cd "$(dirname "$0")/.." && pwd)
key="$top/testkit/keys/tez_dev.key"
for tool in "$build/bin/TezLinux" "$build/bin/make_base" "$build/bin/tez_sign" \
            "$build/bases/modules/kernel.o"; do
  [ -e "$tool" ] || { echo "scanner_bench: $tool is not built"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bases" "$work/corpus" "$work/modules"
cp "$build/bases/modules/kernel.o" "$work/modules/"

# The patterns: 26 random bytes each, hex; the first two bytes are never "MZ" or "PK" so that no
# pattern looks like a format the scanners open.
od -An -tx1 -v -N $((records * 26)) /dev/urandom | tr -d ' \n' |
  fold -w 52 | sed 's/^4d5a/4e5a/; s/^504b/514b/' > "$work/patterns.hex"

# The same patterns as base records (10 bytes at offset 0, 16 at offset 10) and as a ClamAV
# database of body signatures anchored at offset 0.
awk -v out="$work/bench.base" -v ndb="$work/bench.ndb" '
  BEGIN {
    print "header 64\ndate 2026 12 1\ncompress on\nname Bench\nname .Pattern" > out
    print "module 0 kernel.o" > out
  }
  {
    v = substr($0, 3, 2) substr($0, 1, 2)
    printf "record 4 method=10 offset=0 value=0x%s submask=0xff sum=@%s len2=16 offset2=10 sum2=@%s name=.Pattern\n",
      v, substr($0, 1, 20), substr($0, 21, 32) > out
    printf "Bench.Pattern.%d:0:0:%s\n", NR, $0 > ndb
  }' "$work/patterns.hex"
"$build/bin/make_base" base "$work/bench.base" "$work/bases/plain.tzb" "$work/modules" > /dev/null ||
  { echo "scanner_bench: make_base failed"; exit 1; }
"$build/bin/tez_sign" sign -o "$work/bases/kernel.tzb" "$work/bases/plain.tzb" "$key" > /dev/null
printf 'kernel.tzb\r\n' > "$work/set.txt"
"$build/bin/tez_sign" sign -o "$work/bases/tez.set" "$work/set.txt" "$key" > /dev/null
rm -f "$work/bases/plain.tzb"

# The corpus: files of 1 to 64 kilobytes of random bytes; one in fifty starts with a pattern.
for i in $(seq 1 "$files"); do
  size=$(( (RANDOM % 64 + 1) * 1024 ))
  f="$work/corpus/f$i.bin"
  if [ $((i % 50)) -eq 0 ]; then
    hex=$(sed -n "$(( (i / 50 - 1) % records + 1 ))p" "$work/patterns.hex")
    printf "$(echo "$hex" | sed 's/../\\x&/g')" > "$f"
    head -c $((size - 26)) /dev/urandom >> "$f"
  else
    head -c "$size" /dev/urandom > "$f"
  fi
done
total_kb=$(du -sk "$work/corpus" | cut -f1)

cat > "$work/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=None
[Configuration]
BasePath=$work/bases
SetFile=tez.set
INI

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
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
