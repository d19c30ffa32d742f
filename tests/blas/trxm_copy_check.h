// The triangle copies of the blocked TRSM and TRMM drivers against the
// ordinary panel packer on the explicit triangle, for any set's tile and
// packers: every position the triangle can hold matches, positions it
// cannot hold keep the canary except the wrong side of a panel's diagonal
// part, which the copy may write; nothing past the panels is written.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

// One set's symmetric copies (upper-stored left, lower-stored left,
// upper-stored right, lower-stored right) with its tile and straight packers.
struct set_symm_copies {
  copy_fn upper_left, lower_left, upper_right, lower_right;
  zmt_int mr, nr;
  packer_fn pack_a_n, pack_b_t;
};

// A block of a symmetric matrix (only one triangle stored, the other NaN)
// that lies before, across or after the diagonal: the panel equals the
// straight packer's panel of the explicitly mirrored block, alpha included,
// and nothing past the panels is written.
inline void check_symm_copies(const set_symm_copies& set) {
  const zmt_int order = 3 * set.mr + 9;
  for (bool upper : {true, false}) {
    // The stored matrix: one triangle, the other NaN.
    std::vector<double> a(order * order, zmt_test::kNaN);
    auto full = [&](zmt_int r, zmt_int c) {
      const zmt_int lo = std::min(r, c), hi = std::max(r, c);
      return 1.0 + hashed_value(lo * 1000 + hi, 5);
    };
    for (zmt_int c = 0; c < order; ++c)
      for (zmt_int r = 0; r < order; ++r)
        if (r == c || (r < c) == upper) a[r + c * order] = full(r, c);
    for (bool left : {true, false})
      for (double alpha : {1.0, -1.0, 3.0}) {
        const zmt_int W = left ? set.mr : set.nr;
        // (R, C, extent, depth): across the diagonal, before it, after it,
        // narrow tails, a depth past one gather chunk.
        const zmt_int cases[][4] = {{0, 0, W, W},           {W, 0, W + 3, W + 5},
                                    {0, W, 7, 2 * W},       {5, 2, 2 * W + 3, 40},
                                    {2 * W, 1, W - 1, W},   {1, 2 * W, 3, W + 1},
                                    {0, 0, order, order}};
        for (const auto& cs : cases) {
          const zmt_int R = cs[0], C = cs[1], ext = cs[2], dep = cs[3];
          const zmt_int rows = left ? ext : dep, cols = left ? dep : ext;
          if (R + rows > order || C + cols > order) continue;
          blas_matrix_desc s{};
          s.data = a.data() + R + C * order;
          s.rows = rows;
          s.columns = cols;
          s.ld = order;
          s.element_size = 8;
          s.flags = ZMT_MAT_NOTRANS;
          const std::int64_t off = left ? R - C : C - R;
          std::vector<double> got(ext * dep + 8, kCanary), want(ext * dep + 8, kCanary);
          blas_matrix_desc d{};
          d.data = got.data();
          const copy_fn copy = left ? (upper ? set.upper_left : set.lower_left)
                                    : (upper ? set.upper_right : set.lower_right);
          copy(&s, &d, &alpha, R == C ? nullptr : &off);
          EXPECT_EQ(d.rows, dep);
          EXPECT_EQ(d.columns, ext);
          // The explicit block, extent down a column (width) by depth.
          std::vector<double> e(ext * dep);
          for (zmt_int p = 0; p < dep; ++p)
            for (zmt_int i = 0; i < ext; ++i)
              e[i + p * ext] = left ? full(R + i, C + p) : full(R + p, C + i);
          (left ? set.pack_a_n : set.pack_b_t)(&dep, &ext, e.data(), &ext, &alpha, want.data(),
                                               nullptr);
          std::string bad;
          for (std::size_t q = 0; q < got.size() && bad.empty(); ++q)
            if (!same_bits(got[q], want[q])) bad = "element " + std::to_string(q);
          EXPECT_EQ(bad, "") << (upper ? "upper" : "lower") << (left ? " left" : " right")
                             << " alpha " << alpha << " R " << R << " C " << C << " extent "
                             << ext << " depth " << dep;
        }
      }
  }
}

}  // namespace trxm_copy_check
