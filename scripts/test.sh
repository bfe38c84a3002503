#!/usr/bin/env bash
# Installs what is missing (the test tools too), checks that every C++ file matches .clang-format,
# builds everything and runs every test: the whole suite on a normal build (unit, conversations,
# reliability, end to end on Xvfb, install, a short fuzz run), then the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the text engine's tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
scripts/format-check.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/sanitize.sh build-sanitize
scripts/tsan.sh build-tsan
