# The bundled address-echo service, for the scripts and tests that run Nubrik
# on loopback. Source it.

# start_echo PROGRAM OUTPUT [ARGUMENTS...]: starts nubrik-echo on a port the
# system picks, its output in OUTPUT. Sets echo_pid at once and echo_port
# once it listens; fails when it does not listen within 10 s.
start_echo() {
  local program=$1 output=$2
  shift 2
  # Emptied before the start, whose own redirection may come after the
  # first look: an earlier run's line would give its port.
  : >"$output"
  "$program" "$@" --port 0 >"$output" 2>&1 &
  echo_pid=$!
  for _ in $(seq 200); do
    grep -q listening "$output" 2>/dev/null && break
    sleep 0.05
  done
  # One line for each address it listens on, all with the same port.
  echo_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$output" | head -n 1)
  [ -n "$echo_port" ]
}

# picked_port PROGRAM OUTPUT: prints a port that the system has just handed
# to a listener (a short-lived nubrik-echo), free again now.
picked_port() {
  local echo_pid echo_port
  start_echo "$1" "$2" || return 1
  kill "$echo_pid"
  wait "$echo_pid" 2>/dev/null || true
  echo "$echo_port"
}
