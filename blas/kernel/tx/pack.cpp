// Packing of the tx set's GEMM operands (layouts in tx_gemm.h): blocks of
// alpha*op(A) in panels of W rows (a last panel 4 or 2 wide in the 64-bit
// program) and of op(B) in 4-column panels (a last panel exactly 1 to 3
// wide there), the depth padded with +0.0 to a multiple of 4. Each packer
// walks its source in the direction in which it is contiguous; the layout
// does not depend on it, so copyan on A and copyat on its transpose give
// the same bytes (likewise for B).
//
// The earlier 32-bit program's packers (dgcopy*) take 2-row panels of A and
// 4-column panels of B, whole panels only: the last row of an odd m and the
// last n mod 4 columns are left out (its driver computes them otherwise).
#include <emmintrin.h>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/tx/tx_gemm.h"

namespace ZMT_KSET_NS {
namespace tx {
namespace {

inline void prefetch_nta(const double* p, int bytes) {
  _mm_prefetch(reinterpret_cast<const char*>(p) + bytes, _MM_HINT_NTA);
}

// The panels of a block: `width` rows of op(A) or columns of op(B), depth
// `depth`. Value (x, s) of the source (x the row or column, s the depth
// index) is at src[x*xs + s*ss]; it is multiplied by *alpha when alpha is
// given. Panels of W; the last one `tail_of(t)` wide for t = width mod W
// (none when that is 0). Along_depth: the source is contiguous along the
// depth (walk each panel's depth first); otherwise it is contiguous across
// x (walk steps first).
template <int W, bool Along_depth, class Tail>
void pack(zmt_int width, zmt_int depth, const double* src, zmt_int xs, zmt_int ss, double* out,
          const double* alpha, Tail tail_of) {
  if (width <= 0 || depth <= 0) return;
  const zmt_int kp = (depth + 3) & ~zmt_int{3};
  const zmt_int full = width / W, t = width % W;
  const double al = alpha ? *alpha : 1.0;
  auto value = [&](zmt_int x, zmt_int s) {
    const double v = src[x * xs + s * ss];
    return alpha ? al * v : v;
  };
  // Slots of the tail panel beyond its t values: 0*alpha for A, none for B.
  const double fill = 0.0 * al;
  const zmt_int tw = t ? tail_of(t) : 0;
  double* tail = out + full * W * kp;

  auto one_step = [&](zmt_int s) {
    for (zmt_int p = 0; p < full; ++p) {
      double* d = out + p * W * kp + W * s;
      if ((s & 3) == 0) {
        prefetch_nta(src + W * p * xs + s * ss, 256);
        _mm_prefetch(reinterpret_cast<const char*>(d) + 512, _MM_HINT_T0);
      }
      for (int r = 0; r < W; ++r) d[r] = value(W * p + r, s);
    }
    if (t) {
      double* d = tail + tw * s;
      for (int r = 0; r < tw; ++r) d[r] = r < t ? value(W * full + r, s) : fill;
    }
  };
  auto pad_steps = [&]() {
    for (zmt_int s = depth; s < kp; ++s) {
      for (zmt_int p = 0; p < full; ++p)
        for (int r = 0; r < W; r += 2) _mm_storeu_pd(out + p * W * kp + W * s + r, _mm_setzero_pd());
      for (int r = 0; r < tw; ++r) tail[tw * s + r] = 0.0;
    }
  };

  if constexpr (Along_depth) {
    // Panel by panel, each down its depth, W source columns at a time.
    for (zmt_int p = 0; p < full; ++p) {
      double* d = out + p * W * kp;
      for (zmt_int s = 0; s < depth; ++s, d += W) {
        if ((s & 7) == 0) {
          for (int r = 0; r < W; ++r) prefetch_nta(src + (W * p + r) * xs + s * ss, 256);
          prefetch_nta(d, 512);
        }
        for (int r = 0; r < W; ++r) d[r] = value(W * p + r, s);
      }
    }
    if (t)
      for (zmt_int s = 0; s < depth; ++s)
        for (int r = 0; r < tw; ++r) tail[tw * s + r] = r < t ? value(W * full + r, s) : fill;
  } else {
    for (zmt_int s = 0; s < depth; ++s) one_step(s);
  }
  pad_steps();
}

inline zmt_int a_tail(zmt_int t) { return t == 3 ? 4 : 2; }
inline zmt_int b_tail(zmt_int t) { return t; }
inline zmt_int no_tail(zmt_int) { return 0; }

}  // namespace
}  // namespace tx
}  // namespace ZMT_KSET_NS

extern "C" {

using ZMT_KSET_NS::tx::a_tail;
using ZMT_KSET_NS::tx::b_tail;
using ZMT_KSET_NS::tx::no_tail;
using ZMT_KSET_NS::tx::pack;

#if ZMT_BITS == 64

void zmt_blas_tx_dgemm_copyan(const zmt_int* m, const zmt_int* k, const double* a,
                              const zmt_int* lda, double* out, const double* alpha) {
  pack<4, false>(*m, *k, a, 1, *lda, out, alpha, a_tail);
}

void zmt_blas_tx_dgemm_copyat(const zmt_int* m, const zmt_int* k, const double* a,
                              const zmt_int* lda, double* out, const double* alpha) {
  pack<4, true>(*m, *k, a, *lda, 1, out, alpha, a_tail);
}

void zmt_blas_tx_dgemm_copybn(const zmt_int* k, const zmt_int* n, const double* b,
                              const zmt_int* ldb, double* out) {
  pack<4, true>(*n, *k, b, *ldb, 1, out, nullptr, b_tail);
}

void zmt_blas_tx_dgemm_copybt(const zmt_int* k, const zmt_int* n, const double* b,
                              const zmt_int* ldb, double* out) {
  pack<4, false>(*n, *k, b, 1, *ldb, out, nullptr, b_tail);
}

#else

void zmt_blas_tx_dgcopyan(const zmt_int* m, const zmt_int* k, const double* a, const zmt_int* lda,
                          double* out, const double* alpha) {
  pack<2, false>(*m, *k, a, 1, *lda, out, alpha, no_tail);
}

void zmt_blas_tx_dgcopyat(const zmt_int* m, const zmt_int* k, const double* a, const zmt_int* lda,
                          double* out, const double* alpha) {
  pack<2, true>(*m, *k, a, *lda, 1, out, alpha, no_tail);
}

void zmt_blas_tx_dgcopybn(const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb,
                          double* out) {
  pack<4, true>(*n, *k, b, *ldb, 1, out, nullptr, no_tail);
}

void zmt_blas_tx_dgcopybt(const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb,
                          double* out) {
  pack<4, false>(*n, *k, b, 1, *ldb, out, nullptr, no_tail);
}

#endif

}  // extern "C"
