// Tiled in-place transposition of a square matrix (no scaling): the team
// routine of the threaded driver, its tile-strip exchange, and the
// sequential tiled transpose. Tiles are b x b with one 64-byte row.
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include <algorithm>
#include <type_traits>
#include <utility>

#include "trans/kernel/imatcopy.h"
#include "trans/kernel/simd_tiles.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

// With P = Q and count > 0 transposes the tile at P, then exchanges tile w
// of the strip down from P with the transpose of tile w along from Q.
template <class T>
void strip_64x64n(T* p, T* q, u64 lda, u64 count) {
  constexpr u64 b = tile<T>;
  u64 w = 0;
  if (p == q && count > 0) {
    for (u64 r = 1; r < b; ++r)
      for (u64 c = 0; c < r; ++c) std::swap(p[r * lda + c], p[c * lda + r]);
    w = 1;
  }
  for (; w < count; ++w)
    for (u64 r = 0; r < b; ++r)
      for (u64 c = 0; c < b; ++c) std::swap(p[(w * b + r) * lda + c], q[c * lda + w * b + r]);
}

// Thread t of p: block columns t, t + p, ... each carry about half of the
// tile exchanges, so the work is even; no two threads touch one tile.
template <class T>
void team(u64 n, T* ab, u64 lda, int thread, int count) {
  constexpr u64 b = tile<T>;
  const u64 nb = n / b, half = n / (2 * b);
  const u64 p = static_cast<u64>(count);
  u64 i = static_cast<u64>(thread);
  for (; i < half; i += p) {
    T* d = ab + b * i * (lda + 1);
    strip_64x64n(d, d, lda, half + 1);
  }
  for (; i < nb; i += p) {
    T* d = ab + b * i * (lda + 1);
    strip_64x64n(d, d, lda, nb - i);
    strip_64x64n(ab + b * i, ab + b * i * lda, lda, i - half);
  }
}

// 0 when transposed, 6 (untouched) when neither n nor lda fits the tile.
template <class T>
int sqtrans(T* ab, u64 n, u64 lda) {
  constexpr u64 b = tile<T>;
  if (n % b != 0 && lda % b != 0) return 6;
#if ZMT_TRANS_HAS_TILE4
  if constexpr (std::is_same_v<T, double>) {
    // 4 x 4 sub-tiles in registers over the tiles' rows, then the border.
    const u64 n4 = n / 4 * 4;
    for (u64 i0 = 0; i0 < n4; i0 += b) {
      const u64 ie = std::min(n4, i0 + b);
      for (u64 i = i0; i < ie; i += 4) {
        store4(ab + i * lda + i, lda, transpose4(load4(ab + i * lda + i, lda)));
        for (u64 j = i + 4; j < n4; j += 4) {
          const tile4 x = load4(ab + i * lda + j, lda), y = load4(ab + j * lda + i, lda);
          store4(ab + j * lda + i, lda, transpose4(x));
          store4(ab + i * lda + j, lda, transpose4(y));
        }
      }
    }
    for (u64 i = n4; i < n; ++i)
      for (u64 j = 0; j < i; ++j) std::swap(ab[i * lda + j], ab[j * lda + i]);
    return 0;
  }
#endif
  for (u64 i0 = 0; i0 < n; i0 += b) {
    const u64 ie = std::min(n, i0 + b);
    for (u64 i = i0; i < ie; ++i)
      for (u64 j = i0; j < i; ++j) std::swap(ab[i * lda + j], ab[j * lda + i]);
    for (u64 j0 = i0 + b; j0 < n; j0 += b) {
      const u64 je = std::min(n, j0 + b);
      for (u64 i = i0; i < ie; ++i)
        for (u64 j = j0; j < je; ++j) std::swap(ab[i * lda + j], ab[j * lda + i]);
    }
  }
  return 0;
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trans;

#define ZMT_TRANS_SQ_(p, T)                                                                    \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t_64x64n)(T * pp, T * qq, u64 lda,   \
                                                                   u64 count) {              \
    strip_64x64n(pp, qq, lda, count);                                                          \
  }                                                                                            \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t_team)(u64 n, void* ab, u64 lda,  \
                                                                 int thread, int count) {    \
    team(n, static_cast<T*>(ab), lda, thread, count);                                          \
  }                                                                                            \
  extern "C" int ZMT_TRANS_KSET(p##sqtrans)(T * ab, u64 n, u64 lda) { return sqtrans(ab, n, lda); }

ZMT_TRANS_SQ_(s, float)
ZMT_TRANS_SQ_(d, double)
ZMT_TRANS_SQ_(c, zmt_trans_c8)
ZMT_TRANS_SQ_(z, zmt_trans_z16)

#endif
