#!/usr/bin/env bash
# Checks that every C++ file the repository tracks is laid out as .clang-format says; prints the
# files that differ and how to mend them. With --fix, formats them in place instead.
# The formatter is pinned to one version, since versions lay out the same code differently.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "format check: $formatter is missing (make setup installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi

# One formatter per file, run side by side; each prints the name of a file that differs.
mapfile -t differing < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -I{} sh -c '"$0" --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' \
    "$formatter" {} | sort)
if [ "${#differing[@]}" -gt 0 ]; then
  echo "format check: ${#differing[@]} file(s) differ from .clang-format:" >&2
  printf '  %s\n' "${differing[@]}" >&2
  echo "mend them with: bash scripts/format_check.sh --fix" >&2
  exit 1
fi
echo "format check: ${#files[@]} files as .clang-format says"
