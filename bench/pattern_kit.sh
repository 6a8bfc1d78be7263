# Sourced by the scanner benchmarks: random byte patterns written as a signed base of file records
# and as a ClamAV database of the same patterns, and a corpus of random files in which some of the
# patterns are planted.

# pattern_kit_patterns FILE COUNT: COUNT random patterns of 26 bytes, one a line in hex; the first
# two bytes are never "MZ" or "PK", so that no pattern looks like a format the scanners open.
pattern_kit_patterns() {
  od -An -tx1 -v -N $(($2 * 26)) /dev/urandom | tr -d ' \n' |
    fold -w 52 | sed 's/^4d5a/4e5a/; s/^504b/514b/' > "$1"
}

# pattern_kit_base WORK BUILD RECORDS CLAM_OFFSET [PATTERNS]: takes the first RECORDS patterns of
# PATTERNS (new ones when not given) into WORK/patterns.hex and writes them as the signed base
# WORK/bases/kernel.tzb with its set file tez.set (each pattern a whole-file record: ten bytes at
# offset 0, sixteen at offset 10), as WORK/bench.ndb (ClamAV body signatures at CLAM_OFFSET: 0 for
# the file's start, * for anywhere), and writes WORK/TezUnix.ini.
pattern_kit_base() {
  local work=$1 build=$2 records=$3 clam_offset=$4 patterns=${5:-}
  local key
  key="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/testkit/keys/tez_dev.key"
  mkdir -p "$work/bases" "$work/modules"
  cp "$build/bases/modules/kernel.o" "$work/modules/"
  if [ -n "$patterns" ]; then
    head -n "$records" "$patterns" > "$work/patterns.hex"
  else
    pattern_kit_patterns "$work/patterns.hex" "$records"
  fi
  awk -v out="$work/bench.base" -v ndb="$work/bench.ndb" -v at="$clam_offset" '
    BEGIN {
      print "header 64\ndate 2026 12 1\ncompress on\nname Bench\nname .Pattern" > out
      print "module 0 kernel.o" > out
    }
    {
      v = substr($0, 3, 2) substr($0, 1, 2)
      printf "record 4 method=10 offset=0 value=0x%s submask=0xff sum=@%s len2=16 offset2=10 sum2=@%s name=.Pattern\n",
        v, substr($0, 1, 20), substr($0, 21, 32) > out
      printf "Bench.Pattern.%d:0:%s:%s\n", NR, at, $0 > ndb
    }' "$work/patterns.hex"
  "$build/bin/make_base" base "$work/bench.base" "$work/bases/plain.tzb" "$work/modules" \
    > /dev/null || { echo "pattern_kit: make_base failed" >&2; return 1; }
  "$build/bin/tez_sign" sign -o "$work/bases/kernel.tzb" "$work/bases/plain.tzb" "$key" > /dev/null
  printf 'kernel.tzb\r\n' > "$work/set.txt"
  "$build/bin/tez_sign" sign -o "$work/bases/tez.set" "$work/set.txt" "$key" > /dev/null
  rm -f "$work/bases/plain.tzb" "$work/bench.base"
  cat > "$work/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=None
[Configuration]
BasePath=$work/bases
SetFile=tez.set
INI
}

# pattern_kit_corpus WORK FILES MIDDLE: writes FILES files of 1 to 64 KB of random bytes into
# WORK/corpus; one in fifty starts with a pattern of WORK/patterns.hex and, when MIDDLE is 1,
# another one in fifty holds one somewhere inside. The planted files are listed, sorted, in
# WORK/planted_start and WORK/planted_middle.
pattern_kit_corpus() {
  local work=$1 files=$2 middle=$3
  mkdir -p "$work/corpus"
  perl -e '
    my ($work, $files, $middle) = @ARGV;
    open(my $hex, "<", "$work/patterns.hex") or die "pattern_kit: patterns: $!\n";
    my @patterns = map { chomp; pack("H*", $_) } <$hex>;
    open(my $random, "<:raw", "/dev/urandom") or die "pattern_kit: /dev/urandom: $!\n";
    open(my $start, ">", "$work/planted_start") or die;
    open(my $inside, ">", "$work/planted_middle") or die;
    for my $i (1 .. $files) {
      my $size = (int(rand(64)) + 1) * 1024;
      read($random, my $bytes, $size) == $size or die "pattern_kit: short random read\n";
      my $path = sprintf("%s/corpus/f%05d.bin", $work, $i);
      my $pattern = $patterns[int(rand(@patterns))];
      if ($i % 50 == 0) {
        substr($bytes, 0, 26) = $pattern;
        print $start "$path\n";
      } elsif ($middle && $i % 50 == 25) {
        substr($bytes, 1 + int(rand($size - 27)), 26) = $pattern;
        print $inside "$path\n";
      }
      open(my $out, ">:raw", $path) or die "pattern_kit: $path: $!\n";
      print $out $bytes;
      close($out) or die "pattern_kit: $path: $!\n";
    }' "$work" "$files" "$middle"
  sort -o "$work/planted_start" "$work/planted_start"
  sort -o "$work/planted_middle" "$work/planted_middle"
}

# pattern_kit_seconds COMMAND...: the wall time of the command in seconds, its output discarded.
pattern_kit_seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

pattern_kit_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
