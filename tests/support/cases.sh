# The frame of the end-to-end scripts: named cases of checks, each in a
# folder of its own under ROOT with a fresh copy of the program, counted and
# reported as "ok: CASE" or "FAIL [CASE]: ..." and summed up at the end.
#
# Source it after setting NUBRIK_BUILT (the program to copy); it makes ROOT
# from PREFIX. The caller's EXIT trap should call stop_started and remove ROOT.
#
# usage: source cases.sh PREFIX

ROOT=$(mktemp -d "/tmp/$1.XXXXXX")
chmod 755 "$ROOT"
PIDS=()
passed=0
failed=0
current=""

# Stops every process that a case put into PIDS.
stop_started() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
}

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

# A case's folder: its own copy of the program (the settings file lives
# beside the executable) and its own XDG_RUNTIME_DIR (the single-instance
# lock).
begin() {  # begin CASE-NAME
  current=$1
  CASE_FAILED=0
  CASE=$ROOT/$1
  mkdir -p "$CASE/run" "$CASE/data"
  chmod 700 "$CASE/run"
  cp "$NUBRIK_BUILT" "$CASE/nubrik"
  export XDG_RUNTIME_DIR=$CASE/run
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
