#!/usr/bin/env bash
# End-to-end tests of the way in over IPv6, in home networks made of network
# namespaces (home_network.sh) where every link also has global IPv6
# addresses and the router's IPv6 firewall drops new inbound connections
# unless miniupnpd opens a pinhole: a DS-Lite-like home, whose IPv4 goes out
# through a second NAT (no IPv4 way in), and a home where both families
# work. nubrik-echo runs on the internet host. Needs root; without it the
# test skips with a line that says so. No packet leaves the namespaces.
#
# usage: ipv6_end_to_end.sh PATH-TO-nubrik PATH-TO-nubrik-echo
set -uo pipefail

NUBRIK_BUILT=$(realpath "$1")
ECHO_BUILT=$(realpath "$2")
HOMENET_SCRIPT="$(dirname "$0")/home_network.sh"
# The DS-Lite-like home first: the router's IPv4 side is in a private range
# (the carrier's NAT), so its mappings open nothing to the internet.
HOMENET_WAN_PREFIX=10.77.0
source "$HOMENET_SCRIPT"

if ! homenet_possible; then
  echo "skipped: the IPv6 tests need root, iproute2's ip netns, nft and miniupnpd"
  exit 0
fi

source "$(dirname "$0")/../support/cases.sh" nubrik-ipv6
cleanup() {
  stop_started
  homenet_down
  rm -rf "/etc/netns/$HOME_NS"
  rm -rf "$ROOT"
}
trap cleanup EXIT
source "$(dirname "$0")/nubrik_on_home.sh"

# The echo by a name with both its addresses (in the home namespace's own
# hosts file): the lookup reaches it over IPv4, the check over each family.
ECHO_NAME=echo.homenet.test
write_ini() {  # write_ini PORT
  printf '[Server]\nGetIPURL=http://%s:%s/ip.php\nPort=%s\nHTTPS=0\n' "$ECHO_NAME" "$ECHO_PORT" "$1" \
    >"$CASE/nubrik.ini"
}

# Waits until the line that starts with PREFIX has come (the file list comes last).
wait_line() {  # wait_line PREFIX
  wait_for "grep -q '^$1' '$CASE/out'" 20 || fail "no line '$1': $(cat "$CASE/out" "$CASE/err")"
}

line_with() { grep -m1 "^$1" "$CASE/out"; }
url_of() { line_with "$1" | awk '{print $NF}'; }
# An OK of the check over IPv6 at the home's address (the echo writes it in
# the log's long form) and the listening port.
reaches_home() { reaches_address "$HOME_ADDRESS6" "$1"; }
reaches_address() {  # reaches_address ADDRESS LINE
  [[ "$2" == "到達確認 (IPv6): OK ["*"]:$PORT "* ]] &&
    [ "$(python3 -c 'import ipaddress,sys; print(ipaddress.ip_address(sys.argv[1]))' \
      "$(sed 's/^[^[]*\[\([^]]*\)\].*/\1/' <<<"$2")")" = "$1" ]
}
# The router's pinholes to the home host (nftables rules that miniupnpd adds).
pinholes() { in_router nft list chain inet filter miniupnpd | grep 'iif "wan0"' | grep '0x20010db8'; }

# Brings the home up with IPv6 and the router's daemon with its IPv6 side,
# and starts the echo on the internet host.
start_home() {
  homenet_up "$ROOT/net-$HOMENET_WAN_PREFIX"
  homenet_ipv6_up
  mkdir -p "/etc/netns/$HOME_NS"
  printf '%s %s\n%s %s\n' "$NET_ADDRESS" "$ECHO_NAME" "$NET_ADDRESS6" "$ECHO_NAME" \
    >"/etc/netns/$HOME_NS/hosts"
  ROUTER_EXTRA_CONF=$HOMENET_IPV6_CONF start_router upnp ||
    fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
  : >"$ROOT/echo.out"
  in_net "$ECHO_BUILT" --address 0.0.0.0 --address :: --port 0 >"$ROOT/echo.out" 2>&1 &
  ECHO_PID=$!
  PIDS+=("$ECHO_PID")
  wait_for "grep -q listening '$ROOT/echo.out'" || { echo "nubrik-echo did not start" >&2; exit 1; }
  ECHO_PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$ROOT/echo.out" | head -1)
}

stop_home() {
  kill "$ECHO_PID" 2>/dev/null
  wait "$ECHO_PID" 2>/dev/null
  homenet_down
  rm -rf "/etc/netns/$HOME_NS"
}

PORT=18080

# ---------------------------------------------------------------------------
start_home
begin ds_lite
head -c 200000 /dev/urandom >"$CASE/data/photo.bin"
write_ini "$PORT"
start_nubrik "$CASE/data/photo.bin"
wait_line "./photo.bin "
check "the IPv4 mapping names the second NAT: '$(line_with "ポート転送")'" \
  starts_with "$(line_with "ポート転送")" "ポート転送: NG 二重NAT"
