#!/usr/bin/env bash
# The Windows program nubrik.exe, under wine and Xvfb, on the home host of
# the two harder homes of tests/homenet/home_network.sh, with nubrik-echo on
# the internet host:
#   port-set  the router forwards only a set of ports (MAP-E), so it
#             refuses the listening port and chooses one of the set
#             (IGDv2's AddAnyPortMapping, then NAT-PMP): the log pane names
#             it, the copied address carries it and downloads from the
#             internet host, and once the window is closed the router
#             forwards it no more;
#   https     an ordinary home whose router may forward ports 80 and 443,
#             with the ACME test server pebble on the internet host: the
#             program obtains a certificate for the router's address, the
#             copied addresses are https:// and download from the internet
#             host with a certificate that names that address (and open in
#             Chromium with "Always use secure connections" on), a second
#             start serves the same certificate without a new order, and a
#             short-lived one is renewed while the window stays open;
#   ds-lite   IPv4 goes out through a second NAT, and every link has global
#             IPv6 behind the router's firewall: the program opens a pinhole
#             (UPnP WANIPv6FirewallControl), the copied address is the IPv6
#             one and downloads from the internet host, and once the window
#             is closed the pinhole is gone.
# Needs root for the namespaces; skips with a line otherwise. Nothing leaves
# the namespaces.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/wine-homes.sh
source tests/support/pebble.sh
wine_homes_prepare windows-homes

# The ports that the port-set router may forward, and its permission lines.
set_ranges=(4112-4127 8208-8223)
# The echo by a name with both its addresses, in the DS-Lite-like home's
# hosts file: the lookup reaches it over IPv4, the check over each family.
echo_name=echo.homenet.test

work="$build/homes-e2e"
if [ -z "${NUBRIK_HOMES_INSIDE:-}" ]; then
  rm -rf "$work"
  status=0
  run_home() {  # run_home HOME PROTOCOL: the inner part, on the home host
    ip netns exec "$HOME_NS" env NUBRIK_HOMES_INSIDE="$1" PROTOCOL="$2" HOMENET_ID="$HOMENET_ID" \
      HOMENET_WAN_PREFIX="$HOMENET_WAN_PREFIX" ROUTER_DESCRIPTION="$ROUTER_DESCRIPTION" \
      ECHO_PORT="$echo_port" PKI="$work/pki" bash "$0" || status=$?
  }
  cleanup() {
    if [ -n "${PEBBLE_PID:-}" ]; then
      kill "$PEBBLE_PID" 2>/dev/null || true
      wait "$PEBBLE_PID" 2>/dev/null || true
      PEBBLE_PID=
    fi
    homenet_down
    rm -rf "/etc/netns/$HOME_NS"
  }
  trap cleanup EXIT

  echo "--- port-set home"
  started_at=$SECONDS
  mkdir -p "$work/app" "$work/files"
  homenet_up "$work/net-port-set"
  start_internet_echo "$work/echo.log" 0.0.0.0
  ROUTER_ALLOW=$(printf 'allow %s 192.168.77.0/24 1-65535\n' "${set_ranges[@]}")
  for protocol in upnp natpmp; do
    stop_router
    ROUTER_ALLOW=$ROUTER_ALLOW start_router "$protocol" ||
      { echo "FAIL miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"; exit 1; }
    run_home port-set "$protocol"
  done
  cleanup
  echo "windows-homes (port-set): $((SECONDS - started_at)) s"

  echo "--- HTTPS home: a certificate from pebble on the internet host"
  started_at=$SECONDS
  homenet_up "$work/net-https"
  start_internet_echo "$work/echo.log" 0.0.0.0
  pebble_start "$NET_NS" "$work/pki" "$NET_ADDRESS:14000" "$NET_ADDRESS:15000" "IP:$NET_ADDRESS" ||
    { echo "FAIL pebble did not start: $(cat "$work/pki/pebble.log")"; exit 1; }
  # The root that signs what pebble issues: curl and the browser trust it.
  for _ in $(seq 50); do
    in_net curl -sf --cacert "$work/pki/ca.pem" -o "$work/pki/root.pem" \
      "https://$NET_ADDRESS:15000/roots/0" && break
    sleep 0.2
  done
  ROUTER_ALLOW=$(printf 'allow %s 192.168.77.0/24 1-65535\n' 80 443 1024-65535) start_router upnp ||
    { echo "FAIL miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"; exit 1; }
  run_home https upnp
  cleanup
  echo "windows-homes (https): $((SECONDS - started_at)) s"

  echo "--- DS-Lite-like home"
  started_at=$SECONDS
  # The router's IPv4 side is in a private range (the carrier's NAT).
  HOMENET_WAN_PREFIX=10.77.0
  HOMENET_ID=${HOMENET_ID}d
  source tests/homenet/home_network.sh
  homenet_up "$work/net-ds-lite"
  homenet_ipv6_up
  mkdir -p "/etc/netns/$HOME_NS"
  printf '%s %s\n%s %s\n' "$NET_ADDRESS" "$echo_name" "$NET_ADDRESS6" "$echo_name" \
    >"/etc/netns/$HOME_NS/hosts"
  ROUTER_EXTRA_CONF=$HOMENET_IPV6_CONF start_router upnp ||
    { echo "FAIL miniupnpd did not start: $(cat "$HOMENET_DIR/miniupnpd.log")"; exit 1; }
  start_internet_echo "$work/echo.log" 0.0.0.0 ::
  run_home ds-lite upnp
  echo "windows-homes (ds-lite): $((SECONDS - started_at)) s"
  exit "$status"
