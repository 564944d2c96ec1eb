#!/usr/bin/env bash
# The Debian package, checked as an administrator would meet it:
#   1. its contents, control fields and maintainer scripts (dpkg-deb), and lintian;
#   2. systemd-analyze verify on the unit;
#   3. the extracted server run with --folder on a temporary data folder;
#   4. the maintainer scripts in a throwaway root (DPKG_ROOT): install, a changed database and
#      settings kept by a second install, removal and purge.
# Nothing is installed onto this machine and no user is created on it.
# Usage: tests/package/run.sh PACKAGE.deb
set -euo pipefail

DEB=$(readlink -f "$1")
NAME=kelvovantix-doorlock
WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
    if [ -n "$SERVER_PID" ]; then
        kill -KILL "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# shellcheck source=tests/package/checks.sh
. "$(dirname "$0")/checks.sh"
quiet() { "$@" >/dev/null; }

echo "Package: $DEB"

# 1. Contents, control fields, maintainer scripts, lintian.
CONTENTS=$(dpkg-deb -c "$DEB" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }')
for path in \
    ./usr/lib/$NAME/QJR7Doorlock ./usr/lib/$NAME/Upkeeper ./usr/lib/$NAME/QJR7_CN_Demo \
    ./usr/lib/$NAME/libQJLOCKSDK_R7.so ./usr/lib/$NAME/encoder-sim ./usr/lib/$NAME/doorlock-client \
    ./usr/lib/$NAME/doorlock-settings ./usr/lib/$NAME/fias-pms ./usr/lib/$NAME/doorlock-journal \
    "./usr/bin/doorlock-journal -> ../lib/$NAME/doorlock-journal" \
    "./usr/bin/doorlock-client -> ../lib/$NAME/doorlock-client" \
    "./usr/bin/encoder-sim -> ../lib/$NAME/encoder-sim" \
    "./usr/bin/doorlock-settings -> ../lib/$NAME/doorlock-settings" \
    "./usr/bin/fias-pms -> ../lib/$NAME/fias-pms" \
    ./usr/lib/$NAME/default-data-folder ./usr/lib/$NAME/www/robots.txt \
    ./usr/share/$NAME/Client.mdb ./usr/share/$NAME/Option.ini \
    ./usr/lib/systemd/system/$NAME.service ./usr/share/doc/$NAME/copyright \
    ./usr/share/lintian/overrides/$NAME; do
    check "holds $path" grep -qxF -- "$path" <<<"$CONTENTS"
done
check "holds no Client.mdb, Option.ini or log outside the templates" \
    bash -c '! grep -E "(Client\.mdb|Option\.ini|\.LOG)$" <<<"$1" | grep -vq "^./usr/share/'$NAME'/"' _ "$CONTENTS"
check "is named $NAME" test "$(dpkg-deb -f "$DEB" Package)" = "$NAME"
DEPENDS=$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | awk '{ print $1 }')
for dependency in libc6 libstdc++6 libqt6widgets6 libsqlite3-0 libsodium23 libpugixml1v5 libsystemd0 passwd qt6-translations-l10n; do
    check "depends on $dependency" grep -qxF "$dependency" <<<"$DEPENDS"
done
# Every program in /usr/bin has its manual page, and so has the server (section 8); each page
# renders without a warning. The documents are the operators' and integrators', not the
# developers' README.
for tool in $(grep -oE '^\./usr/bin/[^ ]+' <<<"$CONTENTS" | sed 's|^\./usr/bin/||'); do
    check "has the manual page $tool(1)" grep -qxF "./usr/share/man/man1/$tool.1.gz" <<<"$CONTENTS"
done
check "has the manual page QJR7Doorlock(8)" \
    grep -qxF "./usr/share/man/man8/QJR7Doorlock.8.gz" <<<"$CONTENTS"
