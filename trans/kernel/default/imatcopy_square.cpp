// In-place paths of a square matrix: the transpose (threaded tiles, then
// sequential tiles, then an element loop that also scales) and the
// contiguous scale, conjugate and conjugate-transpose loops.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/imatcopy.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// X(j, k) := alpha*op(X(k, j)) and X(k, j) := alpha*op(X(j, k)) for k <= j;
// both read before either is written, the diagonal scaled once.
template <class T, bool Conj>
void square_loop(u64 n, T alpha, T* x, u64 lda) {
  for (u64 j = 0; j < n; ++j)
    for (u64 k = 0; k <= j; ++k) {
      T t = x[j * lda + k], u = x[k * lda + j];
      if (Conj) { t = conj(t); u = conj(u); }
      x[j * lda + k] = mul(alpha, u);
      x[k * lda + j] = mul(alpha, t);
    }
}

template <class T, bool Conj>
void scale(u64 n, T alpha, T* x) {
  const u64 count = n * n;
  for (u64 i = 0; i < count; ++i) x[i] = mul(alpha, Conj ? conj(x[i]) : x[i]);
}

template <class T>
void square_t(u64 n, T alpha, T* ab, u64 lda, int (*par)(u64, T*, u64, zmt_trans_team_fn),
              zmt_trans_team_fn team, int (*seq)(T*, u64, u64)) {
  if (is_one(alpha)) {
    if (n > 64 && par(n, ab, lda, team) != 0) return;
    if (seq(ab, n, lda) == 0) return;
  }
  square_loop<T, false>(n, alpha, ab, lda);
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trans;

#define ZMT_TRANS_SQUARE_(p, T)                                                                \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t)(u64 n, T alpha, T* ab, u64 lda) { \
    square_t<T>(n, alpha, ab, lda, zmt_trans_zmt_##p##imatcopy_square_t_par,                  \
                ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t_team), ZMT_TRANS_KSET(p##sqtrans)); \
  }                                                                                            \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_n)(u64 n, T alpha, T* ab) {         \
    scale<T, false>(n, alpha, ab);                                                             \
  }
#define ZMT_TRANS_SQUARE_CONJ_(p, T)                                                           \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_r)(u64 n, T alpha, T* ab) {         \
    scale<T, true>(n, alpha, ab);                                                              \
  }                                                                                            \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_c)(u64 n, T alpha, T* ab) {         \
    square_loop<T, true>(n, alpha, ab, n);                                                     \
  }

ZMT_TRANS_SQUARE_(s, float)
ZMT_TRANS_SQUARE_(d, double)
ZMT_TRANS_SQUARE_(c, zmt_trans_c8)
ZMT_TRANS_SQUARE_(z, zmt_trans_z16)
ZMT_TRANS_SQUARE_CONJ_(c, zmt_trans_c8)
ZMT_TRANS_SQUARE_CONJ_(z, zmt_trans_z16)

#endif
