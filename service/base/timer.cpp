/*
 * Turns time-stamp counter readings into seconds and finds the processor's frequency in GHz. The
 * first request for seconds measures the counter's rate against the wall clock and keeps it in
 * zmt_clocks_freq for later calls. When that measurement is unusable, the rate comes from the
 * brand string, the processor description or a timed chain of one million decrements, in that
 * order. The chain normally takes its time from the rate being sought, so a per-thread flag
 * switches it to the monotonic clock meanwhile.
 */
#include "service/base/timer.h"

#include <sys/time.h>
#include <x86intrin.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "service/cpu/platform_cpu.h"
#include "service/base/timer_internal.h"

// In GHz; -1.0 marks a rate not yet measured. No lock guards it: threads that find -1.0 together
// each measure, and the last store stays.
static double zmt_clocks_freq = -1.0;

namespace {

std::string g_cpuinfo_path = "/proc/cpuinfo";
uint64_t (*g_counter_reader)(void) = nullptr;

// Set while the counter rate is being measured: the measured frequency,
// which the rate falls back to, must not time itself with the counter whose
// rate is still unknown.
thread_local bool t_measuring_counter_rate = false;

uint64_t read_counter() {
  uint32_t regs[4];
  zmt_platform_cpuid(0, 0, regs);  // serialises the instruction stream
  if (g_counter_reader) return g_counter_reader();
  return __rdtsc();
}

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The clock the frequency measurement uses.
double chain_clock() {
  return t_measuring_counter_rate ? monotonic_seconds() : zmt_serv_dsecnd();
}

// Dependent decrements of `counter` per pass, each one cycle: the earlier
// programs run the chain in passes of 10.
constexpr int kChainPass = ZMT_PREV_RELEASE ? 10 : 1000;

inline void chain_pass(long& counter) {
  __asm__ volatile(".rept %c1\n\tlea -1(%0), %0\n\t.endr" : "+r"(counter) : "i"(kChainPass));
}

// The result is in GHz: a line "cpu MHz : 2400.000" gives 2.4. A file that cannot be opened or has
// no such line gives 0.0, which sends the caller on to measuring.
double cpuinfo_mhz() {
  FILE* f = std::fopen(g_cpuinfo_path.c_str(), "r");
  if (!f) return 0.0;
  double value = 0.0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
    if (const char* colon = std::strchr(line, ':')) value = std::strtod(colon + 1, nullptr) * 0.001;
    break;
  }
  std::fclose(f);
  return value;
}

}  // namespace

