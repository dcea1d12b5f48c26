#!/usr/bin/env bash
# Port mapping by the Windows program nubrik.exe, under wine and Xvfb, in the
# home network of tests/homenet/home_network.sh: wine runs on the home host
# behind the router (nftables NAT, Debian's miniupnpd), and nubrik-echo on
# the internet host. Started with a file and mapping on (the default), the
# program maps its port through libminiupnpc (UPnP IGD) and shows the
# verdict at the top of the log pane; the address it copies downloads from
# the internet host; closing the window removes the mapping. A copy that is
# killed leaves its mapping (until its lease of an hour runs out), and the
# next start replaces it. Then the router offers NAT-PMP only, and our own
# client maps through it, the same way. Needs root for the namespaces; skips
# with a line otherwise. Nothing leaves the namespaces.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

source tests/homenet/home_network.sh
if ! homenet_possible; then
  echo "windows-portmap: skipped: needs root, iproute2's ip netns, nft and miniupnpd"
  exit 0
fi

build="${NUBRIK_GUI_BUILD:-$PWD/build/windows-x64}"
[ -f "$build/CMakeCache.txt" ] || cmake --preset windows-x64 >/dev/null
cmake --build "$build" --target nubrik gui_driver
# The internet host's echo service is the Linux build's.
linux_build="${NUBRIK_LINUX_BUILD:-$PWD/build/linux}"
[ -f "$linux_build/CMakeCache.txt" ] || cmake --preset linux >/dev/null
cmake --build "$linux_build" --target nubrik-echo >/dev/null

work="$build/portmap-e2e"
if [ -z "${NUBRIK_PORTMAP_INSIDE:-}" ]; then
  started_at=$SECONDS
  rm -rf "$work"
  mkdir -p "$work/app" "$work/files"
  homenet_up "$work/net"
  trap homenet_down EXIT
  in_net "$linux_build/tools/echo/nubrik-echo" --address 0.0.0.0 --port 0 >"$work/echo.log" 2>&1 &
  for _ in $(seq 100); do grep -q "listening on" "$work/echo.log" && break; sleep 0.1; done
  echo_port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/echo.log")"
  [ -n "$echo_port" ] || { echo "FAIL nubrik-echo did not start"; exit 1; }
  # Wine's sockets are made by its wineserver, in the network namespace the
  # wineserver started in: every wine process of this stage (the prefix's
  # set-up, the driver, the program) and Xvfb run on the home host, so that
  # nothing wine sends can leave the namespaces.
  status=0
  for protocol in upnp natpmp; do
    stop_router
    start_router "$protocol" ||
      { echo "FAIL miniupnpd did not start: $(cat "$work/net/miniupnpd.log")"; exit 1; }
    ip netns exec "$HOME_NS" env NUBRIK_PORTMAP_INSIDE="$protocol" HOMENET_ID="$HOMENET_ID" \
      ROUTER_DESCRIPTION="$ROUTER_DESCRIPTION" ECHO_PORT="$echo_port" bash "$0" || status=$?
  done
  echo "windows-portmap: $((SECONDS - started_at)) s"
  exit "$status"
fi
protocol=$NUBRIK_PORTMAP_INSIDE

