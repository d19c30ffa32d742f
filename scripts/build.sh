#!/usr/bin/env bash
# Configures and builds one flavour.
# Usage: scripts/build.sh 64|32 [prev] [asan] [extra cmake args...]
#   prev  the earlier release (build/<bits>_prev)
#   asan  64-bit with AddressSanitizer and UndefinedBehaviorSanitizer
#         (build/<bits>-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
bits=${1:-64}
shift || true
prev=OFF
name=$bits
args=(-G Ninja)
if [ "${1:-}" = prev ]; then prev=ON; name="${name}_prev"; shift; fi
if [ "${1:-}" = asan ]; then
  name="${name}-asan"
  args+=(-DLINBENCH_SANITIZE=ON -DLINBENCH_BENCH=OFF)
  shift
fi
args+=(-DLINBENCH_PREV=$prev)
[ "$bits" = 32 ] && args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake)
root=${ZMT_BUILD_ROOT:-build}
cmake -S . -B "$root/$name" "${args[@]}" "$@" >/dev/null
cmake --build "$root/$name" ${ZMT_BUILD_TARGETS:+--target $ZMT_BUILD_TARGETS}
