#!/usr/bin/env bash
# Installs what is missing, builds every program of both flavours and runs
# every test (the 32-bit ones under qemu-i386).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
status=0
for flavour in 64 32; do
  scripts/build.sh $flavour
done
for flavour in 64 32; do
  echo "=== tests: $flavour-bit"
  ctest --test-dir "build/$flavour" --output-on-failure -j"$jobs" || status=1
done
exit $status
