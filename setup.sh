#!/usr/bin/env bash
# The two commands of the README:
#   ./setup.sh start   install what building and running the server needs, build, start the
#                      server (in the background)
#   ./setup.sh test    install what the tests need too, build, run every test
# Further: ./setup.sh stop | build | package | windows | bench
set -euo pipefail
cd "$(dirname "$0")"

# What building and running the server needs: all that ./setup.sh start installs.
START_PACKAGES=(
    build-essential cmake ninja-build pkg-config perl
    qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools qt6-translations-l10n
    fonts-noto-cjk libasio-dev libpugixml-dev libsqlite3-dev sqlite3 libsodium-dev
    libssl-dev libsystemd-dev libboost-dev nlohmann-json3-dev zlib1g-dev
)
# What only the tests use (and the package, the station for Windows, the bench): ./setup.sh test
# installs these too.
TEST_PACKAGES=(
    libgtest-dev git ccache clang libclang-rt-14-dev openssl systemd
    dpkg-dev fakeroot lintian debootstrap systemd-container
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine64
    prometheus chromium chromium-driver python3-selenium testssl.sh
)
ALL_PACKAGES=("${START_PACKAGES[@]}" "${TEST_PACKAGES[@]}")

# The packages of the list given that are not installed, one a line.
missing_packages() {
    local installed package
    # One query for the whole list (every start runs it); a package that was never installed is
    # missing from the answer, and dpkg-query then fails: that is no error here.
    installed=$'\n'$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)$'\n'
    for package in "$@"; do
        if [[ $installed != *$'\n'"$package install ok installed"$'\n'* ]]; then
            echo "$package"
        fi
    done
}

# The packages given, or without any the caller's own list PACKAGES (the station's build sets it).
install_missing() {
    if [ $# -eq 0 ]; then
        set -- "${PACKAGES[@]}"
    fi
    local missing=()
    mapfile -t missing < <(missing_packages "$@")
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # Prometheus comes for its promtool alone (Debian has no package with promtool only): no
    # service that a package brings is started during the install (a policy-rc.d that refuses,
    # unless the system has one of its own), and Prometheus's is masked so that no boot starts it.
    local policy=/usr/sbin/policy-rc.d ours=0 rc=0
    if [ ! -e "$policy" ]; then
        # Removed again however this script ends.
        trap '$sudo rm -f "$policy"' EXIT
        trap 'exit 130' INT TERM
        printf '#!/bin/sh\n# ./setup.sh: no service starts while it installs packages.\nexit 101\n' |
            $sudo tee "$policy" >/dev/null
        $sudo chmod 0755 "$policy"
        ours=1
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}" || rc=$?
    if [ "$ours" = 1 ]; then
        $sudo rm -f "$policy"
        trap - EXIT INT TERM
    fi
    if [[ " ${missing[*]} " == *" prometheus "* ]]; then
        if command -v systemctl >/dev/null; then
            $sudo systemctl mask --quiet prometheus.service || true
        elif command -v update-rc.d >/dev/null; then
            $sudo update-rc.d prometheus disable >/dev/null 2>&1 || true
        fi
    fi
    return "$rc"
}

# The tests are configured only where their packages are there: after ./setup.sh start alone
# they are not.
tests_wanted() {
    if [ -z "$(missing_packages "${TEST_PACKAGES[@]}")" ]; then
        echo ON
    else
        echo OFF
    fi
}

# $1: ON to build the tests too, OFF for the programs alone.
build() {
    cmake --preset dev -DDOORLOCK_TESTS="${1:-ON}" >/dev/null
    cmake --build --preset dev
}

PID_FILE=build/server.pid
SERVER=build/bin/QJR7Doorlock
SERVER_OUT=build/server.out
# Generous limits for a loaded machine: each wait ends as soon as what it waits for happens.
START_SECONDS=${START_SECONDS:-60}
STOP_SECONDS=${STOP_SECONDS:-30}

