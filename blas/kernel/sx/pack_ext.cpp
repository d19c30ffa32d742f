// Extension packing: complex operands split into real ones in the packed A
// and B layouts of the set's kernels. Split code 256 writes the real parts,
// the imaginary parts and their sums (the three real products of a complex
// product); code 4096 writes a real A unchanged, or the real and imaginary
// parts of alpha*op(B) for a complex B. The qtw descriptor serves 4096 only
// and lays out the last B group at its own even width.
#if ZMT_BITS == 64

#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx/sx_gemm.h"

namespace ZMT_KSET_NS {
namespace {

constexpr std::int32_t kSplit3 = 256, kRealByComplex = 4096;

inline zmt_int round_up4(zmt_int k) { return (k + 3) & ~zmt_int{3}; }
inline bool as_stored(const char* t) { return *t == 'N' || *t == 'n'; }
inline bool conjugated(const char* t) { return !as_stored(t) && *t != 'T' && *t != 't'; }

// Walks the slots of the packed A layout: put(index, row, step, real) with
// real false for a slot outside the m x k block.
template <typename Put>
void a_slots(zmt_int m, zmt_int k, zmt_int S, Put put) {
  const zmt_int kpad = round_up4(k);
  for (zmt_int p = 0; p * 4 < m; ++p)
    for (zmt_int s = 0; s < kpad; ++s)
      for (zmt_int r = 0; r < 4; ++r) {
        const zmt_int i = 4 * p + r;
        put(p * S + 4 * s + r, i, s, i < m && s < k);
      }
}

// The same for the packed B layout, last group W wide.
template <typename Put>
void b_slots(zmt_int k, zmt_int n, zmt_int S, bool qtw, Put put) {
  const zmt_int kpad = round_up4(k), G = n / 4, w = n % 4;
  for (zmt_int g = 0; g * 4 < n; ++g) {
    const zmt_int W = g < G ? 4 : (qtw ? (w <= 2 ? 2 : 4) : w);
    for (zmt_int s = 0; s < kpad; ++s)
      for (zmt_int c = 0; c < W; ++c) {
        const zmt_int j = 4 * g + c;
        put(g * S + W * s + c, s, j, j < n && s < k);
      }
  }
}

int copya_ext(bool qtw, std::int32_t split, const char* trans, const zmt_int* m, const zmt_int* k,
              const double* a, const zmt_int* lda, double* const* bufs, const zmt_int* stride) {
  if (split != kRealByComplex && (qtw || split != kSplit3)) return 1;
  const zmt_int mm = *m, kk = *k, ld = *lda;
  if (mm == 0 || kk == 0) return 0;
  const bool n = as_stored(trans);
  if (split == kRealByComplex) {
    a_slots(mm, kk, *stride, [&](zmt_int at, zmt_int i, zmt_int s, bool real) {
      bufs[0][at] = real ? (n ? a[i + s * ld] : a[s + i * ld]) : 0.0;
    });
    return 0;
  }
  const bool conj = conjugated(trans);
  a_slots(mm, kk, *stride, [&](zmt_int at, zmt_int i, zmt_int s, bool real) {
    double re = 0.0, im = 0.0;
    if (real) {
      const double* z = n ? a + 2 * i + s * ld : a + 2 * s + i * ld;
      re = z[0];
      im = conj ? -z[1] : z[1];
    }
    bufs[0][at] = re;
    bufs[1][at] = im;
    bufs[2][at] = re + im;
  });
  return 0;
}

int copyb_ext(bool qtw, std::int32_t split, const char* trans, const zmt_int* k, const zmt_int* n,
              const double* b, const zmt_int* ldb, double* const* bufs, const zmt_int* stride,
              const double* alpha) {
  if (split != kRealByComplex && (qtw || split != kSplit3)) return 1;
  const zmt_int kk = *k, nn = *n, ld = *ldb;
  if (kk == 0 || nn == 0) return 0;
  const bool notrans = as_stored(trans), conj = conjugated(trans);
  auto element = [&](zmt_int s, zmt_int j, double* re, double* im) {
    const double* z = notrans ? b + 2 * s + j * ld : b + 2 * j + s * ld;
    *re = z[0];
    *im = conj ? -z[1] : z[1];
  };
  if (split == kSplit3) {
    b_slots(kk, nn, *stride, qtw, [&](zmt_int at, zmt_int s, zmt_int j, bool real) {
      double re = 0.0, im = 0.0;
      if (real) element(s, j, &re, &im);
      bufs[0][at] = re;
      bufs[1][at] = im;
      bufs[2][at] = re + im;
    });
    return 0;
  }
  const double ar = alpha[0], ai = alpha[1];
  const bool unit = ar == 1.0 && ai == 0.0;
  b_slots(kk, nn, *stride, qtw, [&](zmt_int at, zmt_int s, zmt_int j, bool real) {
    double re = 0.0, im = 0.0;
    if (real) {
      element(s, j, &re, &im);
      if (!unit) {
        const double r2 = re * ar - im * ai;
        im = re * ai + im * ar;
        re = r2;
      }
    }
    bufs[0][at] = re;
    bufs[1][at] = im;
  });
  return 0;
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

#define ZMT_SX_EXTA(name, qtw)                                                                   \
  int name(std::int32_t split, const char* trans, const void*, const void*, const void*,        \
           const zmt_int* m, const zmt_int* k, const double* a, const zmt_int* lda,              \
           double* const* bufs, const zmt_int* stride) {                                        \
    return copya_ext(qtw, split, trans, m, k, a, lda, bufs, stride);                            \
  }
#define ZMT_SX_EXTB(name, qtw)                                                                   \
  int name(std::int32_t split, const char* trans, const void*, const void*, const void*,        \
           const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb,              \
           double* const* bufs, const zmt_int* stride, const double* alpha) {                   \
    return copyb_ext(qtw, split, trans, k, n, b, ldb, bufs, stride, alpha);                     \
  }

extern "C" {
ZMT_SX_EXTA(zmt_blas_sx_dgemm_copya_ext, false)
ZMT_SX_EXTA(zmt_blas_sx_dgemm_copya_ext_qtw, true)
ZMT_SX_EXTB(zmt_blas_sx_dgemm_copyb_ext, false)
ZMT_SX_EXTB(zmt_blas_sx_dgemm_copyb_ext_qtw, true)
}

#endif  // ZMT_BITS == 64