check "the IPv6 line follows it: '$(line_with "ポート開放")'" \
  [ "$(sed -n 3p "$CASE/out")" = "ポート開放 (IPv6): OK UPnP [$HOME_ADDRESS6]:$PORT" ]
check "the check over IPv4 finds no way in: '$(line_with "到達確認: ")'" \
  starts_with "$(sed -n 4p "$CASE/out")" "到達確認: NG "
check "the check over IPv6 reaches the program: '$(line_with "到達確認 (IPv6)")'" \
  reaches_home "$(sed -n 5p "$CASE/out")"
check "the link carries the IPv6 address: '$(line_with "./photo.bin ")'" \
  [ "$(line_with "./photo.bin ")" = "./photo.bin http://[$HOME_ADDRESS6]:$PORT/photo.bin" ]
check "the link downloads byte-identical from the internet host" \
  download_matches "$(url_of "./photo.bin ")" "$CASE/data/photo.bin"
check "the router lets the port in to the home's address: $(pinholes)" \
  grep -q "dport $PORT @nh,192,128 0x20010db8007700000000000000000002 " <<<"$(pinholes)"
stop_nubrik
check "exit status 0 after SIGTERM ($STATUS)" [ "$STATUS" = 0 ]
check "the pinhole is gone after SIGTERM: $(pinholes)" [ -z "$(pinholes)" ]
check "nothing comes in any more" \
  not in_net curl -g -sf --max-time 3 -o /dev/null "http://[$HOME_ADDRESS6]:$PORT/photo.bin"
check "nothing on stderr: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
end

# ---------------------------------------------------------------------------
begin requests_from_the_stable_address
# The system would leave from another address of the home host (it picks a
# privacy address so; here a deprecated one that the routes name as their
# source): the requests to the router still leave from the stable address,
# since miniupnpd in secure mode opens a pinhole only to the address that asks.
OTHER_ADDRESS6=2001:db8:77::3
ip -n "$HOME_NS" addr add "$OTHER_ADDRESS6/64" dev eth0 nodad preferred_lft 0
ip -n "$HOME_NS" -6 route replace 2001:db8:77::/64 dev eth0 proto kernel metric 256 src "$OTHER_ADDRESS6"
ip -n "$HOME_NS" -6 route replace default via "$ROUTER_LAN_ADDRESS6" src "$OTHER_ADDRESS6"
check "the system would leave from the other address" \
  grep -q "src $OTHER_ADDRESS6" <<<"$(in_home ip -6 route get "$ROUTER_LAN_ADDRESS6")"
printf 'stable' >"$CASE/data/s.txt"
write_ini "$PORT"
start_nubrik "$CASE/data/s.txt"
wait_line "./s.txt "
check "the pinhole leads to the stable address: '$(line_with "ポート開放")'" \
  [ "$(line_with "ポート開放")" = "ポート開放 (IPv6): OK UPnP [$HOME_ADDRESS6]:$PORT" ]
check "the check over IPv6 comes from it too: '$(line_with "到達確認 (IPv6)")'" \
  reaches_home "$(line_with "到達確認 (IPv6)")"
check "the link carries it: '$(line_with "./s.txt ")'" \
  [ "$(line_with "./s.txt ")" = "./s.txt http://[$HOME_ADDRESS6]:$PORT/s.txt" ]
stop_nubrik
check "the pinhole is gone after SIGTERM: $(pinholes)" [ -z "$(pinholes)" ]
ip -n "$HOME_NS" -6 route replace 2001:db8:77::/64 dev eth0 proto kernel metric 256
ip -n "$HOME_NS" -6 route replace default via "$ROUTER_LAN_ADDRESS6"
ip -n "$HOME_NS" addr del "$OTHER_ADDRESS6/64" dev eth0
end

# ---------------------------------------------------------------------------
begin renumbered
# The router restarts or the provider renumbers while the program serves:
# the home host gets a new address (here in the same prefix), and the old
# one is deprecated, then removed, as a new router advertisement does. The
# program notices at its next look (every second here), moves the pinhole to
# the new address (asked from there: miniupnpd in secure mode opens it only
# to the address that asks), says so in one line, prints the list with the
# new links and checks again from outside over IPv6.
NEW_ADDRESS6=2001:db8:77::3
in_pinholes() {  # in_pinholes ADDRESS: a pinhole to the port leads there
  local hex
  hex=$(python3 -c 'import ipaddress,sys; print(ipaddress.ip_address(sys.argv[1]).exploded.replace(":", ""))' "$1")
  grep -q "dport $PORT @nh,192,128 0x$hex " <<<"$(pinholes)"
}
changed_at() { grep -n -m1 "^外部アドレスが変わりました: " "$CASE/out" | cut -d: -f1; }
head -c 150000 /dev/urandom >"$CASE/data/r.bin"
write_ini "$PORT"
NUBRIK_ADDRESS_CHECK_SECONDS=1 start_nubrik "$CASE/data/r.bin"
wait_line "./r.bin "
check "the link carries the first address: '$(line_with "./r.bin ")'" \
  [ "$(line_with "./r.bin ")" = "./r.bin http://[$HOME_ADDRESS6]:$PORT/r.bin" ]
