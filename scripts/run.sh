#!/usr/bin/env bash
# Installs what building and running need, if missing (not the test tools), builds Tessalink and
# starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tessalink -j"$(nproc)"
exec build/app/tessalink "$@"
