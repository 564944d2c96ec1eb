# shellcheck shell=bash disable=SC2034  # RC, OUT, ERR are for the sourcing check
# Sourced by the checks of the README's commands. They run setup.sh and the programs of this
# checkout's own program folder (build/bin) on port 8886, as a user does; so they run one at a
# time, never beside a server of this checkout, and they leave the folder as they found it: every
# server they started is stopped, an Option.ini they wrote is removed, and one that was there
# before is put back. Each check prints one verdict line and exits non-zero on any failure.

cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1

INI=build/bin/Option.ini
ASIDE=build/bin/Option.ini.set-aside-by-check
SERVER=$(readlink -m build/bin/QJR7Doorlock)
WORK=$(mktemp -d)
CHECK_NAME=${CHECK_NAME:-check}
STARTED=$SECONDS
FAILED=0
FOLDER_TAKEN=0
HOLDER_PID=""

# Without a display, as in CI: the server then takes Qt's offscreen platform of its own accord.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

fail() {
    echo "FAIL: $*" >&2
    FAILED=1
}

pass() {
    echo "ok: $*"
}

# The pids of every QJR7Doorlock of this checkout that runs, whoever started it.
checkout_servers() {
    local proc exe
    for proc in /proc/[0-9]*; do
        exe=$(readlink "$proc/exe" 2>/dev/null || true)
        if [ -n "$exe" ] && [ "${exe% (deleted)}" = "$SERVER" ]; then
            echo "${proc#/proc/}"
        fi
    done
}

# Whether the server could bind port $1 now: the same address and SO_REUSEADDR as its listener.
# perl-base, with its socket modules, is part of every Debian system.
port_free() {
    perl -MIO::Socket::INET -e 'exit(IO::Socket::INET->new(LocalAddr => "0.0.0.0",
        LocalPort => $ARGV[0], Proto => "tcp", Listen => 1, ReuseAddr => 1) ? 0 : 1)' "$1"
}

# A port that nobody listens on now.
free_port() {
    perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalAddr => "0.0.0.0",
        LocalPort => 0, Proto => "tcp", Listen => 1, ReuseAddr => 1) or die "no free port: $!\n";
        print $s->sockport, "\n"'
}

# Another program listens on port $1 until the check ends (at most ten minutes).
hold_port() {
    perl -MIO::Socket::INET -e '$| = 1; my $s = IO::Socket::INET->new(LocalAddr => "0.0.0.0",
        LocalPort => $ARGV[0], Proto => "tcp", Listen => 5, ReuseAddr => 1)
        or die "cannot hold port $ARGV[0]: $!\n"; print "holding\n"; sleep 600' "$1" \
        >"$WORK/holder" 2>&1 &
    HOLDER_PID=$!
    local deadline=$((SECONDS + 60))
    until grep -q holding "$WORK/holder"; do
        if grep -q cannot "$WORK/holder" || [ "$SECONDS" -ge "$deadline" ]; then
            cat "$WORK/holder" >&2
            return 1
        fi
        sleep 0.1
    done
}

# The program folder for the check alone: no server of this checkout runs (the check would
# otherwise test that one, and stop it), and a developer's own Option.ini is set aside.
take_folder() {
    local running
    running=$(checkout_servers | tr '\n' ' ')
    if [ -n "$running" ]; then
        fail "a server of this checkout runs (pid ${running% }); stop it first: ./setup.sh stop"
        exit 1
    fi
    if [ -e "$ASIDE" ]; then
        fail "$ASIDE is left from an interrupted check: move it back to $INI or remove it"
        exit 1
    fi
    if [ -e "$INI" ]; then
        mv "$INI" "$ASIDE"
    fi
    FOLDER_TAKEN=1
}

# The listener's port in the folder's Option.ini, as a user sets it.
write_port() {
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$1" >"$INI"
}

remove_option_ini() {
    rm -f "$INI"
}

# Runs ./setup.sh with the arguments; RC, OUT and ERR hold its exit status and its output.
run_setup() {
    RC=0
    ./setup.sh "$@" >"$WORK/out" 2>"$WORK/err" </dev/null || RC=$?
    OUT=$(cat "$WORK/out")
    ERR=$(cat "$WORK/err")
}

# What the last ./setup.sh said, for a failure's report.
show_setup_output() {
    echo "--- its standard output (last lines):" >&2
    tail -n 5 "$WORK/out" >&2
    echo "--- its standard error:" >&2
    cat "$WORK/err" >&2
    echo "---" >&2
}

# The README's client read, "build/bin/doorlock-client read" on port 8886: it exits 0 (200) or
# 1 (500) only for a response with a result code; the response is one line, one XML element.
expect_answer() {
    local port=$1 rc=0 response options=()
    if [ "$port" != 8886 ]; then
        options=(--port "$port")
    fi
    response=$(build/bin/doorlock-client "${options[@]}" read 2>"$WORK/client-err") || rc=$?
    if [ "$rc" -le 1 ] && [[ $response =~ ^\<DoorResponse\>.*\<ResultCode\>(200|500)\</ResultCode\>.*\</DoorResponse\>$ ]]; then
        pass "doorlock-client read answered on port $port: $response"
    else
        fail "doorlock-client read on port $port: exit $rc, response '$response'," \
            "error '$(cat "$WORK/client-err")'"
    fi
}

expect_port_free() {
    if port_free "$1"; then
        pass "port $1 is free again"
    else
        fail "port $1 is still taken"
    fi
}

expect_no_checkout_server() {
    local running
    running=$(checkout_servers | tr '\n' ' ')
    if [ -z "$running" ]; then
        pass "no server of this checkout left running"
    else
        fail "a server of this checkout is left running (pid ${running% })"
    fi
}

# Runs at every end, a failure or an interruption included.
finish() {
    local status=$? pid
    set +e
    if [ "$FOLDER_TAKEN" = 1 ]; then
        if [ -n "$(checkout_servers)" ]; then
            ./setup.sh stop >/dev/null 2>&1
            for pid in $(checkout_servers); do
                kill -KILL "$pid" 2>/dev/null
            done
        fi
        rm -f "$INI"
        if [ -e "$ASIDE" ]; then
            mv "$ASIDE" "$INI"
        fi
    fi
    if [ -n "$HOLDER_PID" ]; then
        kill "$HOLDER_PID" 2>/dev/null
        wait "$HOLDER_PID" 2>/dev/null
    fi
    rm -rf "$WORK"
    if [ "$status" -ne 0 ] && [ "$FAILED" = 0 ]; then
        echo "FAIL: the check stopped early (exit $status)" >&2
        FAILED=1
    fi
    if [ "$FAILED" = 0 ]; then
        echo "$CHECK_NAME: PASSED in $((SECONDS - STARTED)) s"
        exit 0
    fi
    echo "$CHECK_NAME: FAILED (see FAIL lines above)" >&2
    exit 1
}
trap finish EXIT
trap 'exit 130' INT TERM
