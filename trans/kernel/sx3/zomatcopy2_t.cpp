// The sx3 set's transposing strided copy of zmt_trans_z16: for alpha
// exactly 1 + 0i with unit strides a source of 4 columns through
// zomatcopy_4x4 and any other shape in row blocks of page units; the
// shared recursion (rounded complex products) otherwise.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <emmintrin.h>

#include "trans/kernel/omatcopy2.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// B(k, i) := A(i, k) for i < rows, k < 4, whole 16-byte elements: an odd
// first line alone, then a pair of lines, then four lines at a time (each
// line of B receives a run of four, each line of A is read 64 bytes at a
// time).
void zomatcopy_4x4(const zmt_trans_z16* a, zmt_trans_z16* b, u64 lda, u64 ldb, u64 rows) {
  const auto* x = reinterpret_cast<const double*>(a);
  auto* y = reinterpret_cast<double*>(b);
  const u64 la = 2 * lda, lb = 2 * ldb;  // in doubles
  auto move = [](const double* from, double* to) { _mm_storeu_pd(to, _mm_loadu_pd(from)); };
  if (rows & 1) {
    for (u64 k = 0; k < 4; ++k) move(x + 2 * k, y + k * lb);
    x += la, y += 2;
  }
  if (rows & 2) {
    for (u64 k = 0; k < 4; ++k) move(x + 2 * k, y + k * lb), move(x + la + 2 * k, y + k * lb + 2);
    x += 2 * la, y += 4;
  }
  for (u64 q = rows / 4; q > 0; --q) {
    for (u64 k = 0; k < 4; ++k)
      for (u64 i = 0; i < 4; ++i) move(x + i * la + 2 * k, y + k * lb + 2 * i);
    x += 4 * la, y += 8;
  }
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

#include "trans/kernel/sx3/blocked_t.h"

ZMT_TRANS_SX3_BLOCKED_T_(z, zmt_trans_z16)

#endif
