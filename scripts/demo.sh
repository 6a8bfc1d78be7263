#!/usr/bin/env bash
# Runs the main job once: the command-line scanner with the sample bases over copies of the
# sample objects, so the samples themselves stay as they are. Then compares what the scan found
# (from its report) with what the sample set holds (testkit/samples/expected_findings.txt): exits
# 0 when the scan found exactly that, 1 when it did not.
set -uo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
case $build in
  /*) ;;
  *) build="$top/$build" ;;
esac
bin="$build/bin"
bases="$build/bases"
samples="$build/samples"
expected="$top/testkit/samples/expected_findings.txt"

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
Report=Yes
ReportFileName=$work/report.txt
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

# The findings of the report (path below the samples folder, tab, status), leaving out what is
# clean and the archive and packer lines; blanks and carriage returns at the line ends dropped.
found=$(sed -e $'s/[ \r]*$//' "$work/report.txt" 2>/dev/null |
  awk -F'\t' -v top="$work/samples/" 'NF == 2 && index($1, top) == 1 &&
    $2 != "ok." && $2 !~ /^(archive|packed): / { print substr($1, length(top) + 1) "\t" $2 }' |
  sort)
want=$(grep -v '^#' "$expected" | sort)
if [ "$status" -eq 4 ] && [ "$found" = "$want" ]; then
  echo "The scan found exactly what the sample set holds: $(echo "$want" | wc -l) findings."
  exit 0
fi
echo "The scan did not find what the sample set holds (exit status $status, want 4):"
diff <(echo "$want") <(echo "$found") | sed -n -e 's/^< /  missing:    /p' -e 's/^> /  unexpected: /p'
exit 1
