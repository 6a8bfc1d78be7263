#!/usr/bin/env bash
# Fault injection on the base updater: one "-ud" run from OLD to NEW is recorded with strace;
# then, for every write, rename, link, unlink, mkdir and fsync of that run in turn, the updater is
# killed at that call, and separately the call is made to fail (ENOSPC or EIO). After each,
# every file of the base folder must be wholly OLD or wholly NEW; after the next run of the
# updater the folder must be exactly OLD or exactly NEW (its "Known records" those of that
# generation) with nothing of the updater's left behind; a run that reported an update not
# carried out (exit bit 8) must have left OLD. Also a real full disk: a small tmpfs base folder
# (in a mount namespace of the test's own) at three sizes; and a kill at each rename of the
# commit followed at once by a scanner's load (TezLinux, TEZLINUX), which must load the whole OLD
# or the whole NEW set.
# Usage: updater_faults.sh sweep|full_disk|scanner_after_kill | --check-list CASE...
# (environment as updater_e2e.sh)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/updater_fixtures.sh"
. "$here/e2e_cases.sh"

work=$(mktemp -d)
trap 'umount "$work/base" 2> /dev/null; rm -rf "$work"' EXIT
out="$work/out.txt"

fail() {
  echo "FAIL: $*"
  echo "---- output ----"
  cat "$out" 2> /dev/null
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

command -v strace > /dev/null || skip "strace is not installed"
generations "$work/gen" || fail "fixture generations"
mkdir -p "$work/run" "$work/home" "$work/tmp"
printf '[Configuration]\r\nBasePath=%s\r\nSetFile=tez.set\r\n' "$work/base" > "$work/run/TezUnix.ini"
args=(-ud="$work/gen/new" -y -kb -t="$work/tmp")

run_updater() {
  (cd "$work/run" && HOME="$work/home" "$@" < /dev/null > "$out" 2>&1)
}

# A run whose output lacks the start-up box never started (a fork or exec failed on a loaded
# machine); it is run again.
started() { grep -q "Updater" "$out"; }

records() {
  for _ in 1 2 3; do
    run_updater "$TEZUPDATER" -vb="$work/base/tez.set"
    started && break
  done
  sed -n 's/.*Known records: \([0-9]*\).*/\1/p' "$out"
}

# Checks the folder after a run that ended with status $1 (what was injected: $2).
check_after() {
  local status=$1 what=$2
  whole_files "$work/base" "$work/gen" || fail "$what: a file is neither OLD nor NEW"
  if [ $((status & 8)) -ne 0 ] && [ "$status" -lt 128 ]; then
    holds_generation "$work/base" "$work/gen/old" || fail "$what: exit $status but not OLD"
  fi
  local n
  n=$(records)
  if [ "$n" = "$OLD_RECORDS" ]; then
    holds_generation "$work/base" "$work/gen/old" || fail "$what: OLD records, files not OLD"
  elif [ "$n" = "$NEW_RECORDS" ]; then
    holds_generation "$work/base" "$work/gen/new" || fail "$what: NEW records, files not NEW"
  else
    ls -la "$work/base"
    fail "$what: records '$n' after the next run"
  fi
  whole_files "$work/base" "$work/gen" || fail "$what: after the next run"
  [ -z "$(ls -A "$work/base" | grep '^\.' | grep -vx '.tzlock')" ] || fail "$what: left behind: $(ls -A "$work/base")"
  [ -z "$(ls -A "$work/tmp")" ] || rm -rf "$work/tmp"/*
}

case_sweep() {
  install_generation "$work/gen/old" "$work/base"
  local calls="write,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,fsync,fdatasync,syncfs"
  run_updater strace -qq -o "$work/trace" -e trace="$calls" "$TEZUPDATER" "${args[@]}"
  holds_generation "$work/base" "$work/gen/new" || fail "the recorded run did not install NEW"
  local runs=0 syscall count n status
  for syscall in ${calls//,/ }; do
    count=$(grep -c "^$syscall(" "$work/trace")
    for ((n = 1; n <= count; n++)); do
      for fault in signal=KILL error=ENOSPC error=EIO; do
        for _ in 1 2 3; do
          install_generation "$work/gen/old" "$work/base"
          run_updater strace -qq -o /dev/null -e trace="$syscall" \
            -e inject="$syscall:$fault:when=$n" "$TEZUPDATER" "${args[@]}"
          status=$?
          # Killed before its first line, or not started at all: either way OLD stays; a run
          # that did not start is tried again.
          [ "$status" -ne 1 ] || started || continue
          break
        done
        check_after "$status" "$syscall #$n $fault (exit $status)"
        runs=$((runs + 1))
      done
    done
  done
  [ "$runs" -gt 30 ] || fail "only $runs injected runs: the trace recorded too few calls"
  echo "injected runs: $runs"
}

case_full_disk() {
  [ "$(id -u)" -eq 0 ] || skip "needs root for a tmpfs mount"
  command -v unshare > /dev/null || skip "no unshare"
  local size outcomes=""
  for size in 24k 36k 64k; do
    mkdir -p "$work/base"
    unshare -m bash -c "
      mount -t tmpfs -o size=$size,mode=755 tmpfs '$work/base' || exit 99
      cp -p '$work/gen/old'/* '$work/base'/ || exit 96
      cd '$work/run' && HOME='$work/home' '$TEZUPDATER' ${args[*]} < /dev/null > '$out' 2>&1
      status=\$?
      . '$here/updater_fixtures.sh'
      whole_files '$work/base' '$work/gen' || exit 97
      if holds_generation '$work/base' '$work/gen/new'; then exit 0; fi
      if [ \$((status & 8)) -ne 0 ] && holds_generation '$work/base' '$work/gen/old'; then
        # A full disk is told as such, with its own exit bit, and never as corruption.
        grep -qF 'Cannot write in $work/base: No space left on device.' '$out' || exit 11
        [ \$((status & 16)) -ne 0 ] && [ \$((status & 4)) -eq 0 ] || exit 11
        ! grep -q 'Found corrupted files' '$out' || exit 11
        exit 10
      fi
      ls -la '$work/base'
      exit 98
    "
    case $? in
      0) outcomes+=" NEW"; echo "tmpfs $size: NEW" ;;
      10) outcomes+=" OLD"; echo "tmpfs $size: OLD (full)" ;;
      99) skip "tmpfs cannot be mounted here" ;;
      96) fail "tmpfs $size: OLD does not fit" ;;
      11) fail "tmpfs $size: the full disk was not told as such" ;;
      *) fail "tmpfs $size: inconsistent base folder" ;;
    esac
  done
  # The sizes span a disk too full for the update and one large enough.
  case "$outcomes" in *OLD*NEW*) ;; *) fail "outcomes:$outcomes" ;; esac
}

case_scanner_after_kill() {
  install_generation "$work/gen/old" "$work/base"
  run_updater strace -qq -o "$work/trace" -e trace=rename,renameat,renameat2 "$TEZUPDATER" "${args[@]}"
  holds_generation "$work/base" "$work/gen/new" || fail "the recorded run did not install NEW"
  echo clean > "$work/run/clean.txt"
  local syscall count n loaded kills=0 as_other=()
  if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
    chmod 755 "$work" "$work/run" && chmod 644 "$work/run"/* && mkdir -m 777 "$work/home"/other
    as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/home/other")
  fi
  for syscall in rename renameat renameat2; do
    count=$(grep -c "^$syscall(" "$work/trace")
    for ((n = 1; n <= count; n++)); do
      install_generation "$work/gen/old" "$work/base"
      run_updater strace -qq -o /dev/null -e trace="$syscall" \
        -e inject="$syscall:signal=KILL:when=$n" "$TEZUPDATER" "${args[@]}"
      if [ -n "$as_other" ]; then
        # Another user cannot finish the commit: it loads nothing rather than a mix.
        (cd "$work/run" && HOME="$work/home" "${as_other[@]}" "$TEZLINUX" clean.txt < /dev/null > "$out" 2>&1)
        loaded=$(sed -n 's/.*Known records: \([0-9]*\).*/\1/p' "$out")
        case "$loaded" in
          "" | "$OLD_RECORDS" | "$NEW_RECORDS") ;;
          *) fail "$syscall #$n: another user's scanner loaded '$loaded' records, a mix" ;;
        esac
      fi
      (cd "$work/run" && HOME="$work/home" "$TEZLINUX" clean.txt < /dev/null > "$out" 2>&1)
      loaded=$(sed -n 's/.*Known records: \([0-9]*\).*/\1/p' "$out")
      case "$loaded" in
        "$OLD_RECORDS" | "$NEW_RECORDS") ;;
        *) fail "$syscall #$n: the scanner loaded '$loaded' records, a mix of OLD and NEW" ;;
      esac
      whole_files "$work/base" "$work/gen" || fail "$syscall #$n: a file is neither OLD nor NEW"
      kills=$((kills + 1))
    done
  done
  [ "$kills" -ge 3 ] || fail "only $kills renames in the commit"
  echo "kills: $kills"
}


if [ "${1:-}" = --check-list ]; then
  shift
  check_case_list "$0" "$@"
  exit
fi
"case_$1"
echo "PASS: $1"
