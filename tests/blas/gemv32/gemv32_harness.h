// Shared harness of the tests of the 32-bit program's matrix-vector
// products (avx2, avx, sx3, sx): operands placed at chosen byte offsets
// from a 64-byte boundary, filled with values spread over many binades
// (short dyadic values would sum exactly in any order and hide a wrong
// one), guard NaNs around every element the routine may touch, and a
// scalar model of the routine's order run on an identical placement.
//
// The 64-bit program calls the same code through its exports with 32-bit
// integers; the 32-bit one calls its own entries (under qemu).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "blas/kernel/common/level12/gemv32_entries.h"
#include "support/blas_values.h"
#include "support/page_end.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"

namespace gemv32_test {

using I = std::int32_t;
using idx = std::ptrdiff_t;
using zmt_test::kNaN;

inline double get(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void put(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// The alignment rule the routines state: rows to peel before steps of s
// rows so that p lands on `boundary`, or -1 (not 8-byte aligned, too few
// rows).
inline idx rule(const void* p, unsigned boundary, idx s, idx rows) {
  const unsigned q = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) % boundary);
  if (q % 8) return -1;
  const idx k0 = q ? (boundary - q) / 8 : 0;
  return k0 + s > rows ? -1 : k0;
}

// One call: the operation letter, sizes, scalars, increments and where each
// operand starts (bytes past a 64-byte boundary; a multiple of 4).
struct call {
  const char* trans;
  I m, n;
  double alpha, beta;
  I incx = 1, incy = 1;
  unsigned off_a = 0, off_x = 0, off_y = 0;
  I lda_extra = 3;
  bool tr() const { return !(trans[0] == 'N' || trans[0] == 'n'); }
  I lda() const { return m + lda_extra; }
  idx lenx() const { return tr() ? m : n; }
  idx leny() const { return tr() ? n : m; }
  std::string str() const {
    char b[200];
    std::snprintf(b, sizeof b, "%s m %d n %d alpha %g beta %g incx %d incy %d at a+%u x+%u y+%u",
                  trans, m, n, alpha, beta, incx, incy, off_a, off_x, off_y);
    return b;
  }
};

// The routine or a model, on operands at the call's places.
using routine = std::function<void(const call&, const double* a, const double* x, double* y)>;
// The frame's steps every model shares: the quick returns, the start
// positions of x and y (the low end for a negative increment) and the beta
// pass (incy = 0: y(1) := power(y(1), beta, leny), the set's grouping).
// False when nothing more happens (a quick return, or alpha 0).
struct model_view {
  idx m, n, lda, incx, incy;
  bool tr;
  const double* a;
  const double* xs;
  double* ys;
  double X(idx k) const { return get(xs + k * incx); }
  double* Y(idx k) const { return ys + k * incy; }
  double A(idx i, idx j) const { return get(a + j * lda + i); }
};
template <class Power>
bool model_start(const call& c, const double* a, const double* x, double* y, Power power,
                 model_view* v) {
  const idx m = c.m, n = c.n, incx = c.incx, incy = c.incy;
  if (m <= 0 || n <= 0 || (c.alpha == 0.0 && c.beta == 1.0)) return false;
  const bool tr = c.tr();
  const idx lenx = tr ? m : n, leny = tr ? n : m;
  *v = {m, n, c.lda(), incx, incy, tr, a, incx > 0 ? x : x - (lenx - 1) * incx,
        incy > 0 ? y : y - (leny - 1) * incy};
  if (c.beta != 1.0) {
    if (incy == 0) {
      put(v->ys, c.beta == 0.0 ? 0.0 : power(get(v->ys), c.beta, leny));
    } else {
      for (idx k = 0; k < leny; ++k)
        put(v->Y(k), c.beta == 0.0 ? 0.0 : c.beta * get(v->Y(k)));
    }
  }
  return c.alpha != 0.0;
}


inline idx span(idx len, I inc) { return len <= 0 ? 1 : (len - 1) * (inc < 0 ? -inc : inc) + 1; }

// Values over about 24 binades with full significands, both signs.
inline double spread(std::mt19937_64& g) {
  const double mant = 1.0 + static_cast<double>(g() >> 11) * 0x1p-53;
  const int e = static_cast<int>(g() % 25) - 12;
  return (g() & 1 ? -1.0 : 1.0) * std::ldexp(mant, e);
}

// The operands of one call in a 64-byte aligned arena.
struct operands {
  explicit operands(const call& c) {
    const idx na = static_cast<idx>(c.lda()) * (c.n > 0 ? c.n : 1);
    const idx nx = span(c.lenx(), c.incx), ny = span(c.leny(), c.incy);
    // Each operand's region starts on a 64-byte boundary of the arena, so
    // an offset is the operand's place past such a boundary.
    const auto next64 = [](std::size_t b) { return (b + 64 + 63) & ~std::size_t{63}; };
    pa = 0;
    px = next64(pa + static_cast<std::size_t>(na) * 8);
    py = next64(px + static_cast<std::size_t>(nx) * 8);
    bytes.assign(py + static_cast<std::size_t>(ny) * 8 + 192, 0);
    base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(bytes.data()) + 63) & ~std::uintptr_t{63});
    a = reinterpret_cast<double*>(base + pa + c.off_a);
    x = reinterpret_cast<double*>(base + px + c.off_x);
    y = reinterpret_cast<double*>(base + py + c.off_y);
    la = na;
    lx = nx;
    ly = ny;
  }
  // Spread values where the call reads, NaN elsewhere (rows below m, the
  // gaps of strided vectors); y NaN too when nan_y.
  void fill(const call& c, unsigned seed, bool nan_y = false) {
    std::mt19937_64 g(seed);
    for (idx q = 0; q < la; ++q) put(a + q, kNaN);
    for (idx q = 0; q < lx; ++q) put(x + q, kNaN);
    for (idx q = 0; q < ly; ++q) put(y + q, kNaN);
    for (I j = 0; j < c.n; ++j)
      for (I i = 0; i < c.m; ++i) put(a + static_cast<idx>(j) * c.lda() + i, spread(g));
    const I ax = c.incx < 0 ? -c.incx : c.incx, ay = c.incy < 0 ? -c.incy : c.incy;
    for (idx k = 0; k < c.lenx(); ++k) put(x + k * ax, spread(g));
    for (idx k = 0; k < c.leny(); ++k) put(y + k * ay, nan_y ? kNaN : spread(g));
  }
  std::vector<char> bytes;
  char* base = nullptr;
  std::size_t pa = 0, px = 0, py = 0;
  double *a = nullptr, *x = nullptr, *y = nullptr;
  idx la = 0, lx = 0, ly = 0;
};

