// The 32-bit baseline GEMM: C := alpha*op(A)*op(B) + beta*C in depth blocks
// of 104, the ragged last kr = k mod 104 steps (or 104) first through a
// first-block kernel, then the full blocks from step 0 through the general
// kernel. One work buffer per call. Two paths by shape:
//   small: A packed (260-row blocks), B read in place; C prepared for beta
//     (zeroed or scaled) before the first block;
//   large: A and B packed (column blocks of up to 2000); the first-block
//     kernel applies beta.
// The kernels cover an even number of columns; an odd last one goes to the
// matrix-vector product. Thin shapes and a failed allocation go to the
// unpacked product (the earlier program reports the missing buffer to the
// error handler first). The reproducible set is the same driver with its
// own callees and the generic matrix-vector entry.
#include <cstdint>

#include "blas/kernel/common/gemm_gemv_entries.h"
#include "blas/kernel/def/def_internal.h"
#include "service/memory/memory.h"
#include "service/messages/error_handler.h"

#if ZMT_BITS == 32

namespace ZMT_KSET_NS {
namespace gemm32 {
namespace {

typedef std::int32_t i32;

constexpr i32 kDepth = 104, kRows = 260, kCols = 2000;

inline bool is_plain(char t) { return (t & ~0x20) == 'N'; }
inline std::uintptr_t round_down(std::uintptr_t x, std::uintptr_t to) { return x & ~(to - 1); }

typedef void (*kernel_fn)(const i32*, const i32*, const i32*, const double*, const double*,
                          const i32*, double*, const i32*, double*, const double*);
typedef void (*pack_a_fn)(const i32*, const i32*, const double*, const i32*, double*,
                          const double*);
typedef void (*pack_b_fn)(const i32*, const i32*, const double*, const i32*, double*);

}  // namespace

// Whether the small path (B in place) takes the product.
bool small_path(bool b_plain, i32 m, i32 n, i32 k) {
  if (b_plain)
    return (n <= 100 && m <= 600) || (n >= 101 && n <= 599 && m <= k + 100) ||
           (n >= 601 && m < k - 100 && m <= 600);
  return (n <= 100 && m < 250 && k > 100) || (n >= 80 && m <= k && m < 300);
}

std::uint32_t buffer_bytes(bool small, i32 nb) {
  return small ? 229120u : 237312u + 832u * static_cast<std::uint32_t>(nb);
}

// True when the work buffer could not be had: the earlier program reports
// it (code 1089) before the unpacked product takes the call, the current
// one goes there silently.
bool buffer_missing(const void* buffer) {
#if ZMT_PREV_RELEASE
  return zmt_serv_check_ptr(buffer, "xdgemm") != 0;
#else
  return zmt_serv_check_ptr_and_warn(buffer, "DGEMM") != 0;
#endif
}

}  // namespace gemm32
}  // namespace ZMT_KSET_NS

extern "C" {

void ZMT_BLAS_KSET(dgemm_copyan)(const std::int32_t*, const std::int32_t*, const double*,
                                 const std::int32_t*, double*, const double*);
void ZMT_BLAS_KSET(dgemm_copyat)(const std::int32_t*, const std::int32_t*, const double*,
                                 const std::int32_t*, double*, const double*);
void ZMT_BLAS_KSET(dgemm_copybn)(const std::int32_t*, const std::int32_t*, const double*,
                                 const std::int32_t*, double*);
void ZMT_BLAS_KSET(dgemm_copybt)(const std::int32_t*, const std::int32_t*, const double*,
                                 const std::int32_t*, double*);
void ZMT_BLAS_KSET(dgemm_zerom)(const std::int32_t*, const std::int32_t*, double*,
                                const std::int32_t*);
#define ZMT_GEMM32_KERNEL(name)                                                             \
  void ZMT_BLAS_KSET(name)(const std::int32_t*, const std::int32_t*, const std::int32_t*,    \
                           const double*, const double*, const std::int32_t*, double*,       \
                           const std::int32_t*, double*, const double*);
ZMT_GEMM32_KERNEL(dgemm_inner_general_large)
ZMT_GEMM32_KERNEL(dgemm_inner_general_small_n)
ZMT_GEMM32_KERNEL(dgemm_inner_general_small_t)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_small_n)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_small_n_k4)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_small_t)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_small_t_k4)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_large_1)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_large_1_k4)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_large_b)
ZMT_GEMM32_KERNEL(dgemm_inner_epil_large_0)
#undef ZMT_GEMM32_KERNEL

