# Shared by the end-to-end stages that drive nubrik.exe under wine and Xvfb.
# Source it after setting WINEPREFIX and `driver` (the gui_driver.exe path).

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=ja_JP.UTF-8

# Starts Xvfb on the first free display from $1 on and exports DISPLAY.
start_display() {
  display="$1"
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
}

failures=0
pids=()
xvfb_pid=""
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}

drive() { timeout 90 "$wine" "$driver" "$@" 2>/dev/null | tr -d '\r'; }

# Waits for a started copy to end; its status in $status.
wait_for() {
  local pid="$1" seconds="$2"
  for _ in $(seq $((seconds * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    status=timeout
  else
    status=0
    wait "$pid" || status=$?
  fi
}
