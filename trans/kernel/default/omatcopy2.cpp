// Sequential strided copy B := alpha*op(A) of one kernel set: the letter
// and ordering dispatch and the line-form kernels.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <type_traits>
#include <utility>

#include "trans/kernel/gather_lines.h"
#include "trans/kernel/omatcopy2.h"
#include "trans/kernel/omatcopy2_rec.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

#if ZMT_TRANS_GATHER
// B(i, j) := alpha*A(i, j) a row at a time in 512-bit groups: A's row
// gathered at stride sa (loaded at stride 1), scaled and scattered into B's
// row at stride sb (stored at 1), in steps of 32 (s, d), 16 (c) or 8 (z)
// elements; the rest in masked groups, double complex element by element.
template <class T>
void copy_lines(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb, u64 sb) {
  constexpr u64 E = group_of<T>::elems, step = std::is_same_v<T, double> ? 4 * E : 2 * E;
  const line_access<T> src(sa), dst(sb);
  const vscale<T> s(alpha);
  const __mmask16 full = element_lanes<T>(E);
  for (u64 i = 0; i < rows; ++i) {
    const T* x = a + i * lda;
    T* y = b + i * ldb;
    u64 j = 0;
    for (; j + step <= cols; j += step)
      for (u64 u = j; u < j + step; u += E) dst.put(y + u * sb, full, s.mul(src.get(x + u * sa, full)));
    if constexpr (std::is_same_v<T, zmt_trans_z16>) {
      for (; j < cols; ++j) y[j * sb] = mul(alpha, x[j * sa]);
    } else {
      for (; j < cols; j += E) {
        const __mmask16 k = element_lanes<T>(cols - j < E ? cols - j : E);
        dst.put(y + j * sb, k, s.mul(src.get(x + j * sa, k)));
      }
    }
  }
}

// Two complex elements in one register, each loaded and stored on its own
// (no gathers): c in 128 bits, z in 256.
template <class T> struct conj_pair;
template <> struct conj_pair<zmt_trans_c8> {
  using T = zmt_trans_c8;
  __m128 re, im, sign;
  explicit conj_pair(T a)
      : re(_mm_set1_ps(a.re)), im(_mm_set1_ps(a.im)), sign(_mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f)) {}
  // alpha*conj(x) of x0 and x1 (see mul()).
  void step(const T* x0, const T* x1, T* y0, T* y1) const {
    const __m128d lo = _mm_load_sd(reinterpret_cast<const double*>(x0));
    __m128 v = _mm_castpd_ps(_mm_loadh_pd(lo, reinterpret_cast<const double*>(x1)));
    v = _mm_xor_ps(v, sign);
    v = _mm_fmaddsub_ps(re, v, _mm_mul_ps(im, _mm_permute_ps(v, 0xB1)));
    _mm_store_sd(reinterpret_cast<double*>(y0), _mm_castps_pd(v));
    _mm_storeh_pd(reinterpret_cast<double*>(y1), _mm_castps_pd(v));
  }
};
template <> struct conj_pair<zmt_trans_z16> {
  using T = zmt_trans_z16;
  __m256d re, im, sign;
  explicit conj_pair(T a)
      : re(_mm256_set1_pd(a.re)), im(_mm256_set1_pd(a.im)), sign(_mm256_setr_pd(0.0, -0.0, 0.0, -0.0)) {}
  void step(const T* x0, const T* x1, T* y0, T* y1) const {
    __m256d v = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&x0->re)), _mm_loadu_pd(&x1->re), 1);
    v = _mm256_xor_pd(v, sign);
    v = _mm256_fmaddsub_pd(re, v, _mm256_mul_pd(im, _mm256_permute_pd(v, 0x5)));
    _mm_storeu_pd(&y0->re, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(&y1->re, _mm256_extractf128_pd(v, 1));
  }
};

// B(i, j) := alpha*conj(A(i, j)) two elements per step, the last one of an
// odd row alone; same roundings as mul().
template <class T>
void copy_conj_pairs(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb,
                     u64 sb) {
  const conj_pair<T> p(alpha);
  for (u64 i = 0; i < rows; ++i) {
    const T* x = a + i * lda;
    T* y = b + i * ldb;
    u64 j = 0;
    for (; j + 2 <= cols; j += 2) p.step(x + j * sa, x + (j + 1) * sa, y + j * sb, y + (j + 1) * sb);
    if (j < cols) y[j * sb] = mul(alpha, conj(x[j * sa]));
  }
}
#endif

