// Model of the packed panel layout shared by the panel-packer tests of
// every set: full panels of W, then one panel for each width of 16, 8, 4,
// 2, 1 below W that still fits; inside a panel of width w, element (p, j)
// at p*w + j-j0. Copy and negation are bit-exact, other alphas one product
// per element (every alpha, for a packer that always multiplies). The checks
// take a set's list of (down, right) packer pairs; a packer that stores
// aligned gets a destination on exactly its alignment.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "support/page_end.h"

namespace pack_model {

using i64 = long long;

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t u) { return std::bit_cast<double>(u); }

constexpr std::uint64_t kGuardBits = 0x7ff4dead0000beefULL;

// One packer with its sizes widened to 64 bits.
using pack_call = void (*)(i64 k, i64 n, const double* src, i64 ld, double alpha, double* dst);

template <class Int, void (*F)(const Int*, const Int*, const double*, const Int*, const double*,
                               double*, const Int*)>
void call_as(i64 k, i64 n, const double* src, i64 ld, double alpha, double* dst) {
  const Int kk = static_cast<Int>(k), nn = static_cast<Int>(n), l = static_cast<Int>(ld);
  F(&kk, &nn, src, &l, &alpha, dst, nullptr);
}

struct Packer {
  const char* name;
  int width;   // full panel width W
  bool right;  // source element (p, j) at p + j*ld (else j + p*ld)
  pack_call call;
  int align = 0;              // bytes the destination must be aligned to
  bool always_scale = false;  // alpha 1 and -1 multiplied as well
};
using packer_pairs = std::vector<std::pair<Packer, Packer>>;

// op(S)(p, j): values over many binades, with NaN payloads (quiet and
// signalling), infinities, signed zeros and subnormals sprinkled in.
inline double value(i64 p, i64 j) {
  static const std::uint64_t specials[] = {0x7ff8000000001234ULL, 0x7ff0000000000077ULL,
                                           0xfff4000000000abcULL, 0x7ff0000000000000ULL,
                                           0xfff0000000000000ULL, 0x8000000000000000ULL,
                                           0x0000000000000000ULL, 0x000000000000abcdULL};
  const std::uint64_t h = static_cast<std::uint64_t>(p * 7919 + j * 104729 + 13);
  if (h % 11 == 0) return from_bits(specials[(h / 11) % 8]);
  return std::ldexp(1.0 + static_cast<double>(h % 1000) / 997.0, static_cast<int>(h % 25) - 12) *
         ((h & 1) ? -1.0 : 1.0);
}

// What an alpha variant stores for a source value. (A NaN alpha scales:
// every element becomes a NaN; the tests check that apart, since which
// payload survives a NaN times a NaN is the hardware's choice.)
// With always_scale, 1 and -1 multiply too: a signalling NaN comes out
// quiet and a NaN keeps its sign.
inline std::uint64_t expected_bits(double v, double alpha, bool always_scale = false) {
  if (!always_scale && alpha == 1.0) return bits(v);
  if (!always_scale && alpha == -1.0) return bits(v) ^ 0x8000000000000000ULL;
  volatile double a = alpha;  // the product is formed at run time, never folded
  return bits(a * v);
}

// The packed block of op(S) (k x n) for full width W, by the layout rule.
inline std::vector<std::uint64_t> model_block(i64 k, i64 n, int W, double alpha,
                                              bool always_scale = false) {
  std::vector<std::uint64_t> out(static_cast<std::size_t>(k * n));
  i64 j0 = 0;
  auto panel = [&](i64 w) {
    for (i64 p = 0; p < k; ++p)
      for (i64 j = 0; j < w; ++j) out[j0 * k + p * w + j] = expected_bits(value(p, j0 + j), alpha, always_scale);
    j0 += w;
  };
  while (n - j0 >= W) panel(W);
  for (i64 w : {16, 8, 4, 2, 1})
    if (w < W && n - j0 >= w) panel(w);
  return out;
}

// Stored source of op(S) for a routine: rows (down) or columns (right) ld apart.
inline std::vector<double> stored_source(const Packer& pk, i64 k, i64 n, i64 ld) {
  const i64 outer = pk.right ? n : k;
  std::vector<double> s(static_cast<std::size_t>(ld * (outer > 0 ? outer : 1)),
                        from_bits(kGuardBits));
  for (i64 p = 0; p < k; ++p)
    for (i64 j = 0; j < n; ++j) s[pk.right ? p + j * ld : j + p * ld] = value(p, j);
  return s;
}

// The first double at `at` mod `mod` bytes in room (at least mod bytes
// of slack).
inline double* placed(std::vector<double>& room, std::uintptr_t at, std::uintptr_t mod) {
  const auto p = reinterpret_cast<std::uintptr_t>(room.data());
  return room.data() + ((at + mod - p % mod) % mod) / 8;
}

