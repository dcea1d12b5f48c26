#!/usr/bin/env bash
# End-to-end tests of port mapping on a home router, in a home network made of
# network namespaces (home_network.sh): the console program runs on the home
# host behind a router that does NAT with nftables and runs Debian's
# miniupnpd (or, for answers that miniupnpd never gives, a scripted NAT-PMP
# responder); nubrik-echo runs on the internet host. Needs root; without it
# the test skips with a line that says so. No packet leaves the namespaces.
#
# usage: port_mapping_end_to_end.sh PATH-TO-nubrik PATH-TO-nubrik-echo
set -uo pipefail

NUBRIK_BUILT=$(realpath "$1")
ECHO_BUILT=$(realpath "$2")
source "$(dirname "$0")/home_network.sh"

if ! homenet_possible; then
  echo "skipped: the port-mapping tests need root, iproute2's ip netns, nft and miniupnpd"
  exit 0
fi

source "$(dirname "$0")/../support/cases.sh" nubrik-portmap
cleanup() {
  stop_started
  homenet_down
  rm -rf "$ROOT"
}
trap cleanup EXIT
source "$(dirname "$0")/nubrik_on_home.sh"

# Writes the settings file: the echo on the internet host, PORT, and extra lines.
write_ini() {  # write_ini PORT [extra lines]
  printf '[Server]\nGetIPURL=http://%s:%s/ip.php\nPort=%s\nHTTPS=0\n%s' \
    "$NET_ADDRESS" "$ECHO_PORT" "$1" "${2:-}" >"$CASE/nubrik.ini"
}

# Waits until COUNT lines follow the title: the port mapping's verdict (when
# mapping is on), the check from outside, the file list.
wait_listed() {  # wait_listed COUNT
  wait_for "[ \$(wc -l <'$CASE/out') -ge $((1 + $1)) ]" 15 || fail "the output did not appear: $(cat "$CASE/out" "$CASE/err")"
}

homenet_up "$ROOT/net"
in_net "$ECHO_BUILT" --address 0.0.0.0 --port 0 >"$ROOT/echo.out" 2>&1 &
PIDS+=("$!")
wait_for "grep -q listening '$ROOT/echo.out'" || { echo "nubrik-echo did not start" >&2; exit 1; }
ECHO_PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$ROOT/echo.out")
PORT=18080

# ---------------------------------------------------------------------------
begin upnp
start_router both || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
head -c 200000 /dev/urandom >"$CASE/data/photo.bin"
write_ini "$PORT"
start_nubrik "$CASE/data/photo.bin"
wait_listed 3
check "the verdict follows the title: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$PORT -> $HOME_ADDRESS:$PORT" ]
check "the check from outside reaches the program through the mapping: '$(line 3)'" \
  starts_with "$(line 3)" "到達確認: OK $ROUTER_WAN_ADDRESS:$PORT "
check "the link carries the router's address: '$(line 4)'" \
  [ "$(line 4)" = "./photo.bin http://$ROUTER_WAN_ADDRESS:$PORT/photo.bin" ]
check "the link downloads byte-identical from the internet host" \
  download_matches "$(url_in_line 4)" "$CASE/data/photo.bin"
check "upnpc -l lists the mapping: $(mappings)" \
  grep -q "TCP *$PORT->$HOME_ADDRESS:$PORT *'Nubrik'" <<<"$(mappings)"
stop_nubrik
check "exit status 0 after SIGTERM ($STATUS)" [ "$STATUS" = 0 ]
check "the mapping is gone after SIGTERM: $(mappings)" [ -z "$(mappings)" ]
check "nothing on stderr: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
end

# ---------------------------------------------------------------------------
begin taken_port_and_stale_mapping
# Another program of the home host holds the listening port on the router;
# a mapping of ours that a killed copy on the same port left holds the next
# one: the first is left alone, the second replaced.
printf 'taken' >"$CASE/data/a.txt"
upnpc_on_home -e other -a "$HOME_ADDRESS" 30001 "$PORT" TCP 600
upnpc_on_home -e Nubrik -a "$HOME_ADDRESS" "$PORT" $((PORT + 1)) TCP 600
check "both mappings are made beforehand" [ "$(mappings | wc -l)" = 2 ]
write_ini "$PORT"
start_nubrik "$CASE/data/a.txt"
wait_listed 3
check "the next port is mapped: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$((PORT + 1)) -> $HOME_ADDRESS:$PORT" ]
check "the check from outside uses the mapped port: '$(line 3)'" \
  starts_with "$(line 3)" "到達確認: OK $ROUTER_WAN_ADDRESS:$((PORT + 1)) "
