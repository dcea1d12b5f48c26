# The frame of the end-to-end scripts: named cases of checks, counted and
# reported as "ok: CASE" or "FAIL [CASE]: ..." and summed up at the end.
#
# usage: source checks.sh; then begin CASE, check ..., end; last report_cases.

passed=0
failed=0
current=""

fail() {
  echo "FAIL [$current]: $*" >&2
  failed=$((failed + 1))
  CASE_FAILED=1
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}

begin() {  # begin CASE-NAME
  current=$1
  CASE_FAILED=0
}
end() {
  if [ "$CASE_FAILED" -eq 0 ]; then
    echo "ok: $current"
    passed=$((passed + 1))
  fi
}

wait_for() {  # wait_for SHELL-CONDITION [SECONDS]
  local deadline=$((SECONDS + ${2:-10}))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# The last line of a script: the sum, and its exit status.
report_cases() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
