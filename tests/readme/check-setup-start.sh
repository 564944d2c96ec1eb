#!/usr/bin/env bash
# ./setup.sh start and stop as users meet them: a new install without Option.ini (port 8886),
# a second start while the server runs, stop twice, a port set in Option.ini, and a port that
# another program holds, where start must fail with the server's own message and leave no
# server behind. Run by CI after the test suite, on the build that the suite made.
set -euo pipefail
CHECK_NAME="setup.sh start/stop check"
# shellcheck source=tests/readme/checkout.sh
source "$(dirname "$0")/checkout.sh"

BIND_FAILURE="Could not bind socket. Address and port are already in use."

# Start succeeded on port $1: exit 0 and the listening line; SERVER_PID is the pid it names.
expect_started() {
    SERVER_PID=""
    if [[ $OUT =~ "listening on port $1 (pid "([0-9]+)")." ]]; then
        SERVER_PID=${BASH_REMATCH[1]}
    fi
    if [ "$RC" -eq 0 ] && [ -n "$SERVER_PID" ]; then
        pass "./setup.sh start: exit 0, listening on port $1 (pid $SERVER_PID)"
    else
        fail "./setup.sh start: exit $RC, without the listening line for port $1"
        show_setup_output
    fi
}

# Start failed on port $1, held by another program: a non-zero exit, the server's own message on
# standard error, no listening line, no server left, the other program untouched.
expect_refused() {
    if [ "$RC" -ne 0 ] && [[ $ERR == *"$BIND_FAILURE"* ]] && [[ $OUT != *"is listening"* ]]; then
        pass "./setup.sh start: exit $RC and the server's message: $BIND_FAILURE"
    else
        fail "./setup.sh start on a taken port $1: exit $RC; expected a non-zero exit and" \
            "'$BIND_FAILURE' on standard error"
        show_setup_output
    fi
    expect_no_checkout_server
    if [ -e build/server.pid ]; then
        fail "build/server.pid is left behind"
    fi
}

take_folder

echo "== the port that start looks for, read from Option.ini by the server's rules"
# shellcheck source=/dev/null
source <(sed -n '/^listener_port() {/,/^}/p' setup.sh)
if [ "$(listener_port)" != 8886 ]; then
    fail "listener_port without Option.ini gives $(listener_port), not 8886"
fi
while IFS='|' read -r expected text; do
    printf '%b' "$text" >"$INI"
    found=$(listener_port)
    if [ "$found" != "$expected" ]; then
        fail "listener_port gives $found, not $expected, for Option.ini '$text'"
    fi
done <<'CASES'
9001|[SysOption]\r\nDoorlockPortNo=9001\r\n
9002|[sysoption]\n  doorlockportno \t=  9002 \r\n
9003|[Other]\r\nDoorlockPortNo=1\r\n[SysOption]\r\n;DoorlockPortNo=2\r\nDoorlockPortNo=9003\r\nDoorlockPortNo=4\r\n
9004|[SysOption]\r\nDoorlockPortNo=0x232C\r\n
9005|[SysOption]\r\nDoorlockPortNo=+0009005\r\n
8886|DoorlockPortNo=1\r\n[SysOption]\r\nWriteLog=1\r\n
8886|[SysOption]\r\n[Other]\r\nDoorlockPortNo=1\r\n
8886|[SysOption]\r\nDoorlockPortNo=90x\r\n
8886|[SysOption]\r\nDoorlockPortNo=99999999999\r\n
70000|[SysOption]\r\nDoorlockPortNo=70000\r\n
CASES
remove_option_ini
if [ "$FAILED" = 0 ]; then
    pass "the port of every Option.ini case as the server reads it, and 8886 without the file"
fi

echo "== a new install: no Option.ini, the default port 8886"
if port_free 8886; then
    run_setup start
    expect_started 8886
    first=$SERVER_PID
    expect_answer 8886

    echo "== start while the server runs"
    run_setup start
    expect_started 8886
    if [ -n "$first" ] && [ "$SERVER_PID" = "$first" ] && [[ $OUT == *"already running"* ]]; then
        pass "the running server (pid $first) was kept"
    else
        fail "a second start did not report the running server (pid '$first', now '$SERVER_PID')"
    fi

    echo "== stop, and stop with nothing running"
    run_setup stop
    if [ "$RC" -eq 0 ] && [[ $OUT == *"has stopped"* ]]; then
        pass "./setup.sh stop: exit 0, stopped"
    else
        fail "./setup.sh stop: exit $RC"
        show_setup_output
    fi
    expect_no_checkout_server
    expect_port_free 8886
else
    echo "Port 8886 is taken on this machine by another program, so a start without Option.ini" \
        "must fail with the server's message."
    run_setup start
    expect_refused 8886
fi
run_setup stop
if [ "$RC" -eq 0 ] && [ "$OUT" = "The server is not running." ] && [ -z "$ERR" ]; then
    pass "./setup.sh stop with nothing running: exit 0, '$OUT'"
else
    fail "./setup.sh stop with nothing running: exit $RC, '$OUT', '$ERR'"
fi

echo "== another port set in Option.ini"
port=$(free_port)
write_port "$port"
run_setup start
expect_started "$port"
expect_answer "$port"
run_setup stop
if [ "$RC" -ne 0 ]; then
    fail "./setup.sh stop: exit $RC"
    show_setup_output
fi
expect_no_checkout_server
expect_port_free "$port"

echo "== the port in Option.ini held by another program"
port=$(free_port)
hold_port "$port"
write_port "$port"
run_setup start
expect_refused "$port"
if grep -q holding "$WORK/holder" && ! port_free "$port"; then
    pass "the other program still holds port $port"
else
    fail "the other program lost port $port"
fi
remove_option_ini
