#!/usr/bin/env bash
# Runs the main job once: the command-line scanner with the sample bases over copies of the
# sample objects, so the samples themselves stay as they are. Exits with the scanner's status,
# the class of what it found.
set -uo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/$build/bin"
bases="$top/$build/bases"
samples="$top/$build/samples"

if [ ! -x "$bin/TezLinux" ] || [ ! -f "$bases/tez.set" ] || [ ! -d "$samples" ]; then
  echo "Nothing to demonstrate yet: the scanner, the sample bases or the sample objects are not built."
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$samples" "$work/samples"
# The scanner finds its ini file in the folder it starts in; the profile shows OK lines too.
cat > "$work/TezUnix.ini" <<INI
[TEZ32]
DefaultProfile=$work/demo.prf
[Configuration]
BasePath=$bases
SetFile=tez.set
INI
cat > "$work/demo.prf" <<PRF
[Report]
ShowOK=Yes
[Customize]
OtherMessages=Yes
PRF

echo "\$ TezLinux -* samples"
cd "$work"
if [ -t 1 ]; then
  "$bin/TezLinux" '-*' samples < /dev/null
  status=$?
else
  # Not a terminal: each line as a terminal would leave it (the spinner's backspaces and the
  # progress line's carriage returns applied).
  "$bin/TezLinux" '-*' samples < /dev/null |
    sed -e $'s/[^\r]\b//g' -e $'s/\b//g' |
    awk -F'\r' '{ for (i = NF; i > 0; i--) if ($i ~ /[^ ]/) { print $i; next } print "" }'
  status=${PIPESTATUS[0]}
fi
case $status in
  0) meaning="clean" ;;
  1) meaning="stopped or not run" ;;
  2) meaning="warnings" ;;
  3) meaning="suspicious objects" ;;
  4) meaning="infected objects remain" ;;
  5) meaning="all infected objects disinfected" ;;
  6) meaning="all infected objects deleted" ;;
  8) meaning="corrupted objects" ;;
  *) meaning="see the exit codes" ;;
esac
echo "TezLinux exit status: $status ($meaning)"
# The demo exits with the class of what it found (4 for the sample set, which holds test viruses
# on purpose), so make reports that status after the output.
exit "$status"
