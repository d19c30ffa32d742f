// The checks every set's packed triangular micro-kernels go through, over
// the configurations a set's test lists and the sizes that reach its strip
// heights and block widths. Each check stops at the first fatal failure.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/blas/models/packed_trxm_model.h"
#include "support/blas_values.h"
#include "support/page_end.h"

namespace zmt_test {
namespace trxm_model {

struct TableSizes {
  std::vector<i64> ms, ns, offsets;
};

// Every kernel over the table: every range length (offset, extent, the
// block ending the panel or 3 steps before its end), unit and non-unit
// diagonals. The unused half of the triangle, the right-hand-side panel at
// the kernel's own depths and the cells around the C block hold NaN.
inline void check_table(const std::vector<Config>& configs, const TableSizes& s) {
  for (const Config& cfg : configs)
    for (const Kind& kind : kKinds)
      for (i64 m : s.ms)
        for (i64 n : s.ns)
          for (i64 offset : s.offsets)
            for (i64 tail : {0, 3})
              for (bool unit : {false, true}) {
                const i64 ext = kind.left ? m : n;
                const Call cl{kind, m, n, offset + ext + tail, offset, unit};
                run_and_check(cfg, cl, static_cast<unsigned>(m * 7 + n * 131 + offset * 3 + tail));
                if (::testing::Test::HasFatalFailure()) return;
              }
}

// Panels that end right at an unreadable page: no kernel reads past the
// last depth step it uses.
inline void check_page_end(const std::vector<Config>& configs, const std::vector<i64>& ms,
                           const std::vector<i64>& ns) {
  const page_end room(32768);
  ASSERT_NE(room.end(), nullptr);
  for (const Config& cfg : configs)
    for (const Kind& kind : kKinds)
      for (i64 m : ms)
        for (i64 n : ns)
          for (i64 offset : {0, 5})
            for (bool tri_at_end : {true, false}) {
              const Call cl{kind, m, n, offset + (kind.left ? m : n), offset, false};
              run_and_check(cfg, cl, 99, room.end(), tri_at_end);
              if (::testing::Test::HasFatalFailure()) return;
            }
}

// How the drivers cut their calls: a left-lower solve of two strips equals
// two one-strip calls at offsets 0 and `strip`, and a right-upper solve
// split after `width` columns (a multiple of the block width) equals one
// call, bit for bit (C and the written panel).
inline void check_split_calls(const Config& cfg, i64 strip, i64 width) {
  {
    const i64 m = 2 * strip;
    const Call cl{kKinds[0], m, 13, m, 0, false};
    const Operands in = make(cl, 5);
    Packed one = packed(cfg, cl, in), two = one;
    cfg.kernel[0](m, 13, m, one.a.data(), one.b.data(), one.c.data(), m, 0);
    cfg.kernel[0](strip, 13, m, two.a.data(), two.b.data(), two.c.data(), m, 0);
    cfg.kernel[0](strip, 13, m, two.a.data() + strip * m, two.b.data(), two.c.data() + strip, m,
                  strip);
    EXPECT_TRUE(same(one.c, two.c) && same(one.b, two.b)) << cfg.name << " ll";
  }
  {
    // The depth reaches past the split, so the second call's diagonal block
    // lies inside it.
    const i64 m = 25, n = width + 6, k = width < 19 ? 19 : width + 11;
    const Call cl{kKinds[2], m, n, k, 0, false};
    const Operands in = make(cl, 6);
    Packed one = packed(cfg, cl, in), two = one;
    cfg.kernel[2](m, n, k, one.a.data(), one.b.data(), one.c.data(), m, 0);
    cfg.kernel[2](m, width, k, two.a.data(), two.b.data(), two.c.data(), m, 0);
    cfg.kernel[2](m, n - width, k, two.a.data(), two.b.data() + width * k,
                  two.c.data() + width * m, m, width);
    EXPECT_TRUE(same(one.c, two.c) && same(one.a, two.a)) << cfg.name << " ru";
  }
}

// A zero diagonal element reaches a solve as an infinite reciprocal: its
// row (column) turns infinite or NaN, nothing traps, and what was solved
// before stays finite.
inline void check_zero_diagonal(const std::vector<Config>& configs) {
  for (const Config& cfg : configs)
    for (int idx = 0; idx < 4; ++idx) {
      const Kind& kind = kKinds[idx];
      const Call cl{kind, 13, 11, 2 + (kind.left ? 13 : 11) + 1, 2, false};
      Operands in = make(cl, 8);
      const i64 x = 6, e = cl.e();
      in.tri[x + cl.diag(x) * e] = kInf;
      Packed p = packed(cfg, cl, in);
      cfg.kernel[idx](cl.m, cl.n, cl.k, p.a.data(), p.b.data(), p.c.data(), cl.m, cl.offset);
      const i64 other = kind.left ? cl.n : cl.m;
      for (i64 y = 0; y < other; ++y)
        for (i64 xx = 0; xx < e; ++xx) {
          const double v = kind.left ? p.c[xx + y * cl.m] : p.c[y + xx * cl.m];
          const bool before = kind.ahead ? xx < x : xx > x;
          if (xx == x) {
            EXPECT_FALSE(std::isfinite(v)) << cfg.name << " " << kind.name;
          } else if (before) {
            EXPECT_TRUE(std::isfinite(v)) << cfg.name << " " << kind.name;
          }
        }
    }
}

}  // namespace trxm_model
}  // namespace zmt_test
