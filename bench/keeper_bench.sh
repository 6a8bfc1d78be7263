#!/usr/bin/env bash
# The mail filter measured three ways, each beside a comparison run in the same go:
#  1. MIME work on generated messages (a 20 MB base64 attachment, 1,000 parts, 5 MB of
#     quoted-printable): the filter's parse+decode+rebuild in-process (mime_bench run) and as a
#     whole program writing the parts (mime_dump), beside Debian's ripmime and munpack (mpack)
#     writing theirs, and `base64 -d` on the attachment's body as the ceiling of the codec.
#     Then the sweep that needs no structure on its own, beside both readings, for base64 messages
#     of 1 to 20 MB and for 1 to 5,000 parts of 1 KB: its time grows with the size and the parts.
#  2. Per-message latency, p50 and p99, of tezkeeper run as a mail transfer agent runs it (message
#     on standard input, delivery through a mailer that only consumes the message) against
#     TezDaemon, beside `clamdscan -` against clamd, for messages of 4 KB, 1 MB and 20 MB with 1, 8
#     and 32 filters at once.
#  3. Peak memory of one tezkeeper run per message size (GNU time's maximum resident set size),
#     in both forms of handing the parts to the service.
# Everything runs in a temporary folder of the bench's own (Unix sockets only); see bench_peers.sh
# for how TezDaemon and clamd are started there.
#
# Usage: bench/keeper_bench.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
keeper="$build/bin/tezkeeper"
mime_bench="$build/bin/mime_bench"
mime_dump="$build/bin/mime_dump"
latency="$here/keeper_latency.py"
for tool in "$keeper" "$mime_bench" "$mime_dump" "$build/samples/eicar.com"; do
  [ -e "$tool" ] || { echo "keeper_bench: $tool is not built"; exit 1; }
done

# shellcheck source=bench/bench_peers.sh
source "$here/bench_peers.sh"
bench_begin keeper_bench
failed=0

# The comparison programs, from Debian's archive when missing.
missing=()
command -v ripmime > /dev/null || missing+=(ripmime)
command -v munpack > /dev/null || missing+=(mpack)
[ -x /usr/bin/time ] || missing+=(time)
[ "${#missing[@]}" -eq 0 ] || bench_apt_install "${missing[@]}"

# rate BYTES SECONDS: MB per second.
rate() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", b / 1048576 / s; else print "-" }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# best_seconds INPUT COMMAND...: the shortest wall time of three runs of COMMAND with INPUT on its
# standard input, each in a fresh empty folder $work/out (its current folder); "-" when a run fails.
best_seconds() {
  local input=$1 best="" start end took
  shift
  for _ in 1 2 3; do
    rm -rf "$work/out" && mkdir "$work/out"
    start=$(date +%s%N)
    (cd "$work/out" && "$@" < "$input" > /dev/null 2>> "$work/tool_errors.log") ||
      { echo -; return; }
    end=$(date +%s%N)
    took=$(( end - start ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v n="$best" 'BEGIN { printf "%.6f", n / 1e9 }'
}

# ---- 1: MIME parse, decode and rebuild.
echo "== Mail filter: MIME parse+decode+rebuild, MB of message per second (best of 3)"
mkdir -p "$work/mime"
for message in "base64 20" "parts 1000" "qp 5"; do
  set -- $message
  "$mime_bench" write "$1" "$2" "$work/mime/$1.eml" || { echo "keeper_bench: mime_bench write failed"; exit 1; }
done
# The attachment's body alone, for base64 -d.
awk 'body && /^--BENCH/ { exit } body { print } /^Content-Transfer-Encoding: base64$/ { head = 1 }
     head && /^$/ { body = 1 }' "$work/mime/base64.eml" > "$work/mime/body.b64"
printf '%-38s %10s %10s %8s %8s %10s\n' message "in-process" mime_dump ripmime munpack "base64 -d"
for kind in base64 parts qp; do
  file="$work/mime/$kind.eml"
  bytes=$(stat -c %s "$file")
  case $kind in
    base64) label="$(mb "$bytes") MB, one 20 MB base64 attachment" ;;
    parts) label="$(mb "$bytes") MB, 1,000 base64 parts" ;;
    qp) label="$(mb "$bytes") MB, 5 MB quoted-printable" ;;
  esac
  # mime_bench times only its own work, after reading the file.
  in_process=-
  for _ in 1 2 3; do
    got=$("$mime_bench" run "$file" | sed -n 's/.* \([0-9.]*\) MB\/s.*/\1/p')
    [ -n "$got" ] || { in_process=-; failed=1; break; }
    if [ "$in_process" = - ] || awk -v a="$got" -v b="$in_process" 'BEGIN { exit !(a > b) }'; then
      in_process=$got
    fi
  done
  [ "$in_process" = - ] || in_process=$(printf '%.0f' "$in_process")
  dump=$(rate "$bytes" "$(best_seconds "$file" "$mime_dump" .)")
  if command -v ripmime > /dev/null; then
    rip=$(rate "$bytes" "$(best_seconds /dev/null ripmime -i "$file" -d .)")
  else
    rip="n/a"
  fi
  if command -v munpack > /dev/null; then
    # -t: the text parts too, as the others write them.
    mun=$(rate "$bytes" "$(best_seconds /dev/null munpack -q -t -C "$work/out" "$file")")
  else
    mun="n/a"
  fi
  ceiling=""
  if [ "$kind" = base64 ]; then
    body_bytes=$(stat -c %s "$work/mime/body.b64")
    ceiling=$(rate "$body_bytes" "$(best_seconds "$work/mime/body.b64" base64 -d)")
  fi
  printf '%-38s %10s %10s %8s %8s %10s\n' "$label" "$in_process" "$dump" "$rip" "$mun" "$ceiling"
