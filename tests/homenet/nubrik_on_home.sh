# The program on the home host of home_network.sh, and what the end-to-end
# scripts look at around it. Source it after home_network.sh and cases.sh
# (which give wait_for, PIDS and CASE).

# Starts nubrik on the home host. This is the one place where the program
# may reach a router: the namespace's own, so the test harness's guard is
# lifted for it alone.
start_nubrik() {
  : >"$CASE/out"
  (cd "$CASE" && exec ip netns exec "$HOME_NS" env -u NUBRIK_NO_ROUTER \
    XDG_RUNTIME_DIR="$CASE/run" "$CASE/nubrik" "$@" >"$CASE/out" 2>"$CASE/err") &
  NUBRIK_PID=$!
  PIDS+=("$NUBRIK_PID")
}

# Ends it with SIGTERM, as a user's Ctrl+C or a service manager does; STATUS
# is its exit status, or 124 when it did not end within 15 s.
stop_nubrik() {
  kill -TERM "$NUBRIK_PID" 2>/dev/null
  if wait_for "! kill -0 $NUBRIK_PID 2>/dev/null" 15; then
    wait "$NUBRIK_PID"
    STATUS=$?
  else
    kill -KILL "$NUBRIK_PID"
    STATUS=124
  fi
}

line() { sed -n "$1p" "$CASE/out"; }
url_in_line() { line "$1" | awk '{print $NF}'; }
# The mappings that the router lists to the home host (UPnP).
mappings() { in_home upnpc -u "$ROUTER_DESCRIPTION" -l 2>/dev/null | grep -E '^ *[0-9]+ TCP'; }
upnpc_on_home() { in_home upnpc -u "$ROUTER_DESCRIPTION" "$@" >/dev/null 2>&1; }
# The router's forwarding rules (also those made over NAT-PMP).
router_rules() { in_router nft list chain inet filter prerouting_miniupnpd | grep dport; }
# (Not through grep -q: with pipefail, nft cut short by it would count as a failure.)
router_forwards() { [[ "$(router_rules)" == *"dport $1 "* ]]; }
starts_with() { [[ "$1" == "$2"* ]]; }
not() { ! "$@"; }
# download_matches URL FILE: fetched from the internet host (an IPv6 host in
# brackets too), byte-identical to FILE.
download_matches() {
  in_net curl -g -sf --max-time 20 -o "$CASE/got" "$1" && cmp -s "$CASE/got" "$2"
}
