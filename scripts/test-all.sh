#!/usr/bin/env bash
# Installs what is missing, builds every program of every flavour and runs
# every test: the plain 64-bit build, the 32-bit one (its tests under
# qemu-i386), the earlier release's 64- and 32-bit ones, and the 64-bit one
# under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer. What
# a flavour leaves out, and why, is listed in tests/CMakeLists.txt. Every
# step is timed; the table of times is printed at the end, also when a step
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every target of every flavour: a target list left in the environment
# (scripts/build.sh honours ZMT_BUILD_TARGETS) would leave tests unbuilt.
unset ZMT_BUILD_TARGETS
scripts/install-deps.sh

# The flavours, as scripts/build.sh takes them, in this order. A flavour's
# tests run while the next flavour builds (the build at a lower priority, so
# that it takes only what the tests leave idle: a test waiting for its
# threads, the end of a run with one long test left).
# The order puts the cheapest build first and the shortest tests last (they
# run alone), and the sanitizer build after the plain 64-bit one, whose
# kernel-set objects it takes from the compiler cache.
flavours=(
  "32 prev"
  "32"
  "64"
  "64 asan"
  "64 prev"
)

jobs=$(nproc)
# Debug information only where a failure needs it: line tables for the
# sanitizers' reports (compressed: the sanitized test programs alone would
# take some 5 GB), none in the plain flavours, whose failing tests name their
# file and line themselves.
debug_for() {
  if [ "${*: -1}" = asan ]; then echo "-DLINBENCH_DEBUG_INFO=-g1 -gz"; else echo "-DLINBENCH_DEBUG_INFO="; fi
}
# A test without a timeout of its own fails alone after this many seconds
# instead of holding up the run until the CI limit.
test_timeout=600

# The build directory of a flavour (as scripts/build.sh names it).
build_dir() {
  local name=$1
  shift
  [ "${1:-}" = prev ] && { name="${name}_prev"; shift; }
  [ "${1:-}" = asan ] && name="${name}-asan"
  echo "$name"
}

# "64 asan" -> "64-bit asan": the flavour as the log and the table name it.
label() { local bits=$1; shift; echo "${bits}-bit${*:+ $*}"; }

steps=()
times=()
results=()
run_start=$SECONDS
report() {
  local i total=$((SECONDS - run_start))
  echo
  echo "=== times ($jobs cores, $jobs jobs)"
  printf '%-32s %9s  %s\n' step 'm:ss' result
  for i in "${!steps[@]}"; do
    printf '%-32s %6d:%02d  %s\n' "${steps[$i]}" $((times[i] / 60)) $((times[i] % 60)) "${results[$i]}"
  done
  if [ -n "$current" ]; then
    printf '%-32s %6d:%02d  %s\n' "$current" $(((SECONDS - current_start) / 60)) \
      $(((SECONDS - current_start) % 60)) "interrupted"
  fi
  if [ -n "$testing" ]; then
    printf '%-32s %6d:%02d  %s\n' "$testing" $(((SECONDS - testing_start) / 60)) \
      $(((SECONDS - testing_start) % 60)) "interrupted"
  fi
  # Per flavour: its build and its tests together.
  local f label t j
  for f in "${flavours[@]}"; do
    # shellcheck disable=SC2086
    label=$(label $f)
    t=0
    for j in "${!steps[@]}"; do
      case "${steps[$j]}" in "build $label" | "tests $label") t=$((t + times[j])) ;; esac
    done
    printf '%-32s %6d:%02d\n' "flavour $label" $((t / 60)) $((t % 60))
  done
  printf '%-32s %6d:%02d  (%s cores)\n' total $((total / 60)) $((total % 60)) "$jobs"
  # Per flavour: the tests that skipped themselves, with their reasons.
  for f in "${flavours[@]}"; do
    echo
    # shellcheck disable=SC2086
    echo "=== skipped tests, $(label $f)"
    # shellcheck disable=SC2086
    skipped_tests "$(build_dir $f)"
  done
}