check "the link carries the mapped port: '$(line 4)'" \
  [ "$(line 4)" = "./a.txt http://$ROUTER_WAN_ADDRESS:$((PORT + 1))/a.txt" ]
check "the link downloads from the internet host" download_matches "$(url_in_line 4)" "$CASE/data/a.txt"
check "the other program's mapping stays: $(mappings)" \
  grep -q "TCP *$PORT->$HOME_ADDRESS:30001 *'other'" <<<"$(mappings)"
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
check "only the other program's mapping is left: $(mappings)" \
  [ "$(mappings | grep -c "'other'")/$(mappings | wc -l)" = 1/1 ]
upnpc_on_home -d "$PORT" TCP
end

# ---------------------------------------------------------------------------
begin two_copies_on_one_machine
# Two users' copies on the home host (the per-user lock does not keep them
# apart): A on PORT, which another program holds on the router, gets PORT+1;
# B listens on PORT+1 and must not take A's live mapping there.
upnpc_on_home -e other -a "$HOME_ADDRESS" 30001 "$PORT" TCP 600
printf 'from A' >"$CASE/data/a.txt"
write_ini "$PORT"
start_nubrik "$CASE/data/a.txt"
wait_listed 3
check "A maps the next port: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$((PORT + 1)) -> $HOME_ADDRESS:$PORT" ]
B=$CASE/b
mkdir -p "$B/run" "$B/data"
chmod 700 "$B/run"
cp "$NUBRIK_BUILT" "$B/nubrik"
printf 'from B' >"$B/data/b.txt"
printf '[Server]\nGetIPURL=http://%s:%s/ip.php\nPort=%s\nHTTPS=0\n' "$NET_ADDRESS" "$ECHO_PORT" $((PORT + 1)) \
  >"$B/nubrik.ini"
(cd "$B" && exec ip netns exec "$HOME_NS" env -u NUBRIK_NO_ROUTER XDG_RUNTIME_DIR="$B/run" \
  "$B/nubrik" "$B/data/b.txt" >"$B/out" 2>"$B/err") &
B_PID=$!
PIDS+=("$B_PID")
wait_for "[ \$(wc -l <'$B/out') -ge 4 ]" 15 || fail "B's output did not appear: $(cat "$B/out" "$B/err")"
b_line() { sed -n "$1p" "$B/out"; }
check "B leaves A's mapping and maps the one after: '$(b_line 2)'" \
  [ "$(b_line 2)" = "ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$((PORT + 2)) -> $HOME_ADDRESS:$((PORT + 1))" ]