# The pid of the server this checkout started, if it still runs (other copies of the program,
# in other folders, are left alone).
server_pid() {
    local pid exe
    pid=$(cat "$PID_FILE" 2>/dev/null || true)
    if ! [[ $pid =~ ^[0-9]+$ ]]; then
        return 0
    fi
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    exe=${exe% (deleted)} # a rebuild replaced the file under the running server
    if [ -n "$exe" ] && [ "$exe" = "$(readlink -f "$SERVER" 2>/dev/null || true)" ]; then
        echo "$pid"
    fi
}

# Whether the process still runs; one that has ended but is not yet reaped does not.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null || true)
    stat=${stat##*) }
    [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}

# The listener's port as the server reads it from Option.ini: the first [SysOption] section,
# the first DoorlockPortNo key in it, names compared without case, the value trimmed, a decimal
# or 0x-hexadecimal 32-bit integer. No file (a new install), no key or another value: 8886.
listener_port() {
    local port=""
    if [ -f build/bin/Option.ini ]; then
        port=$(LC_ALL=C awk '
            function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r\n]+$/, "", s); return s }
            function integer(v,   sign, n, i) {
                if (v ~ /^0[xX][0-9a-fA-F]+$/) {
                    v = tolower(substr(v, 3))
                    sub(/^0+/, "", v)
                    if (length(v) > 8) return 8886
                    for (i = 1; i <= length(v); i++) n = n * 16 + index("0123456789abcdef", substr(v, i, 1)) - 1
                    return n >= 2147483648 ? n - 4294967296 : n
                }
                if (v ~ /^\+[0-9]/) v = substr(v, 2)
                if (v !~ /^-?[0-9]+$/) return 8886
                sign = 1
                if (v ~ /^-/) { sign = -1; v = substr(v, 2) }
                sub(/^0+/, "", v)
                if (length(v) > 10) return 8886
                n = sign * (v + 0)
                return n < -2147483648 || n > 2147483647 ? 8886 : n
            }
            { text = trim($0) }
            substr(text, 1, 1) == "[" && index(text, "]") {
                if (inside) exit
                inside = tolower(trim(substr(text, 2, index(text, "]") - 2))) == "sysoption"
                next
            }
            inside && substr(text, 1, 1) != ";" && index($0, "=") &&
                tolower(trim(substr($0, 1, index($0, "=") - 1))) == "doorlockportno" {
                value = trim(substr($0, index($0, "=") + 1))
                found = 1
                exit
            }
            END { printf "%d\n", found ? integer(value) : 8886 }' build/bin/Option.ini || true)
    fi
    echo "${port:-8886}"
}

# Whether process $1 holds a listening TCP socket on port $2: another program listening on the
# same port must never be taken for our server.
listens_on() {
    local pid=$1 port inodes fd target inode
    port=$(printf ':%04X' "$2")
    inodes=$(awk -v port="$port" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null || true)
    [ -n "$inodes" ] || return 1
    for fd in "/proc/$pid"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null || true)
        for inode in $inodes; do
            if [ "$target" = "socket:[$inode]" ]; then
                return 0
            fi
        done
    done
    return 1
}

# Waits until server $1 listens on port $2 and accepts a connection there. Fails when it ends,
# when it does not listen within START_SECONDS, or as soon as it has written a line of its own
# before listening: without a display a start-up error (the port taken, say) is a message box
# that nobody can answer, which the server also writes to standard error, and then it waits for
# ever. Qt's own notices ("Qt: ..." lines, see start) and the server's ("QJR7Doorlock: notice:
# ...", a simulated encoder) are no such sign.
wait_for_listener() {
    local pid=$1 port=$2 told deadline=$((SECONDS + START_SECONDS))
    if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
        port=0 # no port for a PMS: the server refuses it with a message (0 ends at the limit)
    fi
    while alive "$pid"; do
        # Read before looking at the listener: what was written by then came before listening.
        told=$(grep -v -m 1 -e '^Qt: ' -e '^QJR7Doorlock: notice: ' "$SERVER_OUT" 2>/dev/null || true)
        if [ "$port" -ne 0 ] && listens_on "$pid" "$port" &&
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            return 0
        fi
        if [ -n "$told" ] || [ "$SECONDS" -ge "$deadline" ]; then
            return 1
        fi
        sleep 0.1
    done
    return 1
}

