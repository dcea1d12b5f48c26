#!/usr/bin/env bash
# End-to-end tests of HTTPS with a certificate that the program obtains for
# its external address, in the home network of home_network.sh: the ACME
# test server pebble runs on the internet host (its own listener certificate
# made here by a throwaway CA, which the program trusts through
# SSL_CERT_FILE) and checks the address on ports 80 and 443, which the
# router (miniupnpd) is allowed to forward. Needs root and pebble; without
# them the test skips with a line that says so. One case also runs headless
# Chromium on the internet host (node and playwright-core from
# tests/browser, certutil for its trust); without them that case alone
# skips. No packet leaves the namespaces.
#
# usage: https_end_to_end.sh PATH-TO-nubrik PATH-TO-nubrik-echo
set -uo pipefail

NUBRIK_BUILT=$(realpath "$1")
ECHO_BUILT=$(realpath "$2")
HOMENET_ID=nbtl$$
source "$(dirname "$0")/home_network.sh"

if ! homenet_possible || [ ! -x /usr/bin/pebble ] || ! command -v openssl >/dev/null; then
  echo "skipped: the HTTPS tests need root, iproute2's ip netns, nft, miniupnpd, pebble and openssl"
  exit 0
fi

source "$(dirname "$0")/../support/cases.sh" nubrik-https
cleanup() {
  stop_started
  homenet_down
  rm -rf "$ROOT"
}
trap cleanup EXIT
source "$(dirname "$0")/nubrik_on_home.sh"
source "$(dirname "$0")/../support/pebble.sh"

PORT=8080
# Ports 80 and 443 for the CA's checks, and the ordinary range.
ROUTER_ALLOW=$(printf 'allow %s 192.168.77.0/24 1-65535\n' 80 443 1024-65535)
PKI=$ROOT/pki
mkdir -p "$PKI"

# pebble on the internet host, and the root that signs what it issues.
start_pebble() {
  pebble_start "$NET_NS" "$PKI" "$NET_ADDRESS:14000" "$NET_ADDRESS:15000" "IP:$NET_ADDRESS" || return 1
  PIDS+=("$PEBBLE_PID")
  wait_for "in_net curl -sf --cacert '$PKI/ca.pem' -o '$PKI/root.pem' https://$NET_ADDRESS:15000/roots/0" 15
}

write_ini() {  # write_ini [extra lines]
  printf '[Server]\nGetIPURL=http://%s:%s/ip.php\nPort=%s\nAcmeDirectory=https://%s:14000/dir\n%s' \
    "$NET_ADDRESS" "$ECHO_PORT" "$PORT" "$NET_ADDRESS" "${1:-}" >"$CASE/nubrik.ini"
}

# Waits until COUNT lines follow the title (the order takes a while).
wait_lines() {  # wait_lines COUNT
  wait_for "[ \$(wc -l <'$CASE/out') -ge $1 ]" 90 ||
    fail "the output did not appear: $(cat "$CASE/out" "$CASE/err")"
}

# The certificate served on the port now (a new connection): one field.
# SERVED_HOST: another address of the router than its first.
served() { served_certificate "${SERVED_HOST:-$ROUTER_WAN_ADDRESS}" "$PORT" "$@"; }
orders() { pebble_orders "$PKI"; }
mode_of() { stat -c %a "$1"; }

homenet_up "$ROOT/net"
in_net "$ECHO_BUILT" --address 0.0.0.0 --port 0 >"$ROOT/echo.out" 2>&1 &
PIDS+=("$!")
wait_for "grep -q listening '$ROOT/echo.out'" || { echo "nubrik-echo did not start" >&2; exit 1; }
ECHO_PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$ROOT/echo.out")
start_pebble || { echo "pebble did not start: $(cat "$PKI/pebble.log")" >&2; exit 1; }
start_router upnp || { echo "miniupnpd did not start" >&2; exit 1; }
export SSL_CERT_FILE=$PKI/ca.pem
EXPECTED_LINK="./photo.bin https://$ROUTER_WAN_ADDRESS:$PORT/photo.bin"

