#!/bin/sh
# Builds the fuzz targets (the fuzz preset: clang, ASan + UBSan) and runs each one for a bounded
# time from the seed corpus kept in fuzz/corpus/. Exits non-zero when a target crashes, leaks,
# hangs or breaks one of its checks; the input that did it is kept in <build>/fuzz/artifacts/.
#
#   fuzz/run.sh                  every target, 60 s each
#   FUZZ_SECONDS=300 fuzz/run.sh longer runs
#   fuzz/run.sh request_fuzzer   one target
#
# FUZZ_BUILD_DIR picks another build folder than the preset's build/fuzz. Inputs found on the
# way go to a scratch corpus, never into the repository; copy an interesting one into
# fuzz/corpus/<target>/ by hand.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=${*:-request_fuzzer inifile_fuzzer fias_record_fuzzer encoder_service_fuzzer http_request_fuzzer}

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets client_mdb

# Less fill and a smaller quarantine: several times the runs a second, the same checks.
ASAN_OPTIONS=${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=32:malloc_context_size=10}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS UBSAN_OPTIONS

artifacts=$build/fuzz/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=""
for target in $targets; do
    case $target in
    request_fuzzer) seeds=$root/fuzz/corpus/request max_len=17000 ;;
    inifile_fuzzer) seeds=$root/fuzz/corpus/ini max_len=1024 ;;
    fias_record_fuzzer) seeds=$root/fuzz/corpus/fias max_len=4500 ;;
    encoder_service_fuzzer) seeds=$root/fuzz/corpus/encoders max_len=17000 ;;
    # Past the header (16 KiB) and body (64 KiB) limits, so that both refusals are reached.
    http_request_fuzzer) seeds=$root/fuzz/corpus/http max_len=90000 ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
    esac
    mkdir -p "$scratch/$target"
    echo "== $target: $seconds s"
    if "$build/fuzz/$target" "$scratch/$target" "$seeds" \
        -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
        -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
        >"$scratch/$target.log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' \
            "$scratch/$target.log" || true
    else
        tail -n 60 "$scratch/$target.log"
        failed="$failed $target"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzzing failed:$failed (inputs in $artifacts)" >&2
    exit 1
fi
echo "fuzzing passed: $targets"