mkdir "$WORK/unpacked"
dpkg-deb -x "$DEB" "$WORK/unpacked"
for page in "$WORK"/unpacked/usr/share/man/man*/*.gz; do
    check "$(basename "$page") renders without a warning" \
        bash -c '[ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)" ]' _ "$page"
done
check "has README.Debian" grep -qxF "./usr/share/doc/$NAME/README.Debian" <<<"$CONTENTS"
check "holds no developers' document in /usr/share/doc" \
    bash -c '! grep -E "^\./usr/share/doc/'$NAME'/(README\.md|development\.md|performance\.md)$" <<<"$1"' \
    _ "$CONTENTS"

mkdir "$WORK/control"
dpkg-deb -e "$DEB" "$WORK/control"
for script in postinst prerm postrm; do
    check "has an executable $script" test -x "$WORK/control/$script"
    check "$script is valid shell" sh -n "$WORK/control/$script"
done
check "postinst creates the user kvdoorlock in dialout" \
    grep -q "usermod.*--groups dialout" "$WORK/control/postinst"
check "postrm deletes the data folder on purge" grep -q 'rm -rf "$ROOT/var/lib/$NAME"' "$WORK/control/postrm"

if command -v lintian >/dev/null; then
    # Errors and warnings: each one is fixed or overridden (with its reason) in the package.
    LINTIAN=$(lintian --tag-display-limit 0 "$DEB" 2>&1 || true)
    if grep -qE '^[EW]: ' <<<"$LINTIAN"; then
        fail "lintian: no errors or warnings"
        grep -E '^[EW]: ' <<<"$LINTIAN" | sed 's/^/        /'
    else
        pass "lintian: no errors or warnings"
    fi
else
    fail "lintian is not installed"
fi

# 2. The unit.
ROOTFS="$WORK/root"
mkdir "$ROOTFS"
dpkg-deb -x "$DEB" "$ROOTFS"
UNIT="$ROOTFS/usr/lib/systemd/system/$NAME.service"
for line in Type=notify Restart=on-failure User=kvdoorlock NoNewPrivileges=yes ProtectSystem=strict \
    ReadWritePaths=/var/lib/$NAME ProtectHome=yes PrivateTmp=yes ProtectKernelTunables=yes \
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" \
    "ExecStart=/usr/lib/$NAME/QJR7Doorlock --folder /var/lib/$NAME"; do
    check "unit: $line" grep -qxF "$line" "$UNIT"
done
for line in CapabilityBoundingSet= SystemCallFilter=@system-service DevicePolicy=closed \
    "DeviceAllow=char-ttyS rw" "DeviceAllow=char-ttyUSB rw" ProtectProc=invisible RemoveIPC=yes \
    RuntimeDirectory=$NAME Environment=XDG_RUNTIME_DIR=/run/$NAME; do
    check "unit: $line" grep -qxF "$line" "$UNIT"
done
check "unit: LimitNOFILE raised" grep -qE '^LimitNOFILE=[0-9]{5,}$' "$UNIT"
check "unit: no password on a command line" bash -c '! grep -qi "pass" <(grep "^Exec" "$1")' _ "$UNIT"
if command -v systemd-analyze >/dev/null; then
    # verify wants the program where ExecStart names it: the unit is checked pointing at the
    # extracted copy.
    mkdir "$WORK/unit"
    sed "s#^ExecStart=/usr/lib/#ExecStart=$ROOTFS/usr/lib/#" "$UNIT" >"$WORK/unit/$NAME.service"
    # Its Documentation= names the package's own manual page, found in the extracted copy.
    if OUTPUT=$(MANPATH="$ROOTFS/usr/share/man" systemd-analyze verify "$WORK/unit/$NAME.service" 2>&1) &&
        [ -z "$OUTPUT" ]; then
        pass "systemd-analyze verify"
    else
        fail "systemd-analyze verify: $OUTPUT"
    fi
    EXPOSURE=$(systemd-analyze security --offline=yes "$UNIT" 2>&1 |
        awk '/Overall exposure level/ { print $(NF - 2) }')
    check "systemd-analyze security: exposure ${EXPOSURE:-?} is at most 2.0" \
        awk -v e="${EXPOSURE:-99}" 'BEGIN { exit !(e + 0 <= 2.0) }'
fi
check "the installed programs' default data folder is /var/lib/$NAME" \
    test "$(cat "$ROOTFS/usr/lib/$NAME/default-data-folder")" = "/var/lib/$NAME"

# 3. The extracted server on a temporary data folder.
PROGRAMS="$ROOTFS/usr/lib/$NAME"
BEFORE=$(ls -A "$PROGRAMS")
DATA="$WORK/data"
mkdir "$DATA"
cp "$ROOTFS/usr/share/$NAME/Client.mdb" "$DATA/Client.mdb"
# A port that nothing listens on.
for _ in $(seq 1 100); do
    PORT=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null || break
done
"$PROGRAMS/doorlock-settings" --folder "$DATA" set SysOption.DoorlockPortNo "$PORT" >/dev/null
"$PROGRAMS/doorlock-settings" --folder "$DATA" set DoorlockOption.SaveDoorlockRecord 1 >/dev/null
"$PROGRAMS/encoder-sim" --folder "$DATA" card --lock 010101 --start 24050113 --number 00000A1B2C
env -u ENCODER_SIM_DIR -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    "$PROGRAMS/QJR7Doorlock" --folder "$DATA" >"$WORK/server.out" 2>&1 </dev/null &
SERVER_PID=$!
for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
done
check "the extracted server answers doorlock-client read" \
    quiet "$PROGRAMS/doorlock-client" --port "$PORT" read
check "the extracted server issues a card" \
    quiet "$PROGRAMS/doorlock-client" --port "$PORT" issue --building 00 --floor 01 --room 01 \
    --checkin "2024-05-01 14:00:00" --checkout "2024-05-03 12:00:00"
kill -TERM "$SERVER_PID"
wait "$SERVER_PID" && STATUS=0 || STATUS=$?
SERVER_PID=
check "the server ends on SIGTERM with 0" test "$STATUS" -eq 0
check "its log is in the data folder" quiet compgen -G "$DATA/[0-9]*.LOG"
check "its Option.ini is in the data folder" test -s "$DATA/Option.ini"
check "the encoder state is in the data folder" test -s "$DATA/EncoderSim.ini"
RECORDS=$(sqlite3 "$DATA/Client.mdb" 'SELECT COUNT(*) FROM T_IssueCardRecord' 2>&1 || true)
check "the card is recorded in the data folder's Client.mdb ($RECORDS)" test "$RECORDS" = 1
check "nothing new beside the executables" test "$(ls -A "$PROGRAMS")" = "$BEFORE"
if [ "$FAILURES" -ne 0 ]; then
    sed 's/^/        server: /' "$WORK/server.out"
fi

# Without --folder the extracted tools work on /var/lib/kelvovantix-doorlock. It does not exist
# on this machine: they refuse and name it. With root, a folder of that name in a private mount
# namespace (over an empty /var/lib, nothing of this machine's touched) shows them using it.
REFUSED=$("$PROGRAMS/doorlock-settings" show 2>&1 || true)
check "the extracted doorlock-settings without --folder names /var/lib/$NAME" \
    grep -q "/var/lib/$NAME/' does not exist" <<<"$REFUSED"
REFUSED=$("$PROGRAMS/encoder-sim" status 2>&1 || true)
check "the extracted encoder-sim without --folder names /var/lib/$NAME" \
    grep -q "/var/lib/$NAME/' does not exist" <<<"$REFUSED"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
    DEFAULTS=$(unshare --mount --propagation private bash -c '
        set -e
        mount -t tmpfs tmpfs /var/lib
        mkdir /var/lib/'$NAME'
        "$1/doorlock-settings" set SysOption.DoorlockPortNo 9123 >/dev/null
        "$1/encoder-sim" card --lock 010101 --start 24050113 --number 00000C0FFE >/dev/null
        echo "settings: $("$1/doorlock-settings" get SysOption.DoorlockPortNo)"
        echo "encoder: $("$1/encoder-sim" status | grep ^CardNo=)"
        echo "files: $(ls /var/lib/'$NAME' | tr "\n" " ")"' _ "$PROGRAMS" 2>&1 || true)
    check "the extracted doorlock-settings uses /var/lib/$NAME by default" \
        grep -q "^settings: 9123$" <<<"$DEFAULTS"
    check "the extracted encoder-sim uses /var/lib/$NAME by default" \
        grep -q "^encoder: CardNo=00000C0FFE$" <<<"$DEFAULTS"
    check "their files are in the data folder" grep -q "^files: .*EncoderSim.ini.*Option.ini" <<<"$DEFAULTS"
    check "nothing new beside the executables" test "$(ls -A "$PROGRAMS")" = "$BEFORE"
    if [ "$FAILURES" -ne 0 ]; then
        sed 's/^/        defaults: /' <<<"$DEFAULTS"
    fi
else
    echo "  SKIP  the extracted tools on /var/lib/$NAME: a private mount namespace needs root"
fi

# 4. The maintainer scripts in a throwaway root, as dpkg --root runs them.
if [ "$(id -u)" -ne 0 ]; then
    # CI runs as root; a developer's run without root says plainly what it left out.
    echo "  SKIP  the maintainer scripts in a throwaway root: they need root (chown, useradd --prefix)"
else
    TR="$WORK/throwaway"
    mkdir -p "$TR/etc"
    cp -a "$ROOTFS/usr" "$TR/usr"
    printf 'root:x:0:0:root:/root:/bin/bash\n' >"$TR/etc/passwd"
    printf 'root:x:0:\ndialout:x:20:\n' >"$TR/etc/group"
    printf 'root:*::::::\n' >"$TR/etc/shadow"
    printf 'root:*::\ndialout:*::\n' >"$TR/etc/gshadow"
    cp /etc/login.defs "$TR/etc/login.defs"
    run_script() { DPKG_ROOT="$TR" sh "$WORK/control/$1" "${@:2}" 2>"$WORK/script.err"; }
    STATE="$TR/var/lib/$NAME"
    check "postinst configure (first install)" run_script postinst configure
    check "it says that the service steps were skipped" grep -q "not enabled or started" "$WORK/script.err"
    check "user kvdoorlock made in the throwaway root" grep -q '^kvdoorlock:x:[0-9]*:[0-9]*:.*:/nonexistent:/usr/sbin/nologin$' "$TR/etc/passwd"
    check "kvdoorlock is in dialout" grep -qE '^dialout:x:20:(.*,)?kvdoorlock(,|$)' "$TR/etc/group"
    check "no user made on this machine" bash -c '! getent passwd kvdoorlock >/dev/null'
    UID_NUMBER=$(awk -F: '$1 == "kvdoorlock" { print $3 }' "$TR/etc/passwd")
    check "data folder owned by kvdoorlock, mode 0750" \
        test "$(stat -c '%u %a' "$STATE")" = "$UID_NUMBER 750"
    check "the template Client.mdb copied" cmp -s "$STATE/Client.mdb" "$TR/usr/share/$NAME/Client.mdb"
    check "the service's Option.ini copied" cmp -s "$STATE/Option.ini" "$TR/usr/share/$NAME/Option.ini"
    check "the service's Option.ini turns on LogPerDay and KeepLogDays=90" \
        test "$(tr -d '\r' <"$STATE/Option.ini" | grep -cE '^(LogPerDay=1|KeepLogDays=90)$')" = 2
    sqlite3 "$STATE/Client.mdb" "INSERT INTO T_Room (RoomNo) VALUES ('0101')" 2>/dev/null ||
        printf 'changed' >>"$STATE/Client.mdb"
    printf '[SysOption]\r\nDoorlockPortNo=9999\r\n' >"$STATE/Option.ini"
    printf 'entry\r\n' >"$STATE/20240501.LOG"
    cp "$STATE/Client.mdb" "$WORK/kept.mdb"
    cp "$STATE/Option.ini" "$WORK/kept.ini"
    check "postinst configure 1.0.0 (upgrade)" run_script postinst configure 1.0.0
    check "the changed Client.mdb is kept byte for byte" cmp -s "$STATE/Client.mdb" "$WORK/kept.mdb"
    check "the changed Option.ini is kept byte for byte" cmp -s "$STATE/Option.ini" "$WORK/kept.ini"
    check "the log is kept" test -s "$STATE/20240501.LOG"
    check "one user kvdoorlock still" test "$(grep -c '^kvdoorlock:' "$TR/etc/passwd")" = 1
    check "prerm remove" run_script prerm remove
    check "postrm remove" run_script postrm remove
    check "the data folder stays after removal" cmp -s "$STATE/Client.mdb" "$WORK/kept.mdb"
    check "postrm purge" run_script postrm purge
    check "the data folder is gone after purge" test ! -e "$STATE"
fi

if [ "$FAILURES" -eq 0 ]; then
    echo "Package tests: passed"
else
    echo "Package tests: FAILED ($FAILURES)"
    exit 1
fi