// Packs into a destination at 8 mod 32 bytes (a packer that stores aligned:
// at its alignment, and not twice that) with guard cells on both sides;
// returns the block.
inline std::vector<std::uint64_t> run(const Packer& pk, i64 k, i64 n, const double* src, i64 ld,
                                      double alpha) {
  constexpr i64 guard = 8;
  std::vector<double> room(static_cast<std::size_t>(k * n + 2 * guard + 16), from_bits(kGuardBits));
  double* dst = pk.align > 0 ? placed(room, pk.align, 2 * pk.align) + guard
                             : placed(room, 8, 32) + guard;  // guard = 8 doubles keeps both
  pk.call(k, n, src, ld, alpha, dst);
  for (i64 g = 1; g <= guard; ++g) {
    EXPECT_EQ(bits(dst[-g]), kGuardBits) << pk.name << " wrote before the block";
    EXPECT_EQ(bits(dst[k * n + g - 1]), kGuardBits) << pk.name << " wrote past the block";
  }
  std::vector<std::uint64_t> out(static_cast<std::size_t>(k * n));
  for (i64 i = 0; i < k * n; ++i) out[i] = bits(dst[i]);
  return out;
}

// Every extent of `widths` for every depth of `depths` against the model;
// the down and the right routine give the same block from op(S) (the
// straight packer of X equals the transposing packer of X^T).
inline void check_layout(const packer_pairs& list, const std::vector<i64>& widths,
                         const std::vector<i64>& depths) {
  for (const auto& [down, right] : list)
    for (i64 n : widths)
      for (i64 k : depths) {
        const auto ds = stored_source(down, k, n, n + 3);
        const auto rs = stored_source(right, k, n, k + 5);
        ASSERT_EQ(run(down, k, n, ds.data(), n + 3, 1.0),
                  model_block(k, n, down.width, 1.0, down.always_scale))
            << down.name << " n " << n << " k " << k;
        ASSERT_EQ(run(right, k, n, rs.data(), k + 5, 1.0),
                  model_block(k, n, down.width, 1.0, right.always_scale))
            << right.name << " n " << n << " k " << k;
      }
}

// The alpha variants: copy (1, bit-exact), exact negation (-1), and one
// product per element (3, and 0 turning infinities and NaNs into NaN; a NaN
// alpha makes every element a NaN, as it does on the unpacked paths).
inline void check_alpha_variants(const packer_pairs& list) {
  const double nan_alpha = from_bits(0x7ff800000000beefULL);
  for (double alpha : {1.0, -1.0, 3.0, 0.0, nan_alpha})
    for (const auto& [down, right] : list)
      for (const Packer* pk : {&down, &right})
        for (i64 k : {7, 13}) {
          const i64 n = 53, ld = pk->right ? k + 1 : n + 1;
          const auto src = stored_source(*pk, k, n, ld);
          const auto got = run(*pk, k, n, src.data(), ld, alpha);
          if (std::isnan(alpha)) {
            for (std::uint64_t b : got)
              ASSERT_TRUE(std::isnan(from_bits(b))) << pk->name << " NaN alpha k " << k;
            continue;
          }
          ASSERT_EQ(got, model_block(k, n, pk->width, alpha, pk->always_scale))
              << pk->name << " alpha " << alpha << " k " << k;
        }
}

// A block packed in two calls (the full panels within the first 48
// indices, then the rest with the source and the destination advanced)
// equals the block packed in one.
inline void check_split_calls(const packer_pairs& list) {
  for (const auto& [down, right] : list)
    for (const Packer* pk : {&down, &right}) {
      const i64 k = 11, n = 53, ld = pk->right ? k + 2 : n + 2;
      const i64 first = 48 / pk->width * pk->width;
      const auto src = stored_source(*pk, k, n, ld);
      std::vector<double> room(static_cast<std::size_t>(k * n + 8), from_bits(kGuardBits));
      double* dst = placed(room, 0, 64);
      pk->call(k, first, src.data(), ld, -1.0, dst);
      pk->call(k, n - first, src.data() + first * (pk->right ? ld : 1), ld, -1.0, dst + first * k);
      std::vector<std::uint64_t> got(static_cast<std::size_t>(k * n));
      for (std::size_t i = 0; i < got.size(); ++i) got[i] = bits(dst[i]);
      EXPECT_EQ(got, model_block(k, n, pk->width, -1.0, pk->always_scale)) << pk->name;
    }
}

// A source block whose last element is the last double before an unreadable
// page: nothing beyond the k x N block is read.
inline void check_page_end(const packer_pairs& list, const std::vector<i64>& widths) {
  const zmt_test::page_end room(1024);
  double* end = room.end();
  ASSERT_NE(end, nullptr);
  for (const auto& [down, right] : list)
    for (const Packer* pk : {&down, &right})
      for (i64 n : widths)
        for (i64 k : {1, 3, 6, 15}) {
          const i64 ld = pk->right ? k : n;  // tight: the block is contiguous
          const auto src = stored_source(*pk, k, n, ld);
          double* at_end = end - src.size();
          std::memcpy(at_end, src.data(), src.size() * sizeof(double));
          ASSERT_EQ(run(*pk, k, n, at_end, ld, 3.0), model_block(k, n, pk->width, 3.0))
              << pk->name << " n " << n << " k " << k;
        }
}

}  // namespace pack_model