# ---------------------------------------------------------------------------
# Through the program's own IPv4 mapping, HTTPS is on by itself: the line
# after the reachability lines, https:// links that download from the
# internet, a plain request redirected, private files, and every mapping
# gone after SIGTERM. A second start serves the same certificate without
# a new order.
begin obtains_keeps_and_serves
head -c 300000 /dev/urandom >"$CASE/data/photo.bin"
write_ini
start_nubrik "$CASE/data/photo.bin"
wait_lines 5
check "the HTTPS line follows the reachability lines: '$(line 4)'" \
  starts_with "$(line 4)" "HTTPS: OK Pebble Intermediate CA "
check "the link is https://: '$(line 5)'" [ "$(line 5)" = "$EXPECTED_LINK" ]
check "curl trusting pebble's root downloads byte-identical" \
  eval 'in_net curl -sf --max-time 20 --cacert "$PKI/root.pem" -o "$CASE/got" "$(url_in_line 5)" &&
    cmp -s "$CASE/got" "$CASE/data/photo.bin"'
SAN=$(served -ext subjectAltName)
check "the served certificate names the address: $SAN" \
  eval '[[ "$SAN" == *"IP Address:$ROUTER_WAN_ADDRESS"* ]]'
REDIRECT=$(in_net curl -s -o /dev/null -w '%{http_code} %{redirect_url}' \
  "http://$ROUTER_WAN_ADDRESS:$PORT/photo.bin?x=1")
check "a plain request from the internet gets 308 to the https link: $REDIRECT" \
  [ "$REDIRECT" = "308 https://$ROUTER_WAN_ADDRESS:$PORT/photo.bin?x=1" ]
for key in "$CASE/nubrik.acme-account.pem" "$CASE/nubrik.certificate-$ROUTER_WAN_ADDRESS.pem"; do
  check "$(basename "$key") is the user's alone: $(mode_of "$key" 2>&1)" [ "$(mode_of "$key")" = 600 ]
done
SERIAL=$(served -serial)
ORDERS=$(orders)
stop_nubrik
check "exit status 0 after SIGTERM ($STATUS)" [ "$STATUS" = 0 ]
check "no mapping is left: $(mappings)" [ -z "$(mappings)" ]
check "the router forwards nothing: $(router_rules)" [ -z "$(router_rules)" ]

start_nubrik "$CASE/data/photo.bin"
wait_lines 5
check "the second start says HTTPS OK: '$(line 4)'" starts_with "$(line 4)" "HTTPS: OK "
check "and serves the same certificate ($SERIAL)" [ "$(served -serial)" = "$SERIAL" ]
check "without a new order ($ORDERS, now $(orders))" [ "$(orders)" = "$ORDERS" ]
stop_nubrik
check "nothing on stderr: $(cat "$CASE/err")" [ ! -s "$CASE/err" ]
end

# ---------------------------------------------------------------------------
# A real browser with "Always use secure connections" on, trusting pebble's
# root through the NSS database that Chromium on Linux reads from
# $HOME/.pki/nssdb: the https:// index page opens, and an old http:// link
# to a file still downloads (the browser tries https:// on the same port
# first). With HTTPS off the same link stops on the browser's warning page,
# which shows that the mode is on.
BROWSER_DIR=$(dirname "$0")/../browser
BROWSER_SCRIPT=$(realpath "$(dirname "$0")/https_only_browser.mjs")
if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ] || ! command -v node >/dev/null ||
  [ ! -d "$BROWSER_DIR/node_modules/playwright-core" ] || ! command -v certutil >/dev/null; then
  echo "skipped: https_only_browser needs chromium, node, certutil (libnss3-tools) and playwright-core in tests/browser/node_modules (npm install there)"
else
  begin https_only_browser
  # Runs the browser on the internet host with the case's own HOME (its
  # NSS database) and a fresh profile folder.
  browser() {  # browser PROFILE INDEX-URL HTTP-FILE-URL EXPECTED-FILE [blocked]
    in_net env HOME="$CASE/home" node "$BROWSER_SCRIPT" "$CASE/$1" "${@:2}" \
      >>"$CASE/browser.log" 2>&1
  }
  mkdir -p "$CASE/home/.pki/nssdb"
  certutil -d "sql:$CASE/home/.pki/nssdb" -N --empty-password &&
    certutil -d "sql:$CASE/home/.pki/nssdb" -A -t "C,," -n pebble -i "$PKI/root.pem" ||
    fail "the NSS database could not be made"
  head -c 200000 /dev/urandom >"$CASE/data/photo.bin"
  write_ini 'MakeIndex=1
