#!/usr/bin/env bash
# The Debian package under a real systemd: a minimal Debian 12 root made with debootstrap (kept
# between runs in the build folder), booted with systemd-nspawn on the host's network, the
# package installed with apt, and the service checked from inside as an administrator meets it:
#   - the unit runs as Type=notify, answers doorlock-client, and the tools work on the service's
#     data folder without --folder;
#   - kill -9 of the server brings it back within its restart delay, with Client.mdb whole;
#   - systemctl stop ends the log with its closing line; the journal holds no Qt notices, only
#     the notice that the encoder is simulated;
#   - an upgrade to a package of a higher version keeps Option.ini, Client.mdb and the logs;
#   - apt purge removes the data folder;
#   - systemd-analyze security rates the installed unit at most 2.0.
# A machine that cannot make or boot the container fails this stage with the reason; it is
# never skipped.
# Usage: tests/package/container.sh PACKAGE.deb UPGRADE.deb
set -euo pipefail

NAME=kelvovantix-doorlock
DATA=/var/lib/$NAME
DEB=$(readlink -f "$1")
UPGRADE=$(readlink -f "$2")
CACHE=${CONTAINER_CACHE:-$(cd "$(dirname "$0")/../.." && pwd)/build/container}
BASE=$CACHE/bookworm
ROOT=$CACHE/root
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
BOOT_SECONDS=${BOOT_SECONDS:-180}
NSPAWN_PID=
CONTAINER_PID=

# shellcheck source=tests/package/checks.sh
. "$(dirname "$0")/checks.sh"
cannot() { # the machine cannot run this stage: say why and fail
    echo "Container tests: FAILED: $*" >&2
    exit 1
}

stop_container() {
    if [ -n "$NSPAWN_PID" ] && kill -0 "$NSPAWN_PID" 2>/dev/null; then
        # SIGTERM asks the container's systemd to shut down in order.
        kill -TERM "$NSPAWN_PID" 2>/dev/null || true
        for _ in $(seq 1 300); do
            kill -0 "$NSPAWN_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$NSPAWN_PID" 2>/dev/null || true
        wait "$NSPAWN_PID" 2>/dev/null || true
    fi
    NSPAWN_PID=
}
trap stop_container EXIT

echo "Container: $DEB (upgrade: $UPGRADE)"
[ "$(id -u)" -eq 0 ] || cannot "booting a container needs root"
for tool in debootstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed (./setup.sh installs it)"
done

# 1. The minimal Debian 12 root, made once: systemd to boot, sqlite3 to look into Client.mdb.
if [ ! -e "$BASE/.complete" ]; then
    echo "  ..    making a minimal Debian 12 root with debootstrap (kept in $BASE)"
    rm -rf "$BASE" "$BASE.new"
    mkdir -p "$CACHE"
    if ! debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,sqlite3 \
        bookworm "$BASE.new" "$MIRROR" >"$CACHE/debootstrap.log" 2>&1; then
        tail -20 "$CACHE/debootstrap.log" >&2
        cannot "debootstrap could not make a Debian 12 root (log: $CACHE/debootstrap.log)"
    fi
    # The container asks the same package sources as this machine.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        rm -f "$BASE.new/etc/apt/sources.list"
        cp /etc/apt/sources.list.d/debian.sources "$BASE.new/etc/apt/sources.list.d/"
    fi
    touch "$BASE.new/.complete"
    mv "$BASE.new" "$BASE"
fi

# 2. A fresh copy of it for this run, with the packages in root's home.
rm -rf "$ROOT"
cp -a "$BASE" "$ROOT"
rm -f "$ROOT/.complete"
cp "$DEB" "$ROOT/root/package.deb"
cp "$UPGRADE" "$ROOT/root/upgrade.deb"
mkdir -p "$CACHE/apt-archives/partial"

# 3. Boot it. Its processes share this machine's network, so the service gets a port that
# nothing here listens on.
for _ in $(seq 1 100); do
    PORT=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null || break
done
systemd-nspawn --quiet --register=no --keep-unit --console=passive -M kvdoorlock-test \
    -D "$ROOT" --bind="$CACHE/apt-archives:/var/cache/apt/archives" -b \
    >"$CACHE/boot.log" 2>&1 </dev/null &
NSPAWN_PID=$!

