// The triangle copies of the blocked TRSM and TRMM drivers against the
// ordinary panel packer on the explicit triangle, for any set's tile and
// packers: every position the triangle can hold matches, positions it
// cannot hold keep the canary except the wrong side of a panel's diagonal
// part, which the copy may write; nothing past the panels is written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blas/level3.h"
#include "support/blas_values.h"

namespace trxm_copy_check {

using zmt_test::hashed_value;
using zmt_test::same_bits;

inline constexpr double kCanary = 123456.75;

// Packed-layout position of (depth p, extent e) for panels of width W and
// its power-of-two tails: returns the element index and the panel's first
// extent index and width.
struct Place {
  zmt_int index, e0, w;
};
inline Place place(zmt_int p, zmt_int e, zmt_int K, zmt_int N, zmt_int W) {
  zmt_int e0 = 0;
  while (true) {
    zmt_int w = W;
    if (N - e0 < W) {
      w = 1;
      while (w * 2 <= N - e0) w *= 2;
    }
    if (e < e0 + w) return {e0 * K + (e - e0) + p * w, e0, w};
    e0 += w;
  }
}

struct CopyCase {
  bool left, leading;
  zmt_int K, N, o;
};

// The copy against the ordinary packer on the explicit negated triangle:
// every position the triangle can hold matches, positions it cannot hold
// keep the canary except the wrong side of a panel's diagonal part, which
// the copy may write.
using copy_fn = void (*)(const blas_matrix_desc*, blas_matrix_desc*, const double*,
                         const std::int64_t*);
using packer_fn = void (*)(const zmt_int* k, const zmt_int* n, const double* src,
                           const zmt_int* ld, const double* alpha, double* dst,
                           const zmt_int* stride);

// One set's copies (left lower, left upper, right upper, right lower), its
// tile and its packers (A with op(A) = A, A^T; B with op(B) = B, B^T).
struct set_copies {
  copy_fn left_lower, left_upper, right_upper, right_lower;
  zmt_int mr, nr;
  packer_fn pack_a_n, pack_a_t, pack_b_n, pack_b_t;
};

inline void check_copies(const set_copies& set) {
  const zmt_int kMr = set.mr, kNr = set.nr;
  std::vector<CopyCase> cases;
  for (bool left : {true, false})
    for (bool leading : {true, false}) {
      const zmt_int W = left ? kMr : kNr;
      // (K, N, o): one block, strips inside it, tails, strips wholly before
      // the block (o <= -W), extents past the block's end. The drivers never
      // pass a block whose crossing strips reach past the depth (o + N > K
      // with K not a multiple of W), so neither does the table.
      const zmt_int table[][3] = {
          {2 * W, W, 0},     {2 * W, W, W},         {2 * W, 2 * W, 0}, {W + 7, W + 7, 0},
          {W - 1, W - 1, 0}, {W + 3, 3, W},         {3 * W, W, -W},    {3 * W, 2 * W + 5, -2 * W},
          {W, 3 * W + 3, 0}, {2 * W, 3 * W + 1, W}, {1, 1, 0},         {2 * W, W, -3 * W},
          {W, W, 0},         {W, 3 * W, -2 * W},    {2 * W + 6, 3 * W, 0}, {7, 7, 0},
          {5, 3, 0}};
      for (const auto& r : table) cases.push_back({left, leading, r[0], r[1], r[2]});
    }
  int salt = 0;
  for (const CopyCase& c : cases)
    for (bool trans : {false, true}) {
      const zmt_int W = c.left ? kMr : kNr, K = c.K, N = c.N, o = c.o;
      // Source block of op(A): left rows = extent, columns = depth; right
      // the reverse. holds(p, e): the triangle can be non-zero there.
      auto holds = [&](zmt_int p, zmt_int e) { return c.leading ? p <= o + e : p >= o + e; };
      const zmt_int rows = c.left ? N : K, cols = c.left ? K : N;
      const zmt_int ld = (trans ? cols : rows) + 3;
      std::vector<double> src(ld * (trans ? rows : cols) + 1), tri(src.size(), 0.0);
      ++salt;
      for (zmt_int i = 0; i < rows; ++i)
        for (zmt_int j = 0; j < cols; ++j) {
          const zmt_int at = trans ? j + i * ld : i + j * ld;
          const zmt_int p = c.left ? j : i, e = c.left ? i : j;
          src[at] = 1.0 + hashed_value(i + j * rows, salt);
          if (holds(p, e)) tri[at] = src[at];
        }
      blas_matrix_desc s{};
      s.data = src.data();
      s.rows = rows;
      s.columns = cols;
      s.ld = ld;
      s.element_size = 8;
      s.flags = trans ? ZMT_MAT_TRANS : ZMT_MAT_NOTRANS;
      std::vector<double> got(K * N + 8, kCanary), want(K * N + 8, kCanary);
      blas_matrix_desc d{};
      d.data = got.data();
      const double minus_one = -1.0;
      const std::int64_t off = o;
      const copy_fn copy = c.left ? (c.leading ? set.left_lower : set.left_upper)
                                  : (c.leading ? set.right_upper : set.right_lower);
      copy(&s, &d, &minus_one, &off);
      EXPECT_EQ(d.rows, K);
      EXPECT_EQ(d.columns, N);
      // The ordinary packer on the explicit triangle.
      const packer_fn pack = c.left ? (trans ? set.pack_a_t : set.pack_a_n)
                                    : (trans ? set.pack_b_t : set.pack_b_n);
      pack(&K, &N, tri.data(), &ld, &minus_one, want.data(), nullptr);
      std::string bad;
      for (zmt_int e = 0; e < N && bad.empty(); ++e)
        for (zmt_int p = 0; p < K; ++p) {
          const Place pl = place(p, e, K, N, W);
          const bool written_side =
              c.leading ? p < o + pl.e0 + pl.w : p >= o + pl.e0;  // the copy's reach
          bool ok = true;
          if (holds(p, e))
            ok = same_bits(got[pl.index], want[pl.index]);
          else if (!written_side)
            ok = same_bits(got[pl.index], kCanary);
          if (!ok) {
            bad = "(p " + std::to_string(p) + ", e " + std::to_string(e) + ")";
            break;
          }
        }
      for (std::size_t q = K * N; q < got.size(); ++q)
        if (!same_bits(got[q], kCanary)) bad += " past the panels";
      EXPECT_EQ(bad, "") << (c.left ? "left " : "right ") << (c.leading ? "leading" : "trailing")
                         << (trans ? " transposed" : "") << " K=" << K << " N=" << N << " o=" << o
                         << " W=" << W;
    }
}

}  // namespace trxm_copy_check
