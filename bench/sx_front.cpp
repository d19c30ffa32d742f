/*
 * Prepares and runs a small-matrix comparison of two GEMM kernel sets. One routine installs an
 * edited copy of this processor's CPUID answers and another places the sx routines in the dispatch
 * slots; both steer later calls, so they belong before the timing. The table then times the same
 * product up to three ways per shape: through the normal DGEMM entry, through a descriptor path
 * driven by hand that bypasses the small-matrix kernels, and through the peer if one is given. One
 * table of function pointers per set lets the hand-driven path serve both, and the timings share
 * A, B and an accumulating C.
 */
#include "bench/sx_front.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "blas/dispatch/kset_built.h"
#include "service/cpu/platform_cpu.h"

ZMT_KSET_DECLARE_SET(sx)

namespace zmt_bench {

// The table is static so that the array handed over at the end outlives this call. Leaves are only
// appended, so call this once: a second call would repeat them and could move the array.
void present_without_sse4_1() {
  static std::vector<zmt_cpuid_leaf> table;
  // The returned pointer refers to the newest element and dies at the next push_back, which may
  // move the storage. Edit the entry in the same statement that copies it, as the callers below
  // do.
  auto copy = [](uint32_t leaf, uint32_t sub) {
    uint32_t r[4];
    zmt_platform_cpuid(leaf, sub, r);
    table.push_back({leaf, sub, 0, r[0], r[1], r[2], r[3]});
    return &table.back();
  };
  uint32_t r[4];
  zmt_platform_cpuid(0, 0, r);
  // EAX of leaf 0 is the highest basic leaf. The cap hides later ones: a processor reporting 0x1f
  // is shown as 0xd, while one reporting 0xb keeps 0xb.
  const uint32_t max_leaf = std::min<uint32_t>(r[0], 0xd);
  copy(0, 0)->eax = max_leaf;
  // Leaf 1 ECX: no SSE4.1, SSE4.2, POPCNT, OSXSAVE, AVX, FMA, F16C.
  copy(1, 0)->ecx &= ~((1u << 19) | (1u << 20) | (1u << 23) | (1u << 27) | (1u << 28) |
                       (1u << 12) | (1u << 29));
  // Leaf 4 describes one cache per subleaf; it is copied unedited, so the presented processor
  // keeps this machine's real caches.
  for (uint32_t sub = 0; sub < 6; ++sub) copy(4, sub);
  // All-zero feature registers in leaf 7 deny AVX2, BMI and AVX-512 whatever the hardware has;
  // clearing leaf 1 alone would leave them reported.
  table.push_back({7, 0, 1, 0, 0, 0, 0});
  copy(0x80000000u, 0);
  copy(0x80000001u, 0)->ecx &= ~((1u << 16) | (1u << 6));  // no FMA4, SSE4A
  for (uint32_t leaf = 0x80000002u; leaf <= 0x80000008u; ++leaf) copy(leaf, 0);
  // Pass the address only after the last push_back, since growth can move the array.
  zmt_platform_set_cpuid_table(table.data(), table.size(), 0x3);
}

// The bindings are function-local statics: the first call constructs them, later calls change
// nothing, and they last until program exit instead of ending with this function. When the set's
// built flag is on, the body is empty.
void bind_sx_gemm() {
#if !ZMT_KSET_BUILT_sx
  using namespace zmt_dispatch;
  static ScopedBinding<ZMT_KSET_FN_T(xdgemm)> b1{slot_xdgemm, zmt_blas_sx_xdgemm};
  static ScopedBinding<ZMT_KSET_FN_T(xdgemm_par)> b2{slot_xdgemm_par, zmt_blas_sx_xdgemm_par};
  static ScopedBinding<ZMT_KSET_FN_T(dgemm_api_support)> b3{slot_dgemm_api_support,
                                                            zmt_blas_sx_dgemm_api_support};
  static ScopedBinding<ZMT_KSET_FN_T(dgemm_zero_desc)> b4{slot_dgemm_zero_desc,
                                                          zmt_blas_sx_dgemm_zero_desc};
  static ScopedBinding<ZMT_KSET_FN_T(dgemm_get_optimal_kernel)> b5{
      slot_dgemm_get_optimal_kernel, zmt_blas_sx_dgemm_get_optimal_kernel};
  static ScopedBinding<ZMT_KSET_FN_T(dgemm_set_blks_size)> b6{slot_dgemm_set_blks_size,
                                                              zmt_blas_sx_dgemm_set_blks_size};
  static ScopedBinding<ZMT_KSET_FN_T(dgemm_get_bufs_size)> b7{slot_dgemm_get_bufs_size,
                                                              zmt_blas_sx_dgemm_get_bufs_size};
  static ScopedBinding<ZMT_KSET_FN_T(dgemm_mscale)> b8{slot_dgemm_mscale, zmt_blas_sx_dgemm_mscale};
  static ScopedBinding<ZMT_KSET_FN_T(get_kernel_api_version)> b9{
      slot_get_kernel_api_version, zmt_blas_sx_get_kernel_api_version};
  static ScopedBinding<ZMT_KSET_FN_T(xdgemmger)> b10{slot_xdgemmger, zmt_blas_sx_xdgemmger};
  static ScopedBinding<ZMT_KSET_FN_T(xdtrsm)> b11{slot_xdtrsm, zmt_blas_sx_xdtrsm};
#endif
}

namespace {

// The descriptor routines of a set with the shared GEMM front.
struct FrontRoutines {
  void (*zero_desc)(gemm_kernel_desc*);
  void (*get_optimal_kernel)(gemm_kernel_desc*);
  void (*pst)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
              const double*, const double*, const zmt_int*, const double*, const zmt_int*,
              const double*, double*, const zmt_int*);
  int (*get_kernel_version)(const char*, const char*, const zmt_int*, const zmt_int*,
                            const zmt_int*, const double*, const double*, const zmt_int*,
                            const double*, const zmt_int*, const double*, double*,
                            const zmt_int*, gemm_kernel_desc*);
  int (*xdgemm_par)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                    const double*, const double*, const zmt_int*, const double*, const zmt_int*,
                    const double*, double*, const zmt_int*, int, gemm_kernel_desc*, zmt_strlen,
                    zmt_strlen);
};

