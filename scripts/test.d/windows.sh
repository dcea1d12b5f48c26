#!/usr/bin/env bash
# The Windows build: both targets cross-compiled with MinGW-w64 (i686, the
# release target, build only; x86_64 with its tests), then the x86_64 build's
# whole test suite run as Windows code under wine64 in the Japanese locale,
# so the ANSI code page is 932 (Shift-JIS). Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

for preset in windows-x86 windows-x64; do
  echo "--- build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# The wine prefix lives in the build folder, so nothing leaks between runs
# and nothing outside the tree is touched. wine64 is called directly: the
# "wine" wrapper would pick the 32-bit loader, which this kernel cannot run.
export WINEPREFIX="$PWD/build/windows-x64/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko install prompts; no debugger that would hold a crashed
# test until its time-out.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LC_ALL=ja_JP.UTF-8
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "--- creating the wine prefix"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  "$wineserver" -w
fi

echo "--- test windows-x64 (wine64, code page 932)"
status=0
ctest --preset windows-x64 || status=$?
"$wineserver" -k >/dev/null 2>&1 || true
exit "$status"
