#!/usr/bin/env bash
# Builds the text engine's tests with ThreadSanitizer in a build directory of its own and runs
# them: the log compresses its chunks on helper threads, and any report of a race fails the run.
# Usage: scripts/tsan.sh [build-dir]   (default: build-tsan in the repository root)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
jobs="$(nproc)"
tests=(tst_logbuffer tst_logbuffer_smallchunks tst_logview tst_logview_smallchunks
       tst_textstore tst_textstore_smallchunks tst_chunkreaper)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINK_TSAN=ON
cmake --build "$build" -j"$jobs" --target "${tests[@]}"

export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tests/text/tsan.supp"
if symbolizer="$(command -v llvm-symbolizer)"; then
    export TSAN_SYMBOLIZER_PATH="$symbolizer"
fi
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -R "$regex"