done
if [ -s "$work/tool_errors.log" ]; then
  echo "messages of the tools:"
  sort "$work/tool_errors.log" | uniq -c | sort -rn | head -n 5
  : > "$work/tool_errors.log"
fi

# The sweep beside both readings, in-process (mime_bench run, best of 3 by the readings' time):
# ms in all and per MB or per part, which stay level when the time is linear.
echo
echo "== Mail filter: both readings and the sweep without structure, ms (best of 3)"
printf '%-24s %10s %10s %8s %12s\n' message readings sweep units "sweep per"
for message in "base64 1" "base64 5" "base64 20" "parts 1" "parts 10" "parts 100" "parts 1000" \
               "parts 5000"; do
  set -- $message
  file="$work/mime/sweep-$1-$2.eml"
  "$mime_bench" write "$1" "$2" "$file" || { echo "keeper_bench: mime_bench write failed"; exit 1; }
  best=""
  for _ in 1 2 3; do
    line=$("$mime_bench" run "$file") || { failed=1; break; }
    got=$(sed -n 's/.*together \([0-9.]*\) s.*sweep \([0-9.]*\) s (\([0-9]*\) units.*/\1 \2 \3/p' <<< "$line")
    [ -n "$got" ] || { failed=1; break; }
    if [ -z "$best" ] || awk -v a="${got%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best=$got
    fi
  done
  [ -n "$best" ] || continue
  read -r together sweep units <<< "$best"
  case $1 in
    base64) label="$2 MB base64"; per=$(awk -v s="$sweep" -v n="$2" 'BEGIN { printf "%.2f ms/MB", s * 1000 / n }') ;;
    parts) label="$2 parts of 1 KB"; per=$(awk -v s="$sweep" -v n="$2" 'BEGIN { printf "%.1f us/part", s * 1e6 / n }') ;;
  esac
  printf '%-24s %10.1f %10.1f %8s %12s\n' "$label" "$(awk -v t="$together" 'BEGIN { print t * 1000 }')" \
    "$(awk -v t="$sweep" 'BEGIN { print t * 1000 }')" "$units" "$per"
done

# ---- 2 and 3 need the service: TezDaemon and clamd in the bench's folder.
echo
have_service=0
bench_start_service "$build" $'[Object]\nInfectedAction=2\nFileMask=2' && have_service=1
have_clamd=0
# Threads and queues as the service has workers; streams and files up to the largest message.
bench_start_clamd "$build/samples/eicar.com" "MaxThreads 64" "MaxQueue 256" \
  "MaxConnectionQueueLength 256" "StreamMaxLength 64M" "MaxFileSize 64M" "MaxScanSize 256M" &&
  have_clamd=1

sizes="4096 1048576 20971520"
size_label() {
  case $1 in 4096) echo "4 KB" ;; 1048576) echo "1 MB" ;; 20971520) echo "20 MB" ;; esac
}
for size in $sizes; do
  /usr/bin/python3 "$latency" write "$size" "$work/mail-$size.eml" || exit 1
done

