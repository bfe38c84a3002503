#!/usr/bin/env bash
# Builds the libFuzzer targets in tests/fuzz with clang (fuzzer, address and undefined-behaviour
# sanitizers, against Qt Core) and runs each for a bounded time.
#
# Usage: scripts/fuzz.sh [--build-only] [seconds-per-target]
#   seconds-per-target   default 30, or $FUZZ_SECONDS
#   $FUZZ_BUILD_DIR      where the binaries and corpora go (default: build-fuzz in the repo root)
#   $FUZZ_TARGETS        which targets, separated by blanks (default: all of tests/fuzz/fuzz_*.cpp)
# Exits non-zero when a target does not build or finds a failing input; the input is kept in the
# build directory as crash-* (rerun it with: <build-dir>/<target> <file>).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

build_only=0
if [ "${1:-}" = "--build-only" ]; then
    build_only=1
    shift
fi
seconds="${1:-${FUZZ_SECONDS:-30}}"
case "$seconds" in
    '' | *[!0-9]*) echo "fuzz.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
cxx="${FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz.sh: $cxx not found (scripts/deps.sh installs clang and libclang-rt-dev)" >&2
    exit 2
fi
if ! qt_flags="$(pkg-config --cflags Qt6Core 2>/dev/null)" || ! qt_libs="$(pkg-config --libs Qt6Core 2>/dev/null)"; then
    echo "fuzz.sh: pkg-config does not know Qt6Core (qt6-base-dev)" >&2
    exit 2
fi

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
else
    for src in "$root"/tests/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi

mkdir -p "$build"
sanitizers=("-fsanitize=fuzzer,address,undefined" -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
for t in "${targets[@]}"; do
    src="$root/tests/fuzz/$t.cpp"
    [ -f "$src" ] || { echo "fuzz.sh: no such target: $t" >&2; exit 2; }
    # shellcheck disable=SC2086 # the pkg-config flags are lists
    "$cxx" -std=c++20 -g -O1 -fPIC "${sanitizers[@]}" -I"$root" $qt_flags \
        "$src" "$root/encoding/codepage.cpp" "$root/encoding/base64.cpp" \
        $qt_libs -o "$build/$t"
done
[ "$build_only" -eq 1 ] && exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
status=0
for t in "${targets[@]}"; do
    corpus="$build/corpus-$t"
    mkdir -p "$corpus"
    echo "== $t: ${seconds}s"
    if ! (cd "$build" && "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "$corpus"); then
        echo "== $t: FAILED (the failing input is in $build)" >&2
        status=1
    fi
done
exit "$status"
