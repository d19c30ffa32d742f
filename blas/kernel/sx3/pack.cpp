// Packing of op(A) into 2-row blocks and of op(B) into 8-column panels (4
// in the 32-bit program) for the sx3 set's kernels (layout in sx3_gemm.h),
// and, in the 64-bit programs, the two extension packers: A copied without
// alpha, and a complex B split into a real-part and an imaginary-part panel
// set under a complex alpha.
//
// The 32-bit program's sx set compiles this file as its qtw descriptor's
// packers (zmt_blas_sx_dgemm_copyan_qtw and so on): the same layouts.
#if ZMT_BITS == 32 || !defined(ZMT_KSET_IS_sx)

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/sx3/sx3_gemm.h"

#if defined(ZMT_KSET_IS_sx)
#define ZMT_SX3_PACK(name) zmt_blas_sx_dgemm_##name##_qtw
#else
#define ZMT_SX3_PACK(name) zmt_blas_sx3_dgemm_##name
#endif

namespace ZMT_KSET_NS {
namespace {

inline zmt_int round_up4(zmt_int k) { return (k + 3) / 4 * 4; }

// Columns of a full B panel.
constexpr zmt_int kFullPanel = ZMT_BITS == 64 ? 8 : 4;

// Packed A: value(row, s) is the stored value for op(A)(row, s) (alpha
// already applied); padding values are stored 0.0.
template <class Value>
inline void write_a(zmt_int m, zmt_int k, double* dst, zmt_int S, Value value) {
  if (m < 1 || k < 1) return;
  const zmt_int kp = round_up4(k), me = m / 2 * 2;
  for (zmt_int p = 0; 2 * p < m; ++p) {
    double* d = dst + p * S;
    const zmt_int r = 2 * p;
    if (r < me) {
      for (zmt_int s = 0; s < k; ++s) {
        d[2 * s] = value(r, s);
        d[2 * s + 1] = value(r + 1, s);
      }
    } else {
      for (zmt_int s = 0; s < k; ++s) {
        d[2 * s] = value(r, s);
        d[2 * s + 1] = 0.0;
      }
    }
    for (zmt_int s = k; s < kp; ++s) d[2 * s] = d[2 * s + 1] = 0.0;
  }
}

// One panel W doubles wide per step with w real columns from column c0.
template <class Value>
inline void write_panel(double* d, zmt_int W, zmt_int w, zmt_int c0, zmt_int k, zmt_int kp,
                        Value value) {
  for (zmt_int s = 0; s < k; ++s) {
    for (zmt_int t = 0; t < w; ++t) d[W * s + t] = value(s, c0 + t);
    for (zmt_int t = w; t < W; ++t) d[W * s + t] = 0.0;
  }
  for (zmt_int s = k; s < kp; ++s)
    for (zmt_int t = 0; t < W; ++t) d[W * s + t] = 0.0;
}

// Packed B: full panels at multiples of S, then (64-bit) the 4-column panel
// and the last 1 to 3 columns one right after the other.
template <class Value>
inline void write_b(zmt_int k, zmt_int n, double* dst, zmt_int S, Value value) {
  if (n < 1 || k < 1) return;
  constexpr zmt_int F = kFullPanel;
  const zmt_int kp = round_up4(k), nf = n / F;
  for (zmt_int q = 0; q < nf; ++q) write_panel(dst + q * S, F, F, F * q, k, kp, value);
  double* d = dst + nf * S;
  zmt_int c0 = F * nf, r = n - c0;
  if (r >= 4) {
    write_panel(d, 4, 4, c0, k, kp, value);
    d += 4 * kp, c0 += 4, r -= 4;
  }
  if (r > 0) write_panel(d, r == 3 ? 4 : 2, r, c0, k, kp, value);
}

#if ZMT_BITS == 64
inline bool is_n(const char* t) { return *t == 'N' || *t == 'n'; }
#endif

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

void ZMT_SX3_PACK(copyan)(const zmt_int* m, const zmt_int* k, const double* a,
                               const zmt_int* lda, double* buf, const zmt_int* S,
                               const double* alpha) {
  const double al = *alpha;
  const zmt_int ld = *lda;
  write_a(*m, *k, buf, *S, [=](zmt_int r, zmt_int s) { return al * a[r + s * ld]; });
}

void ZMT_SX3_PACK(copyat)(const zmt_int* m, const zmt_int* k, const double* a,
                               const zmt_int* lda, double* buf, const zmt_int* S,
                               const double* alpha) {
  const double al = *alpha;
  const zmt_int ld = *lda;
  write_a(*m, *k, buf, *S, [=](zmt_int r, zmt_int s) { return al * a[s + r * ld]; });
}

void ZMT_SX3_PACK(copybn)(const zmt_int* k, const zmt_int* n, const double* b,
                               const zmt_int* ldb, double* buf, const zmt_int* S, const double*) {
  const zmt_int ld = *ldb;
  write_b(*k, *n, buf, *S, [=](zmt_int s, zmt_int j) { return b[s + j * ld]; });
}

void ZMT_SX3_PACK(copybt)(const zmt_int* k, const zmt_int* n, const double* b,
                               const zmt_int* ldb, double* buf, const zmt_int* S, const double*) {
  const zmt_int ld = *ldb;
  write_b(*k, *n, buf, *S, [=](zmt_int s, zmt_int j) { return b[j + s * ld]; });
}

#if ZMT_BITS == 64
int zmt_blas_sx3_dgemm_copya_ext(std::int32_t request, const char* trans, const void*,
                                 const void*, const void*, const zmt_int* m, const zmt_int* k,
                                 const double* a, const zmt_int* lda, double* const* bufs,
                                 const zmt_int* S) {
  if (request != 4096) return 1;
  const zmt_int ld = *lda;
  if (is_n(trans))
    write_a(*m, *k, bufs[0], *S, [=](zmt_int r, zmt_int s) { return a[r + s * ld]; });
  else
    write_a(*m, *k, bufs[0], *S, [=](zmt_int r, zmt_int s) { return a[s + r * ld]; });
  return 0;
}

int zmt_blas_sx3_dgemm_copyb_ext(std::int32_t request, const char* trans, const void*,
                                 const void*, const void*, const zmt_int* k, const zmt_int* n,
                                 const double* b, const zmt_int* ldb, double* const* bufs,
                                 const zmt_int* S, const double* alpha) {
  if (request != 4096) return 1;
  const zmt_int ld = *ldb, kk = *k, nn = *n, stride = *S;
  const double ar = alpha[0], ai = alpha[1];
  const bool notrans = is_n(trans);
  const bool conj = !notrans && *trans != 'T' && *trans != 't';
  const bool copy = ar == 1.0 && ai == 0.0;
  // The stored pair of op(B)(s, j).
  auto at = [=](zmt_int s, zmt_int j) { return notrans ? b + 2 * s + j * ld : b + 2 * j + s * ld; };
  write_b(kk, nn, bufs[0], stride, [=](zmt_int s, zmt_int j) {
    const double* x = at(s, j);
    if (copy) return x[0];
    return conj ? x[0] * ar + x[1] * ai : x[0] * ar - x[1] * ai;
  });
  write_b(kk, nn, bufs[1], stride, [=](zmt_int s, zmt_int j) {
    const double* x = at(s, j);
    if (copy) return conj ? -x[1] : x[1];
    return conj ? x[0] * ai - x[1] * ar : x[0] * ai + x[1] * ar;
  });
  return 0;
}
#endif  // ZMT_BITS == 64

}  // extern "C"

#undef ZMT_SX3_PACK
#endif
