// Scalar models of the sx set's packed layouts and orders of summation, and
// the storage helpers its tests share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "support/spread_values.h"

namespace sx_test {

using idx = zmt_int;

inline idx round4(idx k) { return (k + 3) / 4 * 4; }

inline std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
// A distinctive NaN for cells that must stay untouched.
inline double guard_value() { return from_bits(0x7ff4dead0000beefULL); }

// Values over many binades: another order of summation changes the bits.
inline std::vector<double> random_values(std::size_t count, unsigned seed) {
  return zmt_test::spread_values(count, seed);
}

// Doubles whose first element lies at byte offset `mod` (a multiple of 8)
// modulo 32, the rest filled with `fill`.
struct Placed {
  std::vector<double> store;
  double* p;
  Placed(std::size_t count, int mod, double fill = 0.0) : store(count + 8, fill) {
    p = store.data();
    while ((reinterpret_cast<std::uintptr_t>(p) & 31) != static_cast<std::uintptr_t>(mod)) ++p;
  }
};

// Width of the last column group of a packed B panel.
inline idx last_width(idx w, bool qtw) { return qtw ? (w <= 2 ? 2 : 4) : w; }

// Packed A block of alpha*op(A): 4-row panels S apart, kpad steps.
// Elements not written by the layout keep `fill`.
template <typename OpA>
std::vector<double> model_packed_a(idx m, idx k, idx S, double alpha, OpA op, double fill) {
  const idx kp = round4(k), panels = (m + 3) / 4;
  std::vector<double> p(static_cast<std::size_t>(panels * S), fill);
  for (idx q = 0; q < panels; ++q)
    for (idx s = 0; s < kp; ++s)
      for (idx r = 0; r < 4; ++r) {
        const idx i = 4 * q + r;
        p[q * S + 4 * s + r] = i < m && s < k ? alpha * op(i, s) : 0.0;
      }
  return p;
}

// Packed B panel of op(B): 4-column groups S apart, the last W wide.
template <typename OpB>
std::vector<double> model_packed_b(idx k, idx n, idx S, bool qtw, OpB op, double fill) {
  const idx kp = round4(k), groups = (n + 3) / 4, G = n / 4;
  std::vector<double> p(static_cast<std::size_t>(groups * S), fill);
  for (idx g = 0; g < groups; ++g) {
    const idx W = g < G ? 4 : last_width(n % 4, qtw);
    for (idx s = 0; s < kp; ++s)
      for (idx c = 0; c < W; ++c) {
        const idx j = 4 * g + c;
        p[g * S + W * s + c] = j < n && s < k ? op(s, j) : 0.0;
      }
  }
  return p;
}

// Micro-kernel order: one chain from +0.0 over the steps, then + C once.
template <typename P>
double chain(idx steps, P p) {
  double s = 0.0;
  for (idx t = 0; t < steps; ++t) s += p(t);
  return s;
}

// Edge-kernel order. Column groups: two lanes over step pairs from the
// peel q (q = 1 starts lane 0 with step 0), an odd last step added after.
template <typename P>
double edge_group(idx k, int q, P p) {
  if (q < 0 || k < q + 2) return chain(k, p);
  const idx h = k - ((k - q) % 2);
  double lane[2] = {q == 1 ? 0.0 + p(0) : 0.0, 0.0};
  for (idx s = q; s < h; ++s) lane[(s - q) % 2] += p(s);
  double sum = lane[0] + lane[1];
  if (h < k) sum += p(k - 1);
  return sum;
}

// Leftover columns: blocks of eight from q, pairs of a block into the
// partial sums of the row's pattern, combined, then the rest one by one.
template <typename P>
double edge_column(idx k, int q, int rows, int row, P p) {
  if (q < 0 || k < q + 8) return chain(k, p);
  const idx h = k - ((k - q) % 8);
  struct V {
    double l0 = 0.0, l1 = 0.0;
    void add(double x, double y) { l0 += x, l1 += y; }
  };
  V v0, v1, v2, v3;
  if (q == 1) v0.l0 = 0.0 + p(0);
  for (idx b = q; b < h; b += 8) {
    auto pr = [&](V& v, int t) { v.add(p(b + t), p(b + t + 1)); };
    if (rows == 1) {
      pr(v0, 0), pr(v1, 2), pr(v2, 4), pr(v3, 6);
    } else if (rows == 2 && row == 0) {
      pr(v0, 0), pr(v1, 2), pr(v0, 4), pr(v1, 6);
    } else {
      pr(v0, 0), pr(v0, 2), pr(v0, 4), pr(v0, 6);
    }
  }
  V r;
  if (rows == 1) {
    r.l0 = (v0.l0 + v1.l0) + (v2.l0 + v3.l0);
    r.l1 = (v0.l1 + v1.l1) + (v2.l1 + v3.l1);
  } else if (rows == 2 && row == 0) {
    r.l0 = v0.l0 + v1.l0;
    r.l1 = v0.l1 + v1.l1;
  } else {
    r = v0;
  }
  double sum = r.l0 + r.l1;
  for (idx s = h; s < k; ++s) sum += p(s);
  return sum;
}

// Peel of a column of the caller's untransposed B.
inline int peel_of(const double* col) {
  const auto v = reinterpret_cast<std::uintptr_t>(col);
  return (v & 7) ? -1 : ((v & 15) ? 1 : 0);
}

}  // namespace sx_test
