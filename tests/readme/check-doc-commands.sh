#!/usr/bin/env bash
# Every command of the documents (README.md and docs/*.md) that calls one of the interface's own
# tools is run as written, against a real server in a program folder of its own: the tools'
# command lines must still be what the programs take. A line's comment "exit N" names the exit
# code it must end with; otherwise it must not be a usage error (64), an unknown command (127),
# or, for doorlock-client, a request that the server did not answer (2). And every key that
# doorlock-settings show prints is described in docs/settings.md, and every request example of the
# XML protocol's document gets the answer shown beside it; every problem code of the JSON API is in
# its document's code table, every option of a program's --help in its manual page.
# Usage: tests/readme/check-doc-commands.sh PROGRAM_FOLDER
set -euo pipefail
PROGRAMS=$(readlink -f "${1:-build/bin}" || true)
cd "$(dirname "$0")/../.."
if [ ! -x "$PROGRAMS/QJR7Doorlock" ]; then
    echo "FAIL: no program folder with QJR7Doorlock at '${1:-build/bin}'" >&2
    exit 1
fi
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ]; then
        kill -TERM "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

TOOLS="doorlock-client doorlock-settings doorlock-journal encoder-sim fias-pms"
FAILED=0
CHECKED=0

# A program folder of its own: the server, its library, the tools, an empty Client.mdb, an
# Option.ini with a free port and the key journal on.
BIN="$WORK/bin"
mkdir -p "$BIN" "$WORK/backups" "$WORK/run"
for file in QJR7Doorlock libQJLOCKSDK_R7.so Client.mdb $TOOLS; do
    cp "$PROGRAMS/$file" "$BIN/"
done
# The server binds every IPv4 address with SO_REUSEADDR: a port is looked for the same way, and
# another is taken should a program take this one meanwhile.
free_port() {
    perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "0.0.0.0",
        LocalPort => 0, Proto => "tcp", Listen => 1, ReuseAddr => 1)->sockport'
}
start_server() {
    PORT=$(free_port)
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\nKeyJournal=1\r\n' "$PORT" >"$BIN/Option.ini"
    QT_QPA_PLATFORM=offscreen "$BIN/QJR7Doorlock" >"$WORK/server.out" 2>&1 </dev/null &
    SERVER_PID=$!
    local rc
    for _ in $(seq 300); do
        rc=0
        "$BIN/doorlock-client" --port "$PORT" --timeout 5 read >/dev/null 2>&1 || rc=$?
        if [ "$rc" -ne 2 ]; then
            return 0
        fi
        if ! kill -0 "$SERVER_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
    return 1
}
started=0
for _ in 1 2 3; do
    if start_server; then
        started=1
        break
    fi
done
if [ "$started" = 0 ]; then
    echo "FAIL: the server did not listen on port $PORT; its output:" >&2
    cat "$WORK/server.out" >&2
    exit 1
fi

# The logical lines of the documents' sh blocks (continuations joined), with their file.
extract() {
    python3 - "$@" <<'PY'
import sys
for name in sys.argv[1:]:
    block, pending = False, ''
    for line in open(name, encoding='utf-8'):
        line = line.rstrip('\n')
        if line.startswith('```'):
            block = line.strip() == '```sh' if not block else False
            continue
        if not block:
            continue
        if line.endswith('\\'):
            pending += line[:-1] + ' '
            continue
        print(name + '\t' + pending + line)
        pending = ''
PY
}

