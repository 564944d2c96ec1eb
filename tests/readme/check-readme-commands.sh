#!/usr/bin/env bash
# The README's first commands, run as a new user runs them on this checkout: ./setup.sh start
# (it says where the server listens), a doorlock-client read that the server answers, and
# ./setup.sh stop, after which the port is free again. Run by CI after the test suite, on the
# build that the suite made.
set -euo pipefail
CHECK_NAME="README commands check"
# shellcheck source=tests/readme/checkout.sh
source "$(dirname "$0")/checkout.sh"

take_folder
port=8886
if ! port_free 8886; then
    port=$(free_port)
    echo "Port 8886 is taken on this machine by another program: the same commands are checked" \
        "with DoorlockPortNo=$port in build/bin/Option.ini (removed again afterwards)."
    write_port "$port"
fi

run_setup start
if [ "$RC" -eq 0 ] && [[ $OUT == *"The door-lock interface server is listening on port $port (pid "* ]]; then
    pass "./setup.sh start exited 0 and printed its listening line for port $port"
else
    fail "./setup.sh start: exit $RC, without the listening line for port $port"
    show_setup_output
fi

expect_answer "$port"

run_setup stop
if [ "$RC" -eq 0 ] && [[ $OUT == *"The server has stopped."* ]]; then
    pass "./setup.sh stop exited 0: the server has stopped"
else
    fail "./setup.sh stop: exit $RC"
    show_setup_output
fi
expect_no_checkout_server
expect_port_free "$port"
