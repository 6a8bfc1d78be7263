#!/usr/bin/env bash
# End-to-end cases of the command-line scanner: each runs TezLinux as a user would, in a folder of
# its own with copies of the sample objects and an ini file that points at the sample bases, and
# checks what the user sees (output, exit status) and the files.
# Usage: scanner_e2e.sh CASE | --check-list CASE...
# (TEZLINUX, TEZ_BASES, TEZ_SAMPLES, TEZ_SIGN, TEZ_DEV_KEY set)
set -u
. "$(dirname "$0")/e2e_cases.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"
rc=0

fail() {
  echo "FAIL: $*"
  echo "---- output ----"
  cat "$out" 2>/dev/null
  exit 1
}

# The ini file and a profile of the test's own (extra profile lines as arguments).
setup() {
  mkdir -p "$work/run"
  cp -r "$TEZ_SAMPLES" "$work/run/samples"
  cat > "$work/run/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=$work/run/test.prf
[Configuration]
BasePath=${BASES:-$TEZ_BASES}
SetFile=tez.set
INI
  {
    echo "[Customize]"
    echo "OtherMessages=Yes"
    for line in "$@"; do echo "$line"; done
  } > "$work/run/test.prf"
}

# Runs the scanner in the run folder with standard input from $input (default: none).
scan() {
  (cd "$work/run" && "$TEZLINUX" "$@" < "${input:-/dev/null}" > "$out" 2>&1)
  rc=$?
}

expect_rc() { [ "$rc" -eq "$1" ] || fail "exit status $rc, want $1"; }
expect_out() { grep -qF -- "$1" "$out" || fail "output lacks: $1"; }
expect_no_out() { ! grep -qF -- "$1" "$out" || fail "output has: $1"; }

case_help() {
  setup
  scan -?
  expect_rc 1
  expect_out "Usage: TezLinux [options] path[/name][...]"
  expect_out "Press Enter to finish..."
  expect_no_out "Scan process"
}

# No objects named and none in the profile: the message, the usage, and a clean exit.
case_nothing_to_scan() {
  setup
  scan
  expect_rc 0
  expect_out "You should select at least one directory to scan."
  expect_out "Usage: TezLinux [options] path[/name][...]"
  expect_no_out "Scan process"
}

# The same with -Y: the message is answered without the user, so neither the console nor the
# report shows it; the usage still follows.
case_nothing_to_scan_automatic() {
  setup
  scan -Y "-WT=$work/report.log"
  expect_rc 0
  expect_no_out "Nothing to scan."
  expect_out "Usage: TezLinux [options] path[/name][...]"
  grep -qF "TEZ for Linux start" "$work/report.log" || fail "no report was started"
  ! grep -qF "Nothing to scan." "$work/report.log" || fail "the message went into the report"
}

case_clean() {
  setup
  scan -* samples/clean.txt
  expect_rc 0
  expect_out "Scan process completed."
  expect_out "Files :      1"
  expect_no_out "damaged or infected"
}

case_warning() { setup; scan -* samples/warning.txt; expect_rc 2; }

# An archive that starts like a zip but whose directory is gone is corrupted: status 8, and never
# "ok.".
case_corrupted() {
  setup
  head -c 200 "$work/run/samples/eicar_stored.zip" > "$work/run/samples/broken.zip"
  scan -* samples/broken.zip
  expect_rc 8
  expect_out "corrupted"
  expect_no_out "broken.zip ok."
}
case_suspicious() { setup; scan -* samples/suspect.txt; expect_rc 3; }

case_infected() {
  setup
  scan -* samples/eicar.com
  expect_rc 4
  expect_out "eicar.com"
  [ -f "$work/run/samples/eicar.com" ] || fail "the infected file is gone"
}

case_disinfect() {
  setup
  scan -* -- samples/cure.com
  expect_rc 5
  cmp -s "$work/run/samples/cure.com" "$TEZ_SAMPLES/cure_original.com" ||
    fail "cure.com was not restored"
}

case_delete() {
  setup
  scan -* -E samples/eicar.com
  expect_rc 6
  [ ! -e "$work/run/samples/eicar.com" ] || fail "eicar.com was not deleted"
}

