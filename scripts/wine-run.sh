#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, quietly, in the build's own prefix.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${KORVEX_WINEPREFIX:-$HOME/.korvex-wine}}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# wine maps file names through the locale: without a UTF-8 one, names outside
# ASCII don't survive the trip.
export LC_ALL=C.UTF-8
exec /usr/lib/wine/wine64 "$@"
