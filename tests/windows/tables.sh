#!/usr/bin/env bash
# The programs for Windows as built, both widths (tables.sh BUILD/windows):
#   - each program folder holds QJR7Doorlock.exe and its tools, doorlock-station.exe, the
#     simulated QJLOCKSDK_R7.dll and encoder-sim.exe, and none of them needs a MinGW runtime DLL
#     (the runtime is linked in);
#   - the simulated library exports the seven functions by their plain names (and its mark of
#     the simulation), and nothing else;
#   - every name a 32-bit compiler gives a standard-call function (the i686 build's test library
#     keeps the decorated names) is among the names the 32-bit station and server look up;
#   - each width's zip holds the station and its README, and our simulated library and
#     encoder-sim only in simulated/.
set -euo pipefail
windows=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

exports() { "$1-w64-mingw32-objdump" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort; }
imports() { "$1-w64-mingw32-objdump" -p "$2" | sed -n 's/^.*DLL Name: //p'; }

expected=$(printf '%s\n' DoorlockSimulatedEncoder QJSDK_ClearGuestCard QJSDK_ClosePort \
    QJSDK_GetReaderPort QJSDK_OpenPort QJSDK_ReadGuestCard QJSDK_SetLockVer QJSDK_WriteGuestCard)

for width in x86_64 i686; do
    folder=$windows/$width
    for file in doorlock-station.exe QJLOCKSDK_R7.dll encoder-sim.exe QJR7Doorlock.exe \
        doorlock-settings.exe doorlock-journal.exe doorlock-client.exe; do
        if [ ! -f "$folder/$file" ]; then
            fail "$folder/$file is missing (./setup.sh windows builds it)"
            continue
        fi
        needed=$(imports "$width" "$folder/$file" | grep -i -E 'libstdc|libgcc|libwinpthread' || true)
        [ -z "$needed" ] || fail "$width/$file needs the MinGW runtime: $needed"
    done
    [ -f "$folder/QJLOCKSDK_R7.dll" ] || continue
    got=$(exports "$width" "$folder/QJLOCKSDK_R7.dll")
    [ "$got" = "$expected" ] || fail "$width/QJLOCKSDK_R7.dll exports:"$'\n'"$got"
done

# The i686 build's test library is exported as the compiler decorates standard-call functions
# ("QJSDK_OpenPort@4"); the station must look up each such name, and its underscored form.
decorated=$(exports i686 "$windows/../windows-i686/incomplete-library/QJLOCKSDK_R7.dll")
[ "$(wc -l <<<"$decorated")" -eq 6 ] || fail "the i686 test library exports: $decorated"
for program in doorlock-station.exe QJR7Doorlock.exe; do
    looked_up=$(strings -n 8 "$windows/i686/$program")
    for name in $decorated; do
        grep -qx -- "$name" <<<"$looked_up" || fail "the i686 $program does not look up $name"
        grep -qx -- "_$name" <<<"$looked_up" || fail "the i686 $program does not look up _$name"
    done
done
[ "$(grep -c '@' <<<"$decorated")" -eq 6 ] || fail "the i686 test library is not decorated: $decorated"

# The zips: the station and its README at the top, our simulated library only in simulated/.
for width in x86_64 i686; do
    zip=$(ls "$windows"/doorlock-station-*-"$width".zip 2>/dev/null | head -1)
    if [ -z "$zip" ]; then
        fail "no zip for $width in $windows"
        continue
    fi
    top=$(basename "$zip" .zip)
    listed=$(cmake -E tar tf "$zip" | sort)
    wanted=$(printf '%s\n' "$top/README.txt" "$top/doorlock-station.exe" "$top/simulated/" \
        "$top/simulated/QJLOCKSDK_R7.dll" "$top/simulated/encoder-sim.exe" | sort)
    [ "$listed" = "$wanted" ] || fail "$zip holds:"$'\n'"$listed"
done

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "Windows tables: passed (x86_64 and i686)"