# SIGTERM (the server's normal stop), SIGKILL only when that does not end it in time.
end_server() {
    local pid=$1 deadline=$((SECONDS + STOP_SECONDS))
    kill -TERM "$pid" 2>/dev/null || true
    while alive "$pid"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
        sleep 0.1
    done
}

listening_lines() {
    echo "The door-lock interface server is listening on port $1 (pid $2)."
    # The simulated encoder says so: no door opens with its cards.
    grep '^QJR7Doorlock: notice: ' "$SERVER_OUT" 2>/dev/null | sort -u || true
    echo "Program folder: $(pwd)/build/bin (Option.ini, Client.mdb, the daily .LOG files)."
    echo "Try it:  build/bin/doorlock-client read      Stop it:  ./setup.sh stop"
}

start() {
    if [ ! -x "$SERVER" ]; then
        echo "The build did not make the interface server $SERVER." >&2
        return 1
    fi
    local port pid
    port=$(listener_port)
    pid=$(server_pid)
    if [ -n "$pid" ]; then
        if ! wait_for_listener "$pid" "$port"; then
            echo "The server of this checkout runs (pid $pid) but does not answer on port $port" \
                "(Option.ini is read when the server starts): ./setup.sh stop, then start again." >&2
            return 1
        fi
        echo "The server was already running."
        listening_lines "$port" "$pid"
        return 0
    fi
    # Emptied here, before the wait reads it: the background job's own redirection may come late.
    : >"$SERVER_OUT"
    # Without a display the server runs with Qt's offscreen platform; SIGTERM stops it cleanly.
    # Qt's notices (a missing runtime folder, slow font look-ups) are marked, so that they are
    # not taken for the server's own messages.
    QT_MESSAGE_PATTERN='Qt: %{message}' setsid nohup "$SERVER" >>"$SERVER_OUT" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$PID_FILE"
    if wait_for_listener "$pid" "$port"; then
        listening_lines "$port" "$pid"
        return 0
    fi
    {
        echo "The server did not start listening on port $port. Its output ($SERVER_OUT):"
        cat "$SERVER_OUT" 2>/dev/null || true
        if ! grep -q -v -e '^Qt: ' -e '^QJR7Doorlock: notice: ' "$SERVER_OUT" 2>/dev/null; then
            echo "(Nothing of its own: with a display, the server shows its messages in its window.)"
        fi
    } >&2
    # A server that cannot serve is not left behind waiting at its message box.
    end_server "$pid"
    rm -f "$PID_FILE"
    return 1
}

stop() {
    local pid
    pid=$(server_pid)
    if [ -z "$pid" ]; then
        rm -f "$PID_FILE"
        echo "The server is not running."
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + STOP_SECONDS))
    while alive "$pid"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "The server (pid $pid) did not stop within $STOP_SECONDS seconds." >&2
            return 1
        fi
        sleep 0.1
    done
    rm -f "$PID_FILE"
    echo "The server has stopped."
}

# The tests that drive several threads or processes at once; they also run under
# ThreadSanitizer.
CONCURRENCY_TARGETS="settings_tests driver_tests net_tests records_tests records_helper
    server_e2e_tests QJR7Doorlock QJLOCKSDK_R7 encoder-sim doorlock-client client_mdb
    fias_tests fias_e2e_tests fias-pms encoder_service_tests fias_encoders_e2e_tests"
CONCURRENCY_TESTS='concurrent|ManyClientsAtOnce|reapsFinished|twoThreads|ServerLoadE2E|FiasLink|E2E.Fias|RemoteDoorlock'