fi
home=$NUBRIK_HOMES_INSIDE
protocol=$PROTOCOL

WINEPREFIX="${NUBRIK_HOMES_WINEPREFIX:-$build/wineprefix-homes}"
wine_home_session

rm -f "$work/files/"*
printf 'from home\r\n' >"$work/files/a.txt"
head -c 300000 /dev/urandom >"$work/files/photo.bin"
files_win="Z:$(echo "$work/files" | tr '/' '\\')"

# What the router forwards (also what NAT-PMP made), and its pinholes to the
# home host (nftables rules that miniupnpd adds).
router_rules() { in_router nft list chain inet filter prerouting_miniupnpd | grep dport || true; }
router_forwards() { [[ "$(router_rules)" == *"dport $1 "* ]]; }
pinholes() {
  in_router nft list chain inet filter miniupnpd | grep 'iif "wan0"' | grep '0x20010db8' || true
}
in_set() {  # in_set PORT
  local range
  for range in "${set_ranges[@]}"; do
    [ "$1" -ge "${range%-*}" ] && [ "$1" -le "${range#*-}" ] && return 0
  done
  return 1
}

if [ "$home" = port-set ]; then
  port=8080
  printf '[Server]\r\nGetIPURL=http://%s:%s/ip.php\r\nPort=%s\r\nHTTPS=0\r\n' "$NET_ADDRESS" "$ECHO_PORT" \
    "$port" >"$ini"
  name=$([ "$protocol" = upnp ] && echo UPnP || echo NAT-PMP)
  echo "--- port-set, $protocol: the router chooses a port of its set"
  start_at_home "$files_win\\a.txt" "$files_win\\photo.bin"
  first=$started
  window_opens
  log="$(drive log "$title")"
  verdict="$(head -n 1 <<<"$log")"
  P=$(sed -n "s/^ポート転送: OK $name [0-9.]*:\([0-9]*\) -> .*/\1/p" <<<"$verdict")
  check "the verdict names $name and a port of the set: '$verdict'" \
    eval '[ -n "$P" ] && in_set "$P" &&
      [ "$verdict" = "ポート転送: OK $name $ROUTER_WAN_ADDRESS:$P -> $HOME_ADDRESS:$port" ]'
  P=${P:-0}
  check "then the check from outside, through that port: '$(sed -n 2p <<<"$log")'" \
    starts_with "$(sed -n 2p <<<"$log")" "到達確認: OK $ROUTER_WAN_ADDRESS:$P "
  check "the router forwards that port: $(router_rules)" router_forwards "$P"
  check "copy all addresses chosen" drive copy-all "$title"
  copied="$(drive clipboard)"
  check "the clipboard holds the router's address and that port: $copied" \
    [ "$copied" = "http://$ROUTER_WAN_ADDRESS:$P/a.txt"$'\n'"http://$ROUTER_WAN_ADDRESS:$P/photo.bin" ]
  downloads_all "$copied" 2
  close_window "$first"
  check "the router forwards the port no more after the window closed: $(router_rules)" \
    [ -z "$(router_rules)" ]
  report_checks "windows-homes (port-set, $protocol)"
  exit 0
