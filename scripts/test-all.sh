#!/usr/bin/env bash
# Installs what is missing, builds every program of the four flavours and runs
# every test (the 32-bit ones under qemu-i386), then runs the 64-bit tests
# once more under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every target of every flavour: a target list left in the environment
# (scripts/build.sh honours ZMT_BUILD_TARGETS) would leave tests unbuilt.
unset ZMT_BUILD_TARGETS
scripts/install-deps.sh
jobs=$(nproc)
status=0
# Line tables are enough for the reports of failing tests and sanitizers.
debug=-DLINBENCH_DEBUG_INFO=-g1
echo "=== build 64-bit ($(date +%T))"
scripts/build.sh 64 "$debug"
echo "=== build 32-bit ($(date +%T))"
scripts/build.sh 32 "$debug"
echo "=== build 64-bit earlier release ($(date +%T))"
scripts/build.sh 64 prev "$debug"
echo "=== build 32-bit earlier release ($(date +%T))"
scripts/build.sh 32 prev "$debug"
echo "=== build 64-bit sanitizers ($(date +%T))"
scripts/build.sh 64 asan "$debug"
# CTest starts the tests it knows to be long first when it has their costs;
# a fresh build directory starts from the costs kept in tests/schedule.
seed_costs() {
  local dir="build/$1/Testing/Temporary"
  if [ ! -f "$dir/CTestCostData.txt" ]; then
    mkdir -p "$dir"
    cp "tests/schedule/costs-$1.txt" "$dir/CTestCostData.txt"
  fi
}
for flavour in 64 32 64_prev 32_prev; do
  echo "=== tests: $flavour-bit ($(date +%T))"
  seed_costs "$flavour"
  ctest --test-dir "build/$flavour" --output-on-failure -j"$jobs" || status=1
done
echo "=== tests: 64-bit under the sanitizers ($(date +%T))"
seed_costs 64-asan
# Several tests ask for impossible amounts of memory on purpose: the
# sanitizer must answer null, as the C library does. Its dlopen does not see
# the test programs' run path, so the stand-in libraries come by search path.
LD_LIBRARY_PATH="$PWD/build/64-asan/fixtures" \
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/64-asan --output-on-failure -j"$jobs" || status=1
exit $status