# The container's init: the first process named systemd below systemd-nspawn.
init_below() { # PID
    local child
    for child in $(pgrep -P "$1" || true); do
        if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ]; then
            echo "$child"
            return
        fi
        init_below "$child"
    done
}
deadline=$((SECONDS + BOOT_SECONDS))
while [ -z "$CONTAINER_PID" ]; do
    CONTAINER_PID=$(init_below "$NSPAWN_PID" | head -1)
    if [ -z "$CONTAINER_PID" ]; then
        kill -0 "$NSPAWN_PID" 2>/dev/null || {
            cat "$CACHE/boot.log" >&2
            cannot "systemd-nspawn could not boot the container"
        }
        [ "$SECONDS" -lt "$deadline" ] || cannot "the container's systemd did not start"
        sleep 0.2
    fi
done

inside() { # COMMAND...: run in the container, as its root, with a plain environment
    nsenter --target "$CONTAINER_PID" --mount --uts --ipc --net --pid --cgroup --root --wd \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
state=
while [ "$SECONDS" -lt "$deadline" ]; do
    state=$(inside systemctl is-system-running 2>/dev/null || true)
    case "$state" in
    running | degraded) break ;;
    esac
    sleep 0.5
done
case "$state" in
running | degraded) pass "the container booted (systemd: $state)" ;;
*) cannot "the container's systemd did not finish booting (state: ${state:-none})" ;;
esac

unit() { inside systemctl show -p "$1" --value "$NAME.service"; }
main_pid() { unit MainPID; }
wait_active() { # up to N seconds for the service to run and be ready
    local until=$((SECONDS + $1))
    while [ "$SECONDS" -lt "$until" ]; do
        if [ "$(unit ActiveState)" = active ] && [ "$(unit SubState)" = running ]; then
            return 0
        fi
        sleep 0.2
    done
    return 1
}
rows() { inside runuser -u kvdoorlock -- sqlite3 "$DATA/Client.mdb" 'SELECT COUNT(*) FROM T_IssueCardRecord'; }
client() { inside doorlock-client --port "$PORT" "$@"; }
issue() {
    client issue --building 00 --floor 01 --room "$1" \
        --checkin "2024-05-01 14:00:00" --checkout "2024-05-03 12:00:00" >/dev/null
}
last_log_line() {
    local log
    log=$(find "$ROOT$DATA" -maxdepth 1 -name '[0-9]*.LOG' | sort | tail -1)
    [ -n "$log" ] && iconv -f GBK -t UTF-8 "$log" | tr -d '\r' | sed '/^$/d' | tail -1
}
server_said() { inside journalctl -b -o cat SYSLOG_IDENTIFIER=QJR7Doorlock; }

# 4. The package installed with apt. The service's first start is held back (policy-rc.d) until
# the port is set: with the settings tool, without --folder, as an administrator would.
printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
chmod 0755 "$ROOT/usr/sbin/policy-rc.d"
if ! inside apt-get update -q >"$CACHE/apt.log" 2>&1 ||
    ! inside apt-get install -y -q --no-install-recommends /root/package.deb >>"$CACHE/apt.log" 2>&1; then
    tail -20 "$CACHE/apt.log" >&2
    cannot "apt could not install the package in the container (log: $CACHE/apt.log)"
fi
pass "apt installs the package"
rm -f "$ROOT/usr/sbin/policy-rc.d"
check "the service is enabled" test "$(inside systemctl is-enabled "$NAME.service")" = enabled
check "doorlock-settings works on the data folder without --folder" \
    inside doorlock-settings set SysOption.DoorlockPortNo "$PORT"
inside doorlock-settings set DoorlockOption.SaveDoorlockRecord 1 >/dev/null
check "the setting is in the service's Option.ini" grep -q "^DoorlockPortNo=$PORT" "$ROOT$DATA/Option.ini"
check "Option.ini still belongs to kvdoorlock" test "$(inside stat -c %U "$DATA/Option.ini")" = kvdoorlock
check "doorlock-settings show reads it without --folder" \
    bash -c 'grep -q "$1" <<<"$2"' _ "$PORT" "$(inside doorlock-settings show)"
# As the service's user, so that the encoder's files stay the service's.
check "encoder-sim status works on the service's encoder without --folder" \
    bash -c 'grep -q "^Attached=" <<<"$1"' _ "$(inside runuser -u kvdoorlock -- encoder-sim status)"

inside systemctl start "$NAME.service" || true
check "the unit is active (running)" wait_active 60
check "the unit is Type=notify" test "$(unit Type)" = notify
check "systemctl status says active (running)" \
    bash -c 'grep -q "Active: active (running)" <<<"$1"' _ "$(inside systemctl status --no-pager "$NAME.service" || true)"
check "doorlock-client read answers" bash -c 'grep -q "<DoorResponse>" <<<"$1"' _ "$(client read || true)"
check "a card is issued" issue 01
check "a second card is issued" issue 02
check "both cards are recorded in Client.mdb" test "$(rows)" = 2
check "the encoder's state is in the data folder" test -s "$ROOT$DATA/EncoderSim.ini"
check "nothing written beside the programs" \
    test -z "$(find "$ROOT/usr/lib/$NAME" -newer "$ROOT/root/package.deb" -type f)"