fi

if [ "$home" = https ]; then
  port=8080
  pki_win="Z:$(echo "$PKI" | tr '/' '\\')"
  printf '[Server]\r\nGetIPURL=http://%s:%s/ip.php\r\nPort=%s\r\nAcmeDirectory=https://%s:14000/dir\r\nMakeIndex=1\r\n' \
    "$NET_ADDRESS" "$ECHO_PORT" "$port" "$NET_ADDRESS" >"$ini"
  # The program trusts pebble's listener through the test's own CA.
  export SSL_CERT_FILE="$pki_win\\ca.pem"
  https_at="https://$ROUTER_WAN_ADDRESS:$port"
  # The certificate that a new connection from the internet gets: one field.
  served() { served_certificate "$ROUTER_WAN_ADDRESS" "$port" "$@"; }
  # Waits until the log pane holds COUNT lines that start with "HTTPS: "
  # (the order takes a while); prints the pane.
  https_log() { # https_log COUNT
    local pane
    for _ in $(seq 90); do
      pane="$(drive log "$title")"
      [ "$(grep -c '^HTTPS: ' <<<"$pane")" -ge "$1" ] && break
      sleep 1
    done
    echo "$pane"
  }

  echo "--- HTTPS: obtained for the router's address"
  start_at_home "$files_win\\a.txt" "$files_win\\photo.bin"
  first=$started
  window_opens
  log="$(https_log 1)"
  check "the mapping and the check from outside come first: $(head -n 2 <<<"$log" | tr '\n' '|')" \
    eval 'starts_with "$(sed -n 1p <<<"$log")" "ポート転送: OK UPnP $ROUTER_WAN_ADDRESS:$port " &&
      starts_with "$(sed -n 2p <<<"$log")" "到達確認: OK "'
  check "then the HTTPS line names pebble's CA: '$(sed -n 3p <<<"$log")'" \
    starts_with "$(sed -n 3p <<<"$log")" "HTTPS: OK Pebble Intermediate CA "
  check "copy all addresses chosen" drive copy-all "$title"
  copied="$(drive clipboard)"
  check "the clipboard holds https:// addresses: $copied" \
    [ "$copied" = "$https_at/a.txt"$'\n'"$https_at/photo.bin" ]
  # curl trusts pebble's root.
  downloads_all "$copied" 2 --cacert "$PKI/root.pem"
  san=$(served -ext subjectAltName)
  check "the served certificate names the address: $san" \
    eval '[[ "$san" == *"IP Address:$ROUTER_WAN_ADDRESS"* ]]'
  redirect=$(in_net curl -s -o /dev/null -w '%{http_code} %{redirect_url}' \
    "http://$ROUTER_WAN_ADDRESS:$port/photo.bin")
  check "a plain request from the internet gets 308 to the https link: $redirect" \
    [ "$redirect" = "308 $https_at/photo.bin" ]
  for key in nubrik.acme-account.pem "nubrik.certificate-$ROUTER_WAN_ADDRESS.pem"; do
    check "$key is kept beside the settings file" [ -s "$app_dir/$key" ]
  done
  # Chromium on the internet host, with "Always use secure connections"
  # on and pebble's root in its NSS database: the index page opens at
  # https://, and an old http:// link still downloads.
  browser_script="$PWD/tests/homenet/https_only_browser.mjs"
  if [ -x "${CHROMIUM:-/usr/bin/chromium}" ] && command -v node >/dev/null && command -v certutil >/dev/null &&
    [ -d tests/browser/node_modules/playwright-core ]; then
    nss="$work/browser-home/.pki/nssdb"
    rm -rf "$work/browser-home" && mkdir -p "$nss"
    certutil -d "sql:$nss" -N --empty-password &&
      certutil -d "sql:$nss" -A -t "C,," -n pebble -i "$PKI/root.pem"
    check "Chromium in https-only mode opens the index page and the http:// link downloads" \
      in_net env HOME="$work/browser-home" node "$browser_script" "$work/browser-home/profile" \
      "$https_at/" "http://$ROUTER_WAN_ADDRESS:$port/photo.bin" "$work/files/photo.bin"
  else
    echo "skipped: the browser's check needs chromium, node, certutil and playwright-core in tests/browser"
  fi
  serial=$(served -serial)
  orders=$(pebble_orders "$PKI")
  close_window "$first"
  check "the router forwards nothing after the window closed: $(router_rules)" [ -z "$(router_rules)" ]

  echo "--- HTTPS: a second start keeps the certificate"
  start_at_home "$files_win\\a.txt"
  second=$started
  window_opens
  log="$(https_log 1)"
  check "the HTTPS line again: '$(sed -n 3p <<<"$log")'" starts_with "$(sed -n 3p <<<"$log")" "HTTPS: OK "
  check "the same certificate is served ($serial)" eval '[ -n "$serial" ] && [ "$(served -serial)" = "$serial" ]'
  check "without a new order ($orders, now $(pebble_orders "$PKI"))" [ "$(pebble_orders "$PKI")" = "$orders" ]
  close_window "$second"

  echo "--- HTTPS: a short-lived certificate is renewed while serving"
  rm -f "$app_dir/nubrik.certificate-$ROUTER_WAN_ADDRESS.pem"
  NUBRIK_TEST_CERTIFICATE_SECONDS=45 start_at_home "$files_win\\a.txt"
  third=$started
  window_opens
  https_log 1 >/dev/null
  short=$(served -serial)
  log="$(https_log 2)"
  check "a second HTTPS line tells the renewal: $(grep '^HTTPS: ' <<<"$log" | tr '\n' '|')" \
    [ "$(grep -c '^HTTPS: OK ' <<<"$log")" -ge 2 ]
  check "a new connection gets the renewed certificate ($short)" \
    eval '[ -n "$short" ] && [ "$(served -serial)" != "$short" ]'
  check "the link still downloads" \
    cmp -s <(in_net curl -sf --max-time 30 --cacert "$PKI/root.pem" "$https_at/a.txt") "$work/files/a.txt"
  close_window "$third"
  check "the router forwards nothing after the window closed: $(router_rules)" [ -z "$(router_rules)" ]
  report_checks "windows-homes (https)"
  exit 0