'
  start_nubrik "$CASE/data/photo.bin"
  wait_lines 5
  check "HTTPS OK: '$(line 4)'" starts_with "$(line 4)" "HTTPS: OK "
  browser profile "https://$ROUTER_WAN_ADDRESS:$PORT/" "http://$ROUTER_WAN_ADDRESS:$PORT/photo.bin" \
    "$CASE/data/photo.bin"
  BROWSED=$?
  check "the index page opens at https://, and the http:// link downloads byte-identical: $(cat "$CASE/browser.log")" \
    [ "$BROWSED" = 0 ]
  stop_nubrik
  : >"$CASE/browser.log"
  write_ini 'MakeIndex=1
HTTPS=0
'
  start_nubrik "$CASE/data/photo.bin"
  wait_lines 4
  browser profile-off - "http://$ROUTER_WAN_ADDRESS:$PORT/photo.bin" "$CASE/data/photo.bin" blocked
  BROWSED=$?
  check "with HTTPS off the http:// link is blocked: $(cat "$CASE/browser.log")" [ "$BROWSED" = 0 ]
  stop_nubrik
  end
fi

# ---------------------------------------------------------------------------
# A short certificate (pebble honours notAfter in the order) is renewed
# while serving: a new line, and a new serial on the next connection.
begin renews_while_serving
head -c 1000 /dev/urandom >"$CASE/data/photo.bin"
write_ini
NUBRIK_TEST_CERTIFICATE_SECONDS=45 start_nubrik "$CASE/data/photo.bin"
wait_lines 5
check "HTTPS OK at the start: '$(line 4)'" starts_with "$(line 4)" "HTTPS: OK "
FIRST=$(served -serial)
wait_for "[ \$(grep -c '^HTTPS: OK ' '$CASE/out') -ge 2 ]" 90 ||
  fail "no renewal was told: $(cat "$CASE/out")"
check "a new connection gets the renewed certificate ($FIRST)" \
  eval '[ -n "$FIRST" ] && [ "$(served -serial)" != "$FIRST" ]'
check "the link still downloads" \
  eval 'in_net curl -sf --max-time 20 --cacert "$PKI/root.pem" -o "$CASE/got" "$(url_in_line 5)" &&
    cmp -s "$CASE/got" "$CASE/data/photo.bin"'
stop_nubrik
check "exit status 0 after SIGTERM ($STATUS)" [ "$STATUS" = 0 ]
check "no mapping is left: $(mappings)" [ -z "$(mappings)" ]
end

# ---------------------------------------------------------------------------
# A router that will not forward port 80: the check goes through port 443
# (tls-alpn-01, answered with the check's own certificate on the listening
# port).
begin tls_alpn_through_443
stop_router
ROUTER_ALLOW=$(printf 'allow %s 192.168.77.0/24 1-65535\n' 443 1024-65535) start_router upnp ||
  fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
printf 'over 443' >"$CASE/data/photo.bin"
write_ini
start_nubrik "$CASE/data/photo.bin"
wait_lines 5
check "HTTPS OK through port 443: '$(line 4)'" starts_with "$(line 4)" "HTTPS: OK "
check "no challenge request came over plain HTTP" not grep -q 'acme-challenge' "$CASE/out"
check "the link is https://: '$(line 5)'" [ "$(line 5)" = "$EXPECTED_LINK" ]
check "it downloads" \
  eval 'in_net curl -sf --max-time 20 --cacert "$PKI/root.pem" -o "$CASE/got" "$(url_in_line 5)" &&
    cmp -s "$CASE/got" "$CASE/data/photo.bin"'
stop_nubrik
check "no mapping is left: $(mappings)" [ -z "$(mappings)" ]
end

# ---------------------------------------------------------------------------
# Neither port: the line says so, the links stay http:// and serve.
begin neither_port_forwarded
stop_router
ROUTER_ALLOW='allow 1024-65535 192.168.77.0/24 1024-65535' start_router upnp || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
printf 'plain' >"$CASE/data/photo.bin"
write_ini
start_nubrik "$CASE/data/photo.bin"
wait_lines 5
check "the NG line: '$(line 4)'" \
  [ "$(line 4)" = "HTTPS: NG ルーターがポート 80 も 443 もこのコンピューターに転送しませんでした" ]
check "the link stays http://: '$(line 5)'" \
  [ "$(line 5)" = "./photo.bin http://$ROUTER_WAN_ADDRESS:$PORT/photo.bin" ]