# keeper_ini CONNECT: the filter's settings for the part hand-over CONNECT (f or s); the delivery
# mailer only consumes the message.
keeper_ini() {
  local dir="$work/keeper-$1"
  mkdir -p "$dir/tmp"
  chmod 1777 "$dir/tmp"
  cat > "$dir/tezkeeper.ini" <<INI
[tezdaemon]
tezdaemonname=tezdaemon
[link]
connect=$1
temppath=$dir/tmp
socketfile=$work/ctl/TezCtl
readtimeout=300
connecttimeout=30
[log]
usesyslog=0
logonlyinfected=0
logfile=$dir/keeper.log
[mailer]
local=/bin/dd of=/dev/null bs=65536 status=none
sendmail=/bin/dd of=/dev/null bs=65536 status=none
[group:DEFAULT]
infectedaction=n
infectednotify=admin@example.org
INI
  echo "$dir/tezkeeper.ini"
}

if [ "$have_service" -eq 1 ]; then
  ini_f=$(keeper_ini f)
  ini_s=$(keeper_ini s)
  echo "== Mail filter: per-message latency, ms p50 / p99 (tezkeeper through TezDaemon, parts in" \
    "temporary files; clamdscan - through clamd); $(nproc) CPUs"
  printf '%-6s %7s %18s %18s %9s\n' size filters tezkeeper "clamdscan -" messages
  sent=0
  for size in $sizes; do
    case $size in 4096) total=192 ;; 1048576) total=64 ;; *) total=16 ;; esac
    for clients in 1 8 32; do
      rounds=$(( (total + clients - 1) / clients ))
      read -r k50 k99 _ kfail < <(/usr/bin/python3 "$latency" run --message "$work/mail-$size.eml" \
        --clients "$clients" --rounds "$rounds" -- "$keeper" -s alice@example.org \
        -r bob@example.org -m local -c "$ini_f" 2>> "$work/run_errors.log")
      sent=$(( sent + clients * rounds ))
      [ "$kfail" = 0 ] || failed=1
      c="n/a"
      if [ "$have_clamd" -eq 1 ]; then
        read -r c50 c99 _ cfail < <(/usr/bin/python3 "$latency" run --message "$work/mail-$size.eml" \
          --clients "$clients" --rounds "$rounds" --want-output "stream: OK" -- \
          "$clamdscan_bin" "--config-file=$work/clamd/clamd.conf" --no-summary - \
          2>> "$work/run_errors.log")
        [ "$cfail" = 0 ] || failed=1
        c="$c50 / $c99"
      fi
      printf '%-6s %7s %18s %18s %9s\n' "$(size_label "$size")" "$clients" "$k50 / $k99" "$c" \
        "$(( clients * rounds ))"
    done
  done
  checked=$(grep -c 'result=OK' "$work/keeper-f/keeper.log" 2> /dev/null || true)
  if [ "${checked:-0}" -ne "$sent" ]; then
    echo "keeper_bench: the filter logged $checked checked messages of $sent"
    failed=1
  fi

  echo
  echo "== Mail filter: peak memory of one tezkeeper run (maximum resident set size; in brackets"
  echo "   the multiple of the message, then of the message above the 4 KB run, the program's own)"
  printf '%-6s %30s %30s\n' size "parts in files" "parts in shared memory"
  base_f="" base_s=""  # set through base_$form
  for size in $sizes; do
    row=()
    for form in f s; do
      ini=$ini_f
      [ "$form" = f ] || ini=$ini_s
      if /usr/bin/time -v -o "$work/time.txt" "$keeper" -s alice@example.org -r bob@example.org \
           -m local -c "$ini" < "$work/mail-$size.eml" > /dev/null 2>> "$work/run_errors.log"; then
        kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
        base_var="base_$form"
        [ -n "${!base_var}" ] || printf -v "$base_var" '%s' "$kb"
        row+=("$(awk -v k="$kb" -v b="${!base_var}" -v s="$size" 'BEGIN {
          printf "%.1f MB (%.1fx", k / 1024, k * 1024 / s
          if (k > b) printf ", %.1fx", (k - b) * 1024 / s
          printf ")" }')")
      else
        row+=("failed")
        failed=1
      fi
    done
    printf '%-6s %30s %30s\n' "$(size_label "$size")" "${row[0]}" "${row[1]}"
  done
  for dir in "$work/keeper-f/tmp" "$work/keeper-s/tmp"; do
    if [ -n "$(ls -A "$dir")" ]; then
      echo "keeper_bench: temporary files left in $dir"
      failed=1
    fi
  done
else
  failed=1
fi
if [ -s "$work/run_errors.log" ]; then
  echo "first problems reported:"
  sort "$work/run_errors.log" | uniq -c | sort -rn | head -n 8
fi

bench_stop_service
[ "$service_stuck" -eq 0 ] || failed=1
bench_stop_clamd
[ "$failed" -eq 0 ] || echo "keeper_bench: some runs failed (see above)"
exit "$failed"
