#!/usr/bin/env bash
# The two commands of the README:
#   ./setup.sh start   install what is missing, build, start the server (in the background)
#   ./setup.sh test    install what is missing, build, run every test
# Further: ./setup.sh stop | build | bench
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev libasio-dev libpugixml-dev libsqlite3-dev sqlite3 libsodium-dev libgtest-dev
    fonts-noto-cjk clang libclang-rt-14-dev
    libssl-dev openssl libsystemd-dev systemd
    qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools qt6-translations-l10n
    dpkg-dev fakeroot lintian
)

install_missing() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build() {
    cmake --preset dev >/dev/null
    cmake --build --preset dev
}

PID_FILE=build/server.pid

# The pid of the server this checkout started, if it still runs (other copies of the program,
# in other folders, are left alone).
server_pid() {
    local pid exe
    pid=$(cat "$PID_FILE" 2>/dev/null || true)
    [ -n "$pid" ] || return 0
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    exe=${exe% (deleted)} # a rebuild replaced the file under the running server
    if [ -n "$exe" ] && [ "$exe" = "$(readlink -f build/bin/QJR7Doorlock)" ]; then
        echo "$pid"
    fi
}

start() {
    if [ ! -x build/bin/QJR7Doorlock ]; then
        echo "Everything is built, but the interface server QJR7Doorlock is not there yet."
        return 0
    fi
    if [ -n "$(server_pid)" ]; then
        echo "The server is already running (pid $(server_pid))."
        return 0
    fi
    # Without a display the server runs with Qt's offscreen platform; SIGTERM stops it cleanly.
    setsid nohup build/bin/QJR7Doorlock >build/server.out 2>&1 </dev/null &
    echo $! >"$PID_FILE"
    local port
    port=$(sed -n 's/^[[:space:]]*DoorlockPortNo[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/Ip' build/bin/Option.ini 2>/dev/null | head -1)
    port=${port:-8886}
    for _ in $(seq 1 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "The door-lock interface server is listening on port $port (pid $(server_pid))."
            echo "Program folder: $(pwd)/build/bin (Option.ini, Client.mdb, the daily .LOG files)."
            echo "Try it:  build/bin/doorlock-client read      Stop it:  ./setup.sh stop"
            return 0
        fi
        if [ -z "$(server_pid)" ]; then
            break
        fi
        sleep 0.1
    done
    echo "The server did not start listening on port $port. Its output (build/server.out):" >&2
    cat build/server.out >&2 || true
    return 1
}

stop() {
    local pid
    pid=$(server_pid)
    if [ -z "$pid" ]; then
        echo "The server is not running."
        return 0
    fi
    kill -TERM $pid
    for _ in $(seq 1 100); do
        [ -z "$(server_pid)" ] && { echo "The server has stopped."; return 0; }
        sleep 0.1
    done
    echo "The server did not stop within 10 seconds." >&2
    return 1
}

# The tests that drive several threads or processes at once; they also run under
# ThreadSanitizer.
CONCURRENCY_TARGETS="settings_tests driver_tests net_tests records_tests records_helper
    server_e2e_tests QJR7Doorlock QJLOCKSDK_R7 encoder-sim doorlock-client client_mdb"
CONCURRENCY_TESTS='concurrent|ManyClientsAtOnce|reapsFinished|twoThreads|ServerLoadE2E'

run_tests() {
    # 1. Every test on the development build.
    ctest --preset dev -j"$(nproc)"

    # 2. The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
    cmake --preset asan >/dev/null
    cmake --build --preset asan
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
        LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0} \
        ctest --preset asan -j"$(nproc)"

    # 3. The concurrency tests under ThreadSanitizer.
    cmake --preset tsan >/dev/null
    # shellcheck disable=SC2086
    cmake --build --preset tsan --target $CONCURRENCY_TARGETS
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp} \
        ctest --preset tsan -R "$CONCURRENCY_TESTS"

    # 4. A short bounded fuzz run of the request path and the settings reader.
    FUZZ_SECONDS=${FUZZ_SECONDS:-60} fuzz/run.sh
}

case "${1:-}" in
start) install_missing; build; start ;;
test) install_missing; build; run_tests ;;
build) install_missing; build ;;
stop) stop ;;
bench)
    # The performance figures, on an optimised build.
    install_missing
    cmake --preset release >/dev/null
    cmake --build --preset release --target QJR7Doorlock QJLOCKSDK_R7 encoder-sim client_mdb doorlock-bench
    shift
    build/release/bin/doorlock-bench "$@"
    ;;
*)
    echo "usage: $0 start | test | stop | build | bench [--seconds N] [--repeat N]" >&2
    exit 64
    ;;
esac