# The libraries the Windows programs link, built with the MinGW compilers from Debian's own
# source packages at the versions this machine's -dev packages have (nothing from elsewhere):
# build/windows-libraries/WIDTH/{include,lib}. A library is built again only when its version
# changes; the sources are fetched once per version into build/windows-libraries/sources/.
WINDOWS_LIBRARIES="sqlite3:libsqlite3-dev libsodium:libsodium-dev pugixml:libpugixml-dev"

run_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Debian's source index beside its binary one (the same archives and suites), once.
debian_source_index() {
    local list=/etc/apt/sources.list.d/debian.sources
    if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
        grep -qs '^deb-src ' /etc/apt/sources.list; then
        return
    fi
    echo "Adding Debian's source index (deb-src) beside $list"
    sed 's/^Types: deb$/Types: deb-src/' "$list" |
        run_as_root tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    run_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
}

# Fetches and unpacks (Debian's patches applied) source package $1 at version $2 into $3/$1-$2/;
# prints that folder.
debian_source() {
    local package=$1 version=$2 sources=$3 folder
    folder=$sources/$package-$version
    if [ ! -f "$folder/.unpacked" ]; then
        rm -rf "$folder"
        mkdir -p "$folder"
        (cd "$folder" && apt-get source -q "$package=$version" >/dev/null 2>&1 ||
            apt-get source "$package=$version" >&2)
        touch "$folder/.unpacked"
    fi
    # The unpacked tree is the only folder there besides the fetched files.
    find "$folder" -mindepth 1 -maxdepth 1 -type d | head -1
}

windows_library() {
    local package=$1 version=$2 tree=$3 width=$4 prefix=$5 jobs=$6
    local cc=$width-w64-mingw32-gcc-posix work
    work=$(dirname "$prefix")/work/$width-$package
    rm -rf "$work"
    mkdir -p "$work" "$prefix/include" "$prefix/lib" || return 1
    case $package in
    sqlite3)
        # The amalgamation (made once, the same for both widths) compiled with Debian's options.
        if [ ! -f "$tree/amalgamation/sqlite3.c" ]; then
            mkdir -p "$tree/amalgamation"
            (cd "$tree/amalgamation" && ../configure --disable-tcl && make sqlite3.c) || return 1
        fi
        "$cc" -O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
            -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 \
            -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 \
            -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS \
            -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 \
            -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_OMIT_LOAD_EXTENSION \
            -c "$tree/amalgamation/sqlite3.c" -o "$work/sqlite3.o" || return 1
        rm -f "$prefix/lib/libsqlite3.a"
        "$width-w64-mingw32-ar" rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o" || return 1
        cp "$tree/amalgamation/sqlite3.h" "$tree/amalgamation/sqlite3ext.h" "$prefix/include/" || return 1
        ;;
    libsodium)
        # Debian's tree is the maker's repository without the generated configure script.
        if [ ! -x "$tree/configure" ]; then
            (cd "$tree" && autoreconf -fi) || return 1
        fi
        (cd "$work" && "$tree/configure" --host="$width-w64-mingw32" CC="$cc" --prefix="$prefix" \
            --disable-shared --enable-static --disable-dependency-tracking &&
            make -j"$jobs" && make install) || return 1
        ;;
    pugixml)
        cmake -S "$tree" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchains/mingw.cmake" \
            -DDOORLOCK_MINGW_ARCH="$width" -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF || return 1
        cmake --build "$work" -j "$jobs" || return 1
        cmake --install "$work" || return 1
        ;;
    esac
    rm -rf "$work"
}

