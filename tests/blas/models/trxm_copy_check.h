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

#include "blas/level3/level3.h"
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
// as the blocked driver hands it over: side right the block M(kk + p, j0 +
// e) with the source at S(kk, j0) and offset d = kk - j0; side left M(i0 +
// e, kk + p) with the source at S(kk, i0) (the driver reads A transposed)
// and d = kk - i0. For every d from wholly before the diagonal to wholly
// after it, narrow and wide extents and a null offset (d = 0): the panel
// equals the straight packer's panel of the explicitly mirrored block, bit
// for bit with alpha, and nothing past the panels is written.
inline void check_symm_copies(const set_symm_copies& set) {
  const zmt_int order = 160, base = 60;
  std::vector<zmt_int> extents = {1, 2, 3, 4, 5, 6, 7, 8, 9, 23, 24, 25, 48};
  for (bool upper : {true, false}) {
    std::vector<double> a(order * order, zmt_test::kNaN);
    auto full = [&](zmt_int r, zmt_int c) {
      const zmt_int lo = std::min(r, c), hi = std::max(r, c);
      return 1.0 + hashed_value(lo * 1000 + hi, 5);
    };
    for (zmt_int c = 0; c < order; ++c)
      for (zmt_int r = 0; r < order; ++r)
        if (r == c || (r < c) == upper) a[r + c * order] = full(r, c);
    for (bool left : {true, false})
      for (double alpha : {1.0, -1.0, 2.5})
        for (zmt_int ext : extents)
          for (zmt_int dep : {3, 37}) {
            for (zmt_int d : {-dep, zmt_int{-30}, zmt_int{-24}, zmt_int{-1}, zmt_int{0},
                              zmt_int{1}, zmt_int{5}, zmt_int{24}, ext}) {
              // kk and the block's first extent index (j0 or i0).
              const zmt_int first = base, kk = base + d;
              blas_matrix_desc s{};
              s.data = a.data() + kk + first * order;  // S(kk, first)
              s.rows = left ? ext : dep;
              s.columns = left ? dep : ext;
              s.ld = order;
              s.element_size = 8;
              s.flags = left ? ZMT_MAT_TRANS : ZMT_MAT_NOTRANS;
              const std::int64_t off = d;
              std::vector<double> got(ext * dep + 8, kCanary), want(ext * dep + 8, kCanary);
              blas_matrix_desc dst{};
              dst.data = got.data();
              const copy_fn copy = left ? (upper ? set.upper_left : set.lower_left)
                                        : (upper ? set.upper_right : set.lower_right);
              copy(&s, &dst, &alpha, d == 0 ? nullptr : &off);
              EXPECT_EQ(dst.rows, dep);
              EXPECT_EQ(dst.columns, ext);
              // The explicit block, extent down a column (width) by depth.
              std::vector<double> e(ext * dep);
              for (zmt_int p = 0; p < dep; ++p)
                for (zmt_int i = 0; i < ext; ++i)
                  e[i + p * ext] = left ? full(first + i, kk + p) : full(kk + p, first + i);
              (left ? set.pack_a_n : set.pack_b_t)(&dep, &ext, e.data(), &ext, &alpha,
                                                   want.data(), nullptr);
              std::string bad;
              for (std::size_t q = 0; q < got.size() && bad.empty(); ++q)
                if (!same_bits(got[q], want[q])) bad = "element " + std::to_string(q);
              EXPECT_EQ(bad, "") << (upper ? "upper" : "lower") << (left ? " left" : " right")
                                 << " alpha " << alpha << " d " << d << " extent " << ext
                                 << " depth " << dep;
            }
          }
  }
}

}  // namespace trxm_copy_check
