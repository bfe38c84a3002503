#!/usr/bin/env bash
# Builds Tessalink with AddressSanitizer and UndefinedBehaviorSanitizer in a build directory of its
# own and runs the test suite there; any sanitizer report fails the run.
# Usage: scripts/sanitize.sh [build-dir]   (default: build-sanitize in the repository root)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-sanitize}"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINK_SANITIZE=ON
cmake --build "$build" -j"$jobs"

# Any report ends the test with a failure. Leak checking suppresses only what system libraries
# keep (tests/reliability/lsan.supp); every other leak report is a real one.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:exitcode=23"
export LSAN_OPTIONS="exitcode=23:suppressions=$root/tests/reliability/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=24"
if symbolizer="$(command -v llvm-symbolizer)"; then
    export ASAN_SYMBOLIZER_PATH="$symbolizer"
fi

ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE 'e2e|install'
