#!/bin/bash
# slogan's throughput over a large report: the request blocks of a report that TezDaemon wrote
# while scanning the sample objects, replicated to SLOGAN_BENCH_MB megabytes (default 1024) with
# the found names varied over 100,000 distinct names; slogan beside `wc -l` and a mawk one-liner
# that makes the same counts.
# Usage: bench/slogan_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
size_mb=${SLOGAN_BENCH_MB:-1024}
work=$(mktemp -d)
trap 'kill "$(cat "$work/ctl/TezPid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

# A real report: the service scans the samples in a few requests.
mkdir -p "$work/run" "$work/ctl"
cp -r "$build/samples" "$work/run/samples"
cat > "$work/run/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=$work/run/test.prf
[Configuration]
BasePath=$build/bases
SetFile=tez.set
INI
printf '[Customize]\nOtherMessages=Yes\n[Report]\nReport=Yes\nReportFileName=%s\n' \
  "$work/report.log" > "$work/run/test.prf"
(cd "$work/run" && "$build/bin/TezDaemon" "-f=$work/ctl" -Y < /dev/null > /dev/null)
for objects in "$work/run/samples" "$work/run/samples/eicar.com $work/run/samples/suspect.txt" \
               "$work/run/samples/warning.txt"; do
  # shellcheck disable=SC2086
  (cd "$work/run" && "$build/bin/TezDaemon" "-f=$work/ctl" $objects > /dev/null) || true
done
kill "$(cat "$work/ctl/TezPid")"
sleep 0.5

python3 - "$work/report.log" "$work/big.log" "$size_mb" <<'PY'
import sys
source, target, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = open(source, encoding="latin-1").read()
blocks, block = [], None
for line in text.splitlines(keepends=True):
    if line.startswith("Query for the tests:"):
        block = []
        blocks.append(block)
    if block is not None:
        block.append(line)
assert blocks, "the service wrote no request block"
# One chunk holds every one of the 100,000 names once per list; the file repeats the chunk.
out, k = [], {"\tinfected: ": 0, "\tsuspicion: ": 0, "\twarning: ": 0}
while k["\tinfected: "] < 100000:
    for b in blocks:
        for line in b:
            for word in k:
                if word in line:
                    head = line.split(word)[0]
                    line = f"{head}{word}Bench.Name.{k[word] % 100000} \n"
                    k[word] += 1
                    break
            out.append(line)
chunk = "".join(out).encode("latin-1")
with open(target, "wb") as f:
    written = 0
    while written < size_mb << 20:
        f.write(chunk)
        written += len(chunk)
PY
bytes=$(stat -c %s "$work/big.log")
cat "$work/big.log" > /dev/null
cat > "$work/template.tm" <<'TM'
requests $REQUEST infected $INFECTED suspicion $SUSPICION warning $WARNING ok $OK archive $ARCHIVE
%I
$VIRUS $COUNT
%%
TM

seconds() { local s e; s=$(date +%s.%N); "$@" > "$work/out" 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc; }
rate() { echo "scale=1; $bytes / 1048576 / $1" | bc; }
t_wc=$(seconds wc -l "$work/big.log")
t_mawk=$(seconds mawk -F'\t' '/^Query for the tests: </ { r++ }
  /^\// { w = $2; sub(/:.*/, "", w); c[w]++
          if (w == "infected" || w == "suspicion" || w == "warning") n[w, substr($2, length(w) + 2)]++ }
  END { print r; for (k in c) print k, c[k]; m = 0; for (k in n) m++; print m }' "$work/big.log")
t_slogan=$(seconds "$build/bin/slogan" -s "$work/big.log" -t "$work/template.tm")
names=$(($(wc -l < "$work/out") - 1))
echo "report: $((bytes / 1048576)) MB, $names distinct infected names"
printf '%-8s %8.2f s %8.1f MB/s\n' "wc -l" "$t_wc" "$(rate "$t_wc")"
printf '%-8s %8.2f s %8.1f MB/s\n' "mawk" "$t_mawk" "$(rate "$t_mawk")"
printf '%-8s %8.2f s %8.1f MB/s\n' "slogan" "$t_slogan" "$(rate "$t_slogan")"
echo "slogan takes $(echo "scale=2; $t_slogan / $t_mawk" | bc) of mawk's time"