check "A's link still serves A's file" \
  [ "$(in_net curl -sf --max-time 10 "http://$ROUTER_WAN_ADDRESS:$((PORT + 1))/a.txt")" = "from A" ]
check "A's address does not serve B's file" \
  [ "$(in_net curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://$ROUTER_WAN_ADDRESS:$((PORT + 1))/b.txt")" = 404 ]
check "B's link serves B's file" \
  [ "$(in_net curl -sf --max-time 10 "$(b_line 4 | awk '{print $NF}')")" = "from B" ]
kill -TERM "$B_PID"
wait_for "! kill -0 $B_PID 2>/dev/null" 15 || fail "B did not end"
check "B's end leaves A's mapping: $(mappings)" \
  grep -q "TCP *$((PORT + 1))->$HOME_ADDRESS:$PORT *'Nubrik'" <<<"$(mappings)"
check "A's link still serves A's file after B ended" \
  [ "$(in_net curl -sf --max-time 10 "http://$ROUTER_WAN_ADDRESS:$((PORT + 1))/a.txt")" = "from A" ]
stop_nubrik
check "A's exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
check "only the other program's mapping is left: $(mappings)" \
  [ "$(mappings | grep -c "'other'")/$(mappings | wc -l)" = 1/1 ]
check "nothing on A's or B's standard error: $(cat "$CASE/err" "$B/err")" \
  [ -z "$(cat "$CASE/err" "$B/err")" ]
upnpc_on_home -d "$PORT" TCP
end

# ---------------------------------------------------------------------------
# The router restarts while the program serves. The mapping is checked every
# second here (NUBRIK_MAPPING_CHECK_MS; minutes without it). UPnP only, so
# that a check made while the router is down cannot find it over NAT-PMP.
begin router_restarts
head -c 100000 /dev/urandom >"$CASE/data/c.bin"
reboot_router 5000 upnp || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
write_ini "$PORT"
export NUBRIK_MAPPING_CHECK_MS=1000
start_nubrik "$CASE/data/c.bin"
unset NUBRIK_MAPPING_CHECK_MS
wait_listed 3
check "mapped: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$PORT -> $HOME_ADDRESS:$PORT" ]
# It forgets every mapping and answers on the same control port (whether
# it holds none now cannot be asked: the program may have made it again).
forget_mappings
again="ポート転送: ルーターから転送が消えたため、もう一度設定しました UPnP $ROUTER_WAN_ADDRESS:$PORT -> $HOME_ADDRESS:$PORT"
check "the lost mapping is noticed and made again: $(tail -n +5 "$CASE/out")" \
  wait_for "grep -qxF '$again' '$CASE/out'" 15
check "the router holds it again: $(mappings)" \
  grep -q "TCP *$PORT->$HOME_ADDRESS:$PORT *'Nubrik'" <<<"$(mappings)"
check "the link works again" download_matches "$(url_in_line 4)" "$CASE/data/c.bin"
# It comes back on another control port: the old one refuses every request.
reboot_router 5001 upnp || fail "miniupnpd did not start on 5001: $(cat "$HOMENET_DIR/miniupnpd.log")"
found="ポート転送: ルーターが応答しなくなったため、探し直して設定しました UPnP $ROUTER_WAN_ADDRESS:$PORT -> $HOME_ADDRESS:$PORT"
check "the router is looked for again and the mapping made there: $(tail -n +5 "$CASE/out")" \
  wait_for "grep -qxF '$found' '$CASE/out'" 15
check "the router on 5001 holds it: $(mappings)" \
  grep -q "TCP *$PORT->$HOME_ADDRESS:$PORT *'Nubrik'" <<<"$(mappings)"
check "the link works again" download_matches "$(url_in_line 4)" "$CASE/data/c.bin"
check "standard error holds none of the UPnP library's lines: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
check "the mapping is removed where the router is now: $(mappings)" [ -z "$(mappings)" ]
end

# ---------------------------------------------------------------------------
begin mapping_turned_off
printf 'off' >"$CASE/data/a.txt"
for how in settings option; do
  if [ "$how" = settings ]; then
    write_ini "$PORT" $'PortMapping=0\n'
    start_nubrik "$CASE/data/a.txt"
  else
    write_ini "$PORT"
    start_nubrik --no-map "$CASE/data/a.txt"
  fi
  wait_listed 2
  check "$how: no verdict; the check from outside finds nothing forwarded: '$(line 2)'" \
    starts_with "$(line 2)" "到達確認: NG $ROUTER_WAN_ADDRESS:$PORT "
  check "$how: no verdict, the list follows the check: '$(line 3)'" \
    [ "$(line 3)" = "./a.txt http://$ROUTER_WAN_ADDRESS:$PORT/a.txt" ]
  check "$how: nothing is mapped: $(mappings)" [ -z "$(mappings)" ]
  check "$how: the router forwards nothing" not router_forwards "$PORT"
  stop_nubrik
  check "$how: exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
done
# --map wins over the settings file for one run.
write_ini "$PORT" $'PortMapping=0\n'
start_nubrik --map "$CASE/data/a.txt"
wait_listed 2
check "--map over PortMapping=0: '$(line 2)'" starts_with "$(line 2)" "ポート転送: OK UPnP "
stop_nubrik
end

# ---------------------------------------------------------------------------
begin natpmp_only
stop_router
start_router natpmp || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
head -c 100000 /dev/urandom >"$CASE/data/b.bin"
write_ini "$PORT"
start_nubrik "$CASE/data/b.bin"
wait_listed 3
check "the verdict names NAT-PMP: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: OK NAT-PMP $ROUTER_WAN_ADDRESS:$PORT -> $HOME_ADDRESS:$PORT" ]
check "the check from outside passes through NAT-PMP's mapping: '$(line 3)'" \
  starts_with "$(line 3)" "到達確認: OK $ROUTER_WAN_ADDRESS:$PORT "
check "the link downloads byte-identical from the internet host" \
  download_matches "$(url_in_line 4)" "$CASE/data/b.bin"
check "the router forwards the port: $(router_rules)" router_forwards "$PORT"
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
check "the router no longer forwards it after SIGTERM" not router_forwards "$PORT"
end

