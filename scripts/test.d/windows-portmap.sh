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

source scripts/lib/wine-homes.sh
wine_homes_prepare windows-portmap

work="$build/portmap-e2e"
if [ -z "${NUBRIK_PORTMAP_INSIDE:-}" ]; then
  started_at=$SECONDS
  rm -rf "$work"
  mkdir -p "$work/app" "$work/files"
  homenet_up "$work/net"
  trap homenet_down EXIT
  start_internet_echo "$work/echo.log" 0.0.0.0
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
wine_home_session
port=18080
echo_port=$ECHO_PORT

printf 'from home\r\n' >"$work/files/a.txt"
head -c 300000 /dev/urandom >"$work/files/photo.bin"
files_win="Z:$(echo "$work/files" | tr '/' '\\')"
# Mapping is on by default: the settings file does not name it. HTTPS,
# which has rounds of its own, stays out of the way in.
printf '[Server]\r\nGetIPURL=http://%s:%s/ip.php\r\nPort=%s\r\nHTTPS=0\r\n' "$NET_ADDRESS" "$echo_port" "$port" >"$ini"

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

echo "--- $protocol: mapped at start, copied address works from the internet host"
start_at_home "$files_win\\a.txt" "$files_win\\photo.bin"
first=$started
window_opens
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
downloads_all "$copied" 2
close_window "$first"
check "the mapping is gone after the window closed: $(mappings)" [ -z "$(mappings)" ]

if [ "$protocol" = upnp ]; then
  echo "--- $protocol: a killed copy's mapping is replaced at the next start"
  start_at_home "$files_win\\a.txt"
  first=$started
  window_opens
  check "mapped" ours_listed
  # Killed: nothing removes the mapping before its lease runs out.
  "$wineserver" -k >/dev/null 2>&1 || true
  wait_for "$first" 30
  check "the killed copy's mapping is left: $(mappings)" ours_listed
  start_at_home "$files_win\\a.txt"
  first=$started
  window_opens "the status window opens again"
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