check "the pinhole leads there" in_pinholes "$HOME_ADDRESS6"
ip -n "$HOME_NS" addr add "$NEW_ADDRESS6/64" dev eth0 nodad
ip -n "$HOME_NS" addr change "$HOME_ADDRESS6/64" dev eth0 preferred_lft 0
wait_for '[ -n "$(changed_at)" ] && [ $(wc -l <"$CASE/out") -gt $(changed_at) ]' 15 ||
  fail "no change was told: $(cat "$CASE/out" "$CASE/err")"
ip -n "$HOME_NS" addr del "$HOME_ADDRESS6/64" dev eth0
AT=$(changed_at)
check "one line tells the change: '$(line "$AT")'" \
  [ "$(line "$AT")" = "外部アドレスが変わりました: [$HOME_ADDRESS6] -> [$NEW_ADDRESS6]" ]
check "the list follows with the new address: '$(line $((AT + 1)))'" \
  [ "$(line $((AT + 1)))" = "./r.bin http://[$NEW_ADDRESS6]:$PORT/r.bin" ]
check "the pinhole leads to the new address: $(pinholes)" in_pinholes "$NEW_ADDRESS6"
check "none to the old one any more: $(pinholes)" not in_pinholes "$HOME_ADDRESS6"
check "the new link downloads byte-identical from the internet host" \
  download_matches "$(url_in_line $((AT + 1)))" "$CASE/data/r.bin"
wait_for "[ \$(grep -c '^到達確認 (IPv6): ' '$CASE/out') -ge 2 ]" 15
check "the check from outside over IPv6 is made again from the new address: $(grep '^到達確認 (IPv6): ' "$CASE/out" | tail -1)" \
  reaches_address "$NEW_ADDRESS6" "$(grep '^到達確認 (IPv6): ' "$CASE/out" | tail -1)"
stop_nubrik
check "exit status 0 after SIGTERM ($STATUS)" [ "$STATUS" = 0 ]
check "no pinhole is left after SIGTERM: $(pinholes)" [ -z "$(pinholes)" ]
check "nothing on stderr: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
# Back as it was, in this order: the prefix's route never goes.
ip -n "$HOME_NS" addr add "$HOME_ADDRESS6/64" dev eth0 nodad
ip -n "$HOME_NS" addr del "$NEW_ADDRESS6/64" dev eth0
end

# ---------------------------------------------------------------------------
begin mapping_off
# PortMapping=0 asks no router: no IPv6 line either.
printf 'off' >"$CASE/data/a.txt"
write_ini "$PORT"
printf 'PortMapping=0\n' >>"$CASE/nubrik.ini"
start_nubrik "$CASE/data/a.txt"
wait_line "./a.txt "
check "no IPv6 lines: $(cat "$CASE/out")" not grep -q "IPv6" "$CASE/out"
check "no pinhole: $(pinholes)" [ -z "$(pinholes)" ]
stop_nubrik
end
stop_home

# ---------------------------------------------------------------------------
# A home where both families work: the router's IPv4 side is public.
HOMENET_WAN_PREFIX=11.7.0 HOMENET_ID=${HOMENET_ID}b source "$HOMENET_SCRIPT"
start_home
begin both_families
printf 'both' >"$CASE/data/b.txt"
write_ini "$PORT"
start_nubrik "$CASE/data/b.txt"
wait_line "./b.txt "
check "the IPv4 mapping works: '$(line_with "ポート転送")'" \
  [ "$(line_with "ポート転送")" = "ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$PORT -> $HOME_ADDRESS:$PORT" ]
check "and the IPv6 way in: '$(line_with "ポート開放")'" \
  [ "$(line_with "ポート開放")" = "ポート開放 (IPv6): OK UPnP [$HOME_ADDRESS6]:$PORT" ]
check "the check over IPv4 reaches the program: '$(line_with "到達確認: ")'" \
  starts_with "$(line_with "到達確認: ")" "到達確認: OK $ROUTER_WAN_ADDRESS:$PORT "
check "and the one over IPv6: '$(line_with "到達確認 (IPv6)")'" \
  reaches_home "$(line_with "到達確認 (IPv6)")"
check "the link keeps IPv4: '$(line_with "./b.txt ")'" \
  [ "$(line_with "./b.txt ")" = "./b.txt http://$ROUTER_WAN_ADDRESS:$PORT/b.txt" ]
check "the link downloads from the internet host" download_matches "$(url_of "./b.txt ")" "$CASE/data/b.txt"
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
check "the pinhole is gone after SIGTERM: $(pinholes)" [ -z "$(pinholes)" ]
end
stop_home

report_cases
