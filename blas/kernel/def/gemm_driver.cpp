// The baseline set's GEMM worker: C := alpha*op(A)*op(B) + beta*C on the
// calling thread.
//
// Three-level blocking: C is scaled by beta once, then for each column block
// and each depth block a panel of op(B) is packed once, and for each row
// block a panel of alpha*op(A) is packed and handed with it to the SSE2 inner
// kernel, which adds the panel product into C. An odd last row goes to the
// unpacked routine per block, the last n mod 4 columns to the matrix-vector
// product. Thin shapes, and a call whose work buffer cannot be had, are
// computed by the unpacked routine alone.
// 64-bit programs; the 32-bit ones have their own design:
// gemm32_driver.cpp.
#if ZMT_BITS == 64

#include <algorithm>
#include <cstdint>

#include "blas/kernel/common/gemm/gemv_tail.h"
#include "blas/kernel/def/def_internal.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_model.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"

namespace ZMT_KSET_NS {

// The reproducible set computes the last n mod 4 columns through the generic
// matrix-vector entry (the set the dispatch bound for it); the baseline set
// calls its own.
#if defined(ZMT_KSET_IS_cnr_def)
inline constexpr bool kTailThroughGenericGemv = true;
#else
inline constexpr bool kTailThroughGenericGemv = false;
#endif

gemm_blocks gemm_block_sizes(gemm_int m, gemm_int n, gemm_int k) {
  gemm_blocks blk{};
  blk.kb = (k >= 129 && k <= 256) ? 4 * (k / 8) : 128;
  blk.mb = 512;
  if (k <= 256 && m + n >= 10000) {
    const gemm_int w = std::min(blk.kb, k);
    blk.mb = w <= 16 ? 1536 : (w <= 32 ? 1024 : (w <= 64 ? 768 : 512));
  }
  blk.nb = std::min<gemm_int>(n, 4992);
  return blk;
}

std::size_t gemm_buffer_bytes(const gemm_blocks& blk) {
  return static_cast<std::size_t>(blk.mb * blk.kb * 8 + blk.kb * 192 + blk.kb * blk.nb * 8 +
                                  0x4700);
}

namespace {

inline bool is_plain(char t) { return (t & ~0x20) == 'N'; }

// True when the work buffer could not be had. The earlier release reports
// that through the error handler (code 1089) before the same way out; the
// current one takes its simpler path silently.
inline bool buffer_missing(const void* buffer) {
#if ZMT_PREV_RELEASE
  return zmt_serv_check_ptr(buffer, "xdgemm") != 0;
#else
  return zmt_serv_check_ptr_and_warn(buffer, "DGEMM") != 0;
#endif
}

inline std::uintptr_t round_down(std::uintptr_t x, std::uintptr_t to) { return x & ~(to - 1); }

struct gemm_areas {
  double* pa;
  void* scratch;
  double* pb;
};

gemm_areas carve(void* buffer, const gemm_blocks& blk) {
  const auto s = reinterpret_cast<std::uintptr_t>(buffer);
  const auto a_bytes = static_cast<std::uintptr_t>(blk.mb * blk.kb * 8);
  gemm_areas areas;
  areas.pa = reinterpret_cast<double*>(round_down(s, 4096) + 4096);
  areas.scratch = reinterpret_cast<void*>(round_down(s + a_bytes + 0x2200, 128) + 0x280);
  areas.pb = reinterpret_cast<double*>(
      round_down(s + a_bytes + 0x2500 + static_cast<std::uintptr_t>(blk.kb * 192), 4096) + 4096);
  return areas;
}

}  // namespace

gemm_vendor_strategy choose_gemm_vendor_strategy() {
#if ZMT_BITS == 64
  if (zmt_serv_cpu_detect() == 0) {
    if (zmt_serv_cpuisitbarcelona()) return gemm_vendor_strategy::brc;
    if (zmt_serv_cpuisbulldozer()) return gemm_vendor_strategy::bdz;
  }
#endif
  return gemm_vendor_strategy::none;
}

void gemm_default(const char* transa, const char* transb, const gemm_int* m, const gemm_int* n,
                  const gemm_int* k, const double* alpha, const double* a, const gemm_int* lda,
                  const double* b, const gemm_int* ldb, const double* beta, double* c,
                  const gemm_int* ldc) {
  static const double kOne = 1.0;
  static const gemm_int kOneInt = 1;
  static const gemm_int kZero = 0;
  const gemm_int M = *m, N = *n, K = *k;
  if (M <= 0 || N <= 0) return;

  if (!(*beta == 1.0)) ZMT_BLAS_KSET(dgemm_scalm)(m, n, beta, c, ldc);
  if (*alpha == 0.0) return;
  if (M < 2 || N < 2 || K < 2) {
    ZMT_BLAS_KSET(dgemm_pst)(transa, transb, m, n, k, alpha, a, lda, b, ldb, &kOne, c, ldc);
    return;
  }

  const bool a_plain = is_plain(*transa), b_plain = is_plain(*transb);
  const gemm_blocks blk = gemm_block_sizes(M, N, K);
  void* buffer = zmt_serv_allocate(gemm_buffer_bytes(blk), 128);
  if (buffer_missing(buffer)) {
    ZMT_BLAS_KSET(dgemm_pst)(transa, transb, m, n, k, alpha, a, lda, b, ldb, &kOne, c, ldc);
    return;
  }
  const gemm_areas areas = carve(buffer, blk);
  alignas(16) const double beta_pair[2] = {*beta, *beta};

  const gemm_int LDA = *lda, LDB = *ldb, LDC = *ldc;
  const gemm_int m_even = M & ~gemm_int{1};
  const gemm_int n_four = N & ~gemm_int{3};

  for (gemm_int j0 = 0; j0 < n_four; j0 += blk.nb) {
    gemm_int nblk = std::min(blk.nb, n_four - j0);
    for (gemm_int p0 = 0; p0 < K; p0 += blk.kb) {
      gemm_int kblk = std::min(blk.kb, K - p0);
      gemm_int kpad = (kblk + 3) & ~gemm_int{3};
      const double* bblock = b_plain ? b + p0 + j0 * LDB : b + j0 + p0 * LDB;
      if (b_plain) {
        ZMT_BLAS_KSET(dgemm_copybn)(&kblk, &nblk, bblock, ldb, areas.pb, &kZero);
      } else {
        ZMT_BLAS_KSET(dgemm_copybt)(&kblk, &nblk, bblock, ldb, areas.pb, &kZero);
      }
      auto* inner = kpad == 128 ? ZMT_BLAS_KSET(dgemm_inner_general) : ZMT_BLAS_KSET(dgemm_inner);

      for (gemm_int i0 = 0; i0 < m_even; i0 += blk.mb) {
        gemm_int mblk = std::min(blk.mb, m_even - i0);
        const double* ablock = a_plain ? a + i0 + p0 * LDA : a + p0 + i0 * LDA;
        if (a_plain) {
          ZMT_BLAS_KSET(dgemm_copyan)(&mblk, &kblk, ablock, lda, areas.pa, alpha);
        } else {
          ZMT_BLAS_KSET(dgemm_copyat)(&mblk, &kblk, ablock, lda, areas.pa, alpha);
        }
        inner(&mblk, &nblk, &kpad, areas.pa, areas.pb, &kZero, c + i0 + j0 * LDC, ldc,
              areas.scratch, beta_pair);
      }

      if (M & 1) {
        const double* arow = a_plain ? a + (M - 1) + p0 * LDA : a + p0 + (M - 1) * LDA;
        ZMT_BLAS_KSET(dgemm_pst)(transa, transb, &kOneInt, &nblk, &kblk, alpha, arow, lda, bblock,
                                 ldb, &kOne, c + (M - 1) + j0 * LDC, ldc);
      }
    }
  }

  // The last one to three columns: one matrix-vector product each.
  gemv_tail_columns<kTailThroughGenericGemv>(a_plain, b_plain, a_plain ? M : K, a_plain ? K : M,
                                             n_four, N, alpha, a, lda, b, ldb, c, LDC);

  zmt_serv_deallocate(buffer);
}

}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;

extern "C" void ZMT_BLAS_KSET(xdgemm)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  if (*m <= 0 || *n <= 0) return;
  // Another vendor's processors get that vendor's strategies, with beta
  // still unapplied.
  switch (ZMT_KSET_NS::choose_gemm_vendor_strategy()) {
#if ZMT_BITS == 64
    case ZMT_KSET_NS::gemm_vendor_strategy::brc:
      ZMT_BLAS_KSET(xdgemm1_brc)(ZMT_KSET_GEMM_ARGS, 1, 1);
      return;
    case ZMT_KSET_NS::gemm_vendor_strategy::bdz:
      ZMT_BLAS_KSET(xdgemm_bdz)(ZMT_KSET_GEMM_ARGS, 1, 1);
      return;
#endif
    default:
      break;
  }
  ZMT_KSET_NS::gemm_default(ZMT_KSET_GEMM_ARGS);
}

#endif  // ZMT_BITS == 64
