// Edge kernels of both descriptors: the 1 to 3 rows of a block that the
// micro-kernels leave, over all its columns. Their sums are split into two
// lanes (column groups: even and odd steps) or into blocks of eight steps
// with up to four two-lane partial sums (leftover columns); with the
// caller's untransposed B the pairs start where B is 16-byte aligned. The
// two descriptors differ only in the width of the packed B panel's last
// group. Lane-wise sums are computed here one double at a time: each lane
// is an independent chain, so the results are those of the paired form.
//
// The 32-bit program has the qtw edge kernel only, for the one odd row its
// two-row tiles leave; its packed A panels are two rows wide.
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/desc/kernels32.h"
#include "blas/kernel/common/kset_interface.h"

#if ZMT_BITS == 64 || (ZMT_KERNELS32 && !defined(ZMT_TEST_KERNELS32))

#if ZMT_BITS == 64
#include "blas/kernel/sx/sx_gemm.h"
#endif

namespace ZMT_KSET_NS {
namespace {

// Doubles from one depth step of a packed A panel to the next.
constexpr zmt_int kAStep = ZMT_BITS == 64 ? 4 : 2;

// The peel of a column of the caller's untransposed B: 0 when its start is
// 16-byte aligned, 1 at 8 mod 16, -1 (no pairing) when not 8-aligned.
inline int peel(const double* col) {
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(col);
  if (v & 7) return -1;
  return (v & 15) ? 1 : 0;
}

template <typename P>
inline double sequential(zmt_int from, zmt_int to, P p) {
  double s = 0.0;
  for (zmt_int t = from; t < to; ++t) s += p(t);
  return s;
}

// Sum of a column-group element: two lanes over step pairs starting at q
// (q = 1 puts step 0 at the head of lane 0), the odd step left added last.
template <typename P>
double group_sum(zmt_int k, int q, P p) {
  if (q < 0 || k < q + 2) return sequential(0, k, p);
  const zmt_int h = k - ((k - q) % 2);
  double e = q == 1 ? 0.0 + p(0) : 0.0, o = 0.0;
  for (zmt_int s = q; s < h; s += 2) {
    e += p(s);
    o += p(s + 1);
  }
  double sum = e + o;
  if (h < k) sum += p(k - 1);
  return sum;
}

// Sum of a leftover-column element of row `row` among `rows` edge rows:
// blocks of eight steps from q into two-lane partial sums, then the steps
// left one at a time.
template <typename P>
double column_sum(zmt_int k, int q, int rows, int row, P p) {
  if (q < 0 || k < q + 8) return sequential(0, k, p);
  const zmt_int h = k - ((k - q) % 8);
  double v[4][2] = {};
  if (q == 1) v[0][0] = 0.0 + p(0);
  // Which partial sum takes the pair at offsets (2t, 2t+1) of a block.
  int slot[4] = {0, 0, 0, 0};
  if (rows == 1) {
    slot[1] = 1, slot[2] = 2, slot[3] = 3;
  } else if (rows == 2 && row == 0) {
    slot[1] = 1, slot[3] = 1;
  }
  for (zmt_int b = q; b < h; b += 8)
    for (int t = 0; t < 4; ++t) {
      v[slot[t]][0] += p(b + 2 * t);
      v[slot[t]][1] += p(b + 2 * t + 1);
    }
  double lane[2];
  for (int l = 0; l < 2; ++l) {
    if (rows == 1)
      lane[l] = (v[0][l] + v[1][l]) + (v[2][l] + v[3][l]);
    else if (rows == 2 && row == 0)
      lane[l] = v[0][l] + v[1][l];
    else
      lane[l] = v[0][l];
  }
  double sum = lane[0] + lane[1];
  for (zmt_int s = h; s < k; ++s) sum += p(s);
  return sum;
}

inline void update(double* c, double sum, bool zero_beta) { *c = zero_beta ? sum : sum + *c; }

// Qtw: the packed B panel's last group is 2 or 4 wide rather than w.
template <bool Qtw>
void edge(const char* transb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
          const double* a, const double* b, const zmt_int* ldb, const double* beta, double* c,
          const zmt_int* ldc, std::int32_t code) {
  const zmt_int rows = *m, nn = *n, kk = *k, ld = *ldb, lc = *ldc;
  if (rows < 1 || nn < 1) return;
  const bool zero_beta = *beta == 0.0;
  const bool packed = code == 2;
  const bool notrans = !packed && (*transb & ~0x20) == 'N';
  const zmt_int G = nn / 4, w = nn % 4;
  const zmt_int W = Qtw ? (w <= 2 ? 2 : 4) : w;
  const int r = static_cast<int>(rows);
  for (zmt_int j = 0; j < nn; ++j) {
    const bool in_group = j < 4 * G;
    // Column j of op(B) as a start and a step between k steps.
    const double* col;
    zmt_int inc;
    if (packed) {
      const zmt_int g = j / 4;
      col = in_group ? b + g * ld + (j - 4 * g) : b + G * ld + (j - 4 * G);
      inc = in_group ? 4 : W;
    } else {
      col = notrans ? b + j * ld : b + j;
      inc = notrans ? 1 : ld;
    }
    int q = 0;
    if (notrans) q = peel(b + (in_group ? (j / 4 * 4 + 1) : j) * ld);
    for (int i = 0; i < r; ++i) {
      const double* ai = a + i;
      auto p = [=](zmt_int s) {
        double v;  // the caller's B need not be 8-byte aligned
        std::memcpy(&v, col + s * inc, sizeof v);
        return ai[kAStep * s] * v;
      };
      const double sum = in_group ? group_sum(kk, q, p) : column_sum(kk, q, r, i, p);
      update(c + i + j * lc, sum, zero_beta);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

#if ZMT_BITS == 64
void zmt_blas_sx_dgemm_ker0_pst(const char*, const char* transb, const zmt_int* m,
                                const zmt_int* n, const zmt_int* k, const double*, const double* a,
                                const zmt_int*, const double* b, const zmt_int* ldb,
                                const double* beta, double* c, const zmt_int* ldc,
                                std::int32_t code) {
  edge<false>(transb, m, n, k, a, b, ldb, beta, c, ldc, code);
}
#endif

void zmt_blas_sx_dgemm_qtw_ker0_pst(const char*, const char* transb, const zmt_int* m,
                                    const zmt_int* n, const zmt_int* k, const double*,
                                    const double* a, const zmt_int*, const double* b,
                                    const zmt_int* ldb, const double* beta, double* c,
                                    const zmt_int* ldc, std::int32_t code) {
  edge<true>(transb, m, n, k, a, b, ldb, beta, c, ldc, code);
}

}  // extern "C"

#endif  // ZMT_BITS == 64 || the 32-bit program
