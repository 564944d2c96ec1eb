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
    fonts-noto-cjk clang libclang-rt-14-dev procps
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

server_pid() {
    pgrep -x QJR7Doorlock -u "$(id -u)" || true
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

run_tests() {
    ctest --preset dev -j"$(nproc)"
}

case "${1:-}" in
start) install_missing; build; start ;;
test) install_missing; build; run_tests ;;
build) install_missing; build ;;
stop) stop ;;
*)
    echo "usage: $0 start | test | stop | build" >&2
    exit 64
    ;;
esac
