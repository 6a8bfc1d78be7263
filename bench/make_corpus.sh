#!/usr/bin/env bash
# Writes the benchmark corpus into a folder: thousands of files of 4 KB to 256 KB (random bytes,
# text, and files with a program header) in nested folders, a few large files, ZIP archives made
# with the real zip (stored and deflated, some holding a zip that holds a zip), and copies of the
# standard test file, loose and inside archives at every depth.
#
# Usage: bench/make_corpus.sh OUT_FOLDER SAMPLES_FOLDER [files] [large files] [archives] [list]
#        defaults: 3000 files, 3 large files (8, 16, 32 MB), 60 archives
# SAMPLES_FOLDER is the build's samples folder (eicar.com). The last line printed is
# "corpus: files=N bytes=B infected=K": K top-level files hold the test file. With a list file,
# every file of the corpus is written to it as "1 <path>" when it holds the test file (loose or
# in an archive at any depth), else "0 <path>".
set -euo pipefail
usage="usage: make_corpus.sh OUT_FOLDER SAMPLES_FOLDER [files] [large files] [archives] [list]"
out=${1:?$usage}
samples=${2:?$usage}
files=${3:-3000}
large=${4:-3}
archives=${5:-60}
list=${6:-}
test_file="$samples/eicar.com"
[ -s "$test_file" ] || { echo "make_corpus: $test_file is missing" >&2; exit 1; }
command -v zip > /dev/null || { echo "make_corpus: zip is not installed" >&2; exit 1; }

mkdir -p "$out"
pools=$(mktemp -d)
trap 'rm -rf "$pools"' EXIT
pool_size=$((16 << 20))
head -c "$pool_size" /dev/urandom > "$pools/random"
# Text that compresses well, as documents and sources do.
seq -f 'line %g of a plain text document in the scanning benchmark corpus; nothing to find here' \
  1 250000 > "$pools/text"
truncate -s "$pool_size" "$pools/text"

# One file cut from a pool: cut POOL OFFSET SIZE TARGET.
cut_pool() {
  dd if="$pools/$1" of="$4" iflag=skip_bytes,count_bytes skip="$2" count="$3" bs=256K \
    status=none
}

# The plan of the small files, one line each: pool, offset, size, folder, name. Sizes are spread
# evenly on a log scale from 4 KB to 256 KB; every fifth file is text, every seventh starts with a
# program header.
awk -v n="$files" -v pool="$pool_size" -v seed="$RANDOM" 'BEGIN {
  srand(seed)
  for (i = 1; i <= n; i++) {
    size = int(4096 * 2 ^ (rand() * 6))
    kind = (i % 5 == 0) ? "text" : "random"
    offset = int(rand() * (pool - size))
    ext = (i % 7 == 0) ? "exe" : (kind == "text" ? "txt" : "bin")
    printf "%s %d %d d%02d/d%d %s%05d.%s\n", kind, offset, size, i % 16, i % 3, "f", i, ext
  }
}' > "$pools/plan"
for d in $(seq -w 0 15); do mkdir -p "$out/d$d/d0" "$out/d$d/d1" "$out/d$d/d2"; done
# One process writes them all (a process per file would take most of the run).
perl -e '
  my %pool;
  for my $kind ("random", "text") {
    open(my $in, "<:raw", "$ARGV[0]/$kind") or die "make_corpus: $kind pool: $!\n";
    local $/;
    $pool{$kind} = <$in>;
  }
  while (my $line = <STDIN>) {
    my ($kind, $offset, $size, $folder, $name) = split " ", $line;
    open(my $out, ">:raw", "$ARGV[1]/$folder/$name") or die "make_corpus: $name: $!\n";
    my $bytes = substr($pool{$kind}, $offset, $size);
    substr($bytes, 0, 8) = "MZ\x90\x00\x03\x00\x00\x00" if $name =~ /\.exe$/;
    print $out $bytes or die "make_corpus: $name: $!\n";
    close($out) or die "make_corpus: $name: $!\n";
  }' "$pools" "$out" < "$pools/plan"

# Large files.
mkdir -p "$out/large"
for i in $(seq 1 "$large"); do
  head -c $(( (4 << 20) << i )) /dev/urandom > "$out/large/big$i.bin"
done

# The test file, loose.
infected=0
mkdir -p "$out/found"
for i in 1 2 3 4 5 6 7 8; do
  cp "$test_file" "$out/found/sample$i.com"
  echo "$out/found/sample$i.com" >> "$pools/infected"
  infected=$((infected + 1))
done

# Archives, deflated and stored in turn: members cut from the pools; every third archive holds an
# inner zip, every ninth a zip inside that one; every fourth holds the test file at its deepest
# level.
stage="$pools/stage"
mkdir -p "$out/archives"
for a in $(seq 1 "$archives"); do
  rm -rf "$stage" && mkdir -p "$stage/inner/deeper"
  level="-6"
  [ $((a % 2)) -eq 0 ] && level="-0"
  members=$((a % 9 + 3))
  for m in $(seq 1 "$members"); do
    kind=random
    [ $((m % 2)) -eq 0 ] && kind=text
    size=$(( (RANDOM % 64 + 1) * 1024 ))
    cut_pool "$kind" $((RANDOM * 256)) "$size" "$stage/member$m.$kind"
  done
  depth=1
  if [ $((a % 3)) -eq 0 ]; then depth=2; fi
  if [ $((a % 9)) -eq 0 ]; then depth=3; fi
  holds_test=0
  [ $((a % 4)) -eq 0 ] && holds_test=1
  # Built from the deepest level up: deeper.zip goes into inner.zip, inner.zip into the archive.
  if [ "$depth" -ge 3 ]; then
    cut_pool text $((RANDOM * 128)) 20000 "$stage/inner/deeper/notes.txt"
    [ "$holds_test" -eq 1 ] && cp "$test_file" "$stage/inner/deeper/test.com"
    (cd "$stage/inner/deeper" && zip -q -X "$level" ../deeper.zip ./*)
    rm -rf "$stage/inner/deeper"
  fi
  if [ "$depth" -ge 2 ]; then
    cut_pool random $((RANDOM * 256)) 30000 "$stage/inner/data.bin"
    [ "$holds_test" -eq 1 ] && [ "$depth" -eq 2 ] && cp "$test_file" "$stage/inner/test.com"
    (cd "$stage/inner" && zip -q -X -6 ../inner.zip ./*)
  fi
  rm -rf "$stage/inner"
  [ "$holds_test" -eq 1 ] && [ "$depth" -eq 1 ] && cp "$test_file" "$stage/test.com"
  (cd "$stage" && zip -q -X "$level" "$out/archives/archive$a.zip" ./*)
  infected=$((infected + holds_test))
  if [ "$holds_test" -eq 1 ]; then echo "$out/archives/archive$a.zip" >> "$pools/infected"; fi
done
touch "$pools/infected"
if [ -n "$list" ]; then
  find "$out" -type f | sort |
    awk -v infected="$pools/infected" '
      BEGIN { while ((getline line < infected) > 0) bad[line] = 1 }
      { print (($0 in bad) ? "1 " : "0 ") $0 }' > "$list"
fi

count=$(find "$out" -type f | wc -l)
bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "corpus: files=$count bytes=$bytes infected=$infected"
