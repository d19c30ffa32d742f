#!/usr/bin/env bash
# Installs what is missing, builds every program of both flavours and runs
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
scripts/build.sh 64
scripts/build.sh 32
scripts/build.sh 64 asan
for flavour in 64 32; do
  echo "=== tests: $flavour-bit"
  ctest --test-dir "build/$flavour" --output-on-failure -j"$jobs" || status=1
done
echo "=== tests: 64-bit under the sanitizers"
# Several tests ask for impossible amounts of memory on purpose: the
# sanitizer must answer null, as the C library does. Its dlopen does not see
# the test programs' run path, so the stand-in libraries come by search path.
LD_LIBRARY_PATH="$PWD/build/64-asan/fixtures" \
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/64-asan --output-on-failure -j"$jobs" || status=1
exit $status