const FrontRoutines kSxFront = {zmt_blas_sx_dgemm_zero_desc, zmt_blas_sx_dgemm_get_optimal_kernel,
                                zmt_blas_sx_dgemm_pst, zmt_blas_sx_dgemm_get_kernel_version,
                                zmt_blas_sx_xdgemm_par};
const FrontRoutines kSx3Front = {zmt_blas_sx3_dgemm_zero_desc,
                                 zmt_blas_sx3_dgemm_get_optimal_kernel, zmt_blas_sx3_dgemm_pst,
                                 zmt_blas_sx3_dgemm_get_kernel_version, zmt_blas_sx3_xdgemm_par};

// The front's road with the small-matrix kernels taken away (beta 1).
void without_small_road(const FrontRoutines& f, const zmt_int* m, const zmt_int* n,
                        const zmt_int* k, const double* alpha, const double* a, const double* b,
                        double* c) {
  const double one = 1.0;
  // The order matters: the descriptor is cleared, then given its kernel, and only then are its
  // unroll sizes and function pointers read.
  gemm_kernel_desc d{};
  f.zero_desc(&d);
  f.get_optimal_kernel(&d);
  // One dimension below its unroll size is enough to leave the packed path. With unroll_m = 4, for
  // example, a 2 x 8 x 8 product goes to pst even if n and k are large enough.
  if (*m < d.unroll_m || *n < d.unroll_n || *k < d.unroll_k) {
    f.pst("N", "N", m, n, k, alpha, a, m, b, k, &one, c, m);
    return;
  }
  // Called through a pointer held in the descriptor, so the kernel choice above must have filled
  // it; it also needs the real m, n and k.
  d.get_blks_size(m, n, k, &d);
  // The version found here must go to xdgemm_par together with the same descriptor. The final 1, 1
  // in that call are the lengths of the two transpose letters.
  const int v = f.get_kernel_version("N", "N", m, n, k, alpha, a, m, b, k, &one, c, m, &d);
  f.xdgemm_par("N", "N", m, n, k, alpha, a, m, b, k, &one, c, m, v, &d, 1, 1);
}

