// The avx set's edge kernel of the 32-bit program: the last one to three
// rows of a block (the 4x4 kernels take the rest), over all n columns, with
// B packed in 4-column panels (call code 2) or read in place as B or B^T.
// Full groups of four columns first, then the n mod 4 columns one by one.
//
// Each element is a dot product over the depth taken in stages: a vector
// stage of step S, L lanes and V partial-sum vectors cuts every step into
// S/L chunks of L consecutive indices and adds chunk c to vector c mod V;
// the vectors start at zero but for lane 0 of the first one, which carries
// the previous stage's sum; at the end they are added ((v0 + v1) + (v2 +
// v3) for four), the lanes reduced ((l0 + l2) + (l1 + l3) for four, l0 + l1
// for two) and the result carried on. A stage with not one whole step left
// is skipped; the last stage adds the remaining products one at a time.
// Which stages an element goes through depends on the B form, the row count
// and the row: the table below. The lanes of one vector are independent
// chains, so they are computed here one double at a time.
//
// The earlier 32-bit program builds this file in its avx2 set, with the
// same panel phase for every B form and its own column phase of step 16
// (kAvx2Tail): the four 4-lane products q0..q3 of a step go into
//   one row: four vectors, v_u += q_u, ended (v0 + v1) + (v2 + v3);
//   two rows, row 0: P += fma(q0, round(q2)), Q += fma(q1, round(q3)),
//     ended P + Q;
//   two rows, row 1, and three rows: acc = fma(q0, fma(q2, acc)) +
//     fma(q1, round(q3)),
// then the lanes reduced (l0 + l2) + (l1 + l3) and the remaining products
// added one at a time. It serves at most 7 rows (4 to 7 as the first 3).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/desc/kernels32.h"

#if ZMT_KERNELS32