# ---------------------------------------------------------------------------
# A NAT-PMP router slower than the client's first retry answers each request
# twice: the second answer to the public-address request arrives while the
# program waits for the mapping's answer, and must not be taken for it.
begin natpmp_late_answers
stop_router
start_scripted_router late || fail "the NAT-PMP responder did not start: $(cat "$HOMENET_DIR/responder.log")"
head -c 100000 /dev/urandom >"$CASE/data/c.bin"
write_ini "$PORT"
start_nubrik "$CASE/data/c.bin"
wait_listed 3
check "the mapping's own answer is taken: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: OK NAT-PMP $ROUTER_WAN_ADDRESS:$PORT -> $HOME_ADDRESS:$PORT" ]
check "the address request was sent again and so answered twice: $(tr '\n' ' ' <"$HOMENET_DIR/nat_pmp_requests")" \
  [ "$(grep -c '^address$' "$HOMENET_DIR/nat_pmp_requests")" -ge 2 ]
check "the check from outside passes through the mapping: '$(line 3)'" \
  starts_with "$(line 3)" "到達確認: OK $ROUTER_WAN_ADDRESS:$PORT "
check "the link carries the mapped port: '$(line 4)'" \
  [ "$(line 4)" = "./c.bin http://$ROUTER_WAN_ADDRESS:$PORT/c.bin" ]
check "the link downloads byte-identical from the internet host" \
  download_matches "$(url_in_line 4)" "$CASE/data/c.bin"
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
check "the mapping is removed with lifetime 0 at SIGTERM: $(tr '\n' ' ' <"$HOMENET_DIR/nat_pmp_requests")" \
  grep -qx "map $PORT 0 0" "$HOMENET_DIR/nat_pmp_requests"
check "the router no longer forwards it" not router_forwards "$PORT"
check "nothing on stderr: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
# A mapping that a failure here left must not open the port to the cases after it.
in_router nft flush chain inet filter prerouting_miniupnpd
in_router nft flush chain inet filter miniupnpd
end

# ---------------------------------------------------------------------------
# A NAT-PMP router with a carrier's NAT outside it has no public address and
# says so (result 3, Network Failure): that is an answer, a second NAT.
begin natpmp_second_nat
stop_router
start_scripted_router no-public-address ||
  fail "the NAT-PMP responder did not start: $(cat "$HOMENET_DIR/responder.log")"
printf 'cgnat' >"$CASE/data/a.txt"
write_ini "$PORT"
start_nubrik "$CASE/data/a.txt"
wait_listed 3
check "the router's answer names the second NAT: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: NG 二重NAT: ルーターはインターネット側に未接続と答え、外側のアドレスを持っていません (外から見たアドレス $ROUTER_WAN_ADDRESS)" ]
check "no mapping is asked of it: $(tr '\n' ' ' <"$HOMENET_DIR/nat_pmp_requests")" \
  not grep -q '^map' "$HOMENET_DIR/nat_pmp_requests"
check "the check from outside says NG: '$(line 3)'" starts_with "$(line 3)" "到達確認: NG "
check "the list follows with the listening port: '$(line 4)'" \
  [ "$(line 4)" = "./a.txt http://$ROUTER_WAN_ADDRESS:$PORT/a.txt" ]
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
end

# ---------------------------------------------------------------------------
begin no_router
stop_router
printf 'plain' >"$CASE/data/a.txt"
write_ini "$PORT"
started=$SECONDS
start_nubrik "$CASE/data/a.txt"
wait_listed 3
check "one line says that no router answered: '$(line 2)'" \
  [ "$(line 2)" = "ポート転送: NG ルーターが見つかりません (ポート転送の問い合わせに応答なし)" ]
check "the check from outside says NG: '$(line 3)'" starts_with "$(line 3)" "到達確認: NG "
check "the list follows with the listening port: '$(line 4)'" \
  [ "$(line 4)" = "./a.txt http://$ROUTER_WAN_ADDRESS:$PORT/a.txt" ]
