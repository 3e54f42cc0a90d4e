#!/usr/bin/env bash
# Runs the Windows build's tests under wine: makes the build's wine prefix
# (once), starts one long-lived wine server for the whole run, runs every test
# program through ctest, stops the server. scripts/test.sh runs it inside
# xvfb-run, so that wine's Direct3D 11 and 12 (wined3d over Mesa's GL, vkd3d
# over Mesa's software Vulkan) have a display to open their devices on.
# Usage: wine-tests.sh BUILD_FOLDER JOBS [CTEST OPTIONS...] (e.g. -R mock_guest);
# ctest's output goes to BUILD_FOLDER/ctest.log.
set -uo pipefail
win=$1
jobs=$2
shift 2
: "${KORVEX_WINEPREFIX:?KORVEX_WINEPREFIX must name the wine prefix of the build}"
# wine maps file names through the locale (scripts/wine-run.sh sets it for each program too).
export LC_ALL=C.UTF-8
wine_env=(env WINEDEBUG=-all WINEPREFIX="$KORVEX_WINEPREFIX")

# The prefix is made once, before the programs that would otherwise race to make it.
"${wine_env[@]}" /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
# One wine server for the whole stage. Wine's own services, started with the
# first program of a server, keep that program's output open, and ctest
# waits for every holder of a test's output: a program that waits on a pipe
# of ours starts them here, outside ctest, and keeps them for the stage.
"${wine_env[@]}" /usr/lib/wine/wineserver -p
hold=$win/wine-hold
rm -f "$hold" && mkfifo "$hold"
"${wine_env[@]}" /usr/lib/wine/wine64 cmd /c pause <"$hold" >/dev/null 2>&1 &
holder=$!
exec 9>"$hold"
"${wine_env[@]}" /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
# So is the desktop process, which the first window of a server starts (and
# which would hold that test's output in turn): rundll32 makes a window.
"${wine_env[@]}" /usr/lib/wine/wine64 rundll32.exe user32.dll,MessageBeep >/dev/null 2>&1 || true
# Now and then wine fails to start a program at all (it ends at once with no
# output): a test program that fails is run once more, and both runs stay in
# the log.
ctest --test-dir "$win" --output-on-failure -j"$jobs" --timeout 300 --repeat until-pass:2 "$@" 2>&1 | tee "$win/ctest.log"
exec 9>&-
"${wine_env[@]}" /usr/lib/wine/wineserver -k || true
wait $holder 2>/dev/null || true
rm -f "$hold"