# Runs over two folders: the console table holds the run's totals (each virus counted once in
# "Known viruses" however many folders it was found in), the exit status is the class of what was
# found, and an object that cannot be disinfected is told on a line of its own before the question.
stat_folders() {
  rm -rf "$work/run/d1" "$work/run/d2"
  mkdir "$work/run/d1" "$work/run/d2"
  cp "$TEZ_SAMPLES/eicar.com" "$TEZ_SAMPLES/clean.txt" "$work/run/d1/"
  cp "$TEZ_SAMPLES/cure.com" "$TEZ_SAMPLES/eicar_spaced.com" "$work/run/d2/"
}
case_statistics_table() {
  setup
  stat_folders
  scan -* d1 d2
  expect_rc 4
  expect_out "Scan process completed."
  expect_out "         Sector Objects :      0              Known viruses :      2"
  expect_out "                  Files :      4               Virus bodies :      3"
  expect_out "                Folders :      2                Disinfected :      0"
  expect_out "               Archives :      0                    Deleted :      0"
  stat_folders
  scan -* -- d1 d2
  expect_rc 4
  expect_out "Virus bodies :      3"
  expect_out "Disinfected :      1"
  grep -qxF "Disinfection of $work/run/d1/eicar.com infected by virus EICAR-Test-File is impossible." \
    "$out" || fail "the sentence before the deletion question is not a line of its own"
  [ -f "$work/run/d1/eicar.com" ] || fail "eicar.com was deleted without a Yes"
  stat_folders
  scan -* -- -I2D d1 d2
  expect_rc 6
  expect_out "Disinfected :      1"
  expect_out "Deleted :      2"
  [ ! -e "$work/run/d1/eicar.com" ] || fail "-I2D did not delete eicar.com"
  stat_folders
  scan -* -- d2/cure.com d1/clean.txt
  expect_rc 5
  expect_out "Files :      2"
  stat_folders
  scan -* -E d1 d2
  expect_rc 6
  expect_out "Deleted :      3"
}

# SIGINT while the walk waits at "Directory ... not exists": the run ends incomplete.
case_interrupted() {
  setup
  mkfifo "$work/in"
  (cd "$work/run" && exec "$TEZLINUX" nowhere/x.com samples/eicar.com < "$work/in" > "$out" 2>&1) &
  pid=$!
  exec 3> "$work/in"
  for _ in $(seq 1 100); do
    grep -qE "not exists|not mounted" "$out" 2>/dev/null && break
    sleep 0.1
  done
  grep -qE "not exists|not mounted" "$out" || fail "no question to interrupt"
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  exec 3>&-
  expect_rc 1
  expect_out "Scan process incompleted."
  expect_no_out "Current object:	$work/run/samples/eicar.com"
}

case_missing_bases() {
  mkdir -p "$work/nobases"
  BASES="$work/nobases" setup
  scan samples/clean.txt
  expect_rc 1
  expect_out "Antiviral bases not found. Program will be closed"
  expect_no_out "Press <Enter> to exit"
  expect_no_out "Scan process"
}

