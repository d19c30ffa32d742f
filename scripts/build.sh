#!/usr/bin/env bash
# Configures and builds one flavour: 64 or 32 (add "prev" for the earlier
# release). Usage: scripts/build.sh 64|32 [prev] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
bits=${1:-64}
shift || true
prev=OFF
name=$bits
if [ "${1:-}" = prev ]; then prev=ON; name="${bits}_prev"; shift; fi
args=(-G Ninja -DLINBENCH_PREV=$prev)
[ "$bits" = 32 ] && args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake)
root=${ZMT_BUILD_ROOT:-build}
cmake -S . -B "$root/$name" "${args[@]}" "$@" >/dev/null
cmake --build "$root/$name" ${ZMT_BUILD_TARGETS:+--target $ZMT_BUILD_TARGETS}
