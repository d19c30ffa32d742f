// What the packed micro-kernel itself reaches when every thread runs it at
// once: each thread calls kernel_0 over and over on its own packed blocks,
// sized as the blocked drivers use them (avx512, avx2: an A block of 480
// rows at the set's depth, one B panel of 192 columns; avx512_hc: 480 rows,
// 224 columns (eight 28-column tiles) at depth 336; avx: its kernel
// line's 512 x 256 x 256; sx: the row block of the descriptor the GEMM
// front takes, plain or qtw, at depth 256 over 256 columns; tx: its GEMM
// driver's 480 x 2000 x 112 blocks on the full-depth kernel without tails), with no
// packing, no sharing and no waiting. A product on that many threads runs the same kernel on such
// blocks, plus packing and waits, so this rate tells how much of its gap to
// the peak is the drivers' and how much the kernel's on this machine. The
// peak loop is held for the same time right after each round, because a
// host that shares its cores may not hold the short-run peak for a second.
#include "bench/kernel_ceiling.h"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "bench/peak.h"
#include "blas/blas.h"
#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/avx2/avx2_kernels.h"
#if !ZMT_PREV_RELEASE
#include "blas/kernel/avx512/avx512_kernels.h"
#endif
#include "blas/dispatch/kset_built.h"
#if ZMT_KSET_BUILT_avx512_hc && !ZMT_PREV_RELEASE  // the earlier set is of the descriptor design
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#endif
#include "blas/kernel/sx/sx_gemm.h"
#if ZMT_KSET_BUILT_tx
#include "blas/kernel/tx/tx_gemm.h"
#endif
#include "service/cpu/cpu_model.h"

