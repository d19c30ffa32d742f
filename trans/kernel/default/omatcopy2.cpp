// Sequential strided copy B := alpha*op(A) of one kernel set: the letter
// and ordering dispatch and the line-form kernels.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <type_traits>
#include <utility>

#include "trans/kernel/omatcopy2.h"
#include "trans/kernel/omatcopy2_rec.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// B(i, j) := alpha*op(A(i, j)), row by row; the product is always formed.
template <class T, bool Conj>
void copy_plain(u64 rows, u64 cols, T alpha, const T* a, u64 lda, u64 sa, T* b, u64 ldb,
                u64 sb) {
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
