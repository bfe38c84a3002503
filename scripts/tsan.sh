#!/usr/bin/env bash
# Builds the text engine's tests with ThreadSanitizer in a build directory of its own and runs
# them: the log compresses its chunks on helper threads, and any report of a race fails the run.
# Usage: scripts/tsan.sh [build-dir]   (default: build-tsan in the repository root)
#        TSAN_JOBS=N bounds the build's and the tests' parallelism (default: every core)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
jobs="${TSAN_JOBS:-$(nproc)}"
tests=(tst_logbuffer tst_logbuffer_smallchunks tst_logview tst_logview_smallchunks
       tst_textstore tst_textstore_smallchunks tst_chunkreaper
       tst_logbuffer_helper tst_logbuffer_helper_smallchunks tst_logview_helper tst_textstore_helper
       tst_exactcopy tst_exactcopy_helper tst_controlbytes tst_controlbytes_helper)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINK_TSAN=ON
cmake --build "$build" -j"$jobs" --target "${tests[@]}"

export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tests/text/tsan.supp"
if symbolizer="$(command -v llvm-symbolizer)"; then
    export TSAN_SYMBOLIZER_PATH="$symbolizer"
fi
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -R "$regex"
