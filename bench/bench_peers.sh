# Sourced by the benchmarks that run TezDaemon beside ClamAV's clamd. Every function works inside
# the caller's temporary folder: clamd runs offline on a database, clamd.conf, socket and folders of
# its own; TezDaemon runs from a folder of its own with the sample base signed with the development
# key. Neither touches the machine's /etc, /var/run or installed databases; freshclam never runs.
#
# The caller starts with bench_begin NAME, which makes the temporary folder $work and stops
# whatever was started, and removes the folder, on exit.

service_pid=""
service_stuck=0
clamd_pid=""
clamd_bin=""
clamdscan_bin=""

# bench_begin NAME: NAME prefixes the messages; $work is the bench's temporary folder (readable by
# all, should a service scan under a user of its own).
bench_begin() {
  bench_name=$1
  work=$(mktemp -d)
  chmod 755 "$work"
  trap bench_end EXIT
  trap 'exit 1' INT TERM
}

bench_end() {
  bench_stop_service
  bench_stop_clamd
  rm -rf "$work"
}

# bench_apt_install PACKAGE...: installs Debian packages with apt-get (nothing else is fetched);
# a failure is reported and left to the caller, which skips what needs them.
bench_apt_install() {
  local as_root=""
  [ "$(id -u)" -eq 0 ] || as_root="sudo -n"
  echo "$bench_name: installing $* (Debian packages)"
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends "$@" \
    > "$work/apt.log" 2>&1 || tail -n 3 "$work/apt.log"
}

# bench_start_clamd EICAR [clamd.conf line...]: clamd and clamdscan (installed when missing) with
# one MD5 signature, the standard test file's, in $work/clamd; the extra lines go into clamd.conf.
# Returns 0 once clamd listens on $work/clamd/clamd.sock.
bench_start_clamd() {
  local eicar=$1
  shift
  # clamd lives in /usr/sbin, which a user's PATH may lack.
  if ! PATH="$PATH:/usr/sbin" command -v clamd > /dev/null || ! command -v clamdscan > /dev/null; then
    bench_apt_install clamav-daemon clamdscan
  fi
  clamd_bin=$(PATH="$PATH:/usr/sbin" command -v clamd || true)
  clamdscan_bin=$(command -v clamdscan || true)
  if [ -z "$clamd_bin" ] || [ -z "$clamdscan_bin" ]; then
    echo "$bench_name: clamd or clamdscan is not installed; the clamd side is skipped"
    return 1
  fi
  mkdir -p "$work/clamd/db" "$work/clamd/tmp"
  printf '%s:%s:Bench.Test-File\n' "$(md5sum < "$eicar" | cut -d' ' -f1)" \
    "$(stat -c %s "$eicar")" > "$work/clamd/db/bench.hdb"
  {
    cat <<CONF
LocalSocket $work/clamd/clamd.sock
DatabaseDirectory $work/clamd/db
TemporaryDirectory $work/clamd/tmp
LogFile $work/clamd/clamd.log
Foreground yes
SelfCheck 0
CONF
    [ "$#" -eq 0 ] || printf '%s\n' "$@"
  } > "$work/clamd/clamd.conf"
  "$clamd_bin" -c "$work/clamd/clamd.conf" > "$work/clamd/stdout.log" 2>&1 &
  clamd_pid=$!
  for _ in $(seq 1 200); do
    [ -S "$work/clamd/clamd.sock" ] && break
    kill -0 "$clamd_pid" 2> /dev/null || break
    sleep 0.05
  done
  if [ -S "$work/clamd/clamd.sock" ]; then
    return 0
  fi
  echo "$bench_name: clamd did not start; the clamd side is skipped"
  tail -n 5 "$work/clamd/clamd.log" 2> /dev/null
  bench_stop_clamd
  return 1
}

bench_stop_clamd() {
  [ -n "$clamd_pid" ] || return 0
  kill -TERM "$clamd_pid" 2> /dev/null
  wait "$clamd_pid" 2> /dev/null
  clamd_pid=""
}

# bench_start_service BUILD PROFILE_TEXT [TezDaemon option...]: TezDaemon started from $work/run
# with its profile, its report in $work/report.log, its socket and pid file in $work/ctl (the
# socket is $work/ctl/TezCtl), on the sample base signed under a set file of the bench's own.
# Returns 0 once the service listens.
bench_start_service() {
  local build=$1 profile=$2
  shift 2
  local daemon="$build/bin/TezDaemon" sign="$build/bin/tez_sign"
  local key
  key="$(dirname "${BASH_SOURCE[0]}")/../testkit/keys/tez_dev.key"
  local kernel_base="" candidate ready=0
  for candidate in "$build/bases/kernel.tzb" "$build/signed_bases/kernel.tzb"; do
    if [ -s "$candidate" ]; then kernel_base=$candidate; break; fi
  done
  mkdir -p "$work/bases"
  printf 'kernel.tzb\r\n' > "$work/set.txt"
  if [ -n "$kernel_base" ] && [ -x "$sign" ]; then
    cp "$kernel_base" "$work/bases/kernel.tzb"
    "$sign" sign -o "$work/bases/tez.set" "$work/set.txt" "$key" > /dev/null && ready=1
  elif [ -s "$build/bases/sample.tzb" ] && [ -x "$sign" ]; then
    "$sign" sign -o "$work/bases/kernel.tzb" "$build/bases/sample.tzb" "$key" > /dev/null &&
      "$sign" sign -o "$work/bases/tez.set" "$work/set.txt" "$key" > /dev/null && ready=1
  fi
  if [ ! -x "$daemon" ] || [ "$ready" -ne 1 ]; then
    echo "$bench_name: TezDaemon, tez_sign or the sample base is not built;" \
      "the service side is skipped"
    return 1
  fi
  mkdir -p "$work/run" "$work/ctl"
  cat > "$work/run/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=$work/run/bench.prf
[Configuration]
BasePath=$work/bases
SetFile=tez.set
INI
  printf '%s\n[Report]\nReport=Yes\nReportFileName=%s\n' "$profile" "$work/report.log" \
    > "$work/run/bench.prf"
  # The foreground process returns once the service listens.
  local status
  (cd "$work/run" && timeout 120 "$daemon" "-f=$work/ctl" "$@" < /dev/null > "$work/start.log" 2>&1)
  status=$?
  service_pid=$(cat "$work/ctl/TezPid" 2> /dev/null || true)
  if [ "$status" -eq 0 ] && [ -S "$work/ctl/TezCtl" ] && [ -n "$service_pid" ]; then
    return 0
  fi
  echo "$bench_name: TezDaemon did not start (status $status); the service side is skipped"
  tail -n 5 "$work/start.log" | tr -d '\r'
  service_pid=""
  return 1
}

# Stops the service; a service that ignores SIGTERM for 5 s is killed and noted in service_stuck.
bench_stop_service() {
  [ -n "$service_pid" ] || return 0
  kill -TERM "$service_pid" 2> /dev/null
  for _ in $(seq 1 100); do
    kill -0 "$service_pid" 2> /dev/null || break
    sleep 0.05
  done
  if kill -0 "$service_pid" 2> /dev/null; then
    echo "$bench_name: TezDaemon ($service_pid) did not stop on SIGTERM"
    kill -KILL "$service_pid" 2> /dev/null
    service_stuck=1
  fi
  service_pid=""
}
