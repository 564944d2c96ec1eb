#!/usr/bin/env bash
# Makes the tests' Wine prefix once per build folder: wine-prefix.sh WINE64 PREFIX [WINE32].
# With WINE32 (the 32-bit Wine, where this machine runs 32-bit programs) the prefix also holds
# the 32-bit system folder; a prefix made before 32-bit Wine was there is made anew.
set -euo pipefail
wine64=$1
wine32=${3:-}
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$WINEPREFIX/system.reg" ] &&
    { [ -z "$wine32" ] || [ -f "$WINEPREFIX/drive_c/windows/syswow64/rundll32.exe" ]; }; then
    echo "The Wine prefix $WINEPREFIX is there."
    exit 0
fi
# A half-made prefix from an interrupted run, or one without the 32-bit side, is made anew.
if [ -d "$WINEPREFIX" ]; then
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
fi
rm -rf "$WINEPREFIX"
# Without 32-bit Wine the 64-bit Wine cannot start the 32-bit rundll32 while it makes the
# prefix; that is harmless.
"$wine64" wineboot --init 2>&1 | grep -v 'syswow64\\rundll32.exe' || true
test -f "$WINEPREFIX/system.reg"
echo "Made the Wine prefix $WINEPREFIX."
