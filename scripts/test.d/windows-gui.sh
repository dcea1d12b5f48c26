#!/usr/bin/env bash
# End-to-end tests of the Windows program nubrik.exe under wine and Xvfb:
# started without arguments it opens the settings dialog "設定" (the taskbar
# button reads "Nubrik Version 1.0"); a second start, with or without
# arguments, shows only the message box "既に起動しています" and leaves the
# first copy alone; OK writes the settings file and ends with 0; Cancel
# writes nothing. Saves a screenshot of the dialog in the build folder.
#
# Uses windows.sh's build folder and wine prefix (and makes them when it runs
# first). The cases start the program one at a time: every copy shares the
# guard name.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${NUBRIK_GUI_BUILD:-$PWD/build/windows-x64}"
[ -f "$build/CMakeCache.txt" ] || cmake --preset windows-x64 >/dev/null
cmake --build "$build" --target nubrik gui_driver

WINEPREFIX="${NUBRIK_GUI_WINEPREFIX:-$build/wineprefix}"
source scripts/lib/wine-session.sh

open_session 90

work="$build/gui-e2e"
screenshots="$build/screenshots"
rm -rf "$work"
mkdir -p "$work" "$screenshots"
cp "$build/app/win32/nubrik.exe" "$work/"
driver="$build/tests/gui_driver.exe"
ini="$work/nubrik.ini"
app_dir="$work"

echo "--- settings mode"
start_nubrik
first=$started
check "the settings dialog opens" drive wait 60000 NubrikForm "設定"
check "the taskbar button reads the application title" \
  [ "$(drive count NubrikApplication "Nubrik Version 1.0")" = 1 ]
check "nothing is written while the dialog is open" [ ! -e "$ini" ]
sleep 1
screenshot NubrikForm "設定" "$screenshots/settings.png"

echo "--- a second start, without and with arguments"
for arguments in "" "C:\\windows\\win.ini"; do
  # shellcheck disable=SC2086
  start_nubrik $arguments
  second=$started
  check "second start ($arguments): the message box only" \
    [ "$(drive box-text 60000 Nubrik)" = "既に起動しています" ]
  check "second start ($arguments): no second dialog" [ "$(drive count NubrikForm "設定")" = 1 ]
  drive box-ok Nubrik >/dev/null
  wait_for "$second" 30
  check "second start ($arguments): ends with 0 ($status)" [ "$status" = 0 ]
  check "the first copy still runs" kill -0 "$first"
done

echo "--- OK saves and ends"
check "OK pressed" drive press "設定" "OK"
wait_for "$first" 30
check "ends with 0 after OK ($status)" [ "$status" = 0 ]
check "the settings file is written" grep -q "^Port=80" "$ini"
check "with all four keys" [ "$(grep -cE '^(GetIPURL|Port|SubFolder|MakeIndex)=' "$ini")" = 4 ]

echo "--- Cancel saves nothing"
printf '[Server]\r\nPort=8080\r\nStatusX=5\r\n' >"$ini"
before="$(md5sum <"$ini")"
start_nubrik
first=$started
check "the dialog opens again" drive wait 60000 NubrikForm "設定"
check "Cancel pressed" drive press "設定" "キャンセル"
wait_for "$first" 30
check "ends with 0 after Cancel ($status)" [ "$status" = 0 ]
check "the settings file is unchanged" [ "$(md5sum <"$ini")" = "$before" ]

echo "--- a start after the first copy has ended"
start_nubrik
first=$started
check "the dialog opens" drive wait 60000 NubrikForm "設定"
drive press "設定" "キャンセル" >/dev/null
wait_for "$first" 30
check "ends with 0 ($status)" [ "$status" = 0 ]

report_checks windows-gui
