// The two-row descriptor kernels of the 32-bit program: the sx3 set's
// kernel entry over its 2x4 tiles (B packed, or built from op(B) in the
// scratch buffer) and its one-row edge kernel (the same in both releases);
// under qemu also the current program's sx set's qtw entry, which runs the
// same tiles under its own names. Bit for bit
// against scalar models: a tile element is one running sum from +0 over
// the padded depth, then + C; the edge row sums a column group's even and
// odd steps apart and a leftover column in blocks of eight over four
// two-lane sums. Guard cells around C stay untouched. The 64-bit build runs
// the full tables on a native copy with 32-bit integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/host_cpu.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/common/kernels32_names.h"

using k32_test::i32;

extern "C" {
void K32(sx3, dgemm_kernel_0)(K32_TILE_ARGS);
void K32(sx3, dgemm_kernel_1)(K32_TILE_ARGS);
void K32(sx3, dgemm_kernel_pst)(K32_EDGE_ARGS);
void K32(sx3, dgemm_ker0)(K32_ENTRY_ARGS);
#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE
void zmt_blas_sx_dgemm_ker0_qtw(K32_ENTRY_ARGS);
#endif
}

namespace {

#define SX3_NEEDED() \
  if (!zmt_test::host_cpu().sse42) GTEST_SKIP() << "this processor lacks SSE4.2 (sx3 set)"

constexpr bool kQemu = ZMT_BITS == 32;

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

struct Aligned {
  std::vector<double> store;
  double* p;
  Aligned(std::size_t count, double fill, unsigned align = 16) {
    store.assign(count + align / 8, fill);
    p = store.data();
    while (reinterpret_cast<std::uintptr_t>(p) & (align - 1)) ++p;
  }
};

// One block: op(A) m x k, op(B) k x n, packed with the depth padded to 4.
// kpad steps of A and B beyond k are zero, as the packers write them.
struct Block {
  i32 m, n, k, kpad, as, bs;
  Aligned a, b;
  Block(i32 m_, i32 n_, i32 k_, int salt)
      : m(m_), n(n_), k(k_), kpad((k_ + 3) / 4 * 4), as(2 * kpad + 2), bs(4 * kpad + 4),
        a(static_cast<std::size_t>((m_ + 1) / 2 * (2 * kpad + 2)), -7.0),
        b(static_cast<std::size_t>((n_ + 3) / 4 * (4 * kpad + 4)), -7.0) {
    for (i32 i = 0; i < (m + 1) / 2 * 2; ++i)
      for (i32 p = 0; p < kpad; ++p)
        a.p[i / 2 * as + 2 * p + i % 2] =
            i < m && p < k ? zmt_test::spread_value(i * 1009 + p, salt) : 0.0;
    for (i32 j = 0; j < n; ++j) {
      const i32 q = j / 4, w = n - 4 * q < 4 ? n - 4 * q : 4;
      const i32 width = w >= 3 ? 4 : 2;
      for (i32 p = 0; p < kpad; ++p)
        for (i32 c = 0; c < width; ++c) {
          const i32 jj = 4 * q + c;
          b.p[q * bs + width * p + c] =
              jj < n && p < k ? zmt_test::spread_value(p * 997 + jj, salt + 50) : 0.0;
        }
    }
  }
  double ap(i32 i, i32 p) const { return a.p[i / 2 * as + 2 * p + i % 2]; }
  double bp(i32 p, i32 j) const {
    const i32 q = j / 4, w = n - 4 * q < 4 ? n - 4 * q : 4;
    return b.p[q * bs + (w >= 3 ? 4 : 2) * p + j % 4];
  }
};

// op(B) in place for call code 3: one double off 16-byte alignment.
struct InPlaceB {
  std::vector<double> store;
  const double* b;
  i32 ldb;
  InPlaceB(const Block& o, bool notrans) {
    ldb = notrans ? o.k + 3 : o.n + 3;
    store.assign(static_cast<std::size_t>(ldb * (notrans ? o.n : o.k) + 4), -9.0);
    double* p = store.data() + 1;
    if ((reinterpret_cast<std::uintptr_t>(p) & 15) == 0) ++p;
    for (i32 s = 0; s < o.k; ++s)
      for (i32 j = 0; j < o.n; ++j) (notrans ? p[s + j * ldb] : p[j + s * ldb]) = o.bp(s, j);
    b = p;
  }
};

struct CBlock {
  i32 m, n, ldc;
  std::vector<double> store;
  double* c;
  double guard;
  CBlock(i32 m_, i32 n_, i32 ldc_, int mod16, double guard_)
      : m(m_), n(n_), ldc(ldc_), guard(guard_) {
    store.assign(static_cast<std::size_t>(ldc * (n + 2) + 8), guard);
    c = store.data() + ldc;
    while ((reinterpret_cast<std::uintptr_t>(c) & 15) != static_cast<std::uintptr_t>(mod16)) ++c;
  }
  CBlock(const CBlock& o)
      : m(o.m), n(o.n), ldc(o.ldc), store(o.store), c(store.data() + (o.c - o.store.data())),
        guard(o.guard) {}
  CBlock& operator=(const CBlock&) = delete;
  double& at(i32 i, i32 j) { return c[i + j * ldc]; }
  double old(i32 i, i32 j) const { return c[i + j * ldc]; }
  void check_guards() const {
    for (const double& v : store) {
      const long off = static_cast<long>(&v - c);
      if (off >= 0 && off % ldc < m && off / ldc < n) continue;
      ASSERT_TRUE(same_bits(v, guard)) << "guard cell " << off << " written";
    }
  }
};

double tile_sum(const Block& o, i32 i, i32 j) {
  double s = 0.0;
  for (i32 p = 0; p < o.kpad; ++p) s += o.ap(i, p) * o.bp(p, j);
  return s;
}

// The edge row over `depth` steps.
double edge_sum(const Block& o, i32 i, i32 j, i32 depth) {
  auto t = [&](i32 p) { return o.ap(i, p) * o.bp(p, j); };
  if (j < o.n / 4 * 4) {
    double e = 0.0, od = 0.0;
    const i32 h = depth / 2 * 2;
    for (i32 p = 0; p < h; p += 2) {
      e += t(p);
      od += t(p + 1);
    }
    double s = e + od;
    if (h < depth) s += t(depth - 1);
    return s;
  }
  double v[4][2] = {};
  const i32 h = depth / 8 * 8;
  for (i32 p = 0; p < h; p += 8)
    for (int u = 0; u < 4; ++u)
      for (int l = 0; l < 2; ++l) v[u][l] += t(p + 2 * u + l);
  double s = ((v[0][0] + v[1][0]) + (v[2][0] + v[3][0])) + ((v[0][1] + v[1][1]) + (v[2][1] + v[3][1]));
  for (i32 p = h; p < depth; ++p) s += t(p);
  return s;
}

typedef void (*entry_fn)(K32_ENTRY_ARGS);

// One entry call over a fresh C; checks every element and the guards.
void check_entry(entry_fn entry, const Block& o, i32 code, char letter, i32 ldc, int mod16) {
  CBlock c(o.m, o.n, ldc, mod16, -3.5);
  for (i32 j = 0; j < o.n; ++j)
    for (i32 i = 0; i < o.m; ++i) c.at(i, j) = zmt_test::spread_value(i + 11 * j, 5);
  const CBlock before = c;
  Aligned scratch(static_cast<std::size_t>(4 * o.kpad + 64), -5.0, 128);
  const InPlaceB in(o, (letter & ~0x20) == 'N');
  const bool packed = code == 2;
  const i32 depth = packed ? o.kpad : o.k;
  const double one = 1.0;
  entry("N", &letter, &o.m, &o.n, &depth, &one, o.a.p, &o.as, packed ? o.b.p : in.b,
        packed ? &o.bs : &in.ldb, &one, c.c, &ldc, scratch.p, code);
  c.check_guards();
  const i32 even = o.m / 2 * 2;
  for (i32 j = 0; j < o.n; ++j)
    for (i32 i = 0; i < o.m; ++i) {
      const double s = i < even ? tile_sum(o, i, j) : edge_sum(o, i, j, depth);
      const double want = before.old(i, j) + s;
      ASSERT_TRUE(same_bits(c.at(i, j), want))
          << "m " << o.m << " n " << o.n << " k " << o.k << " code " << code << " transb "
          << letter << " ldc " << ldc << " C at " << mod16 << " mod 16 (" << i << ", " << j
          << "): " << c.at(i, j) << " vs " << want;
    }
}

TEST(Sx3Gemm32Entry, PackedBMatchesTheModel) {
  SX3_NEEDED();
  const std::vector<i32> ms = kQemu ? std::vector<i32>{1, 2, 3, 6} : std::vector<i32>{1, 2, 3, 4, 5, 6, 7, 10};
  const std::vector<i32> ks = kQemu ? std::vector<i32>{4, 12, 20} : std::vector<i32>{4, 8, 12, 20, 36, 64};
  for (i32 m : ms)
    for (i32 k : ks)
      for (i32 n = 1; n <= 9; ++n) {
        const Block o(m, n, k, static_cast<int>(m * 7 + k * 3 + n));
        // Aligned C path, C at 8 mod 16, odd ldc.
        check_entry(K32(sx3, dgemm_ker0), o, 2, 'N', m + 2 + m % 2, 0);
        check_entry(K32(sx3, dgemm_ker0), o, 2, 'N', m + 2 + m % 2, 8);
        check_entry(K32(sx3, dgemm_ker0), o, 2, 'N', m + 3 - m % 2, 0);
        if (HasFatalFailure()) return;
      }
}

TEST(Sx3Gemm32Entry, BFromTheMatrixMatchesTheModel) {
  SX3_NEEDED();
  const std::vector<i32> ms = kQemu ? std::vector<i32>{1, 2, 5} : std::vector<i32>{1, 2, 3, 4, 5, 8};
  const std::vector<i32> ks = kQemu ? std::vector<i32>{1, 5, 12} : std::vector<i32>{1, 2, 3, 4, 5, 7, 8, 13, 33};
  const std::vector<char> letters =
      kQemu ? std::vector<char>{'N', 't'} : std::vector<char>{'N', 'n', 'T', 't', 'C', 'c'};
  for (i32 m : ms)
    for (i32 k : ks)
      for (i32 n : {1, 2, 3, 4, 5, 6, 7, 9})
        for (char letter : letters) {
          const Block o(m, n, k, static_cast<int>(m * 5 + k * 11 + n));
          check_entry(K32(sx3, dgemm_ker0), o, 3, letter, m + 2 + m % 2, 0);
          check_entry(K32(sx3, dgemm_ker0), o, 3, letter, m + 3 - m % 2, 8);
          if (HasFatalFailure()) return;
        }
}

TEST(Sx3Gemm32Edge, BetaZeroOverwritesAnyOtherAccumulates) {
  SX3_NEEDED();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const i32 one = 1, n = 6, k = 12, ldc = 1;
  const Block o(1, n, k, 3);
  for (double beta : {0.0, -0.0, nan, 2.5}) {
    std::vector<double> c(n, nan);
    if (!(beta == 0.0))
      for (i32 j = 0; j < n; ++j) c[j] = zmt_test::spread_value(j, 8);
    const std::vector<double> old = c;
    K32(sx3, dgemm_kernel_pst)("N", "N", &one, &n, &k, nullptr, o.a.p, &o.as, o.b.p, &o.bs, &beta,
                               c.data(), &ldc, 2);
    for (i32 j = 0; j < n; ++j) {
      const double s = edge_sum(o, 0, j, k);
      EXPECT_TRUE(same_bits(c[j], beta == 0.0 ? s : old[j] + s)) << "beta " << beta << " col " << j;
    }
  }
}

TEST(Sx3Gemm32Edge, ColumnGroupSumsEvenAndOddStepsApart) {
  SX3_NEEDED();
  // Products 2^53, 1, -2^53, 1: (p0 + p2) + (p1 + p3) = 2, one running sum
  // gives 1.
  const i32 one = 1, n = 4, k = 4, ldc = 1;
  Aligned a(8, 0.0), b(16, 1.0);
  const double big = std::ldexp(1.0, 53);
  const double col[4] = {big, 1.0, -big, 1.0};
  for (int p = 0; p < 4; ++p) a.p[2 * p] = col[p];
  const i32 as = 8, bs = 16;
  const double beta = 0.0;
  double c[4] = {};
  K32(sx3, dgemm_kernel_pst)("N", "N", &one, &n, &k, nullptr, a.p, &as, b.p, &bs, &beta, c, &ldc, 2);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(c[j], 2.0) << j;
}

#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE
// The sx set's qtw entry runs the sx3 tiles: the same bits on every row
// with packed B (its edge kernel's packed order is the sx3 one) and on the
// even rows with op(B).
TEST(SxQtwGemm32Entry, SameBitsAsTheSx3Entry) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3 (sx set)";
  for (i32 m : {2, 3, 5})
    for (i32 n : {1, 3, 5, 8})
      for (i32 code : {2, 3}) {
        const i32 k = 13;
        const Block o(m, n, k, static_cast<int>(m + n));
        const InPlaceB in(o, true);
        const i32 depth = code == 2 ? o.kpad : k;
        const i32 ldc = m + 1;
        std::vector<double> c[2];
        for (int e = 0; e < 2; ++e) {
          c[e].assign(static_cast<std::size_t>(ldc * n), 0.25);
          Aligned scratch(static_cast<std::size_t>(4 * o.kpad + 64), 0.0, 128);
          const double one = 1.0;
          (e == 0 ? zmt_blas_sx3_dgemm_ker0 : zmt_blas_sx_dgemm_ker0_qtw)(
              "N", "N", &m, &n, &depth, &one, o.a.p, &o.as, code == 2 ? o.b.p : in.b,
              code == 2 ? &o.bs : &in.ldb, &one, c[e].data(), &ldc, scratch.p, code);
        }
        for (i32 j = 0; j < n; ++j)
          for (i32 i = 0; i < (code == 2 ? m : m / 2 * 2); ++i)
            EXPECT_TRUE(same_bits(c[0][i + j * ldc], c[1][i + j * ldc]))
                << "m " << m << " n " << n << " code " << code << " (" << i << ", " << j << ")";
      }
}
#endif

}  // namespace
