#!/usr/bin/env bash
# Runs every built program's version check; each must answer and exit 0.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
progs=("$build"/bin/*)
if [ ${#progs[@]} -eq 0 ]; then
  echo "selfcheck: library and catalogue built; no programs yet"
  test -f "$build/zorva.cat"
  exit 0
fi
for p in "${progs[@]}"; do
  "$p" -v
done
echo "selfcheck: ${#progs[@]} programs answered"
