#!/usr/bin/env bash
# Installs what is missing, builds everything, then runs the central manager
# on a one-machine local cluster of the user's own under a folder (default
# ./zorva-local, or the first argument, or $ZORVA_LOCAL), shows that it is
# up, lists its jobs (none) and stops it cleanly, and then runs a few jobs
# there through the job-queue and execution stand-ins to completion,
# listing them with the job-listing stand-in as their owner on the way.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-${ZORVA_LOCAL:-./zorva-local}}
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
scripts/selfcheck.sh build "$folder"
scripts/local-jobs.sh build "$folder"
