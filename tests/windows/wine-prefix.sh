#!/usr/bin/env bash
# Makes the tests' Wine prefix once per build folder: wine-prefix.sh WINE64 PREFIX.
set -euo pipefail
wine64=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$WINEPREFIX/system.reg" ]; then
    echo "The Wine prefix $WINEPREFIX is there."
    exit 0
fi
# A half-made prefix from an interrupted run is made anew.
rm -rf "$WINEPREFIX"
# The 64-bit Wine cannot start the 32-bit rundll32 while it makes the prefix; that is harmless.
"$wine64" wineboot --init 2>&1 | grep -v 'syswow64\\rundll32.exe' || true
test -f "$WINEPREFIX/system.reg"
echo "Made the Wine prefix $WINEPREFIX."