// B(i, j) := alpha*op(A(i, j)), row by row; the product is always formed.
// The many-core set runs the plain copy in groups and the conjugated copy
// in pairs unless a stride is 0 (then one element after the other, as
// here).
template <class T, bool Conj>
void copy_plain(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb,
                u64 sb) {
#if ZMT_TRANS_GATHER
  if (sa != 0 && sb != 0) {
    if constexpr (!Conj) return copy_lines<T>(rows, cols, alpha, a, lda, sa, b, ldb, sb);
    else if constexpr (is_complex<T>) return copy_conj_pairs<T>(rows, cols, alpha, a, lda, sa, b, ldb, sb);
  }
#endif
  for (u64 i = 0; i < rows; ++i)
    for (u64 j = 0; j < cols; ++j) {
      const T x = a[i * lda + j * sa];
      b[i * ldb + j * sb] = mul(alpha, Conj ? conj(x) : x);
    }
}

// Turns the ordering into line form and picks the kernel of the letter.
template <class T, class N, class Tr, class R, class C>
void copy_seq(int ordering, int letter, u64 rows, u64 cols, T alpha, const T* a, u64 lda,
              u64 sa, T* b, u64 ldb, u64 sb, N kn, Tr kt, R kr, C kc) {
  if (rows == 0 || cols == 0) return;
  const int ord = ordering & 0xDF;
  if (ord == 'C') std::swap(rows, cols);
  else if (ord != 'R') return;
  op k;
  if (!classify<T>(letter, k)) return;
  switch (k) {
    case op::n: kn(rows, cols, alpha, a, lda, sa, b, ldb, sb); break;
    case op::t: kt(rows, cols, alpha, a, lda, sa, b, ldb, sb); break;
    case op::r: kr(rows, cols, alpha, a, lda, sa, b, ldb, sb); break;
    case op::c: kc(rows, cols, alpha, a, lda, sa, b, ldb, sb); break;
  }
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trans;

#define ZMT_TRANS_COPY_KERNEL_(p, T, k, body)                                                 \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatcopy2_##k)(u64 rows, u64 cols, T alpha,      \
                                                          const T* a, u64 lda, u64 sa, T* b, \
                                                          u64 ldb, u64 sb) {                 \
    body<T, ZMT_TRANS_CONJ_##k>(rows, cols, alpha, a, lda, sa, b, ldb, sb);                   \
  }
#define ZMT_TRANS_CONJ_n false
#define ZMT_TRANS_CONJ_t false
#define ZMT_TRANS_CONJ_r true
#define ZMT_TRANS_CONJ_c true

#define ZMT_TRANS_REAL_SEQ_(p, T)                                                              \
  ZMT_TRANS_COPY_KERNEL_(p, T, n, copy_plain)                                                  \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatcopy2_seq)(int o, int l, u64 rows, u64 cols,   \
                                                          T alpha, const T* a, u64 lda,      \
                                                          u64 sa, T* b, u64 ldb, u64 sb) {   \
    auto kn = ZMT_TRANS_KSET(zmt_##p##omatcopy2_n);                                            \
    auto kt = ZMT_TRANS_KSET(zmt_##p##omatcopy2_t);                                            \
    copy_seq<T>(o, l, rows, cols, alpha, a, lda, sa, b, ldb, sb, kn, kt, kn, kt);             \
  }
#define ZMT_TRANS_COMPLEX_SEQ_(p, T)                                                           \
  ZMT_TRANS_COPY_KERNEL_(p, T, n, copy_plain)                                                  \
  ZMT_TRANS_COPY_KERNEL_(p, T, r, copy_plain)                                                  \
  ZMT_TRANS_COPY_KERNEL_(p, T, c, copy_t)                                                      \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatcopy2_seq)(int o, int l, u64 rows, u64 cols,   \
                                                          T alpha, const T* a, u64 lda,      \
                                                          u64 sa, T* b, u64 ldb, u64 sb) {   \
    copy_seq<T>(o, l, rows, cols, alpha, a, lda, sa, b, ldb, sb,                              \
                ZMT_TRANS_KSET(zmt_##p##omatcopy2_n), ZMT_TRANS_KSET(zmt_##p##omatcopy2_t),   \
                ZMT_TRANS_KSET(zmt_##p##omatcopy2_r), ZMT_TRANS_KSET(zmt_##p##omatcopy2_c));  \
  }

ZMT_TRANS_REAL_SEQ_(s, float)
ZMT_TRANS_REAL_SEQ_(d, double)
ZMT_TRANS_COMPLEX_SEQ_(c, zmt_trans_c8)
ZMT_TRANS_COMPLEX_SEQ_(z, zmt_trans_z16)

#endif