run_line() {
    local file=$1 line=$2 command comment expected tool used=""
    command=${line%%  #*}
    comment=""
    if [ "$command" != "$line" ]; then
        comment=${line#*  #}
    fi
    for tool in $TOOLS; do
        if [[ " $command" =~ [\ /]$tool( |$) ]]; then
            used="$used $tool"
        fi
    done
    # Only the lines that call our tools, and the printf lines that make their input files.
    if [ -z "$used" ] && [[ $command != printf\ * ]]; then
        return
    fi
    # Examples for another host (a TLS PMS across the network) cannot be run here.
    if [[ $command == *"--host "* ]]; then
        return
    fi
    # The tools of this folder on its own data; the service's paths become the check's.
    command=${command//\/var\/lib\/kelvovantix-doorlock/$BIN}
    command=${command//\/var\/backups\/doorlock/$WORK/backups}
    for tool in $TOOLS; do
        local options=""
        case $tool in
        doorlock-client) options="--port $PORT --timeout 5" ;;
        doorlock-settings | doorlock-journal | encoder-sim) options="--folder $BIN" ;;
        fias-pms) options="--port 0 --wait 1 --timeout 1" ;;
        esac
        command=$(sed -E "s#(^|[ |;(])(build/bin/|/usr/bin/)?$tool( |\$)#\\1$BIN/$tool $options\\3#g" <<<"$command")
    done
    expected=""
    if [[ $comment =~ exit\ ([0-9]+) ]]; then
        expected=${BASH_REMATCH[1]}
    fi
    local rc=0 output
    output=$(cd "$WORK/run" && PW=Geheim-42 timeout 60 bash -c "$command" 2>&1 </dev/null) || rc=$?
    CHECKED=$((CHECKED + 1))
    local bad=""
    if [ -n "$expected" ]; then
        [ "$rc" -eq "$expected" ] || bad="exit $rc, the document says $expected"
    elif [ "$rc" -eq 64 ] && [[ $output != *"is not a terminal"* ]]; then
        bad="a usage error (64)"
    elif [ "$rc" -eq 127 ] || [ "$rc" -eq 126 ] || [ "$rc" -eq 124 ]; then
        bad="exit $rc"
    elif [[ $used == *doorlock-client* ]] && [ "$rc" -eq 2 ]; then
        bad="no answer from the server (2)"
    fi
    if [ -n "$bad" ]; then
        echo "FAIL: $file: $line" >&2
        echo "      $bad: ${output:0:300}" >&2
        FAILED=1
    fi
}

while IFS=$'\t' read -r file line; do
    run_line "$file" "$line"
done < <(extract README.md docs/*.md)

# The XML protocol's examples: each request block, sent as it stands, gets the answer block that
# follows it (card numbers aside, which depend on the cards made before). The issue goes first, so
# that the read and the erase find its card on the pad.
"$BIN/encoder-sim" --folder "$BIN" reset >/dev/null
if ! python3 - "$PORT" docs/xml-protocol.md <<'PY'; then
import re, socket, sys
port, name = int(sys.argv[1]), sys.argv[2]
blocks, block, inside = [], [], False
for line in open(name, encoding='utf-8'):
    line = line.rstrip('\n')
    if line.startswith('```'):
        if inside:
            blocks.append('\n'.join(block))
        inside, block = line.strip() == '```xml', []
        continue
    if inside:
        block.append(line)
pairs = [(blocks[i], blocks[i + 1]) for i in range(len(blocks) - 1)
         if '<DoorRequest' in blocks[i] and blocks[i + 1].startswith('<DoorResponse>')]
pairs.sort(key=lambda pair: 'type="IssueCard"' not in pair[0])
def ask(request):
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
        s.sendall(request.encode('utf-8') + b'\0')
        answer = b''
        while not answer.endswith(b'\0'):
            part = s.recv(4096)
            if not part:
                break
            answer += part
    return answer.rstrip(b'\0').decode('utf-8')
numbers = lambda text: re.sub(r'<CardNo>[0-9]+</CardNo>', '<CardNo>N</CardNo>', text)
failed = len(pairs) < 3
for request, answer in pairs:
    got = ask(request)
    if numbers(got) != numbers(answer):
        print('FAIL: %s: %s\n      answered %s, the document says %s' % (name, request, got, answer),
              file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
PY
    echo "FAIL: the XML protocol's examples are not answered as documented" >&2
    FAILED=1
fi

# Every problem code that the JSON API's sources answer with is in the API document's code table.
for code in $(grep -rhoE '\{"code", "[a-z-]+"\}|Code = "[a-z-]+"' http/*.cpp |
    grep -oE '"[a-z-]+"\}?$' | tr -d '"}' | sort -u); do
    if ! grep -qF "| \`$code\` |" docs/json-api.md && ! grep -qF ", \`$code\` |" docs/json-api.md &&
        ! grep -qF "| \`$code\`, " docs/json-api.md; then
        echo "FAIL: docs/json-api.md's code table lacks the problem code $code" >&2
        FAILED=1
    fi
done

# Every option that a program's --help names is in its manual page.
for page in docs/man/*.pod; do
    program=$(basename "$page" .pod)
    for option in $("$PROGRAMS/$program" --help 2>&1 | grep -oE '(^|[][ (|,])--[a-z][a-z-]*' |
        grep -oE -- '--[a-z-]+' | sort -u); do
        if ! grep -qF -- "$option" "$page"; then
            echo "FAIL: $page lacks $option, which $program --help names" >&2
            FAILED=1
        fi
    done
done

# Every key that doorlock-settings show prints has its line in the settings document.
while IFS='=' read -r key _; do
    if ! grep -qF "\`$key\`" docs/settings.md; then
        echo "FAIL: docs/settings.md does not describe $key, which doorlock-settings show prints" >&2
        FAILED=1
    fi
done < <("$BIN/doorlock-settings" --folder "$BIN" show)

if [ "$CHECKED" -lt 10 ]; then
    echo "FAIL: only $CHECKED commands found in the documents" >&2
    FAILED=1
fi
if [ "$FAILED" = 0 ]; then
    echo "Documented commands: $CHECKED run, PASSED"
else
    echo "Documented commands: FAILED"
    exit 1
fi
