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
#endif

// B(i, j) := alpha*op(A(i, j)), row by row; the product is always formed.
// The many-core set runs the plain copy in groups unless a stride is 0
// (then one element after the other, as here).
template <class T, bool Conj>
void copy_plain(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb,
                u64 sb) {
#if ZMT_TRANS_GATHER
  if constexpr (!Conj) {
    if (sa != 0 && sb != 0) return copy_lines<T>(rows, cols, alpha, a, lda, sa, b, ldb, sb);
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