check "and downloads" download_matches "$(url_in_line 5)" "$CASE/data/photo.bin"
stop_nubrik
check "no mapping is left: $(mappings)" [ -z "$(mappings)" ]
end

# ---------------------------------------------------------------------------
# HTTPS=0: nothing is obtained, the links stay http://.
begin off_by_setting
printf 'plain' >"$CASE/data/photo.bin"
write_ini 'HTTPS=0
'
start_nubrik "$CASE/data/photo.bin"
wait_lines 4
check "no HTTPS line, an http:// link: '$(line 4)'" \
  [ "$(line 4)" = "./photo.bin http://$ROUTER_WAN_ADDRESS:$PORT/photo.bin" ]
stop_nubrik
end

# ---------------------------------------------------------------------------
# The line reconnects while serving: the router's internet side gets another
# address. A certificate for it serves before the new https:// links are
# shown. When none can be had (the CA has gone away), the links fall back to
# http://, and plain requests are served rather than sent on to a host
# whose certificate names another address.
begin follows_a_new_address
stop_router
start_router upnp || fail "miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"
head -c 5000 /dev/urandom >"$CASE/data/photo.bin"
move_wan() { in_router ip addr del "$1/24" dev wan0 && in_router ip addr add "$2/24" dev wan0; }
changed_at() { grep -n "^外部アドレスが変わりました: " "$CASE/out" | tail -1 | cut -d: -f1; }
https_lines() { grep -c '^HTTPS: ' "$CASE/out"; }
SECOND=$HOMENET_WAN_PREFIX.9
THIRD=$HOMENET_WAN_PREFIX.10
write_ini
NUBRIK_ADDRESS_CHECK_SECONDS=1 start_nubrik "$CASE/data/photo.bin"
wait_lines 5
check "HTTPS OK at the start: '$(line 4)'" starts_with "$(line 4)" "HTTPS: OK "
move_wan "$ROUTER_WAN_ADDRESS" "$SECOND"
wait_for '[ "$(https_lines)" -ge 2 ]' 90 || fail "no HTTPS line after the change: $(cat "$CASE/out")"
AT=$(changed_at)
check "the change is told: '$(line "$AT")'" \
  [ "$(line "$AT")" = "外部アドレスが変わりました: $ROUTER_WAN_ADDRESS -> $SECOND" ]
check "the new link is https:// at the new address: '$(line $((AT + 1)))'" \
  [ "$(line $((AT + 1)))" = "./photo.bin https://$SECOND:$PORT/photo.bin" ]
check "after a certificate for it: '$(line $((AT + 2)))'" starts_with "$(line $((AT + 2)))" "HTTPS: OK "
SAN=$(SERVED_HOST=$SECOND served -ext subjectAltName)
check "the served certificate names the new address: $SAN" eval '[[ "$SAN" == *"IP Address:$SECOND"* ]]'
check "the new link downloads byte-identical" \
  eval 'in_net curl -sf --max-time 20 --cacert "$PKI/root.pem" -o "$CASE/got" "$(url_in_line $((AT + 1)))" &&
    cmp -s "$CASE/got" "$CASE/data/photo.bin"'
kill "$PEBBLE_PID"
move_wan "$SECOND" "$THIRD"
wait_for '[ "$(https_lines)" -ge 3 ]' 90 || fail "no HTTPS line after the second change: $(cat "$CASE/out")"
AT=$(changed_at)
check "the second change is told: '$(line "$AT")'" \
  [ "$(line "$AT")" = "外部アドレスが変わりました: $SECOND -> $THIRD" ]
check "without a certificate the link is http://: '$(line $((AT + 1)))'" \
  [ "$(line $((AT + 1)))" = "./photo.bin http://$THIRD:$PORT/photo.bin" ]
check "and the line says why: '$(line $((AT + 2)))'" starts_with "$(line $((AT + 2)))" "HTTPS: NG "
check "a plain request from the internet is served, not redirected" \
  download_matches "$(url_in_line $((AT + 1)))" "$CASE/data/photo.bin"
stop_nubrik
check "exit status 0 after SIGTERM ($STATUS)" [ "$STATUS" = 0 ]
check "no mapping is left: $(mappings)" [ -z "$(mappings)" ]
move_wan "$THIRD" "$ROUTER_WAN_ADDRESS"
end

stop_router
report_cases