# Recording stand-ins for /bin/mount and /bin/umount (the mount stand-in "mounts" by copying the
# bases into the mount point) and a folder for /mnt, for mount_sandbox.
sandbox_programs() {
  mkdir -p "$work/mnt"
  cat > "$work/mount" <<SH
#!/bin/sh
echo "mount \$*" >> "$work/calls.log"
cp "$TEZ_BASES"/tez.set "$TEZ_BASES"/*.tzb "\$4"/
SH
  cat > "$work/umount" <<SH
#!/bin/sh
echo "umount \$*" >> "$work/calls.log"
SH
  chmod 755 "$work/mount" "$work/umount"
  unshare -m sh -c "mount --make-rprivate / && mount --bind '$work/mnt' /mnt &&
    mount --bind '$work/umount' /bin/umount && mount --bind '$work/mount' /bin/mount" \
    2>/dev/null || { echo "skipped: no mount namespace here"; exit 77; }
}

# Runs the scanner in the run folder inside a mount namespace of its own where the stand-ins lie
# over /bin/mount and /bin/umount and the test folder over /mnt.
mount_sandbox() {
  (cd "$work/run" && unshare -m sh -c "mount --make-rprivate / && mount --bind '$work/mnt' /mnt &&
    mount --bind '$work/umount' /bin/umount && mount --bind '$work/mount' /bin/mount &&
    exec '$TEZLINUX' $*" < "${input:-/dev/null}" > "$out" 2>&1)
  rc=$?
}

# No bases where the ini file says: the diskette dialog, answered Ok twice and Enter at the
# "insert diskette" line, mounts /dev/fd0 on /mnt/floppy and the bases are loaded from there.
case_diskette_bases() {
  mkdir -p "$work/nobases"
  BASES="$work/nobases" setup
  sandbox_programs
  input="$work/answers"; printf 'o\no\n\n' > "$input"
  mount_sandbox -* samples/eicar.com
  expect_out "Please insert diskette with antiviral bases and press ENTER"
  [ "$(cat "$work/calls.log")" = "mount -tvfat -r /dev/fd0 /mnt/floppy" ] ||
    fail "mount calls: $(cat "$work/calls.log")"
  [ -f "$work/mnt/floppy/tez.set" ] || fail "nothing was mounted on /mnt/floppy"
  expect_rc 4
  [ ! -e /mnt/floppy ] || [ -d /mnt/floppy ] || fail "the machine's /mnt was touched"
}

# With automatic answers (-Y) nobody inserts a diskette: nothing is mounted or unmounted. A base of
# the set that cannot be opened is told and the run goes on with the bases that loaded; a set file
# that is not there ends the run.
case_diskette_not_automatic() {
  mkdir "$work/bases" && cp "$TEZ_BASES"/tez.set "$TEZ_BASES"/*.tzb "$work/bases"/
  printf 'kernel.tzb\r\nmissing.tzb\r\n' > "$work/set.txt"
  "$TEZ_SIGN" sign -o "$work/bases/tez.set" "$work/set.txt" "$TEZ_DEV_KEY" > /dev/null 2>&1 ||
    fail "tez_sign could not sign the set file"
  BASES="$work/bases" setup
  sandbox_programs
  mount_sandbox -Y -* samples/eicar.com
  [ ! -e "$work/calls.log" ] || fail "mount calls: $(cat "$work/calls.log")"
  expect_no_out "Please insert diskette"
  expect_out "Can't open file: $work/bases/missing.tzb"
  expect_out "eicar.com infected: EICAR-Test-File"
  expect_rc 4
  mkdir -p "$work/nobases"
  BASES="$work/nobases" setup
  mount_sandbox -Y -* samples/eicar.com
  [ ! -e "$work/calls.log" ] || fail "mount calls: $(cat "$work/calls.log")"
  expect_out "Antiviral bases not found. Program will be closed"
  expect_rc 1
}

# A base whose signature no longer verifies (an unsigned copy of the sample base named in the set
# file after the kernel base): the others load, the run is clean, and the exit status is 0x80.
case_bad_base_extended() {
  mkdir "$work/bases" && cp "$TEZ_BASES"/tez.set "$TEZ_BASES"/*.tzb "$work/bases"/
  cp "$TEZ_BASES/kernel.tzb" "$work/bases/extra.tzb"
  printf 'x' >> "$work/bases/extra.tzb"
  printf 'kernel.tzb\r\nextra.tzb\r\n' > "$work/set.txt"
  "$TEZ_SIGN" sign -o "$work/bases/tez.set" "$work/set.txt" "$TEZ_DEV_KEY" > /dev/null 2>&1 ||
    fail "tez_sign could not sign the set file"
  BASES="$work/bases" setup "UseExtendedExitCode=Yes" "ExitOnBadBases=No"
  scan -* samples/clean.txt
  expect_out "extra.tzb was corrupted"
  expect_rc 128
  BASES="$work/bases" setup "ExitOnBadBases=No"
  scan -* samples/clean.txt
  expect_rc 0
}

# A set file that does not open: the bases are not loaded and the status carries 0x40.
case_rejected_set_extended() {
  mkdir "$work/bases" && cp "$TEZ_BASES"/tez.set "$TEZ_BASES"/*.tzb "$work/bases"/
  rm -f "$work/bases/tez.set"
  ln -s "$work/bases/nowhere.set" "$work/bases/tez.set"
  mkdir "$work/bases/nowhere.set"
  BASES="$work/bases" setup "UseExtendedExitCode=Yes"
  scan samples/clean.txt
  expect_rc 65
}

# A set file without a signature, or one that no longer verifies: its signed bases still load and
# the run scans, but the set file is told on the console and in the report, and with extended exit
# codes the status carries 0x40.
case_set_file_not_verified() {
  mkdir "$work/bases" && cp "$TEZ_BASES"/*.tzb "$work/bases"/
  printf 'kernel.tzb\r\n' > "$work/bases/tez.set"
  BASES="$work/bases" setup "UseExtendedExitCode=Yes" "[Report]" "Report=Yes" \
    "ReportFileName=$work/report.log"
  scan -* samples/eicar.com
  expect_out "File $work/bases/tez.set was corrupted"
  expect_out "eicar.com infected: EICAR-Test-File"
  expect_rc $((4 | 0x40))
  grep -qF "File $work/bases/tez.set was corrupted" "$work/report.log" ||
    fail "the report does not tell the set file: $(cat "$work/report.log")"
  cp "$TEZ_BASES/tez.set" "$work/bases/tez.set"
  printf 'x' >> "$work/bases/tez.set"
  scan -* samples/eicar.com
  expect_out "File $work/bases/tez.set was corrupted"
  expect_rc $((4 | 0x40))
  cp "$TEZ_BASES/tez.set" "$work/bases/tez.set"
  scan -* samples/eicar.com
  expect_no_out "was corrupted"
  expect_rc 4
}

# The engine's temporary folder is made inside the temporary path of -T= or of the profile's
# [TempFiles] TempPath, and nothing of it is left after the run.
case_temp_path() {
  command -v strace > /dev/null || { echo "skipped: no strace here"; exit 77; }
  setup
  mkdir "$work/t1" "$work/t2"
  (cd "$work/run" && strace -f -qq -e trace=mkdir -o "$work/trace1" \
    "$TEZLINUX" -* "-T=$work/t1" samples/eicar_stored.zip < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 4
  grep -q "mkdir(\"$work/t1/tez\." "$work/trace1" ||
    fail "no temporary folder made in -T's path: $(grep mkdir "$work/trace1")"
  ! grep -q 'mkdir("/tmp/tez\.' "$work/trace1" || fail "a temporary folder was made in /tmp"
  [ -z "$(ls -A "$work/t1")" ] || fail "left in the temporary path: $(ls -A "$work/t1")"
  setup "[TempFiles]" "TempPath=$work/t2"
  (cd "$work/run" && strace -f -qq -e trace=mkdir -o "$work/trace2" \
    "$TEZLINUX" -* samples/eicar_stored.zip < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 4
  grep -q "mkdir(\"$work/t2/tez\." "$work/trace2" ||
    fail "no temporary folder made in TempPath: $(grep mkdir "$work/trace2")"
  [ -z "$(ls -A "$work/t2")" ] || fail "left in TempPath: $(ls -A "$work/t2")"
}

# Without a temporary folder that can be made (-T= names a file, and every folder creation is
# refused), the members of an archive cannot be unpacked: the archive is an I/O error, counted,
# and the run is not clean.
case_unusable_temp_folder() {
  strace -qq -o /dev/null true 2> /dev/null || { echo "skipped: strace cannot trace here"; exit 77; }
  setup
  printf x > "$work/not_a_folder"
  # All files, and the profile's masks (an archive is no program, but its members are scanned).
  for all in "-*" ""; do
    (cd "$work/run" && strace -f -qq -o /dev/null -e trace=mkdir -e inject=mkdir:error=EACCES \
      "$TEZLINUX" ${all:+"$all"} "-T=$work/not_a_folder" samples/eicar_stored.zip < /dev/null > "$out" 2>&1)
    rc=$?
    expect_out "eicar_stored.zip I/O error."
    expect_out "I/O Errors :      1"
    expect_rc 1
  done
}

# The built program started from a folder of the user's own with nothing but a folder to scan: it
# finds the ini file beside it, which names the built sample bases, and finds the samples.
case_program_folder_ini() {
  [ -f "$(dirname "$TEZLINUX")/TezUnix.ini" ] || fail "no TezUnix.ini beside $TEZLINUX"
  mkdir -p "$work/home" "$work/elsewhere"
  cp -r "$TEZ_SAMPLES" "$work/elsewhere/samples"
  (cd "$work/elsewhere" && HOME="$work/home" "$TEZLINUX" samples < /dev/null > "$out" 2>&1)
  rc=$?
  expect_no_out "diskette"
  expect_no_out "Ini-file is not loaded."
  expect_out "Antiviral databases were loaded."
  expect_out "samples/eicar.com infected: EICAR-Test-File"
  expect_out "samples/cure.com infected: Vexilor.Test.Cure"
  expect_rc 4
}

# Root started in a folder a user owns: a TezUnix.ini there that links to a root-owned file of the
# user's text is not used (the notice says which file and why); the ini file beside the program is.
case_user_folder_ini() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to give a folder to another user"; exit 77; }
  [ -f "$(dirname "$TEZLINUX")/TezUnix.ini" ] || fail "no TezUnix.ini beside $TEZLINUX"
  mkdir -p "$work/home" "$work/user"
  cp -r "$TEZ_SAMPLES" "$work/user/samples"
  printf '[Configuration]\nBasePath=%s\n' "$work/nowhere" > "$work/user_text"
  chmod 444 "$work/user_text"
  ln -s "$work/user_text" "$work/user/TezUnix.ini"
  chown 65534:65534 "$work/user"
  (cd "$work/user" && HOME="$work/home" "$TEZLINUX" samples < /dev/null > "$out" 2>&1)
  rc=$?
  expect_out "TezUnix.ini is not used: it is a symbolic link."
  expect_out "Antiviral databases were loaded."
  expect_out "samples/eicar.com infected: EICAR-Test-File"
  expect_rc 4
}

# ChownTo names the owner given to an infected file; "nobody" is a user like any other.
case_chown_to() {
  [ "$(id -u)" -eq 0 ] || { echo "skipped: changing owners needs root"; exit 77; }
  id nobody > /dev/null 2>&1 || { echo "skipped: no user nobody"; exit 77; }
  setup "[ActionWithInfected]" "ChownTo=nobody"
  scan -* samples/eicar.com
  expect_rc 4
  expect_out "Owner were change to nobody."
  [ "$(stat -c %U "$work/run/samples/eicar.com")" = nobody ] ||
    fail "owner $(stat -c %U "$work/run/samples/eicar.com"), want nobody"
  rm -rf "$work/run/samples"
  setup "[ActionWithInfected]" "ChownTo=None"
  scan -* samples/eicar.com
  expect_no_out "Owner were change"
  [ "$(stat -c %U "$work/run/samples/eicar.com")" = root ] || fail "ChownTo=None changed the owner"
}

# A confirmation answered No: nothing is scanned, the run is not clean, and the table shows an
# empty run with its elapsed time.
case_declined_confirmation() {
  setup "DeleteAllMessage=Yes"
  input="$work/no"; echo n > "$input"
  scan -* -E samples/eicar.com
  expect_rc 1
  expect_out "Are you shure you want to delete all infected objects? - Yes/No"
  expect_out "Scan process incompleted."
  expect_out "                  Files :      0               Virus bodies :      0"
  expect_out "              Scan time :  00:00:0"
  [ -f "$work/run/samples/eicar.com" ] || fail "eicar.com was deleted"
}

case_report_options() {
  setup
  scan "-WA=$work/report.log" samples/clean.txt
  expect_rc 0
  scan "-WA=$work/report.log" samples/clean.txt
  [ "$(grep -c "TEZ for Linux start" "$work/report.log")" -eq 2 ] || fail "-WA did not append"
  scan "-WT=$work/report.log" -W+ samples/clean.txt
  [ "$(grep -c "TEZ for Linux start" "$work/report.log")" -eq 1 ] || fail "-WT did not truncate"
  grep -qF "Version 3.0  build 135.3" "$work/report.log" || fail "-W+ gave no extended header"
  grep -qF "Command line: -WT=$work/report.log -W+ samples/clean.txt" "$work/report.log" ||
    fail "no command line in the report"
  head -c 1 "$work/report.log" | od -An -tx1 | grep -q fe || fail "the report does not start with FE"
  grep -qF "Result for all objects:" "$work/report.log" || fail "no totals in the report"
  scan "-W=$work/plain.log" -W- samples/clean.txt
  grep -qF "TEZ for Linux start" "$work/plain.log" || fail "-W- turned the report off"
  ! grep -qF "Version 3.0" "$work/plain.log" || fail "-W- kept the extended header"
}

# The report of a run, byte for byte, with its date and folder replaced.
case_report_lines() {
  setup
  cat > "$work/run/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=None
[Configuration]
BasePath=$TEZ_BASES
SetFile=tez.set
INI
  scan -* -O "-WT=$work/run/r.log" samples/eicar.com samples/clean.txt
  expect_rc 4
  sed -e 's/start [0-9][0-9]\.[0-9][0-9]\.[0-9]\{4\} [0-9:]\{8\}/start DD.MM.YYYY hh:mm:ss/' \
    -e "s#$work/run#WORK#g" "$work/run/r.log" > "$work/r.normal"
  cmp "$work/r.normal" "$(dirname "$0")/golden/scanner_report.golden" ||
    { diff <(cat -A "$work/r.normal") <(cat -A "$(dirname "$0")/golden/scanner_report.golden");
      fail "the report differs from golden/scanner_report.golden"; }
}

case_temp_folder() {
  setup
  input="$work/yes"; echo y > "$input"
  scan "-T=$work/newtemp/sub" samples/clean.txt
  expect_out "Directory $work/newtemp/sub doesn't exist. Create directory?"
  [ -d "$work/newtemp/sub" ] || fail "the temporary folder was not created"
  expect_rc 0
}

# A list with a file, a folder (passed over), a link (followed with -LH) and a missing name.
case_list_file() {
  setup
  ln -s "$work/run/samples/eicar.com" "$work/run/link.com"
  printf '%s\n%s\n%s\n%s\n' "$work/run/samples/clean.txt" "$work/run/samples" \
    "$work/run/link.com" "$work/run/missing.com" > "$work/list.txt"
  scan -LP "-@=$work/list.txt" samples/eicar.com
  expect_rc 0
  expect_out "Object $work/run/missing.com not found."
  expect_out "Files :      1"
  scan -LH "-@=$work/list.txt"
  expect_rc 4
  [ -f "$work/list.txt" ] || fail "the list was removed"
}

case_list_file_removed() {
  setup
  echo "$work/run/samples/clean.txt" > "$work/list.txt"
  scan "-@!=$work/list.txt"
  expect_rc 0
  [ ! -e "$work/list.txt" ] || fail "the list was kept"
}

case_masks() {
  setup
  mkdir "$work/run/m"
  cp "$TEZ_SAMPLES/eicar.com" "$work/run/m/a.txt"
  cp "$TEZ_SAMPLES/clean.txt" "$work/run/m/b.com"
  cp "$TEZ_SAMPLES/clean.txt" "$work/run/m/c.exe"
  scan "m/{*.com;*.exe}"
  expect_rc 0
  expect_out "Files :      2"
  scan "m/*.txt"
  expect_rc 4
}

case_dot_object() {
  setup
  rm -rf "$work/run/samples"
  mkdir "$work/run/d"
  cp "$TEZ_SAMPLES/eicar.com" "$work/run/d/"
  (cd "$work/run/d" && cp ../TezUnix.ini . && "$TEZLINUX" -* . < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 4
  expect_out "Current object:	$work/run/d"
}

# An option that would pass 78 characters of option text refuses the whole run, told with the
# usage: nothing is scanned without it. However long the objects named, each is taken.
case_overlong_texts() {
  setup
  long="-XF=$(printf 'a%.0s' $(seq 1 72))"
  scan -* "$long" -E samples/eicar.com
  expect_rc 1
  expect_out "Nothing was scanned: -E does not fit. The options take at most 78 characters."
  expect_out "Usage: TezLinux [options] path[/name][...]"
  expect_no_out "Current object:"
  [ -e "$work/run/samples/eicar.com" ] || fail "-E past the option limit was applied"
  big="samples/$(printf 'x%.0s' $(seq 1 1260))"
  scan -* "$big" samples/eicar.com
  # The long name does not exist, which is told; the object after it is scanned.
  expect_rc 4
  expect_out "not exists"
  expect_out "$work/run/samples/eicar.com infected"
  # A long name alone: the profile's own objects are not scanned in its place.
  setup "[Object]" "Names=*$work/run/samples;"
  huge="$(printf 'y%.0s' $(seq 1 1290))"
  scan -* "$huge"
  expect_rc 1
  expect_out "not exists"
  expect_no_out "Current object:	$work/run/samples"
}

# A word of two dashes other than "--" (disinfect) and "--h..." (help) is no switch: the run is
# refused with the usage and changes nothing, where "--version" once cured and, with -Y, deleted.
# A file named "--x" among the names of "*" refuses the run too; "./*" names it as a file.
case_long_options() {
  local word
  for word in --version --verbose --dry-run --x; do
    setup
    scan -* -Y "$word" samples/cure.com samples/eicar.com
    expect_rc 1
    expect_out "Nothing was scanned: $word is not an option."
    expect_out "Usage: TezLinux [options] path[/name][...]"
    expect_no_out "Current object:"
    cmp -s "$work/run/samples/cure.com" "$TEZ_SAMPLES/cure.com" || fail "$word: cure.com changed"
    [ -e "$work/run/samples/eicar.com" ] || fail "$word: eicar.com deleted"
  done
  scan --help
  expect_rc 1
  expect_out "Usage: TezLinux [options] path[/name][...]"
  expect_no_out "is not an option"
  # Names from "*" in a folder that holds a file named "--x".
  mkdir "$work/run/glob"
  cp "$TEZ_SAMPLES/eicar.com" "$work/run/glob/"
  : > "$work/run/glob/--x"
  (cd "$work/run/glob" && "$TEZLINUX" "-*" * < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 1
  expect_out "Nothing was scanned: --x is not an option."
  [ -e "$work/run/glob/eicar.com" ] || fail "*: eicar.com deleted"
  (cd "$work/run/glob" && "$TEZLINUX" "-*" ./* < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 4
  expect_out "$work/run/glob/eicar.com infected"
  expect_out "Current object:	$work/run/glob/--x"
}

# Every argument of a long command line is an object of the run: 300 names whose text passes
# 1,279 characters, with the one infected file last; and find's -exec ... {} + over 300 files,
# one in ten infected, of which -E deletes every infected one and nothing else.
case_many_arguments() {
  setup
  mkdir "$work/run/many"
  local i names=()
  for ((i = 0; i < 300; i++)); do
    cp "$TEZ_SAMPLES/clean.txt" "$work/run/many/clean_file_number_$i.txt"
    names+=("many/clean_file_number_$i.txt")
  done
  cp "$TEZ_SAMPLES/eicar.com" "$work/run/many/last.com"
  scan -* "${names[@]}" many/last.com
  expect_rc 4
  expect_out "$work/run/many/last.com infected"
  grep -qE "Files : +301 " "$out" || fail "not 301 files scanned"
  rm -rf "$work/run/many"
  mkdir "$work/run/found"
  for ((i = 0; i < 300; i++)); do
    if ((i % 10 == 9)); then
      cp "$TEZ_SAMPLES/eicar.com" "$work/run/found/infected_file_number_$i.com"
    else
      cp "$TEZ_SAMPLES/clean.txt" "$work/run/found/clean_file_number_$i.txt"
    fi
  done
  (cd "$work/run" && find found -type f -exec "$TEZLINUX" -* -E {} + < /dev/null > "$out" 2>&1)
  rc=$?
  [ "$rc" -ne 0 ] || fail "find: exit status 0, want the scanner's failure for what it deleted"
  left=$(find "$work/run/found" -name 'infected_*' | wc -l)
  [ "$left" -eq 0 ] || fail "$left infected files left"
  kept=$(find "$work/run/found" -name 'clean_*' | wc -l)
  [ "$kept" -eq 270 ] || fail "$kept clean files kept, want 270"
  [ "$(grep -c "com deleted: EICAR-Test-File" "$out")" -eq 30 ] || fail "not 30 deletions told"
}

case_self_check() {
  setup
  cp "$TEZLINUX" "$work/TezLinux"
  printf 'x' >> "$work/TezLinux"
  input="$work/yes"; echo y > "$input"
  (cd "$work/run" && "$work/TezLinux" samples/clean.txt < "$input" > "$out" 2>&1)
  rc=$?
  expect_rc 1
  expect_out "TezLinux has been damaged or infected by unknown virus!"
  expect_no_out "Scan process"
  "$TEZ_SIGN" sign "$work/TezLinux" "$TEZ_DEV_KEY" > /dev/null 2>&1 ||
    fail "tez_sign could not sign the copy"
  (cd "$work/run" && "$work/TezLinux" samples/clean.txt < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 0
  expect_no_out "damaged or infected"
}

case_virus_list() {
  setup
  scan "-VL=$work/names.txt"
  expect_rc 1
  expect_no_out "Scan process"
  grep -qx "EICAR-Test-File" "$work/names.txt" || fail "the list file lacks EICAR-Test-File"
}

# Makes a chain of $2 folders named $3 below $1 with a copy of the sample $4 in the deepest.
make_chain() { python3 "$(dirname "$0")/chain_tree.py" "$@"; }

# Files at the end of a 4,000-byte path and of a tree 3,000 folders deep are scanned, found,
# and deleted, never passed over as clean.
case_long_paths() {
  setup
  make_chain "$work/run/long" 20 "$(printf 'L%.0s' $(seq 1 199))" "$TEZ_SAMPLES/eicar.com" ||
    fail "cannot make the long path"
  make_chain "$work/run/deep" 3000 d "$TEZ_SAMPLES/eicar.com" || fail "cannot make the deep tree"
  scan -* long
  expect_rc 4
  expect_out "/eicar.com infected: EICAR-Test-File"
  expect_out "Files :      1"
  expect_out "Folders :     21"
  scan -* deep
  expect_rc 4
  expect_out "/eicar.com infected: EICAR-Test-File"
  expect_out "Folders :   3001"
  expect_out "I/O Errors :      0"
  scan -* -E long deep
  expect_rc 6
  expect_out "Deleted :      2"
  [ -z "$(find "$work/run/long" "$work/run/deep" -name eicar.com)" ] ||
    fail "the infected files were not deleted"
}

# A file at the end of a long path that cannot be opened is an I/O error with a line of its own,
# and the run does not end clean.
case_long_path_unreadable() {
  setup
  make_chain "$work/run/long" 20 "$(printf 'L%.0s' $(seq 1 199))" "$TEZ_SAMPLES/clean.txt" ||
    fail "cannot make the long path"
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
for _ in range(20):
    inner = os.open(sys.argv[2], os.O_RDONLY, dir_fd=fd); os.close(fd); fd = inner
os.chmod("clean.txt", 0, dir_fd=fd)' "$work/run/long" "$(printf 'L%.0s' $(seq 1 199))"
  setpriv --bounding-set=-dac_override,-dac_read_search true 2>/dev/null ||
    { echo "skipped: cannot give up the permission override"; exit 77; }
  (cd "$work/run" && setpriv --bounding-set=-dac_override,-dac_read_search \
    "$TEZLINUX" -* long < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 1
  expect_out "/clean.txt I/O error."
  expect_out "I/O Errors :      1"
}

# A followed link leads to a folder that is walked on its own file system: -C does not pass it
# over, but a file system mounted below it (or below the object) stays out of the walk.
case_linked_folder_file_system() {
  setup
  mkdir -p "$work/run/tree" "$work/run/other" "$work/run/tree/mnt"
  ln -s "$work/run/other" "$work/run/tree/far"
  cat > "$work/inside.sh" <<SH
set -e
mount --make-rprivate /
mount -t tmpfs tez "$work/run/other"
mkdir "$work/run/other/inner"
cp "$TEZ_SAMPLES/eicar.com" "$work/run/other/"
mount -t tmpfs tez "$work/run/other/inner"
cp "$TEZ_SAMPLES/eicar.com" "$work/run/other/inner/"
mount -t tmpfs tez "$work/run/tree/mnt"
cp "$TEZ_SAMPLES/eicar.com" "$work/run/tree/mnt/"
cd "$work/run"
exec "$TEZLINUX" "\$@"
SH
  unshare -m sh -c "mount --make-rprivate / && mount -t tmpfs tez '$work/run/other'" \
    2>/dev/null || { echo "skipped: no mount namespace here"; exit 77; }
  (unshare -m sh "$work/inside.sh" -LL -C -* tree < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 4
  expect_out "$work/run/other/eicar.com infected"
  expect_out "Virus bodies :      1"
  (unshare -m sh "$work/inside.sh" -LL -C- -* tree < /dev/null > "$out" 2>&1)
  rc=$?
  expect_rc 4
  expect_out "Virus bodies :      3"
}

# The scanner walks an object under its own location: a linked folder outside every object is
# walked without a word about enabled paths.
case_linked_folder_outside() {
  setup
  mkdir -p "$work/run/tree" "$work/run/outside"
  cp "$TEZ_SAMPLES/eicar.com" "$work/run/outside/"
  ln -s "$work/run/outside" "$work/run/tree/out"
  scan -LL -* tree
  expect_rc 4
  expect_out "$work/run/outside/eicar.com infected"
  expect_no_out "wasn't included in enabled paths"
}


if [ "${1:-}" = --check-list ]; then
  shift
  check_case_list "$0" "$@"
  exit
fi
name=${1:-}
if ! declare -F "case_$name" > /dev/null; then
  echo "unknown case: $name"
  exit 2
fi
"case_$name"
echo "ok: $name"
