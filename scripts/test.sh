#!/usr/bin/env bash
# Installs what is missing (the test tools too), checks that every C++ file matches .clang-format,
# builds everything and runs every test: the whole suite on a normal build (unit, conversations,
# reliability, end to end on Xvfb, install, a short fuzz run), the socket layer's and the
# reliability tests once more on the socket layer's portable back end (Qt's API alone), the text
# engine's and the sessions' tests once more on the portable memory back end, then the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the text engine's tests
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
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINK_PORTABLE_NET=ON \
    -DTESSALINK_PORTABLE_MEMORY=OFF
portable=(-L 'net|reliability' -LE impaired)
mapfile -t targets < <(ctest --test-dir build-portable -N "${portable[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build build-portable -j"$(nproc)" --target "${targets[@]}"
ctest --test-dir build-portable "${portable[@]}" --output-on-failure -j"$(nproc)"
# The portable memory back end, on its own so that a failure there is the memory's.
cmake -S . -B build-portable-memory -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINK_PORTABLE_MEMORY=ON
mapfile -t targets < <(for dir in text sessions; do
    ctest --test-dir build-portable-memory/tests/$dir -N | sed -n 's/^ *Test *#[0-9]*: //p'
done)
cmake --build build-portable-memory -j"$(nproc)" --target "${targets[@]}"
for dir in text sessions; do
    ctest --test-dir build-portable-memory/tests/$dir --output-on-failure -j"$(nproc)"
done
scripts/sanitize.sh build-sanitize
scripts/tsan.sh build-tsan
