#!/usr/bin/env bash
# Builds Nubrik and serves the files and folders named on the command line
# until Ctrl+C.
#
# It works on a machine without internet access and without root: the
# program learns "its" address from the bundled address-echo service
# nubrik-echo, which this script starts on a free loopback port and stops
# afterwards, and it listens on a port above 1024 (8080 unless the settings
# file names another). Both are written to the settings file beside the
# executable (build/linux/app/nubrik.ini) through the program's own settings
# mode; the program itself is not changed. The echo on loopback answers
# 127.0.0.1, so the printed addresses work on this machine; to hand addresses
# to others, point GetIPURL at an echo service they can reach and run
# build/linux/app/nubrik directly (see the README).
#
# usage: scripts/run.sh FILE-OR-FOLDER...
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 FILE-OR-FOLDER..." >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)

# The tools the build needs; install-deps.sh (which needs the package
# registry and root or sudo) runs only when one is missing.
need_install=0
for tool in cmake ninja c++ curl; do
  command -v "$tool" >/dev/null 2>&1 || need_install=1
done
[ -d /usr/src/googletest ] || need_install=1
if [ "$need_install" -eq 1 ]; then
  bash "$root/scripts/install-deps.sh"
fi

(
  cd "$root"
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target nubrik nubrik-echo >/dev/null
)

program=$root/build/linux/app/nubrik
echo_program=$root/build/linux/tools/echo/nubrik-echo
settings=$program.ini

echo_output=$(mktemp)
echo_pid=""
trap 'kill "$echo_pid" 2>/dev/null || true; rm -f "$echo_output"' EXIT
source "$root/scripts/lib/echo.sh"
if ! start_echo "$echo_program" "$echo_output" --address 127.0.0.1; then
  echo "nubrik-echo did not start: $(cat "$echo_output")" >&2
  exit 1
fi

# Answers for the settings mode: the echo's URL, then the port (kept when the
# user has set one), both check boxes kept, OK.
port_answer=8080
if [ -f "$settings" ] && grep -qiE '^[[:space:]]*Port[[:space:]]*=[[:space:]]*[^[:space:]]' "$settings"; then
  port_answer=""
fi
printf 'http://127.0.0.1:%s/ip.php\n%s\n\n\nOK\n' "$echo_port" "$port_answer" | "$program"

status=0
"$program" "$@" || status=$?
exit "$status"
