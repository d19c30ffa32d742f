// The kernel entries of the SSE-level descriptor sets on one block of packed
// operands (sx: 448 x 64 x 256; sx3: 384 x 512 x 256; B as packed panels,
// beta 1), one line per descriptor, beside the SSE2 multiply-add peak
// measured on the same thread.
#include "bench/sx_kernel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/peak.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#if ZMT_PREV_RELEASE
#include "blas/kernel/tx/tx_gemm.h"
#endif

namespace zmt_bench {

namespace {

struct Line {
  const char* name;
  gemm_desc_ker0_fn entry;
};

// A and B packed with panel distances SA and SB.
void run_lines(const char* set, zmt_int m, zmt_int n, zmt_int k, zmt_int SA, zmt_int SB,
               const Line (&lines)[2], int reps) {
  const zmt_int ldc = m;
  auto aligned = [](std::size_t doubles) {
    return static_cast<double*>(std::aligned_alloc(4096, (doubles * 8 + 4096 + 4095) / 4096 * 4096));
  };
  double* a = aligned(m * k);
  double* b = aligned(n * k);
  double* c = aligned(m * n);
  double* work = aligned(8 * k);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (zmt_int e = 0; e < m * k + 512; ++e) a[e] = u(gen);
  for (zmt_int e = 0; e < n * k + 512; ++e) b[e] = u(gen);
  for (zmt_int e = 0; e < m * n; ++e) c[e] = 0.0;
  // The peak is measured before each line and once more at the end; the
  // highest value counts, so a busy moment cannot inflate the fractions.
  // Each line: the best of three short runs for each of --reps.
  double peak = measure_peak_gflops(Level::sse2, 1);
  const char tn = 'N';
  const double one = 1.0;
  double gflops[2];
  for (int li = 0; li < 2; ++li) {
    const Line& l = lines[li];
    const int calls = std::max<int>(1, static_cast<int>(70 * 448 * 64 / (m * n)));
    const double s = best_call_seconds(3 * std::max(reps, 3), calls, [&] {
      l.entry(&tn, &tn, &m, &n, &k, &one, a, &SA, b, &SB, &one, c, &ldc, work, 2);
    });
    gflops[li] = 2.0 * m * n * k / s / 1e9;
    peak = std::max(peak, measure_peak_gflops(Level::sse2, 1));
  }
  std::printf("\n%s kernel entries, 1 thread, %lld x %lld x %lld on packed operands; measured peak "
              "SSE2 %.2f GFlops\n",
              set, static_cast<long long>(m), static_cast<long long>(n), static_cast<long long>(k),
              peak);
  for (int li = 0; li < 2; ++li)
    std::printf("%-16s %9.2f GFlops %6.1f%% of peak\n", lines[li].name, gflops[li],
                100.0 * gflops[li] / peak);
  std::free(a), std::free(b), std::free(c), std::free(work);
}

}  // namespace

void run_sx_kernels(int reps) {
  const Line lines[2] = {Line{"ker0 (plain)", zmt_blas_sx_dgemm_ker0},
                         Line{"ker0_qtw (qtw)", zmt_blas_sx_dgemm_ker0_qtw}};
  run_lines("sx", 448, 64, 256, 4 * 256, 4 * 256, lines, reps);
}

void run_sx3_kernels(int reps) {
  const Line lines[2] = {Line{"ker0 (entry 0)", zmt_blas_sx3_dgemm_ker0},
                         Line{"ker1 (entry 1)", zmt_blas_sx3_dgemm_ker1}};
  run_lines("sx3", 384, 512, 256, 2 * 256, 8 * 256, lines, reps);
}

#if ZMT_PREV_RELEASE
namespace {

// The tx set's full-depth kernel without tails behind a kernel entry's call
// (beta 1, the depth 112 of the driver's k block).
void tx_general_notails(const char*, const char*, const zmt_int* m, const zmt_int* n,
                        const zmt_int* k, const double*, const double* a, const zmt_int*,
                        const double* b, const zmt_int* kb, const double*, double* c,
                        const zmt_int* ldc, double* work, std::int32_t) {
  alignas(16) static const double beta_pair[2] = {1.0, 1.0};
  zmt_blas_tx_dgemm_inner_general_notails(m, n, k, a, b, kb, c, ldc, work, beta_pair);
}

}  // namespace

// The tx kernel on packed 448 x 64 x 112 panels beside the sx plain entry
// on the same sizes.
void run_tx_kernel(int reps) {
  const Line lines[2] = {Line{"tx inner_general_notails", tx_general_notails},
                         Line{"sx ker0 (plain)", zmt_blas_sx_dgemm_ker0}};
  run_lines("tx and sx", 448, 64, 112, 4 * 112, 4 * 112, lines, reps);
}
#endif

}  // namespace zmt_bench
