#!/usr/bin/env bash
# Runs a Windows test executable under wine with a display of its own:
#   run_with_display.sh WINE EXECUTABLE [ARGUMENTS...]
# Wine can make windows only when its prefix came up with a display, and the
# notification area lives on that display; so the executable gets an Xvfb
# server and a wine prefix beside $WINEPREFIX named after it, which nothing
# without a display ever starts.
set -euo pipefail

wine="$1"
executable="$2"
shift 2

base="${WINEPREFIX:-$PWD/wineprefix}"
export WINEPREFIX="$base-$(basename "$executable" .exe)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(dirname "$wine")/wineserver64"

status=0
# Suites run side by side, and two xvfb-run -a started together can pick the
# same free display number; starting the search at a number of our own keeps
# them apart.
first_display=$((100 + $$ % 800))
xvfb-run -a -n "$first_display" -s "-screen 0 1024x768x24" "$wine" "$executable" "$@" ||
  status=$?
# Ends this prefix's wine processes, and no others.
"$wineserver" -k >/dev/null 2>&1 || true
exit "$status"