inline bool same_bytes(const double* p, const double* q, idx count) {
  return std::memcmp(p, q, static_cast<std::size_t>(count) * 8) == 0;
}

// Runs the routine and the model on identical placements; y must agree bit
// for bit (NaN guards included) and A and x must not change.
inline void expect_model(const routine& run, const routine& model, const call& c, unsigned seed,
                         bool nan_y = false) {
  operands got(c), want(c);
  got.fill(c, seed, nan_y);
  want.fill(c, seed, nan_y);
  model(c, want.a, want.x, want.y);
  run(c, got.a, got.x, got.y);
  for (idx q = 0; q < got.ly; ++q)
    if (!same_bytes(got.y + q, want.y + q, 1)) {
      ADD_FAILURE() << c.str() << ": y[" << q << "] " << get(got.y + q) << " want "
                    << get(want.y + q);
      return;
    }
  EXPECT_TRUE(same_bytes(got.a, want.a, got.la)) << c.str() << ": A written";
  EXPECT_TRUE(same_bytes(got.x, want.x, got.lx)) << c.str() << ": x written";
}

// The results of a call at the given placement (the same seed gives the
// same values wherever they lie).
inline std::vector<double> result_at(const routine& run, call c, unsigned oa, unsigned ox,
                                     unsigned oy, unsigned seed) {
  c.off_a = oa;
  c.off_x = ox;
  c.off_y = oy;
  operands o(c);
  o.fill(c, seed);
  run(c, o.a, o.x, o.y);
  std::vector<double> out(static_cast<std::size_t>(o.ly));
  std::memcpy(out.data(), o.y, out.size() * 8);
  return out;
}

// Operands that end where an unreadable page begins (A's last column at
// lda = m, the last element of x and of y): the routine must not read past
// them. Unit or given increments. `slack` doubles stay readable past each
// operand (see kEmulatorFmaSlack).
inline void run_at_page_ends(const routine& run, const call& c, unsigned seed, idx slack = 0) {
  const idx na = static_cast<idx>(c.m) * c.n, nx = span(c.lenx(), c.incx), ny = span(c.leny(), c.incy);
  const auto room = [slack](idx count) { return static_cast<std::size_t>(count + slack); };
  zmt_test::page_end pa(room(na) + 1), px(room(nx) + 1), py(room(ny) + 1);
  ASSERT_NE(pa.end(), nullptr);
  ASSERT_NE(px.end(), nullptr);
  ASSERT_NE(py.end(), nullptr);
  call cc = c;
  cc.lda_extra = 0;
  double* a = pa.last(room(na));
  double* x = px.last(room(nx));
  double* y = py.last(room(ny));
  std::mt19937_64 g(seed);
  for (idx q = 0; q < na; ++q) a[q] = spread(g);
  for (idx q = 0; q < nx; ++q) x[q] = spread(g);
  for (idx q = 0; q < ny; ++q) y[q] = spread(g);
  run(cc, a, x, y);
  for (idx q = 0; q < ny; ++q) ASSERT_FALSE(std::isnan(y[q])) << cc.str();
}