# 5. kill -9: systemd restarts the server after RestartSec (5 s), with the records whole.
OLD_PID=$(main_pid)
inside sh -c 'kill -KILL "$1"' _ "$OLD_PID"
RESTARTED=no
until_restart=$((SECONDS + 20))
while [ "$SECONDS" -lt "$until_restart" ]; do
    NEW_PID=$(main_pid)
    if [ "$NEW_PID" != 0 ] && [ "$NEW_PID" != "$OLD_PID" ] && wait_active 1; then
        RESTARTED=yes
        break
    fi
    sleep 0.2
done
check "kill -9 of the server: systemd starts it again within its restart delay" test "$RESTARTED" = yes
check "the restarted server answers" bash -c 'grep -q "<DoorResponse>" <<<"$1"' _ "$(client read || true)"
check "nothing lost from Client.mdb" test "$(rows)" = 2
check "the restarted server records a card" issue 03
check "three cards recorded" test "$(rows)" = 3

# 6. A stop and a start: the log closes with its last line, the journal holds only the server.
inside systemctl stop "$NAME.service"
check "systemctl stop: the log ends with the closing line" test "$(last_log_line | sed 's/^.* //')" = "端口关闭成功"
inside systemctl start "$NAME.service"
check "started again" wait_active 60
inside systemctl stop "$NAME.service"
# The package's encoder library is the simulation: each start says so, and nothing else is said.
SAID=$(server_said)
NOTICES=$(grep -c '^QJR7Doorlock: notice: the encoder library is a simulation' <<<"$SAID" || true)
OTHER=$(grep -v '^QJR7Doorlock: notice: the encoder library is a simulation' <<<"$SAID" || true)
check "each start says in the journal that the encoder is simulated" test "$NOTICES" -ge 2
if [ -z "$OTHER" ]; then
    pass "the journal holds nothing else from the server's starts and stops (no Qt notices)"
else
    fail "the journal holds no Qt notices:"
    sed 's/^/        /' <<<"$OTHER"
fi

# 7. An upgrade to a higher version keeps the data byte for byte (the logs: what they held stays
# their beginning; the restarted server goes on writing today's).
KEPT=$CACHE/kept
rm -rf "$KEPT"
mkdir -p "$KEPT"
cp -a "$ROOT$DATA/." "$KEPT/"
if inside apt-get install -y -q --no-install-recommends /root/upgrade.deb >>"$CACHE/apt.log" 2>&1; then
    pass "apt upgrades to $(dpkg-deb -f "$UPGRADE" Version)"
else
    fail "apt upgrades the package (log: $CACHE/apt.log)"
fi
check "the installed version is the new one" \
    test "$(inside dpkg-query -W -f '${Version}' "$NAME")" = "$(dpkg-deb -f "$UPGRADE" Version)"
check "the upgrade restarted the service" wait_active 60
inside systemctl stop "$NAME.service"
check "Option.ini kept byte for byte" cmp -s "$KEPT/Option.ini" "$ROOT$DATA/Option.ini"
check "Client.mdb kept byte for byte" cmp -s "$KEPT/Client.mdb" "$ROOT$DATA/Client.mdb"
for log in "$KEPT"/*.LOG; do
    size=$(stat -c %s "$log")
    check "$(basename "$log") kept byte for byte" \
        cmp -s -n "$size" "$log" "$ROOT$DATA/$(basename "$log")"
done

# 8. The unit's exposure, as systemd rates the installed file.
EXPOSURE=$(inside systemd-analyze security --offline=yes "/usr/lib/systemd/system/$NAME.service" 2>&1 |
    awk '/Overall exposure level/ { print $(NF - 2) }')
check "systemd-analyze security: exposure ${EXPOSURE:-?} is at most 2.0" \
    awk -v e="${EXPOSURE:-99}" 'BEGIN { exit !(e + 0 <= 2.0) }'

# 9. Purge removes the data folder.
if inside apt-get purge -y -q "$NAME" >>"$CACHE/apt.log" 2>&1; then
    pass "apt purge"
else
    fail "apt purge (log: $CACHE/apt.log)"
fi
check "the data folder is gone after purge" test ! -e "$ROOT$DATA"

stop_container
if [ "$FAILURES" -ne 0 ]; then
    echo "        the service's journal and the boot: $CACHE/boot.log"
    echo "Container tests: FAILED ($FAILURES)"
    exit 1
fi
rm -rf "$ROOT" "$KEPT"
echo "Container tests: passed"
