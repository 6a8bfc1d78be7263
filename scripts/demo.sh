#!/usr/bin/env bash
# Runs the main job once: the command-line scanner with the sample bases over copies of the
# sample objects, so the samples themselves stay as they are.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/$build/bin"
bases="$top/$build/bases"

if [ -x "$bin/TezLinux" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp -r "$top/testkit/samples" "$work/samples"
  cd "$bases"
  "$bin/TezLinux" "$work/samples" || true
  exit 0
fi

if [ -x "$bin/base_info" ] && [ -f "$bases/tez.set" ]; then
  echo "The scanner is not built yet; what the sample base set holds:"
  "$bin/base_info" "$bases/tez.set"
  exit 0
fi

echo "Nothing to demonstrate yet: neither the scanner nor the sample bases are built."