// ---- tables shared by the sets' tests ------------------------------------------

// The 32-bit program runs its tests under an emulator: smaller tables there.
constexpr bool kSmall = ZMT_BITS == 32;

// Quick returns, special scalars, zero and negative increments, other
// transposition letters, bit for bit against the model.
inline void edge_cases(const routine& run, const routine& model) {
  struct scal {
    double alpha, beta;
    bool nan_y;
  };
  const scal scals[] = {
      {0.0, 1.0, true},           // quick return: NaN in y stays
      {0.0, 0.0, true},           // y := +0 without reading it
      {-0.0, 2.0, false},         // only the beta pass
      {1.5, 0.0, true},           // beta 0 clears NaN before the product
      {kNaN, 1.0, false},         // NaN alpha is not 0
      {0.75, kNaN, false},        // NaN beta multiplies
      {0.75, -0.0, true},         // -0 beta is 0
  };
  unsigned seed = 7000;
  for (const char* t : {"N", "t", "C", "X", "n"})
    for (const scal& s : scals)
      for (I incy : {1, 0, -1, 2, -2})
        for (I incx : {1, 0, -1, 2})
          for (I m : {0, 1, 5, 20, 21})
            for (I n : {0, 1, 5, 8, 20, 21}) {
              if (kSmall && (m == 5 || n == 5 || t[0] == 'n' || t[0] == 'X')) continue;
              expect_model(run, model, {t, m, n, s.alpha, s.beta, incx, incy, 8, 0, 0}, ++seed,
                           s.nan_y);
              if (::testing::Test::HasFailure()) return;
            }
  // incy = 0: y(1)·beta^leny in the set's grouping (leny 20 and 21), then
  // the products.
  for (const char* t : {"N", "T"})
    for (I len : {1, 7, 8, 9, 15, 16, 17, 20, 21, 33, 40})
      for (double beta : {0.5, 1.1, -0.9}) {
        const bool tr = t[0] == 'T';
        expect_model(run, model, {t, tr ? 3 : len, tr ? len : 3, 0.0, beta, 1, 0}, ++seed);
        expect_model(run, model, {t, tr ? 3 : len, tr ? len : 3, 0.3, beta, 1, 0}, ++seed);
      }
}

// Shapes, increments and placements, against the model.
inline void shape_table(const routine& run, const routine& model) {
  const std::vector<I> ms = kSmall ? std::vector<I>{1, 2, 3, 9, 17, 34, 67}
                                   : std::vector<I>{1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 18, 19,
                                                    23, 31, 32, 33, 34, 35, 47, 64, 67, 100, 131};
  const std::vector<I> ns = kSmall ? std::vector<I>{1, 3, 6, 13}
                                   : std::vector<I>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 17, 19};
  const struct {
    I incx, incy;
  } incs[] = {{1, 1}, {2, 1}, {1, -1}, {-2, 3}, {0, 1}, {1, 0}, {3, 0}, {-1, -1}, {1, 2}};
  const unsigned places[][3] = {{0, 0, 0}, {8, 16, 24}, {24, 8, 8}, {4, 12, 20}};
  unsigned seed = 1;
  for (const char* t : {"N", "T"})
    for (I m : ms)
      for (I n : ns)
        for (const auto& inc : incs)
          for (const auto& pl : places) {
            if (kSmall && (&pl - places) != static_cast<long>(seed % 4)) {
              ++seed;
              continue;
            }
            expect_model(run, model, {t, m, n, -1.25, 0.75, inc.incx, inc.incy, pl[0], pl[1], pl[2]},
                         ++seed);
            if (::testing::Test::HasFailure()) return;
          }
}