# The start-up waits 3 s at most for the router (and 5 s for the check from
# outside); far less than discovery without a bound would take.
check "the list came without a hang ($((SECONDS - started)) s)" [ $((SECONDS - started)) -le 12 ]
check "serving started: the home host gets the file" \
  [ "$(in_home curl -sf --max-time 10 "http://$HOME_ADDRESS:$PORT/a.txt")" = plain ]
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
end

# ---------------------------------------------------------------------------
# The line reconnects: the router's internet side gets another address, as
# at a PPPoE reconnect, and the echo sees the new one. The mapping stays on
# the router; the program notices at its next look (every second here), says
# so in one line, prints the list with the new links and checks again.
begin address_change
head -c 100000 /dev/urandom >"$CASE/data/c.bin"
# Log lines of the first check may come between; the change's own lines
# are found by their text.
changed_at() { grep -n -m1 "^外部アドレスが変わりました: " "$CASE/out" | cut -d: -f1; }
NEW_WAN_ADDRESS=$HOMENET_WAN_PREFIX.9
for protocol in upnp natpmp; do
  stop_router
  start_router "$protocol" || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
  write_ini "$PORT"
  NUBRIK_ADDRESS_CHECK_SECONDS=1 start_nubrik "$CASE/data/c.bin"
  wait_listed 3
  check "$protocol: the link carries the first address: '$(line 4)'" \
    [ "$(line 4)" = "./c.bin http://$ROUTER_WAN_ADDRESS:$PORT/c.bin" ]
  in_router ip addr del "$ROUTER_WAN_ADDRESS/24" dev wan0
  in_router ip addr add "$NEW_WAN_ADDRESS/24" dev wan0
  wait_for '[ -n "$(changed_at)" ] && [ $(wc -l <"$CASE/out") -gt $(changed_at) ]' 15 ||
    fail "$protocol: no change was told: $(cat "$CASE/out" "$CASE/err")"
  AT=$(changed_at)
  check "$protocol: one line tells the change: '$(line "$AT")'" \
    [ "$(line "$AT")" = "外部アドレスが変わりました: $ROUTER_WAN_ADDRESS -> $NEW_WAN_ADDRESS" ]
  check "$protocol: the list follows with the new address: '$(line $((AT + 1)))'" \
    [ "$(line $((AT + 1)))" = "./c.bin http://$NEW_WAN_ADDRESS:$PORT/c.bin" ]
  check "$protocol: the new link downloads byte-identical from the internet host" \
    download_matches "$(url_in_line $((AT + 1)))" "$CASE/data/c.bin"
  wait_for "grep -q '^到達確認: .* $NEW_WAN_ADDRESS:' '$CASE/out'" 15
  check "$protocol: the check from outside is made again: $(grep '^到達確認: ' "$CASE/out" | tail -1)" \
    grep -q "^到達確認: OK $NEW_WAN_ADDRESS:$PORT " "$CASE/out"
  stop_nubrik
  check "$protocol: exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
  check "$protocol: the router no longer forwards the port" not router_forwards "$PORT"
  check "$protocol: nothing on stderr: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
  in_router ip addr del "$NEW_WAN_ADDRESS/24" dev wan0
  in_router ip addr add "$ROUTER_WAN_ADDRESS/24" dev wan0
done
end

# ---------------------------------------------------------------------------
# The router's internet side has a private address: a second NAT would stand
# between it and the internet. miniupnpd then reports itself not connected.
begin second_nat
homenet_down
HOMENET_ID=${HOMENET_ID}b HOMENET_WAN_PREFIX=10.77.0 source "$(dirname "$0")/home_network.sh"
homenet_up "$ROOT/net2"
in_net "$ECHO_BUILT" --address 0.0.0.0 --port 0 >"$ROOT/echo2.out" 2>&1 &
PIDS+=("$!")
wait_for "grep -q listening '$ROOT/echo2.out'" || fail "nubrik-echo did not start"
ECHO_PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$ROOT/echo2.out")
start_router both || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
printf 'nat' >"$CASE/data/a.txt"
write_ini "$PORT"
start_nubrik "$CASE/data/a.txt"
wait_listed 3
check "the second NAT is named: '$(line 2)'" starts_with "$(line 2)" "ポート転送: NG 二重NAT: "
check "with the address that shows it" grep -q "$ROUTER_WAN_ADDRESS" <<<"$(line 2)"
check "the check from outside says NG: '$(line 3)'" starts_with "$(line 3)" "到達確認: NG "
check "the list follows with the listening port: '$(line 4)'" \
  [ "$(line 4)" = "./a.txt http://$ROUTER_WAN_ADDRESS:$PORT/a.txt" ]
check "nothing is mapped: $(mappings)" [ -z "$(mappings)" ]
stop_nubrik
check "exit status 0 ($STATUS)" [ "$STATUS" = 0 ]
end

report_cases
