# Shared by the stages that drive nubrik.exe under wine on the home host of
# tests/homenet/home_network.sh (windows-homes, windows-portmap). Each stage
# runs twice: outside, it builds the namespaces and the peers on the
# internet host; inside (its own script again, through ip netns exec on the
# home host), it drives the program.
#
# Outside:
#   wine_homes_prepare STAGE: the skip line and exit without root; the
#     builds (nubrik.exe and gui_driver in `build`, nubrik-echo in
#     `linux_build`).
#   start_internet_echo LOG ADDRESS...: nubrik-echo on the internet host,
#     listening on each address; its port in `echo_port`.
# Inside (set `build` and `work` first, and WINEPREFIX):
#   wine_home_session: the wine session on the home host, with nubrik.exe
#     copied to $work/app; stops before anything is sent when the prefix's
#     wineserver runs elsewhere. Sets app_dir, ini, driver, title.
#   start_at_home ARGS...: nubrik.exe on the home host; its pid in `started`.
#   window_opens [WHAT]: the status window shows within 90 s; else the
#     round ends here, with what stood in its way (a message box's text,
#     what wine printed).
#   downloads_all COPIED COUNT [CURL-OPTIONS...]: each copied address
#     downloads byte-identical from the internet host ($work/files/NAME),
#     and COUNT addresses were tried.
#   close_window PID: WM_CLOSE, and the program ends with 0.

source tests/homenet/home_network.sh
source scripts/lib/echo.sh

wine_homes_prepare() {
  if ! homenet_possible; then
    echo "$1: skipped: needs root, iproute2's ip netns, nft and miniupnpd"
    exit 0
  fi
  build="${NUBRIK_GUI_BUILD:-$PWD/build/windows-x64}"
  [ -f "$build/CMakeCache.txt" ] || cmake --preset windows-x64 >/dev/null
  cmake --build "$build" --target nubrik gui_driver
  # The internet host's echo service is the Linux build's.
  linux_build="${NUBRIK_LINUX_BUILD:-$PWD/build/linux}"
  [ -f "$linux_build/CMakeCache.txt" ] || cmake --preset linux >/dev/null
  cmake --build "$linux_build" --target nubrik-echo >/dev/null
}

start_internet_echo() {
  local log=$1 arguments=() address
  shift
  for address in "$@"; do arguments+=(--address "$address"); done
  start_echo ip "$log" netns exec "$NET_NS" "$linux_build/tools/echo/nubrik-echo" "${arguments[@]}" ||
    { echo "FAIL nubrik-echo did not start"; exit 1; }
}

# Wine's sockets are made by its wineserver, in the network namespace the
# wineserver started in: every wine process of a home (the prefix's set-up,
# the driver, the program) and Xvfb run on its home host, so that nothing
# wine sends can leave the namespaces.
wine_home_session() {
  source scripts/lib/wine-session.sh
  mkdir -p "$work/app" "$work/files"
  cp "$build/app/win32/nubrik.exe" "$work/app/"
  driver="$build/tests/gui_driver.exe"
  app_dir="$work/app"
  ini="$app_dir/nubrik.ini"
  title="Nubrik Version 1.0"
  # The wine prefix's server must not outlive an earlier run elsewhere.
  "$wineserver" -k >/dev/null 2>&1 || true
  open_session $((600 + $$ % 300))
  # The prefix's wineserver works in a folder named after the prefix's
  # device and inode: under /tmp/.wine-UID, or, with Debian's wine, under
  # the folder of /tmp that the prefix's file "wineserver" names. The one
  # that runs there (the session's set-up has started it) must be on the
  # home host.
  local base=/tmp/.wine-$(id -u) server_dir pid found=""
  [ ! -f "$WINEPREFIX/wineserver" ] || base=/tmp/$(cat "$WINEPREFIX/wineserver")
  server_dir=$(printf '%s/server-%x-%x' "$base" $(stat -c '%d %i' "$WINEPREFIX"))
  for pid in $(pgrep -f wineserver || true); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$server_dir" ] || continue
    found=$pid
    if [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]; then
      echo "FAIL the wineserver does not run on the home host; stopping before anything is sent"
      exit 1
    fi
  done
  if [ -z "$found" ]; then
    echo "FAIL no wineserver works in $server_dir; stopping before anything is sent"
    exit 1
  fi
}

# The home host is the one place where the program may reach a router: the
# guard of the test harness is lifted for it alone.
start_at_home() {
  (cd "$app_dir" && exec env -u NUBRIK_NO_ROUTER "$wine" nubrik.exe "$@") >>"$work/wine.out" 2>&1 &
  started=$!
  pids+=("$started")
}

window_opens() {
  local what=${1:-the status window opens} box
  if drive wait 90000 NubrikForm "$title"; then
    echo "ok   $what"
    return 0
  fi
  echo "FAIL $what"
  failures=$((failures + 1))
  # Every later check needs the window: the round stops, and says why.
  box=$(drive box-text 1000 "$title" || drive box-text 1000 Nubrik || true)
  echo "     the program $(kill -0 "$started" 2>/dev/null && echo runs || echo "has ended")," \
    "the display $(kill -0 "$xvfb_pid" 2>/dev/null && echo runs || echo "has ended")"
  echo "     a message box says: ${box:-(none)}"
  echo "     wine printed: $(tail -n 20 "$work/wine.out" 2>/dev/null || true)"
  report_checks "$(basename "$0" .sh)${home:+ ($home)}"
}

downloads_all() {
  local copied=$1 count=$2 url n=0
  shift 2
  while read -r url; do
    n=$((n + 1))
    check "$url downloads byte-identical from the internet host" \
      cmp -s <(in_net curl -g -sf --max-time 30 "$@" "$url") "$work/files/$(basename "$url")"
  done <<<"$copied"
  check "$count addresses tried ($n)" [ "$n" = "$count" ]
}

close_window() {
  check "WM_CLOSE posted" drive close "$title"
  wait_for "$1" 60
  check "ends with 0 ($status)" [ "$status" = 0 ]
}

starts_with() { [[ "$1" == "$2"* ]]; }