void ZMT_BLAS_KSET(xdgemm)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  using namespace ZMT_KSET_NS::gemm32;
  static const double kOne = 1.0;
  static const i32 kOneInt = 1, kDepthInt = kDepth;
  const i32 M = *m, N = *n, K = *k;
  if (M <= 0 || N <= 0) return;
  if (*alpha == 0.0) {
    if (*beta == 0.0)
      ZMT_BLAS_KSET(dgemm_zerom)(m, n, c, ldc);
    else if (!(*beta == 1.0))
      ZMT_BLAS_KSET(dgemm_scalm)(m, n, beta, c, ldc);
    return;
  }
  if (M < 4 || K < 8 || N < 8) {
    ZMT_BLAS_KSET(dgemm_pst)(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  const bool a_plain = is_plain(*transa), b_plain = is_plain(*transb);
  const bool small = small_path(b_plain, M, N, K);
  const i32 nb = N < kCols ? N : kCols;
  void* buffer = zmt_serv_allocate(buffer_bytes(small, nb), 128);
  if (buffer_missing(buffer)) {
    ZMT_BLAS_KSET(dgemm_pst)(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  double* const pa = reinterpret_cast<double*>(round_down(start, 4096) + 4096);
  double* const pb = reinterpret_cast<double*>(round_down(start + 224512, 4096) + 4096);
  double* const work = reinterpret_cast<double*>(
      round_down(start + (small ? 224512u : 232704u + 832u * static_cast<std::uint32_t>(nb)),
                 128) +
      384);
  alignas(16) const double beta_pair[2] = {*beta, *beta};

  const i32 LDA = *lda, LDB = *ldb, LDC = *ldc;
  const i32 kr = K % kDepth == 0 ? kDepth : K % kDepth;
  const i32 kbase = K - kr, kr2 = kr + (kr & 1), neven = N & ~1;
  const pack_a_fn pack_a = a_plain ? ZMT_BLAS_KSET(dgemm_copyan) : ZMT_BLAS_KSET(dgemm_copyat);
  const pack_b_fn pack_b = b_plain ? ZMT_BLAS_KSET(dgemm_copybn) : ZMT_BLAS_KSET(dgemm_copybt);
  auto a_at = [&](i32 i, i32 p) { return a_plain ? a + i + p * LDA : a + p + i * LDA; };
  auto b_at = [&](i32 p, i32 j) { return b_plain ? b + p + j * LDB : b + j + p * LDB; };
  const i32* incx = b_plain ? &kOneInt : ldb;
  auto gemv = [&](const i32* rows, const i32* cols, const double* x, const double* g_beta,
                  double* y, const double* amat) {
#if defined(ZMT_KSET_IS_cnr_def)
    zmt_blas_dgemv(a_plain ? "N" : "T", rows, cols, alpha, amat, lda, x, incx, g_beta, y,
                   &kOneInt);
#else
    ZMT_BLAS_KSET(xdgemv)(a_plain ? "N" : "T", rows, cols, alpha, amat, lda, x, incx, g_beta, y,
                          &kOneInt, 1);
#endif
  };

  if (small) {
    if (*beta == 0.0)
      ZMT_BLAS_KSET(dgemm_zerom)(m, n, c, ldc);
    else if (!(*beta == 1.0))
      ZMT_BLAS_KSET(dgemm_scalm)(m, n, beta, c, ldc);
    const kernel_fn general = b_plain ? ZMT_BLAS_KSET(dgemm_inner_general_small_n)
                                      : ZMT_BLAS_KSET(dgemm_inner_general_small_t);
    kernel_fn first = general;
    if (K != kDepth) {
      const bool k4 = kr % 4 == 0 || kr % 4 == 3;
      first = b_plain ? (k4 ? ZMT_BLAS_KSET(dgemm_inner_epil_small_n_k4)
                            : ZMT_BLAS_KSET(dgemm_inner_epil_small_n))
                      : (k4 ? ZMT_BLAS_KSET(dgemm_inner_epil_small_t_k4)
                            : ZMT_BLAS_KSET(dgemm_inner_epil_small_t));
    }
    // The ragged block (at kbase) first, then the full ones from step 0.
    for (i32 blk = -1; blk < kbase / kDepth; ++blk) {
      const bool is_first = blk < 0;
      const i32 p0 = is_first ? kbase : blk * kDepth;
      const i32 depth = is_first ? kr : kDepth;
      const kernel_fn kern = is_first ? first : general;
      for (i32 i0 = 0; i0 < M; i0 += kRows) {
        const i32 rows = M - i0 < kRows ? M - i0 : kRows;
        pack_a(&rows, &depth, a_at(i0, p0), lda, pa, alpha);
        for (i32 j0 = 0; j0 < neven; j0 += nb) {
          const i32 cols = neven - j0 < nb ? neven - j0 : nb;
          kern(&rows, &cols, &depth, pa, b_at(p0, j0), ldb, c + i0 + j0 * LDC, ldc, work,
               beta_pair);
        }
        if (N & 1) {
          const i32 r = a_plain ? rows : depth, cc = a_plain ? depth : rows;
          gemv(&r, &cc, b_at(p0, N - 1), &kOne, c + i0 + (N - 1) * LDC, a_at(i0, p0));
        }
      }
    }
  } else {
    const kernel_fn general = ZMT_BLAS_KSET(dgemm_inner_general_large);
    kernel_fn first;
    if (*beta == 1.0)
      first = K == kDepth ? general
              : kr2 % 4 == 0 ? ZMT_BLAS_KSET(dgemm_inner_epil_large_1_k4)
                             : ZMT_BLAS_KSET(dgemm_inner_epil_large_1);
    else if (*beta == 0.0)
      first = ZMT_BLAS_KSET(dgemm_inner_epil_large_0);
    else
      first = ZMT_BLAS_KSET(dgemm_inner_epil_large_b);
    for (i32 j0 = 0; j0 < neven; j0 += nb) {
      const i32 cols = neven - j0 < nb ? neven - j0 : nb;
      pack_b(&kr, &cols, b_at(kbase, j0), ldb, pb);
      for (i32 i0 = 0; i0 < M; i0 += kRows) {
        const i32 rows = M - i0 < kRows ? M - i0 : kRows;
        pack_a(&rows, &kr, a_at(i0, kbase), lda, pa, alpha);
        first(&rows, &cols, &kr2, pa, pb, &kDepthInt, c + i0 + j0 * LDC, ldc, work, beta_pair);
      }
      for (i32 p0 = 0; p0 < kbase; p0 += kDepth) {
        pack_b(&kDepthInt, &cols, b_at(p0, j0), ldb, pb);
        for (i32 i0 = 0; i0 < M; i0 += kRows) {
          const i32 rows = M - i0 < kRows ? M - i0 : kRows;
          pack_a(&rows, &kDepthInt, a_at(i0, p0), lda, pa, alpha);
          general(&rows, &cols, &kDepthInt, pa, pb, &kDepthInt, c + i0 + j0 * LDC, ldc, work,
                  beta_pair);
        }
      }
    }
    if (N & 1) {
      const i32 r = a_plain ? M : K, cc = a_plain ? K : M;
      gemv(&r, &cc, b_at(0, N - 1), beta, c + (N - 1) * LDC, a);
    }
  }
  zmt_serv_deallocate(buffer);
}

}  // extern "C"

#endif  // ZMT_BITS == 32
