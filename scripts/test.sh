#!/usr/bin/env bash
# Installs what is missing (the test tools too), checks that every C++ file matches .clang-format,
# builds everything and runs every test: the whole suite on a normal build (unit, conversations,
# reliability, end to end on Xvfb, install, a short fuzz run), the socket layer's and the
# reliability tests once more on the socket layer's portable back end (Qt's API alone), then the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the text engine's tests
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
scripts/format-check.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# The portable back end: only these tests are built; those of promises only the Linux back end
# keeps say so as they skip.
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINK_PORTABLE_NET=ON
portable=(-L 'net|reliability' -LE impaired)
mapfile -t targets < <(ctest --test-dir build-portable -N "${portable[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build build-portable -j"$(nproc)" --target "${targets[@]}"
ctest --test-dir build-portable "${portable[@]}" --output-on-failure -j"$(nproc)"
scripts/sanitize.sh build-sanitize
scripts/tsan.sh build-tsan
