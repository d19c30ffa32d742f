// Packing of op(B) into 4-column groups for the sx set's kernels. Group q
// starts q*S doubles into the buffer; step s of it holds the four columns at
// 4s..4s+3, the steps k..kpad-1 zero. The w = n mod 4 columns left form one
// more group W doubles wide per step: W = w for the plain descriptor; the
// qtw one pads to an even width (2 or 4) with zeros so its kernels read
// whole pairs. Values are moved, never computed, so every bit pattern
// (-0.0, NaN payloads) arrives unchanged.
#if ZMT_BITS == 64

#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/sse_step_pairs.h"
#include "blas/kernel/sx/sx_gemm.h"

namespace ZMT_KSET_NS {
namespace {

inline zmt_int round_up4(zmt_int k) { return (k + 3) & ~zmt_int{3}; }

template <bool Qtw>
constexpr zmt_int last_width(zmt_int w) {
  if constexpr (Qtw) return w <= 2 ? 2 : 4;
  return w;
}

// One group of width W with w real columns; at(s, c) is op(B)(s, first + c).
template <typename At>
inline void pack_group(double* d, zmt_int W, zmt_int w, zmt_int k, zmt_int kpad, At at) {
  for (zmt_int s = 0; s < k; ++s) {
    for (zmt_int c = 0; c < w; ++c) d[W * s + c] = at(s, c);
    for (zmt_int c = w; c < W; ++c) d[W * s + c] = 0.0;
  }
  std::memset(d + W * k, 0, sizeof(double) * static_cast<std::size_t>(W * (kpad - k)));
}

template <bool Qtw>
void copybn(const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb, double* buf,
            const zmt_int* S) {
  const zmt_int kk = *k, nn = *n, ld = *ldb, stride = *S;
  if (kk < 1 || nn < 1) return;
  const zmt_int kpad = round_up4(kk), nfull = nn / 4 * 4, w = nn - nfull;
  for (zmt_int j = 0; j < nfull; j += 4) {
    const double* col = b + j * ld;
    double* d = buf + j / 4 * stride;
    zmt_int s = 0;
    for (; s + 2 <= kk; s += 2) move_two_steps(col + s, ld, 4, d + 4 * s, (s & 7) == 0);
    for (; s < kk; ++s) {
      d[4 * s] = col[s];
      d[4 * s + 1] = col[s + ld];
      d[4 * s + 2] = col[s + 2 * ld];
      d[4 * s + 3] = col[s + 3 * ld];
    }
    std::memset(d + 4 * kk, 0, sizeof(double) * static_cast<std::size_t>(4 * (kpad - kk)));
  }
  if (w > 0)
    pack_group(buf + nfull / 4 * stride, last_width<Qtw>(w), w, kk, kpad,
               [&](zmt_int s, zmt_int c) { return b[s + (nfull + c) * ld]; });
}

// op(B) = B^T: a step of a group is four consecutive doubles of the stored
// B, so whole groups are straight copies of 4-value runs.
template <bool Qtw>
void copybt(const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb, double* buf,
            const zmt_int* S) {
  const zmt_int kk = *k, nn = *n, ld = *ldb, stride = *S;
  if (kk < 1 || nn < 1) return;
  const zmt_int kpad = round_up4(kk), nfull = nn / 4 * 4, w = nn - nfull;
  for (zmt_int j = 0; j < nfull; j += 4) {
    double* d = buf + j / 4 * stride;
    for (zmt_int s = 0; s < kk; ++s) std::memcpy(d + 4 * s, b + j + s * ld, 4 * sizeof(double));
    std::memset(d + 4 * kk, 0, sizeof(double) * static_cast<std::size_t>(4 * (kpad - kk)));
  }
  if (w > 0)
    pack_group(buf + nfull / 4 * stride, last_width<Qtw>(w), w, kk, kpad,
               [&](zmt_int s, zmt_int c) { return b[nfull + c + s * ld]; });
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

#define ZMT_SX_COPYB(name, body, qtw)                                                          \
  void name(const zmt_int* k, const zmt_int* n, const double* b, const zmt_int* ldb,        \
            double* buf, const zmt_int* S, const double*) {                                   \
    body<qtw>(k, n, b, ldb, buf, S);                                                          \
  }

extern "C" {
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybn, copybn, false)
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybn_0, copybn, false)
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybn_1, copybn, false)
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybt, copybt, false)
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybt_0, copybt, false)
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybt_1, copybt, false)
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybn_qtw, copybn, true)
ZMT_SX_COPYB(zmt_blas_sx_dgemm_copybt_qtw, copybt, true)
}

#endif  // ZMT_BITS == 64