namespace ZMT_KSET_NS {
namespace k32 {
namespace {

struct Stage {
  std::int8_t step, lanes, vectors;
};
// Up to three vector stages, then single products.
struct Stages {
  std::int8_t count;
  Stage s[3];
};

enum Form { kPacked = 0, kTransposed = 1 };

// [form: packed or in place B, in place B^T][rows - 1][row]: panel phase,
// column phase.
struct Plan {
  Stages panel, column;
};
constexpr Stages kP4 = {1, {{4, 4, 1}}};
constexpr Stages kP2 = {1, {{2, 2, 1}}};
#if !ZMT_PREV_RELEASE
constexpr Plan kPlans[2][3][3] = {
    {// packed, or in place B
     {{kP4, {1, {{16, 4, 4}}}}},
     {{kP4, {2, {{16, 4, 2}, {4, 4, 1}}}}, {kP4, {2, {{16, 4, 1}, {4, 4, 1}}}}},
     {{kP4, {2, {{16, 4, 1}, {4, 4, 1}}}},
      {kP4, {2, {{16, 4, 1}, {4, 4, 1}}}},
      {kP4, {2, {{16, 4, 1}, {4, 4, 1}}}}}},
    {// in place B^T
     {{kP2, {1, {{8, 2, 4}}}}},
     {{kP4, {1, {{8, 4, 1}}}}, {kP4, {1, {{8, 2, 1}}}}},
     {{kP4, {1, {{8, 2, 1}}}}, {kP4, {1, {{8, 2, 1}}}}, {kP4, {1, {{8, 2, 1}}}}}}};
#else
// The earlier 32-bit program: the panel phase 4 (4), 1 for every B form,
// and other column phases.
constexpr Plan kPlans[2][3][3] = {
    {// packed, or in place B
     {{kP4, {1, {{16, 4, 4}}}}},
     {{kP4, {1, {{16, 4, 2}}}}, {kP4, {1, {{16, 4, 1}}}}},
     {{kP4, {1, {{16, 4, 1}}}}, {kP4, {1, {{16, 4, 1}}}}, {kP4, {1, {{16, 4, 1}}}}}},
    {// in place B^T
     {{kP4, {1, {{16, 4, 4}}}}},
     {{kP4, {2, {{8, 4, 1}, {2, 2, 1}}}}, {kP4, {2, {{8, 2, 1}, {2, 2, 1}}}}},
     {{kP4, {1, {{2, 2, 1}}}}, {kP4, {1, {{2, 2, 1}}}}, {kP4, {1, {{2, 2, 1}}}}}}};
#endif

#if defined(ZMT_KSET_IS_avx2)
constexpr bool kAvx2Tail = true;
#else
constexpr bool kAvx2Tail = false;
#endif

template <typename P>
double staged_sum(const Stages& st, i32 k, P p) {
  double carry = 0.0;
  i32 at = 0;
  for (int si = 0; si < st.count; ++si) {
    const i32 S = st.s[si].step;
    const int L = st.s[si].lanes, V = st.s[si].vectors;
    if (at + S > k) continue;
    double v[4][4] = {};
    v[0][0] = carry;
    for (; at + S <= k; at += S)
      for (int ch = 0; ch < S / L; ++ch)
        for (int l = 0; l < L; ++l) v[ch % V][l] += p(at + ch * L + l);
    double lane[4];
    for (int l = 0; l < L; ++l)
      lane[l] = V == 1 ? v[0][l] : V == 2 ? v[0][l] + v[1][l] : (v[0][l] + v[1][l]) + (v[2][l] + v[3][l]);
    carry = L == 4 ? (lane[0] + lane[2]) + (lane[1] + lane[3]) : L == 2 ? lane[0] + lane[1] : lane[0];
  }
  for (; at < k; ++at) carry += p(at);
  return carry;
}

inline double load(const double* p) {
  double v;  // the caller's B need not be 8-byte aligned
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The avx2 column phase (see the top of the file); x(s) and y(s) are the A
// and B factors of depth index s.
template <typename X, typename Y>
double tail16(int rows, int row, i32 k, X x, Y y) {
  const int form = rows == 1 ? 0 : (rows == 2 && row == 0 ? 1 : 2);
  double s = 0.0;
  i32 at = 0;
  if (k >= 16) {
    double v[4][4] = {};
    for (; at + 16 <= k; at += 16)
      for (int t = 0; t < 4; ++t) {
        const i32 l = at + t;
        if (form == 0) {
          for (int u = 0; u < 4; ++u) v[u][t] += x(l + 4 * u) * y(l + 4 * u);
        } else if (form == 1) {
          v[0][t] = v[0][t] + std::fma(x(l), y(l), x(l + 8) * y(l + 8));
          v[1][t] = v[1][t] + std::fma(x(l + 4), y(l + 4), x(l + 12) * y(l + 12));
        } else {
          const double inner = std::fma(x(l), y(l), std::fma(x(l + 8), y(l + 8), v[0][t]));
          v[0][t] = inner + std::fma(x(l + 4), y(l + 4), x(l + 12) * y(l + 12));
        }
      }
    double lane[4];
    for (int t = 0; t < 4; ++t)
      lane[t] = form == 0 ? (v[0][t] + v[1][t]) + (v[2][t] + v[3][t])
                : form == 1 ? v[0][t] + v[1][t]
                            : v[0][t];
    s = (lane[0] + lane[2]) + (lane[1] + lane[3]);
  }
  for (; at < k; ++at) s += x(at) * y(at);
  return s;
}

void edge(const char* transb, const i32* pm, const i32* pn, const i32* pk, const double* a,
          const double* b, const i32* pbs, const double* beta, double* c, const i32* pldc,
          std::int32_t code) {
  const i32 m = *pm, n = *pn, k = *pk, bs = *pbs, ldc = *pldc;
  if (m <= 0 || n <= 0 || (kAvx2Tail && m > 7)) return;
  const bool zero = *beta == 0.0;
  const bool packed = code == 2;
  const bool notrans = !packed && (*transb & ~0x20) == 'N';
  const Form form = packed || notrans ? kPacked : kTransposed;
  const i32 nfull = n / 4 * 4;
  const int rows = m > 3 ? 3 : static_cast<int>(m);
  for (i32 j = 0; j < n; ++j) {
    // Column j of B: its start and the step between depth indices.
    const double* col;
    i32 inc;
    if (packed) {
      col = b + (j / 4) * bs + j % 4;
      inc = 4;
    } else if (notrans) {
      col = b + j * bs;
      inc = 1;
    } else {
      col = b + j;
      inc = bs;
    }
    for (int i = 0; i < rows; ++i) {
      const Plan& plan = kPlans[kAvx2Tail ? kPacked : form][rows - 1][i];
      const double* ai = a + i;
      auto x = [=](i32 s) { return ai[4 * s]; };
      auto y = [=](i32 s) { return load(col + s * inc); };
      auto p = [=](i32 s) { return x(s) * y(s); };
      const double s = j < nfull             ? staged_sum(plan.panel, k, p)
                       : kAvx2Tail ? tail16(rows, i, k, x, y)
                                             : staged_sum(plan.column, k, p);
      double* cij = c + i + j * ldc;
      *cij = zero ? s : *cij + s;
    }
  }
}

}  // namespace
}  // namespace k32
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::k32::i32;

extern "C" void ZMT_K32(dgemm_ker0_pst)(const char*, const char* transb, const i32* m,
                                        const i32* n, const i32* k, const double*,
                                        const double* a, const i32*, const double* b,
                                        const i32* b_stride, const double* beta, double* c,
                                        const i32* ldc, std::int32_t code) {
  ZMT_KSET_NS::k32::edge(transb, m, n, k, a, b, b_stride, beta, c, ldc, code);
}

#endif  // ZMT_KERNELS32
