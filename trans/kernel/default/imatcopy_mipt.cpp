// In-place copy and transposition of a matrix of any shape, with no work
// memory: a transposition follows the cycles of the element permutation,
// a copy walks the rows in the direction that never overwrites an element
// before it is read.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/imatcopy.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// Source element (i, j) at offset i*lda + j goes to offset j*ldb + i.
template <class T, bool Conj>
void mipt_t(u64 rows, u64 cols, T alpha, T* ab, u64 lda, u64 ldb) {
  auto dest = [=](u64 p) { return (p % lda) * ldb + p / lda; };
  auto holds_source = [=](u64 p) { return p % lda < cols && p / lda < rows; };
  for (u64 i = 0; i < rows; ++i)
    for (u64 j = 0; j < cols; ++j) {
      const u64 index = i * lda + j;
      // Move the cycle only from its first member in a source column.
      u64 d = dest(index);
      while (!(d <= index && d % lda < cols)) d = dest(d);
      if (d != index) continue;
      T v = ab[index], w{};
      bool present = true;
      d = index;
      do {
        d = dest(d);
        const bool next = holds_source(d);
        if (next) w = ab[d];
        if (present) ab[d] = mul(alpha, Conj ? conj(v) : v);
        v = w;
        present = next;
      } while (d != index);
    }
}

template <class T, bool Conj>
void mipt_n(u64 rows, u64 cols, T alpha, T* ab, u64 lda, u64 ldb) {
  auto step = [&](u64 i, u64 j) {
    const T x = ab[i * lda + j];
    ab[i * ldb + j] = mul(alpha, Conj ? conj(x) : x);
  };
  if (lda < ldb) {
    for (u64 i = rows; i-- > 0;)
      for (u64 j = cols; j-- > 0;) step(i, j);
  } else {
    for (u64 i = 0; i < rows; ++i)
      for (u64 j = 0; j < cols; ++j) step(i, j);
  }
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trans;

#define ZMT_TRANS_MIPT_(p, T, k, body, conj)                                                  \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_mipt_##k)(u64 rows, u64 cols, T alpha,   \
                                                             T* ab, u64 lda, u64 ldb) {      \
    body<T, conj>(rows, cols, alpha, ab, lda, ldb);                                           \
  }
ZMT_TRANS_MIPT_(s, float, t, mipt_t, false)
ZMT_TRANS_MIPT_(s, float, n, mipt_n, false)
ZMT_TRANS_MIPT_(d, double, t, mipt_t, false)
ZMT_TRANS_MIPT_(d, double, n, mipt_n, false)
ZMT_TRANS_MIPT_(c, zmt_trans_c8, t, mipt_t, false)
ZMT_TRANS_MIPT_(c, zmt_trans_c8, n, mipt_n, false)
ZMT_TRANS_MIPT_(c, zmt_trans_c8, r, mipt_n, true)
ZMT_TRANS_MIPT_(c, zmt_trans_c8, c, mipt_t, true)
ZMT_TRANS_MIPT_(z, zmt_trans_z16, t, mipt_t, false)
ZMT_TRANS_MIPT_(z, zmt_trans_z16, n, mipt_n, false)
ZMT_TRANS_MIPT_(z, zmt_trans_z16, r, mipt_n, true)
ZMT_TRANS_MIPT_(z, zmt_trans_z16, c, mipt_t, true)

#endif
