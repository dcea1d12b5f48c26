#!/usr/bin/env bash
# End-to-end tests of port mapping behind a router that forwards only a set
# of ports, as routers do where homes share one IPv4 address (MAP-E): the
# listening port lies outside the set, so the router refuses it ("606 Action
# not authorized") and must choose one itself (IGDv2's AddAnyPortMapping, or
# NAT-PMP). The home network is home_network.sh's, with Debian's miniupnpd
# given permission lines for the set alone. Needs root; without it the test
# skips with a line that says so. No packet leaves the namespaces.
#
# usage: port_set_end_to_end.sh PATH-TO-nubrik PATH-TO-nubrik-echo
set -uo pipefail

NUBRIK_BUILT=$(realpath "$1")
ECHO_BUILT=$(realpath "$2")
HOMENET_ID=nbps$$
source "$(dirname "$0")/home_network.sh"

if ! homenet_possible; then
  echo "skipped: the port-set tests need root, iproute2's ip netns, nft and miniupnpd"
  exit 0
fi

source "$(dirname "$0")/../support/cases.sh" nubrik-portset
cleanup() {
  stop_started
  homenet_down
  rm -rf "$ROOT"
}
trap cleanup EXIT
source "$(dirname "$0")/nubrik_on_home.sh"

# The ports that the router may forward, and its permission lines for them.
SET_RANGES=(4112-4127 8208-8223)
ROUTER_ALLOW=$(printf 'allow %s 192.168.77.0/24 1-65535\n' "${SET_RANGES[@]}")
in_set() {  # in_set PORT
  local range
  for range in "${SET_RANGES[@]}"; do
    [ "$1" -ge "${range%-*}" ] && [ "$1" -le "${range#*-}" ] && return 0
  done
  return 1
}
# The listening port, outside the set.
PORT=8080

write_ini() {  # write_ini PORT
  printf '[Server]\nGetIPURL=http://%s:%s/ip.php\nPort=%s\nHTTPS=0\n' "$NET_ADDRESS" "$ECHO_PORT" "$1" \
    >"$CASE/nubrik.ini"
}

# Waits until the verdict, the check from outside and the file list follow
# the title.
wait_listed() {
  wait_for "[ \$(wc -l <'$CASE/out') -ge 4 ]" 15 || fail "the output did not appear: $(cat "$CASE/out" "$CASE/err")"
}

# The external port in the verdict line "ポート転送: OK PROTOCOL ADDRESS:PORT -> ...".
verdict_port() { line 2 | sed -n 's/^ポート転送: OK [A-Za-z-]* [0-9.]*:\([0-9]*\) -> .*/\1/p'; }

homenet_up "$ROOT/net"
in_net "$ECHO_BUILT" --address 0.0.0.0 --port 0 >"$ROOT/echo.out" 2>&1 &
PIDS+=("$!")
wait_for "grep -q listening '$ROOT/echo.out'" || { echo "nubrik-echo did not start" >&2; exit 1; }
ECHO_PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$ROOT/echo.out")

# The program maps a port of the set through PROTOCOL: the verdict, the check
# from outside and the link carry it, the link downloads from the internet
# host, and the router no longer forwards it after SIGTERM. With a control
# port, the router restarts meanwhile (the mapping is checked every second
# here).
serves_through_the_set() {  # serves_through_the_set UPnP|NAT-PMP [CONTROL-PORT]
  local protocol=$1
  head -c 200000 /dev/urandom >"$CASE/data/photo.bin"
  write_ini "$PORT"
  NUBRIK_MAPPING_CHECK_MS=1000 start_nubrik "$CASE/data/photo.bin"
  wait_listed
  local P
  P=$(verdict_port)
  check "the verdict names $protocol and a port of the set: '$(line 2)'" \
    eval '[ -n "$P" ] && in_set "$P" &&
      [ "$(line 2)" = "ポート転送: OK $protocol $ROUTER_WAN_ADDRESS:$P -> $HOME_ADDRESS:$PORT" ]'
  P=${P:-0}
  check "the check from outside reaches the program on that port: '$(line 3)'" \
    starts_with "$(line 3)" "到達確認: OK $ROUTER_WAN_ADDRESS:$P "
  check "the link carries that port: '$(line 4)'" \
    [ "$(line 4)" = "./photo.bin http://$ROUTER_WAN_ADDRESS:$P/photo.bin" ]
  check "the link downloads byte-identical from the internet host" \
    download_matches "$(url_in_line 4)" "$CASE/data/photo.bin"
  check "the router forwards that port: $(router_rules)" router_forwards "$P"
  if [ -n "${2:-}" ]; then
    # The router restarts and comes back on control port $2, its mappings
    # gone: the program finds it again and maps the same port there.
    reboot_router "$2" upnp || fail "miniupnpd did not start on $2: $(cat "$HOMENET_DIR/miniupnpd.log")"
    local again="ポート転送: ルーターが応答しなくなったため、探し直して設定しました $protocol $ROUTER_WAN_ADDRESS:$P -> $HOME_ADDRESS:$PORT"
    wait_for "grep -qxF '$again' '$CASE/out'" 15 ||
      fail "the mapping is not made again on the same port: $(tail -n +5 "$CASE/out")"
    check "the link works again" download_matches "$(url_in_line 4)" "$CASE/data/photo.bin"
  fi
  stop_nubrik
  check "exit status 0 after SIGTERM ($STATUS)" [ "$STATUS" = 0 ]
  check "the router no longer forwards the port after SIGTERM: $(router_rules)" \
    not router_forwards "$P"
  check "nothing on stderr: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
}

# ---------------------------------------------------------------------------
begin igd2_chooses_the_port
start_router upnp 5002 || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
probe=$(in_home upnpc -u "$ROUTER_DESCRIPTION" -e probe -a "$HOME_ADDRESS" "$PORT" "$PORT" TCP 600 2>&1)
check "the router refuses the listening port itself: $probe" eval '[[ "$probe" == *"code 606"* ]]'
serves_through_the_set UPnP 5003
check "nothing is left in the router's list: $(mappings)" [ -z "$(mappings)" ]
stop_router
end

# ---------------------------------------------------------------------------
begin natpmp_chooses_the_port
start_router natpmp || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
serves_through_the_set NAT-PMP
stop_router
end

# ---------------------------------------------------------------------------
# An IGDv1 router has no AddAnyPortMapping; the same router answers NAT-PMP
# too, which chooses the port. The mapping is NAT-PMP's from then on.
begin igd1_with_natpmp
ROUTER_IGD=1 start_router both || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
serves_through_the_set NAT-PMP
stop_router
end

# ---------------------------------------------------------------------------
# Neither: the router's refusal stands, in its own words, and the links carry
# the listening port.
begin igd1_alone
ROUTER_IGD=1 start_router upnp || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
printf 'refused' >"$CASE/data/a.txt"
write_ini "$PORT"
start_nubrik "$CASE/data/a.txt"
wait_listed
check "the refusal is told: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: NG ルーターが断りました: 606 Action not authorized" ]
check "the check from outside says NG: '$(line 3)'" starts_with "$(line 3)" "到達確認: NG "
check "the link carries the listening port: '$(line 4)'" \
  [ "$(line 4)" = "./a.txt http://$ROUTER_WAN_ADDRESS:$PORT/a.txt" ]
check "nothing is mapped: $(mappings)" [ -z "$(mappings)" ]
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
stop_router
end

report_cases