namespace zmt_bench {

namespace {

using kernel_fn = void (*)(const zmt_int*, const zmt_int*, const zmt_int*, const double*,
                           const double*, const double*, double*, zmt_int);

struct KernelSet {
  const char* name;
  kernel_fn kernel;         // or null and:
  gemm_desc_ker0_fn entry;  // the descriptor's kernel entry, on panels of 4 rows (columns)
  int qtw;                  // the descriptor (0 plain, 1 qtw); -1: one kernel for the set
  zmt_int rows, cols;
  zmt_int depth;  // the drivers' largest depth of a block
  Level level;
  const char* label;
  // The B block is written again before every call, as the driver packs it
  // for every depth block: the earlier avx2 tile prefetches B with the
  // non-temporal hint, which keeps a block only as long as it is fresh; on
  // a B block that is merely read call after call it runs at a third.
  bool fresh_b = false;
};

// One product of the packed blocks into C (ldc = rows), beta 1.
void call(const KernelSet& set, const double* a, const double* b, double* c, double* work) {
  const zmt_int m = set.rows, n = set.cols, k = set.depth;
  const double one = 1.0;
  if (set.kernel != nullptr) {
    set.kernel(&m, &n, &k, &one, a, b, c, m);
    return;
  }
  const zmt_int sa = 4 * k, sb = 4 * k;
  const char tn = 'N';
  set.entry(&tn, &tn, &m, &n, &k, &one, a, &sa, b, &sb, &one, c, &m, work, 2);
}

#if ZMT_KSET_BUILT_tx
// The tx kernels take ten arguments by address (depth 112, beta pair and
// scratch unread by this one).
void tx_kernel(const zmt_int* m, const zmt_int* n, const zmt_int* k, const double*,
               const double* a, const double* b, double* c, zmt_int ldc) {
  alignas(16) static const double beta_pair[2] = {1.0, 1.0};
  zmt_blas_tx_dgemm_inner_general_notails(m, n, k, a, b, k, c, &ldc, nullptr, beta_pair);
}
#endif

constexpr KernelSet kSets[] = {
#if !ZMT_PREV_RELEASE  // the earlier release has no avx512 set
    {"avx512", &zmt_blas_avx512_dgemm_kernel_0, nullptr, -1, 480, 192, 384, Level::avx512_fma,
     "avx512 kernel_0"},
#endif
#if ZMT_KSET_BUILT_avx512_hc && !ZMT_PREV_RELEASE  // the earlier set is of the descriptor design
    {"avx512_hc", &zmt_blas_avx512_hc_dgemm_kernel_0, nullptr, -1, 480, 224, 336,
     Level::avx512_fma, "avx512_hc kernel_0"},
#endif
#if ZMT_PREV_RELEASE  // the descriptor driver's blocks: all rows (up to 5000), 192 x 192
    {"avx2", &zmt_blas_avx2_dgemm_kernel_0, nullptr, -1, 4008, 192, 192, Level::avx2_fma,
     "avx2 kernel_0 (B written before each call)", true},
#else
    {"avx2", &zmt_blas_avx2_dgemm_kernel_0, nullptr, -1, 480, 192, 192, Level::avx2_fma,
     "avx2 kernel_0"},
#endif
    {"avx", &zmt_blas_avx_dgemm_kernel_0, nullptr, -1, 512, 256, 256, Level::avx, "avx kernel_0"},
#if ZMT_KSET_BUILT_tx
    {"tx", &tx_kernel, nullptr, -1, 480, 2000, 112, Level::sse2, "tx inner_general_notails"},
#endif
    {"sx", nullptr, &zmt_blas_sx_dgemm_ker0, 0, 512, 256, 256, Level::sse2, "sx ker0 (plain)"},
    {"sx", nullptr, &zmt_blas_sx_dgemm_ker0_qtw, 1, 448, 256, 256, Level::sse2,
     "sx ker0_qtw (qtw)"},
};

constexpr double kRoundSeconds = 1.0;
constexpr int kRounds = 3;

struct FreeDeleter {
  void operator()(double* p) const { std::free(p); }
};
using Block = std::unique_ptr<double[], FreeDeleter>;

// Page-aligned, with room behind for the kernel's reads ahead.
Block block(zmt_int doubles, unsigned seed) {
  const std::size_t bytes = (static_cast<std::size_t>(doubles) * 8 + 8192 + 4095) / 4096 * 4096;
  Block p(static_cast<double*>(std::aligned_alloc(4096, bytes)));
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t e = 0; e < bytes / 8; ++e) p[e] = u(gen);
  return p;
}

// Sum over the threads of each one's kernel rate over one round.
double kernel_round(const KernelSet& set, int threads) {
  double total = 0.0;
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    const zmt_int m = set.rows, n = set.cols, k = set.depth;
    const unsigned seed = 17u + static_cast<unsigned>(omp_get_thread_num());
    Block a = block(m * k, seed), b = block(k * n, seed + 101), c = block(m * n, seed + 211);
    Block work = block(8 * k, seed + 307);
    call(set, a.get(), b.get(), c.get(), work.get());  // warm the caches
#pragma omp barrier
    const auto t0 = std::chrono::steady_clock::now();
    double flops = 0.0, elapsed = 0.0;
    Block b_source = set.fresh_b ? block(k * n, seed + 401) : Block();
    do {
      if (set.fresh_b) std::memcpy(b.get(), b_source.get(), sizeof(double) * k * n);
      call(set, a.get(), b.get(), c.get(), work.get());
      flops += 2.0 * m * n * k;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < kRoundSeconds);
    total += flops / elapsed / 1e9;
  }
  return total;
}

}  // namespace

bool run_kernel_ceiling(const std::string& name, int threads, double peak) {
  // The sx set runs the descriptor its GEMM front takes on this processor.
  const int qtw = zmt_serv_cpuhasjqw() != 0 ? 1 : 0;
  const KernelSet* set = nullptr;
  for (const KernelSet& s : kSets)
    if (name == s.name && (s.qtw < 0 || s.qtw == qtw)) set = &s;
  if (!set) return false;
  double best_kernel = 0.0, loop_at_best = 0.0;
  for (int round = 0; round < kRounds; ++round) {
    const double kernel = kernel_round(*set, threads);
    const double loop = measure_sustained_gflops(set->level, threads, kRoundSeconds);
    if (kernel > best_kernel) best_kernel = kernel, loop_at_best = loop;
  }
  std::printf("kernel ceiling: %s on private packed %lld x %lld x %lld blocks, every thread at once: "
              "%.2f GFlops, %.1f%% of the peak, %.1f%% of the peak loop held for the same time (%.2f)\n",
              set->label, static_cast<long long>(set->rows), static_cast<long long>(set->cols),
              static_cast<long long>(set->depth), best_kernel, 100.0 * best_kernel / peak,
              100.0 * best_kernel / loop_at_best, loop_at_best);
  return true;
}

}  // namespace zmt_bench