// Best of `reps` runs of `calls` calls, in nanoseconds per call.
template <class F>
double ns_per_call(int reps, int calls, F f) {
  // With reps below 1 this start value is returned unchanged; calls must be positive because it
  // divides. A run of 20000 calls taking 2 ms gives 2,000,000 / 20000 = 100 ns per call.
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    const std::chrono::duration<double, std::nano> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count() / calls);
  }
  return best;
}

}  // namespace

void run_sx_small_table(int reps, const Peer* peer, bool sx3) {
  // The flag selects the front for the no-small column alone. The dgemm column follows the current
  // dispatch, so that must hold the same set for the gain to compare like with like.
  const FrontRoutines& front = sx3 ? kSx3Front : kSxFront;
  if (peer) peer->set_threads(1);
  std::printf("\nsmall shapes, NN, beta 1, 1 thread: ns per call\n");
  std::printf("%-12s %10s %12s %10s %8s %8s\n", "m x n x k", "dgemm", "no-small", "OpenBLAS",
              "gain", "ratio");
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // 100 doubles cover the largest shape, 10 x 10 x 10, for all three matrices. Smaller shapes use
  // the front of the arrays with tight leading dimensions m, k and m.
  std::vector<double> a(100), b(100), c(100);
  for (auto* v : {&a, &b, &c})
    for (double& x : *v) x = u(gen);
  // With beta 1 each call adds another -A*B to C. Entries of A and B are within [-1, 1], so an
  // entry of C moves by at most k per call: up to 200,000 over 20000 calls at k = 10.
  const double alpha = -1.0, beta = 1.0;
  const int calls = 20000;
  for (int mn : {2, 4, 8, 10})
    for (int kk = 2; kk <= 10; ++kk) {
      const zmt_int m = mn, n = mn, k = kk;
      const double ours = ns_per_call(reps, calls, [&] {
        zmt_blas_dgemm("N", "N", &m, &n, &k, &alpha, a.data(), &m, b.data(), &k, &beta, c.data(), &m);
      });
      const double other = ns_per_call(reps, calls, [&] {
        without_small_road(front, &m, &n, &k, &alpha, a.data(), b.data(), c.data());
      });
      double theirs = 0.0;
      if (peer) {
        // The peer's interface takes int, whereas zmt_int may have another width, so the sizes are
        // copied instead of passing the addresses above.
        const int im = mn, in = mn, ik = kk;
        theirs = ns_per_call(reps, calls, [&] {
          peer->dgemm("N", "N", &im, &in, &ik, &alpha, a.data(), &im, b.data(), &ik, &beta,
                      c.data(), &im, 1, 1);
        });
      }
      char shape[32];
      std::snprintf(shape, sizeof shape, "%dx%dx%d", mn, mn, kk);
      std::printf("%-12s %10.1f %12.1f", shape, ours, other);
      // Both quotients have our time below, so above 1 favours the normal entry. With 50 ns for
      // dgemm, 80 without small kernels and 60 for the peer, gain is 1.60 and ratio 1.20.
      if (peer)
        std::printf(" %10.1f %8.2f %8.2f\n", theirs, other / ours, theirs / ours);
      else
        std::printf(" %10s %8.2f %8s\n", "-", other / ours, "-");
      // Keep C bounded over the many accumulating calls.
      for (double& x : c) x = u(gen);
    }
  std::fflush(stdout);
}

}  // namespace zmt_bench