WINEPREFIX="${NUBRIK_PORTMAP_WINEPREFIX:-$build/wineprefix-portmap}"
source scripts/lib/wine-session.sh
cp "$build/app/win32/nubrik.exe" "$work/app/"
driver="$build/tests/gui_driver.exe"
ini="$work/app/nubrik.ini"
app_dir="$work/app"
title="Nubrik Version 1.0"
port=18080
echo_port=$ECHO_PORT
# The wine prefix's server must not outlive an earlier run elsewhere.
"$wineserver" -k >/dev/null 2>&1 || true
open_session $((600 + $$ % 300))
# The prefix's wineserver works in a folder named after the prefix's device
# and inode; whichever runs there must be on the home host.
server_dir=$(printf '/tmp/.wine-%s/server-%x-%x' "$(id -u)" $(stat -c '%d %i' "$WINEPREFIX"))
for pid in $(pgrep -f wineserver || true); do
  [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$server_dir" ] || continue
  if [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]; then
    echo "FAIL the wineserver does not run on the home host; stopping before anything is sent"
    exit 1
  fi
done

printf 'from home\r\n' >"$work/files/a.txt"
head -c 300000 /dev/urandom >"$work/files/photo.bin"
files_win="Z:$(echo "$work/files" | tr '/' '\\')"
# Mapping is on by default: the settings file does not name it. HTTPS,
# which has rounds of its own, stays out of the way in.
printf '[Server]\r\nGetIPURL=http://%s:%s/ip.php\r\nPort=%s\r\nHTTPS=0\r\n' "$NET_ADDRESS" "$echo_port" "$port" >"$ini"

# Starts nubrik.exe on the home host, the one place where it may reach a
# router: the guard of the test harness is lifted for it alone.
start_at_home() {
  (cd "$app_dir" && exec env -u NUBRIK_NO_ROUTER "$wine" nubrik.exe "$@") >/dev/null 2>&1 &
  started=$!
  pids+=("$started")
}
# What the router holds for our port: UPnP lists its mappings; over NAT-PMP
# (which cannot list them) its forwarding rules tell.
if [ "$protocol" = upnp ]; then
  mappings() { in_home upnpc -u "$ROUTER_DESCRIPTION" -l 2>/dev/null | grep -E '^ *[0-9]+ TCP' || true; }
  ours_listed() { grep -q "TCP *$port->$HOME_ADDRESS:$port *'Nubrik'" <<<"$(mappings)"; }
  expected_line="ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$port -> $HOME_ADDRESS:$port"
else
  mappings() { in_router nft list chain inet filter prerouting_miniupnpd | grep dport || true; }
  ours_listed() { [[ "$(mappings)" == *"dport $port "* ]]; }
  expected_line="ポート転送: OK NAT-PMP $ROUTER_WAN_ADDRESS:$port -> $HOME_ADDRESS:$port"
fi
starts_with() { [[ "$1" == "$2"* ]]; }

echo "--- $protocol: mapped at start, copied address works from the internet host"
start_at_home "$files_win\\a.txt" "$files_win\\photo.bin"
first=$started
check "the status window opens" drive wait 90000 NubrikForm "$title"
check "the router holds the mapping: $(mappings)" ours_listed
log="$(drive log "$title")"
check "the log pane starts with the verdict: '$(head -n 1 <<<"$log")'" \
  [ "$(head -n 1 <<<"$log")" = "$expected_line" ]
check "then the check from outside, through the mapping: '$(sed -n 2p <<<"$log")'" \
  starts_with "$(sed -n 2p <<<"$log")" "到達確認: OK $ROUTER_WAN_ADDRESS:$port "
check "copy all addresses chosen" drive copy-all "$title"
copied="$(drive clipboard)"
check "the clipboard holds the router's address and port: $copied" \
  [ "$copied" = "http://$ROUTER_WAN_ADDRESS:$port/a.txt"$'\n'"http://$ROUTER_WAN_ADDRESS:$port/photo.bin" ]
n=0
while read -r url; do
  n=$((n + 1))
  check "$url downloads byte-identical from the internet host" \
    cmp -s <(in_net curl -sf --max-time 30 "$url") "$work/files/$(basename "$url")"
done <<<"$copied"
check "both addresses tried" [ "$n" = 2 ]
check "WM_CLOSE posted" drive close "$title"
wait_for "$first" 60
check "ends with 0 ($status)" [ "$status" = 0 ]
check "the mapping is gone after the window closed: $(mappings)" [ -z "$(mappings)" ]

if [ "$protocol" = upnp ]; then
  echo "--- $protocol: a killed copy's mapping is replaced at the next start"
  start_at_home "$files_win\\a.txt"
  first=$started
  check "the status window opens" drive wait 90000 NubrikForm "$title"
  check "mapped" ours_listed
  # Killed: nothing removes the mapping before its lease runs out.
  "$wineserver" -k >/dev/null 2>&1 || true
  wait_for "$first" 30
  check "the killed copy's mapping is left: $(mappings)" ours_listed
  start_at_home "$files_win\\a.txt"
  first=$started
  check "the status window opens again" drive wait 90000 NubrikForm "$title"
  log="$(drive log "$title")"
  check "the stale mapping is replaced on the same port: '$(head -n 1 <<<"$log")'" \
    [ "$(head -n 1 <<<"$log")" = "$expected_line" ]
  check "one mapping of ours: $(mappings)" [ "$(mappings | wc -l)" = 1 ]
  check "the address downloads from the internet host" \
    cmp -s <(in_net curl -sf --max-time 30 "http://$ROUTER_WAN_ADDRESS:$port/a.txt") "$work/files/a.txt"
  drive close "$title" >/dev/null || true
  wait_for "$first" 60
  check "ends with 0 ($status)" [ "$status" = 0 ]
  check "nothing is left on the router: $(mappings)" [ -z "$(mappings)" ]
fi

report_checks "windows-portmap ($protocol)"
