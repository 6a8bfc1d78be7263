# The case list of the shell end-to-end scripts, sourced by each: a script's cases are its
# case_<name> functions, in the order of the script. tests/CMakeLists.txt (tez_add_e2e_cases) runs
# "script --check-list CASE...", which must fail when the registered cases and the script's differ,
# so that a case added to a script and never registered is told.

# script_cases SCRIPT: the names of the cases that SCRIPT defines, one a line, in its order.
script_cases() {
  sed -n 's/^case_\([A-Za-z0-9_]*\)() *{.*/\1/p' "$1"
}

# check_case_list SCRIPT NAME...: 0 when the NAMEs are SCRIPT's cases in its order, else 1 (said).
check_case_list() {
  local script=$1
  shift
  local got want
  got=$(printf '%s\n' "$@")
  want=$(script_cases "$script")
  if [ "$got" != "$want" ]; then
    echo "FAIL: registered cases [${got//$'\n'/ }], the script's cases [${want//$'\n'/ }]"
    return 1
  fi
  return 0
}
