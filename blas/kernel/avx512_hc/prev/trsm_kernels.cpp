// The earlier many-core set's triangle packing for its TRSM leaves and
// their sixteen micro-kernels, one template (side, direction, diagonal, 8
// or 16 lanes per pass).
//
// Every case is mapped to one forward upper triangle U of order n (x U = b,
// column 0 first; the backward cases reverse both indices, the left side
// takes op(A) transposed). The packed triangle holds, for each whole block
// of 8 columns, the rectangle above it row by row (8 values a row), then its
// triangle column by column (the values above the diagonal, then for a
// non-unit diagonal the reciprocal 1/U(j, j)); then the remaining columns
// one by one the same way. A pass keeps 8 or 16 lanes (rows of B on the
// right, columns of B on the left) and solves
//   x(j) = (b(j) - sum over k < j of x(k) U(k, j)) * (1 / U(j, j)),
// one fused multiply-add per term in increasing k, the solved values of the
// pass kept in the workspace (8 or 16 doubles a column).
#include <cstdint>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

using idx = std::int64_t;

inline bool first_is(const char* c, char upper) { return (*c & ~0x20) == upper; }

template <bool kLeft, bool kBackward, bool kUnit, int R>
void pass_kernel(const zmt_int* pn, const zmt_int* pm, const double* packed, double* work,
                 double* b, const zmt_int* pldb) {
  const idx n = *pn, count = *pm, ldb = *pldb, nb = n / 8 * 8;
  // Element (position k of U, lane l) of the pass starting at lane `first`.
  const auto at = [&](idx first, idx k, int l) -> double& {
    const idx line = kBackward ? n - 1 - k : k;
    return kLeft ? b[line + (first + l) * ldb] : b[first + l + line * ldb];
  };
  for (idx first = 0; first < count; first += R) {
    const double* p = packed;
    for (idx c0 = 0; c0 < nb; c0 += 8) {
      double acc[8][R];
      for (int c = 0; c < 8; ++c)
        for (int l = 0; l < R; ++l) acc[c][l] = at(first, c0 + c, l);
      for (idx g = 0; g < c0; g += 8)
        for (int k = 0; k < 8; ++k) {
          const double* x = work + (g + k) * R;
          for (int c = 0; c < 8; ++c) {
            const double u = *p++;
            for (int l = 0; l < R; ++l) acc[c][l] = __builtin_fma(-x[l], u, acc[c][l]);
          }
        }
      for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < c; ++k) {
          const double u = *p++;
          const double* x = work + (c0 + k) * R;
          for (int l = 0; l < R; ++l) acc[c][l] = __builtin_fma(-x[l], u, acc[c][l]);
        }
        if (!kUnit) {
          const double r = *p++;
          for (int l = 0; l < R; ++l) acc[c][l] = acc[c][l] * r;
        }
        for (int l = 0; l < R; ++l) work[(c0 + c) * R + l] = acc[c][l];
      }
      for (int c = 0; c < 8; ++c)
        for (int l = 0; l < R; ++l) at(first, c0 + c, l) = acc[c][l];
    }
    for (idx c = nb; c < n; ++c) {
      double v[R];
      for (int l = 0; l < R; ++l) v[l] = at(first, c, l);
      for (idx k = 0; k < c; ++k) {
        const double u = *p++;
        const double* x = work + k * R;
        for (int l = 0; l < R; ++l) v[l] = __builtin_fma(-x[l], u, v[l]);
      }
      if (!kUnit) {
        const double r = *p++;
        for (int l = 0; l < R; ++l) v[l] = v[l] * r;
      }
      for (int l = 0; l < R; ++l) work[c * R + l] = at(first, c, l) = v[l];
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void zmt_blas_avx512_hc_dtrsm_copya_a8(const char* side, const char* uplo, const char* transa,
                                       const char* diag, const zmt_int* pn, const double* a,
                                       const zmt_int* plda, double* out) {
  using namespace ZMT_KSET_NS;
  const idx n = *pn, lda = *plda, nb = n / 8 * 8;
  const bool upper = !first_is(uplo, 'L');
  const bool flip = first_is(side, 'L') ? !first_is(transa, 'T') : first_is(transa, 'T');
  const bool unit = !first_is(diag, 'N');
  const auto U = [&](idx i, idx j) {
    if (upper && !flip) return a[i + j * lda];
    if (!upper && flip) return a[j + i * lda];
    if (upper) return a[(n - 1 - j) + (n - 1 - i) * lda];
    return a[(n - 1 - i) + (n - 1 - j) * lda];
  };
  const auto column = [&](idx c, idx from) {
    for (idx i = from; i < c; ++i) *out++ = U(i, c);
    if (!unit) *out++ = 1.0 / U(c, c);
  };
  for (idx c0 = 0; c0 < nb; c0 += 8) {
    for (idx i = 0; i < c0; ++i)
      for (idx c = 0; c < 8; ++c) *out++ = U(i, c0 + c);
    for (idx c = 0; c < 8; ++c) column(c0 + c, c0);
  }
  for (idx c = nb; c < n; ++c) column(c, 0);
}

#define ZMT_HC_TRSM_KER_(name, left, backward, unit, rows)                                   \
  void zmt_blas_avx512_hc_dtrsm_ker_##name(const zmt_int* n, const zmt_int* m,              \
                                           const double* packed, double* work, double* b,   \
                                           const zmt_int* ldb) {                            \
    ZMT_KSET_NS::pass_kernel<left, backward, unit, rows>(n, m, packed, work, b, ldb);       \
  }
ZMT_HC_TRSM_KER_(ruu_a8_b8, false, false, true, 8)
ZMT_HC_TRSM_KER_(ruu_a8_b16, false, false, true, 16)
ZMT_HC_TRSM_KER_(run_a8_b8, false, false, false, 8)
ZMT_HC_TRSM_KER_(run_a8_b16, false, false, false, 16)
ZMT_HC_TRSM_KER_(rlu_a8_b8, false, true, true, 8)
ZMT_HC_TRSM_KER_(rlu_a8_b16, false, true, true, 16)
ZMT_HC_TRSM_KER_(rln_a8_b8, false, true, false, 8)
ZMT_HC_TRSM_KER_(rln_a8_b16, false, true, false, 16)
ZMT_HC_TRSM_KER_(llu_a8_b8, true, false, true, 8)
ZMT_HC_TRSM_KER_(llu_a8_b16, true, false, true, 16)
ZMT_HC_TRSM_KER_(lln_a8_b8, true, false, false, 8)
ZMT_HC_TRSM_KER_(lln_a8_b16, true, false, false, 16)
ZMT_HC_TRSM_KER_(luu_a8_b8, true, true, true, 8)
ZMT_HC_TRSM_KER_(luu_a8_b16, true, true, true, 16)
ZMT_HC_TRSM_KER_(lun_a8_b8, true, true, false, 8)
ZMT_HC_TRSM_KER_(lun_a8_b16, true, true, false, 16)
#undef ZMT_HC_TRSM_KER_

}  // extern "C"
