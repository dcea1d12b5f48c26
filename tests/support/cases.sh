# Cases that each run copies of the program (checks.sh): every case gets a
# folder of its own under ROOT with a fresh copy of NUBRIK_BUILT (the
# settings file lives beside the executable) and its own XDG_RUNTIME_DIR
# (the single-instance lock).
#
# Source it after setting NUBRIK_BUILT; it makes ROOT from PREFIX. The
# caller's EXIT trap should call stop_started and remove ROOT.
#
# usage: source cases.sh PREFIX

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

ROOT=$(mktemp -d "/tmp/$1.XXXXXX")
chmod 755 "$ROOT"
PIDS=()

# Stops every process that a case put into PIDS.
stop_started() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
}

begin() {  # begin CASE-NAME
  current=$1
  CASE_FAILED=0
  CASE=$ROOT/$1
  mkdir -p "$CASE/run" "$CASE/data"
  chmod 700 "$CASE/run"
  cp "$NUBRIK_BUILT" "$CASE/nubrik"
  export XDG_RUNTIME_DIR=$CASE/run
}