extern "C" {

void zmt_serv_get_cpu_clocks(uint64_t* count) {
  const uint64_t c = read_counter();
  if (count) *count = c;
}

double zmt_serv_get_clocks_frequency(void) {
  const double known = std::atomic_ref<double>(zmt_clocks_freq).load(std::memory_order_acquire);
  if (known != -1.0) return known;

  const time_t t0 = time(nullptr);
  uint64_t c0 = 0, c1 = 0;
  timeval tv0, tv1;
  zmt_serv_get_cpu_clocks(&c0);
  gettimeofday(&tv0, nullptr);
  // time() moves in whole seconds, so this spins until the next second begins, which takes between
  // almost nothing and a full second.
  while (difftime(time(nullptr), t0) < 0.005) {
  }
  zmt_serv_get_cpu_clocks(&c1);
  gettimeofday(&tv1, nullptr);
  const double elapsed = (double(tv1.tv_sec) + double(tv1.tv_usec) / 1e6) -
                         (double(tv0.tv_sec) + double(tv0.tv_usec) / 1e6);

  double rate;
  // A start just before the tick leaves too short an interval to divide by, and c1 must be past c0
  // or the unsigned difference would wrap. 3000000000 counts in 1 s give 3.0.
  if (elapsed >= 0.0001 && c1 >= c0 + 1) {
    rate = double(c1 - c0) / elapsed * 1e-9;
  } else {
    t_measuring_counter_rate = true;
    rate = zmt_serv_get_max_cpu_frequency();
    t_measuring_counter_rate = false;
  }
  // Seconds are counts divided by the rate: a rate that could not be found
  // at all counts one per nanosecond rather than dividing by zero.
  if (!(rate > 0.0) || !std::isfinite(rate)) rate = 1.0;
  std::atomic_ref<double>(zmt_clocks_freq).store(rate, std::memory_order_release);
  return rate;
}

double zmt_serv_dsecnd(void) {
  const double rate = zmt_serv_get_clocks_frequency();
  uint64_t count = 0;
  zmt_serv_get_cpu_clocks(&count);
  return double(count) / (rate * 1e9);
}

float zmt_serv_second(void) { return float(zmt_serv_dsecnd()); }

double zmt_timer_brand_frequency(const char tail[16]) {
  if (tail[0] == '\0') return 0.0;
  auto digit = [](char c) { return int(c) - int('0'); };
  // i stands on the unit letter; 4 to 13 keeps the four characters before it and the "Hz" after it
  // inside the 16 bytes.
  for (int i = 4; i <= 13; ++i) {
    if (tail[i + 1] != 'H' || tail[i + 2] != 'z') continue;
    int scale;
    switch (tail[i]) {
      case 'M': scale = 1; break;
      case 'G': scale = 1000; break;
      case 'T': scale = 1000000; break;
      default: continue;
    }
    const char* c = tail + i - 4;
    int value;
    // "2.40GHz" gives 2 * 1000 + 4 * 100 + 0 * 10 = 2400, and "2400MHz" gives 2400 digit by digit;
    // both return 2.4.
    if (c[1] == '.')
      value = digit(c[0]) * scale + digit(c[2]) * (scale / 10) + digit(c[3]) * (scale / 100);
    else
      value = digit(c[0]) * 1000 + digit(c[1]) * 100 + digit(c[2]) * 10 + digit(c[3]);
    return value > 0 ? value * 0.001 : 0.0;
  }
  return 0.0;
}

double zmt_serv_get_max_cpu_frequency(void) {
  uint32_t regs[4];
  char tail[16] = {};
  zmt_platform_cpuid(0x80000000u, 0, regs);
  if (regs[0] >= 0x80000004u) {
    zmt_platform_cpuid(0x80000004u, 0, regs);
    std::memcpy(tail, regs, 16);
  }
  const double brand = zmt_timer_brand_frequency(tail);
  if (brand > 0.0) return brand;
  const double mhz = cpuinfo_mhz();
  if (mhz > 0.0) return mhz;
  return zmt_serv_get_cpu_frequency();
}

void fixedloop(void) {
  // Must be a multiple of kChainPass (10 or 1000), or the loop would step over zero instead of
  // stopping there.
  long counter = 1000000;
  uint32_t regs[4];
  zmt_platform_cpuid(0, 0, regs);
  do {
    chain_pass(counter);
  } while (counter != 0);
}

double zmt_serv_get_cpu_frequency(void) {
  double best;
  for (;;) {
    double d[3];
    double t = chain_clock();
    fixedloop();
    d[0] = chain_clock() - t;

    t = chain_clock();
    long counter = 1000000;
    do {
      chain_pass(counter);
    } while (counter != 0);
    d[1] = chain_clock() - t;

    t = chain_clock();
    fixedloop();
    d[2] = chain_clock() - t;

    if (d[0] < 0.0 || d[1] < 0.0 || d[2] < 0.0) continue;
    // Interruptions lengthen a run, so the shortest of the three is nearest the true speed;
    // 0.00025 s gives 4.0 GHz.
    best = std::fmin(d[0], std::fmin(d[1], d[2]));
    break;
  }
  if (!(best > 0.0)) return 0.0;
  return 1e6 / best * 1e-9;
}

void zmt_timer_set_cpuinfo_path(const char* path) {
  g_cpuinfo_path = path ? path : "/proc/cpuinfo";
}

// The cached rate outlives a change of reader, so zmt_timer_reset_for_tests must follow before the
// new counter is measured.
void zmt_timer_set_counter_reader(uint64_t (*reader)(void)) { g_counter_reader = reader; }

void zmt_timer_reset_for_tests(void) {
  std::atomic_ref<double>(zmt_clocks_freq).store(-1.0, std::memory_order_release);
}

}  // extern "C"
