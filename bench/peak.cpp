#include "bench/peak.h"

#include <omp.h>

#include <algorithm>
#include <chrono>

namespace zmt_bench {
namespace {

// Each loop turn issues 7 multiplies and 7 adds on 14 independent
// registers (SSE2 and AVX) or 12 independent fused multiply-adds: enough
// chains to cover the latency of every pipe. Multiplying by 1 and adding 0
// keeps the values fixed, so no denormal slows anything down.
long sse2_chains(long turns) {
  asm volatile(
      "xorpd %%xmm15, %%xmm15\n\t"
      "pcmpeqd %%xmm14, %%xmm14\n\t"
      "psllq $54, %%xmm14\n\t"
      "psrlq $2, %%xmm14\n\t"  // 1.0 in both lanes
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11,12,13\n\t"
      "movapd %%xmm14, %%xmm\\r\n\t"
      ".endr\n\t"
      "1:\n\t"
      ".irp r,0,1,2,3,4,5,6\n\t"
      "mulpd %%xmm14, %%xmm\\r\n\t"
      ".endr\n\t"
      ".irp r,7,8,9,10,11,12,13\n\t"
      "addpd %%xmm15, %%xmm\\r\n\t"
      ".endr\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      : [n] "+r"(turns)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
  return 14 * 2;  // flops per turn
}

// The same operations with multiplies and adds alternating; the peak is the
// better of the two schedules.
long sse2_chains_interleaved(long turns) {
  asm volatile(
      "xorpd %%xmm15, %%xmm15\n\t"
      "pcmpeqd %%xmm14, %%xmm14\n\t"
      "psllq $54, %%xmm14\n\t"
      "psrlq $2, %%xmm14\n\t"
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11,12,13\n\t"
      "movapd %%xmm14, %%xmm\\r\n\t"
      ".endr\n\t"
      "1:\n\t"
      "mulpd %%xmm14, %%xmm0\n\t"
      "addpd %%xmm15, %%xmm7\n\t"
      "mulpd %%xmm14, %%xmm1\n\t"
      "addpd %%xmm15, %%xmm8\n\t"
      "mulpd %%xmm14, %%xmm2\n\t"
      "addpd %%xmm15, %%xmm9\n\t"
      "mulpd %%xmm14, %%xmm3\n\t"
      "addpd %%xmm15, %%xmm10\n\t"
      "mulpd %%xmm14, %%xmm4\n\t"
      "addpd %%xmm15, %%xmm11\n\t"
      "mulpd %%xmm14, %%xmm5\n\t"
      "addpd %%xmm15, %%xmm12\n\t"
      "mulpd %%xmm14, %%xmm6\n\t"
      "addpd %%xmm15, %%xmm13\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      : [n] "+r"(turns)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
  return 14 * 2;
}

__attribute__((target("avx"))) long avx_chains(long turns) {
  asm volatile(
      "vxorpd %%ymm15, %%ymm15, %%ymm15\n\t"
      "vpcmpeqd %%xmm14, %%xmm14, %%xmm14\n\t"
      "vpsllq $54, %%xmm14, %%xmm14\n\t"
      "vpsrlq $2, %%xmm14, %%xmm14\n\t"
      "vinsertf128 $1, %%xmm14, %%ymm14, %%ymm14\n\t"
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11,12,13\n\t"
      "vmovapd %%ymm14, %%ymm\\r\n\t"
      ".endr\n\t"
      "1:\n\t"
      ".irp r,0,1,2,3,4,5,6\n\t"
      "vmulpd %%ymm14, %%ymm\\r, %%ymm\\r\n\t"
      ".endr\n\t"
      ".irp r,7,8,9,10,11,12,13\n\t"
      "vaddpd %%ymm15, %%ymm\\r, %%ymm\\r\n\t"
      ".endr\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : [n] "+r"(turns)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
  return 14 * 4;
}

__attribute__((target("avx2,fma"))) long fma256_chains(long turns) {
  asm volatile(
      "vxorpd %%ymm15, %%ymm15, %%ymm15\n\t"
      "vxorpd %%ymm14, %%ymm14, %%ymm14\n\t"
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "vxorpd %%ymm\\r, %%ymm\\r, %%ymm\\r\n\t"
      ".endr\n\t"
      "1:\n\t"
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "vfmadd231pd %%ymm14, %%ymm15, %%ymm\\r\n\t"
      ".endr\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : [n] "+r"(turns)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm14", "xmm15", "cc");
  return 12 * 4 * 2;
}

__attribute__((target("avx512f"))) long fma512_chains(long turns) {
  asm volatile(
      "vpxorq %%zmm15, %%zmm15, %%zmm15\n\t"
      "vpxorq %%zmm14, %%zmm14, %%zmm14\n\t"
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "vpxorq %%zmm\\r, %%zmm\\r, %%zmm\\r\n\t"
      ".endr\n\t"
      "1:\n\t"
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "vfmadd231pd %%zmm14, %%zmm15, %%zmm\\r\n\t"
      ".endr\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : [n] "+r"(turns)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm14", "xmm15", "cc");
  return 12 * 8 * 2;
}

// Independent operations, no chains: seven multiplies and seven adds per
// turn, each reading only the two constant registers, so no latency limits
// the schedule (processors whose multiplies and adds have pipes of their own
// take both at full rate, which chained loops may not reach). With the VEX
// three-operand form no copy is needed; the 128-bit form measures the
// two-wide (SSE2) operations and runs only where AVX is present.
#define ZMT_PEAK_INDEPENDENT(W)                                                               \
  asm volatile("vxorpd %%ymm15, %%ymm15, %%ymm15\n\t"                                       \
               "vpcmpeqd %%xmm14, %%xmm14, %%xmm14\n\t"                                     \
               "vpsllq $54, %%xmm14, %%xmm14\n\t"                                           \
               "vpsrlq $2, %%xmm14, %%xmm14\n\t"                                            \
               "vinsertf128 $1, %%xmm14, %%ymm14, %%ymm14\n\t"                              \
               "1:\n\t"                                                                    \
               ".irp r,0,1,2,3,4,5,6\n\t"                                                  \
               "vmulpd %%" W "14, %%" W "14, %%" W "\\r\n\t"                              \
               ".endr\n\t"                                                                 \
               ".irp r,7,8,9,10,11,12,13\n\t"                                              \
               "vaddpd %%" W "15, %%" W "14, %%" W "\\r\n\t"                              \
               ".endr\n\t"                                                                 \
               "dec %[n]\n\t"                                                              \
               "jnz 1b\n\t"                                                                \
               "vzeroupper\n\t"                                                            \
               : [n] "+r"(turns)                                                          \
               :                                                                          \
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",    \
                 "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc")

__attribute__((target("avx"))) long avx_independent(long turns) {
  ZMT_PEAK_INDEPENDENT("ymm");
  return 14 * 4;
}

__attribute__((target("avx"))) long sse2_width_independent(long turns) {
  ZMT_PEAK_INDEPENDENT("xmm");
  return 14 * 2;
}
#undef ZMT_PEAK_INDEPENDENT

// Schedules measured for a level; the peak is the best of them.
int schedules(Level level) {
  switch (level) {
    case Level::sse2: return __builtin_cpu_supports("avx") ? 3 : 2;
    case Level::avx: return 2;
    default: return 1;
  }
}

long run_chains(Level level, int schedule, long turns) {
  switch (level) {
    case Level::sse2:
      return schedule == 0   ? sse2_chains(turns)
             : schedule == 1 ? sse2_chains_interleaved(turns)
                             : sse2_width_independent(turns);
    case Level::avx: return schedule == 0 ? avx_chains(turns) : avx_independent(turns);
    case Level::avx2_fma: return fma256_chains(turns);
    case Level::avx512_fma: return fma512_chains(turns);
  }
  return 0;
}

// One run of a schedule on every thread at once: the sum of the threads'
// own rates.
double one_run(Level level, int schedule, int threads, long turns) {
  double total = 0.0;
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
#pragma omp barrier
    const auto t0 = std::chrono::steady_clock::now();
    const long f = run_chains(level, schedule, turns);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += static_cast<double>(f) * turns / seconds / 1e9;
  }
  return total;
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::sse2: return "SSE2 (mulpd+addpd)";
    case Level::avx: return "AVX (vmulpd+vaddpd)";
    case Level::avx2_fma: return "AVX2 (FMA 256)";
    case Level::avx512_fma: return "AVX-512 (FMA 512)";
  }
  return "?";
}

// Best of several runs of about 0.1 s each (every schedule of the level in
// turn); every thread runs its own loop and times it itself, and the peak of
// a run is the sum of the threads' rates. The cores of a virtual machine do
// not all run at one speed: timing the team as a whole would count every
// thread at the rate of the slowest (one core held back by the host halved
// the figure), while a product that hands out work as threads free up can
// use the whole sum.
double measure_peak_gflops(Level level, int threads) {
  const long turns = 40'000'000;
  double best = 0.0;
  const int count = schedules(level);
  for (int rep = 0; rep < 12; ++rep) best = std::max(best, one_run(level, rep % count, threads, turns));
  return best;
}

namespace {

// The schedule of the level that runs fastest here: one short run of each on
// every thread at once.
int fastest_schedule(Level level, int threads) {
  const long turns = 20'000'000;
  int best = 0;
  double best_rate = 0.0;
  for (int schedule = 0; schedule < schedules(level); ++schedule) {
    const double rate = one_run(level, schedule, threads, turns);
    if (rate > best_rate) best_rate = rate, best = schedule;
  }
  return best;
}

}  // namespace

// The fastest schedule's chains run back to back for `seconds` by every
// thread at once, without picking a best run: the rate a long computation can
// count on while the host shares the cores, which lies below the short-run
// peak. (Averaging the schedules would count a slower one's rate too.)
double measure_sustained_gflops(Level level, int threads, double seconds) {
  const long turns = 4'000'000;
  const int schedule = fastest_schedule(level, threads);
  double total = 0.0;
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
#pragma omp barrier
    const auto t0 = std::chrono::steady_clock::now();
    double flops = 0.0, elapsed = 0.0;
    do {
      flops += static_cast<double>(run_chains(level, schedule, turns)) * turns;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < seconds);
    total += flops / elapsed / 1e9;
  }
  return total;
}

double best_call_seconds(int runs, int calls, const std::function<void()>& call) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best / calls;
}

}  // namespace zmt_bench