windows_libraries() {
    local root=build/windows-libraries entry package dev version tree width stamp
    local jobs=${WINDOWS_JOBS:-$(nproc)}
    local started=$SECONDS built=""
    for entry in $WINDOWS_LIBRARIES; do
        package=${entry%%:*}
        dev=${entry#*:}
        version=$(dpkg-query -W -f='${Version}' "$dev")
        tree=""
        for width in x86_64 i686; do
            stamp=$root/$width/.$package.version
            if [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
                continue
            fi
            if [ -z "$tree" ]; then
                debian_source_index
                tree=$(debian_source "$package" "$version" "$(pwd)/$root/sources")
            fi
            echo "Building $package $version for Windows ($width) from Debian's source package"
            rm -f "$stamp"
            # The compilers' chatter goes to a log, shown when the build fails.
            if ! windows_library "$package" "$version" "$tree" "$width" "$(pwd)/$root/$width" \
                "$jobs" >"$root/$width-$package.log" 2>&1; then
                tail -n 40 "$root/$width-$package.log" >&2
                echo "Building $package for Windows ($width) failed: $root/$width-$package.log" >&2
                return 1
            fi
            echo "$version" >"$stamp"
            built=yes
        done
    done
    if [ -n "$built" ]; then
        echo "The Windows libraries took $((SECONDS - started)) s."
    fi
}

# Debian's 32-bit Wine (wine32:i386), where this machine runs 32-bit programs, so that the tests
# run the i686 programs too; where it runs none, one line says so (the tests then say which did
# not run). Tried with a tiny 32-bit program of our own, made by the assembler and linker.
wine32_where_it_runs() {
    if [ "$(dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null)" = "install ok installed" ]; then
        return
    fi
    local probe=build/windows-libraries/probe32
    mkdir -p "$probe"
    printf '.globl _start\n_start:\n  mov $1, %%eax\n  xor %%ebx, %%ebx\n  int $0x80\n' >"$probe/exit.s"
    if ! { as --32 -o "$probe/exit.o" "$probe/exit.s" && ld -m elf_i386 -o "$probe/exit" "$probe/exit.o" &&
        "$probe/exit"; } 2>/dev/null; then
        echo "This machine runs no 32-bit program: the i686 programs are built and their tables checked, not run."
        return
    fi
    echo "Installing Debian's 32-bit Wine (wine32:i386) for the tests of the i686 programs"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        run_as_root dpkg --add-architecture i386
    fi
    run_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    run_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wine32:i386
    # The development build looks for it when it is configured.
    if [ -f build/CMakeCache.txt ]; then
        cmake --preset dev >/dev/null
    fi
}

# The programs for Windows, cross-compiled in both widths: build/windows/x86_64/ and
# build/windows/i686/ (the interface server QJR7Doorlock.exe and its tools, doorlock-station.exe,
# the simulated QJLOCKSDK_R7.dll, encoder-sim.exe), and beside them a zip of each for the
# Windows PC.
windows() {
    local width
    local -a PACKAGES=(autoconf automake libtool tcl wixl msitools)
    install_missing
    wine32_where_it_runs
    windows_libraries
    # Only this version's zips and installers: the tests read what is there.
    rm -f build/windows/*.zip build/windows/*.msi
    for width in x86_64 i686; do
        cmake --preset "windows-$width" >/dev/null
        cmake --build --preset "windows-$width"
        cmake --build --preset "windows-$width" --target msi
        cpack --config "build/windows-$width/CPackConfig.cmake" -B "$(pwd)/build/windows" >/dev/null
    done
    rm -rf build/windows/_CPack_Packages
    ls build/windows/*.zip
}

# The checkers from npm that the tests run (the OpenAPI linter, the accessibility engine), at the
# versions the lock file pins, in build/node-tools/. Installed again only when the lock changes.
node_tools() {
    if ! command -v npm >/dev/null; then
        install_missing nodejs npm
    fi
    local tools=build/node-tools
    mkdir -p "$tools"
    if ! cmp -s tests/node/package-lock.json "$tools/package-lock.json" ||
        [ ! -d "$tools/node_modules" ]; then
        cp tests/node/package.json tests/node/package-lock.json "$tools/"
        (cd "$tools" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
    fi
}

run_tests() {
    # 1. Every test on the development build, the station for Windows under Wine among them.
    node_tools
    windows
    ctest --preset dev -j"$(nproc)"

    # After it, the Debian package: built from the optimised preset, checked with dpkg-deb,
    # lintian and systemd-analyze, its server run from an extracted copy, its maintainer scripts
    # run in a throwaway root (never on this machine). Prints "Package tests: passed" or fails.
    package
    tests/package/run.sh build/package/*.deb
    # And installed under a real systemd in a booted Debian 12 container, with an upgrade to a
    # package of a higher version.
    package_upgrade
    tests/package/container.sh build/package/*.deb build/package/upgrade/*.deb

    # 2. The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (the Windows
    # programs under Wine are the same files as in step 1: not run again; nor are the console's
    # pages in the browser, whose requests take the HTTP paths that the HTTP tests run here).
    cmake --preset asan >/dev/null
    cmake --build --preset asan
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
        LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0} \
        ctest --preset asan -j"$(nproc)" -LE "windows|browser"

    # 3. The concurrency tests under ThreadSanitizer.
    cmake --preset tsan >/dev/null
    # shellcheck disable=SC2086
    cmake --build --preset tsan --target $CONCURRENCY_TARGETS
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp} \
        ctest --preset tsan -R "$CONCURRENCY_TESTS"

    # 4. A short bounded fuzz run of the request path and the settings reader.
    FUZZ_SECONDS=${FUZZ_SECONDS:-60} fuzz/run.sh
}

# The Debian package, from the optimised build, into build/package/. Only what the package holds
# is built.
PACKAGE_TARGETS="QJR7Doorlock Upkeeper QJR7_CN_Demo QJLOCKSDK_R7 encoder-sim doorlock-client
    doorlock-settings fias-pms doorlock-journal package_files"

package() {
    cmake --preset release >/dev/null
    # shellcheck disable=SC2086
    cmake --build --preset release --target $PACKAGE_TARGETS
    mkdir -p build/package
    rm -f build/package/*.deb
    cpack --config build/release/CPackConfig.cmake -B "$(pwd)/build/package"
    rm -rf build/package/_CPack_Packages
    ls build/package/*.deb
}

# The same package again with a higher version (the programs unchanged), for the upgrade test.
package_upgrade() {
    local version
    version=$(dpkg-deb -f build/package/*.deb Version)
    rm -rf build/package/upgrade
    cpack --config build/release/CPackConfig.cmake -B "$(pwd)/build/package/upgrade" \
        -D CPACK_PACKAGE_VERSION="$version+upgrade1" >/dev/null
    rm -rf build/package/upgrade/_CPack_Packages
    ls build/package/upgrade/*.deb
}

case "${1:-}" in
start) install_missing "${START_PACKAGES[@]}"; build "$(tests_wanted)"; start ;;
test) install_missing "${ALL_PACKAGES[@]}"; build ON; run_tests ;;
build) install_missing "${START_PACKAGES[@]}"; build "$(tests_wanted)" ;;
stop) stop ;;
package) install_missing "${ALL_PACKAGES[@]}"; package ;;
windows) install_missing "${ALL_PACKAGES[@]}"; windows ;;
bench)
    # The performance figures, on an optimised build.
    install_missing "${ALL_PACKAGES[@]}"
    cmake --preset release >/dev/null
    cmake --build --preset release --target QJR7Doorlock QJLOCKSDK_R7 encoder-sim client_mdb doorlock-settings doorlock-bench
    # The station for Windows under Wine beside the Debian station, in a prefix of the bench's.
    windows >/dev/null
    tests/windows/wine-prefix.sh "$(command -v wine64 || echo /usr/lib/wine/wine64)" \
        "$(pwd)/build/release/wine-prefix" >/dev/null
    shift
    build/release/bin/doorlock-bench "$@" --windows-station "$(pwd)/build/windows/x86_64" \
        --windows-server "$(pwd)/build/windows/x86_64" \
        --wine-prefix "$(pwd)/build/release/wine-prefix"
    ;;
*)
    echo "usage: $0 start | test | stop | build | package | windows | bench [--seconds N] [--repeat N] [--part fias]" >&2
    exit 64
    ;;
esac