// A twin's bits do not depend on where the operands lie: every operand
// moved by 4, 8, 16, 24 bytes, alone and together.
inline void placement_free(const routine& twin) {
  const std::vector<I> ms = kSmall ? std::vector<I>{7, 33, 70} : std::vector<I>{4, 7, 16, 21, 33, 70, 150, 530};
  const std::vector<I> ns = kSmall ? std::vector<I>{3, 9} : std::vector<I>{1, 2, 3, 4, 7, 9, 13};
  const struct {
    I incx, incy;
  } incs[] = {{1, 1}, {2, 1}, {1, 0}, {-1, 2}, {1, -1}, {0, 1}};
  const unsigned moves[][3] = {{4, 0, 0},  {8, 0, 0},  {0, 16, 0},  {0, 0, 24}, {0, 4, 0},
                               {0, 0, 4}, {8, 8, 8}, {16, 24, 4}, {24, 16, 8}, {4, 4, 4}};
  unsigned seed = 3000;
  for (const char* t : {"N", "T"})
    for (I m : ms)
      for (I n : ns)
        for (const auto& inc : incs) {
          const call c{t, m, n, 0.9, -1.1, inc.incx, inc.incy};
          ++seed;
          const auto ref = result_at(twin, c, 0, 0, 0, seed);
          for (const auto& mv : moves) {
            const auto got = result_at(twin, c, mv[0], mv[1], mv[2], seed);
            if (!same_bytes(ref.data(), got.data(), static_cast<idx>(ref.size()))) {
              ADD_FAILURE() << c.str() << ": moved by " << mv[0] << ", " << mv[1] << ", " << mv[2];
              return;
            }
          }
        }
}

// qemu-i386 7.2 (which runs the 32-bit tests) reads past the 8-byte
// memory operand of a scalar fused multiply-add (vfmadd213sd (mem), ...), so
// a set whose single rows use FMA faults there on its operands' last
// element although the processor reads only that element. Such a set's
// page-end test keeps one double readable past each operand under the
// emulator; the native run of the same code keeps none.
constexpr idx kEmulatorFmaSlack = ZMT_BITS == 32 ? 1 : 0;

// Operands that end at an unreadable page, every kernel and tail.
inline void page_ends(const routine& run, idx slack = 0) {
  for (const char* t : {"N", "T"})
    for (I m : {1, 3, 5, 13, 17, 31, 39, 70})
      for (I n : {1, 2, 3, 4, 7, 8, 13})
        for (I incx : {1, 2})
          for (I incy : {1, 0, 3}) {
            run_at_page_ends(run, {t, m, n, 0.75, -1.5, incx, incy}, 40u + m * 17u + n, slack);
            if (::testing::Test::HasFatalFailure()) return;
          }
}

// With a reproducibility branch set the routine hands the call to its twin,
// but only after its quick returns (which leave the branch unread); without
// a branch it computes its own bits. `c` must be a call whose two results
// differ.
inline void hands_over_under_branch(const routine& plain, const routine& twin, const call& c) {
  const unsigned seed = 11;
  const auto own = result_at(plain, c, c.off_a, c.off_x, c.off_y, seed);
  const auto cnr = result_at(twin, c, c.off_a, c.off_x, c.off_y, seed);
  ASSERT_FALSE(same_bytes(own.data(), cnr.data(), static_cast<idx>(own.size())))
      << c.str() << " does not tell the routines apart";
  setenv("ZMT_CBWR", "COMPATIBLE", 1);
  zmt_serv_cbwr_reset();
  double y = 3.0, a = 1.0;
  call quick{"N", 1, 1, 0.0, 1.0};
  plain(quick, &a, &a, &y);
  quick.m = 0;
  quick.alpha = 1.0;
  quick.beta = 0.5;
  plain(quick, &a, &a, &y);
  EXPECT_EQ(zmt_serv_cbwr_get(-1), 0) << "a quick return read the branch";
  const auto handed = result_at(plain, c, c.off_a, c.off_x, c.off_y, seed);
  EXPECT_NE(zmt_serv_cbwr_get(-1), 0);
  unsetenv("ZMT_CBWR");
  zmt_serv_cbwr_reset();
  EXPECT_TRUE(same_bytes(handed.data(), cnr.data(), static_cast<idx>(cnr.size())));
  const auto again = result_at(plain, c, c.off_a, c.off_x, c.off_y, seed);
  EXPECT_TRUE(same_bytes(again.data(), own.data(), static_cast<idx>(own.size())));
}

// Adapters from the exports to `routine`.
#if ZMT_BITS == 32
using export_fn = void (*)(const char*, const zmt_int*, const zmt_int*, const double*, const double*,
                           const zmt_int*, const double*, const zmt_int*, const double*, double*,
                           const zmt_int*, zmt_strlen);
inline routine wrap(export_fn f) {
  return [f](const call& c, const double* a, const double* x, double* y) {
    const I lda = c.lda();
    f(c.trans, &c.m, &c.n, &c.alpha, a, &lda, x, &c.incx, &c.beta, y, &c.incy, 1);
  };
}
#else
using export_fn = void (*)(const char*, const I*, const I*, const double*, const double*, const I*,
                           const double*, const I*, const double*, double*, const I*);
inline routine wrap(export_fn f) {
  return [f](const call& c, const double* a, const double* x, double* y) {
    const I lda = c.lda();
    f(c.trans, &c.m, &c.n, &c.alpha, a, &lda, x, &c.incx, &c.beta, y, &c.incy);
  };
}
#endif

}  // namespace gemv32_test
