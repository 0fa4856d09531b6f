#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the built programs'
# self-check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
scripts/selfcheck.sh build