fi

port=18080
printf '[Server]\r\nGetIPURL=http://%s:%s/ip.php\r\nPort=%s\r\nHTTPS=0\r\n' "$echo_name" "$ECHO_PORT" \
  "$port" >"$ini"
echo "--- DS-Lite-like home: in over IPv6 through a pinhole"
start_at_home "$files_win\\a.txt" "$files_win\\photo.bin"
first=$started
window_opens
log="$(drive log "$title")"
check "the IPv4 mapping names the second NAT: '$(head -n 1 <<<"$log")'" \
  starts_with "$(head -n 1 <<<"$log")" "ポート転送: NG 二重NAT"
check "the IPv6 line follows it: '$(sed -n 2p <<<"$log")'" \
  [ "$(sed -n 2p <<<"$log")" = "ポート開放 (IPv6): OK UPnP [$HOME_ADDRESS6]:$port" ]
check "the check over IPv4 finds no way in: '$(sed -n 3p <<<"$log")'" \
  starts_with "$(sed -n 3p <<<"$log")" "到達確認: NG "
check "the check over IPv6 reaches the program: '$(sed -n 4p <<<"$log")'" \
  starts_with "$(sed -n 4p <<<"$log")" "到達確認 (IPv6): OK ["
check "the router lets the port in to the home's address: $(pinholes)" \
  grep -q "dport $port @nh,192,128 0x20010db8007700000000000000000002 " <<<"$(pinholes)"
check "copy all addresses chosen" drive copy-all "$title"
copied="$(drive clipboard)"
check "the clipboard holds the IPv6 address: $copied" \
  [ "$copied" = "http://[$HOME_ADDRESS6]:$port/a.txt"$'\n'"http://[$HOME_ADDRESS6]:$port/photo.bin" ]
downloads_all "$copied" 2
close_window "$first"
check "the pinhole is gone after the window closed: $(pinholes)" [ -z "$(pinholes)" ]
check "nothing comes in any more" \
  eval '! in_net curl -g -sf --max-time 3 -o /dev/null "http://[$HOME_ADDRESS6]:$port/a.txt"'
report_checks "windows-homes (ds-lite)"
