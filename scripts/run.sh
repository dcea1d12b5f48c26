#!/usr/bin/env bash
# Builds Nubrik and serves the files and folders named on the command line
# until Ctrl+C. Options of the program may come before, between or after
# them (scripts/run.sh --lan FILE, scripts/run.sh --qr -p 9000 FILE; see
# `build/linux/app/nubrik --help`).
#
# It works on a machine without internet access and without root: the
# program learns "its" address from the bundled address-echo service
# nubrik-echo, which this script starts on a free loopback port, hands to the
# program for this run with --ip-url and stops afterwards, and it listens on
# a port above 1024 (8080, the program's own on Linux, unless the settings
# file or --port names another). The settings file beside the executable
# (build/linux/app/nubrik.ini) is only read, never written. The echo on
# loopback answers 127.0.0.1, so the printed addresses work on this machine
# (and nothing is mapped on the router: --no-map, unless --map is given);
# for addresses that other machines can use, add --lan (the address of this
# machine in the local network) or --address HOST[:PORT] (see the README).
#
# usage: scripts/run.sh [OPTIONS] FILE-OR-FOLDER...
#        NUBRIK_BUILD_DIR=build/mine scripts/run.sh ...   (an existing build, not built here)
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 [OPTIONS] FILE-OR-FOLDER..." >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)

build=${NUBRIK_BUILD_DIR:-}
if [ -z "$build" ]; then
  # The tools the build needs; install-deps.sh (which needs the package
  # registry and root or sudo) runs only when one is missing.
  need_install=0
  for tool in cmake ninja c++ curl; do
    command -v "$tool" >/dev/null 2>&1 || need_install=1
  done
  [ -d /usr/src/googletest ] || need_install=1
  [ -f /usr/include/qrencode.h ] || need_install=1
  if [ "$need_install" -eq 1 ]; then
    bash "$root/scripts/install-deps.sh"
  fi
  build=$root/build/linux
  (
    cd "$root"
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target nubrik nubrik-echo >/dev/null
  )
fi

program=$build/app/nubrik
echo_program=$build/tools/echo/nubrik-echo

echo_output=$(mktemp)
echo_pid=""
trap 'kill "$echo_pid" 2>/dev/null || true; rm -f "$echo_output"' EXIT
source "$root/scripts/lib/echo.sh"
if ! start_echo "$echo_program" "$echo_output" --address 127.0.0.1; then
  echo "nubrik-echo did not start: $(cat "$echo_output")" >&2
  exit 1
fi

# This run's settings come first, so that the user's own options, which
# follow, take their place. The echo on loopback puts 127.0.0.1 into the
# links, which no port mapping on the router could open: nothing is mapped
# unless the user asks with --map.
run_options=(--ip-url "http://127.0.0.1:$echo_port/ip.php" --no-map)

status=0
"$program" "${run_options[@]}" "$@" || status=$?
exit "$status"