# skipped_tests DIR: the tests of build/DIR's last CTest run that GoogleTest
# skipped, one a line with the message given to GTEST_SKIP() (the lines
# between "<file>:<line>: Skipped" and "[  SKIPPED ]" in the test's output),
# or "none"; never fails. A run that was stopped leaves its log under
# LastTest.log.tmp.
skipped_tests() {
  local dir="build/$1/Testing/Temporary" log
  log=$(ls -t "$dir/LastTest.log" "$dir/LastTest.log.tmp" 2>/dev/null | head -n 1 || true)
  if [ -z "$log" ]; then
    echo "(no test log under $dir)"
    return 0
  fi
  {
    awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); inskip = 0; next }
    /: Skipped$/ { inskip = 1; msg = ""; next }
    inskip && /^\[  SKIPPED \]/ {
      n++
      printf "%s: %s\n", name, (msg == "" ? "(no reason given)" : msg)
      inskip = 0
      next
    }
    inskip && NF { line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line); msg = msg (msg == "" ? "" : " ") line }
    END { if (n == 0) print "none" }
    ' "$log" 2>/dev/null || echo "(could not read $log)"
  } | sort || true
}
current=""
current_start=0
testing=""
testing_start=0
testing_pid=""
# The tests running in the background end with the run.
stop_testing() { [ -z "$testing_pid" ] || kill -- -"$testing_pid" 2>/dev/null || true; }
trap 'stop_testing; report' EXIT
# A run stopped from outside (the CI time limit) still prints the table.
trap 'exit 143' TERM
trap 'exit 130' INT

# step NAME COMMAND...: runs and times one step; a failing step is recorded
# and makes the run fail, the following steps still run.
status=0
step() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "=== $name ($(date +%T))"
  current=$name current_start=$start
  "$@" || rc=$?
  current=""
  steps+=("$name")
  times+=($((SECONDS - start)))
  if [ $rc -eq 0 ]; then results+=(ok); else results+=("FAILED ($rc)"); status=1; fi
  return 0
}

# One compiler cache for the flavours of this run (kept in the build tree):
# what two flavours compile alike, such as the register tiles of the plain
# and the sanitizer builds, is compiled once.
cache="-DLINBENCH_COMPILER_CACHE=$PWD/build/.ccache"

build() {
  nice -n 10 scripts/build.sh "$@" "$(debug_for "$@")" "$cache"
}

# CTest starts the tests it knows to be long first when it has their costs;
# a fresh build directory starts from the costs kept in tests/schedule.
seed_costs() {
  local dir="build/$1/Testing/Temporary"
  if [ ! -f "$dir/CTestCostData.txt" ] && [ -f "tests/schedule/costs-$1.txt" ]; then
    mkdir -p "$dir"
    cp "tests/schedule/costs-$1.txt" "$dir/CTestCostData.txt"
  fi
}

run_tests() {
  local dir
  dir=$(build_dir "$@")
  seed_costs "$dir"
  if [[ $dir == *-asan ]]; then
    # Several tests ask for impossible amounts of memory on purpose: the
    # sanitizer must answer null, as the C library does. Its dlopen does not
    # see the test programs' run path, so the stand-in libraries come by
    # search path.
    LD_LIBRARY_PATH="$PWD/build/$dir/fixtures" \
    ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir "build/$dir" --output-on-failure -j"$jobs" --timeout "$test_timeout"
  else
    ctest --test-dir "build/$dir" --output-on-failure -j"$jobs" --timeout "$test_timeout"
  fi
}

# start_tests NAME FLAVOUR...: runs a flavour's tests in the background (in
# a process group of their own), their output kept until they end.
log_dir=build/.test-logs
mkdir -p "$log_dir"
start_tests() {
  local name=$1
  shift
  echo "=== $name ($(date +%T), in the background)"
  testing=$name testing_start=$SECONDS
  rm -f "$log_dir/current.time"
  set -m
  (
    start=$SECONDS rc=0
    run_tests "$@" > "$log_dir/current.log" 2>&1 || rc=$?
    echo $((SECONDS - start)) > "$log_dir/current.time"
    exit $rc
  ) &
  testing_pid=$!
  set +m
}
# finish_tests: waits for the tests started last, prints their output and
# records their step.
finish_tests() {
  [ -n "$testing" ] || return 0
  local rc=0 took
  wait "$testing_pid" || rc=$?
  echo "=== $testing: output"
  cat "$log_dir/current.log"
  steps+=("$testing")
  # The tests' own time (they may have ended well before the build beside
  # them).
  took=$(cat "$log_dir/current.time" 2>/dev/null || echo $((SECONDS - testing_start)))
  times+=("$took")
  if [ $rc -eq 0 ]; then results+=(ok); else results+=("FAILED ($rc)"); status=1; fi
  testing="" testing_pid=""
}

# A flavour whose build failed is not tested (its step is marked so).
for f in "${flavours[@]}"; do
  # shellcheck disable=SC2086  # a flavour is words for scripts/build.sh
  step "build $(label $f)" build $f
  built=${results[${#results[@]} - 1]}
  finish_tests
  if [ "$built" != ok ]; then
    # shellcheck disable=SC2086
    steps+=("tests $(label $f)"); times+=(0); results+=("not run (build failed)")
    continue
  fi
  # shellcheck disable=SC2086
  start_tests "tests $(label $f)" $f
done
finish_tests
exit $status
