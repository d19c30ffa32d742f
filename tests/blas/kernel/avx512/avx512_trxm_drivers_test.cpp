// The avx512 set's triangular solves and products with many right-hand
// sides: DTRSM through the set's entry and DTRMM through a kernel_info
// table built for its operation code, against a long-double reference with
// componentwise bounds, for every option combination and sizes around the
// register tile and the block sizes; the special values and fallbacks of
// the entry and drivers; the triangle copies against the ordinary packer;
// the diagonal scalings; and the unbuffered routines bit for bit against
// scalar models of their loop orders. The cases of the entry run on the
// many-core set too, which shares these drivers over its own tile; its
// general diagonals run through the drivers with the portable reciprocal
// estimate in the scaling slot (its own scalings need the many-core
// processors' reciprocal instruction).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "service/memory/memory.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/portable_estimate.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/avx512/avx512_level3.h"
#include "tests/blas/models/trxm_copy_check.h"
#include "tests/blas/models/two_acc_dot_model.h"

// The diagonal scaling of the blocked TRSM drivers and the many-core set's
// estimate-based quotient, instantiated here with a portable reciprocal
// estimate in place of the many-core processors' instruction.
#define ZMT_KSET portable_model
#include "blas/kernel/common/estimate_quotient.h"
#include "blas/kernel/common/trsm/diag_scale.h"

namespace {

using zmt_test::hashed_value;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

#define SKIP_WITHOUT_AVX512()                                                          \
  do {                                                                                 \
    if (!zmt_test::host_cpu().avx512) GTEST_SKIP() << "this processor has no AVX-512"; \
  } while (0)

#if ZMT_BITS == 64
constexpr zmt_int kMr = 24, kNr = 8;
#else
constexpr zmt_int kMr = 8, kNr = 6;
#endif

constexpr double kGuard = -7.25e-300;
constexpr double kEps = std::numeric_limits<double>::epsilon();

bool is(char c, char u) { return (c & ~0x20) == u; }

struct Opts {
  char side, uplo, trans, diag;
  bool left() const { return is(side, 'L'); }
  bool upper() const { return is(uplo, 'U'); }
  bool notrans() const { return is(trans, 'N'); }
  bool unit() const { return is(diag, 'U'); }
  std::string name() const { return std::string{side, uplo, trans, diag}; }
};

// Every combination (or those with a unit diagonal), letters alternating
// between upper and lower case.
std::vector<Opts> all_options(bool unit_only = false) {
  std::vector<Opts> v;
  int i = 0;
  for (char s : {'L', 'R'})
    for (char u : {'U', 'L'})
      for (char t : {'N', 'T', 'C'})
        for (char d : {'U', 'N'}) {
          if (unit_only && d != 'U') continue;
          const char lc = (i++ % 2) ? 0x20 : 0;
          v.push_back({static_cast<char>(s | lc), static_cast<char>(u | lc),
                       static_cast<char>(t | lc), static_cast<char>(d | lc)});
        }
  return v;
}

// The sets whose DTRSM entry and drivers these cases run: what the
// processor must offer and the set's routines. The many-core set's rows
// take unit diagonals only: its solves with a general diagonal are to use
// the reciprocal instructions of the many-core processors, which others
// lack.
using nobuf_fn = void (*)(const char*, const char*, const char*, const char*, const zmt_int*,
                          const zmt_int*, const double*, const double*, const zmt_int*, double*,
                          const zmt_int*);
struct TrsmSet {
  const char* name;
  bool zmt_test::host_features::*needs;
  bool unit_only;
  ZMT_KSET_FN_T(xdtrsm) * xdtrsm;
  nobuf_fn trsm_nobuf, trmm_nobuf;
  void (*init_strategy)(gemm_strategy*);
  ZMT_KSET_FN_T(dgemm_initialize_kernel_info) * init_kernel_info;
  std::vector<Opts> options() const { return all_options(unit_only); }
};
#define TRSM_SET(set, needs, unit_only)                                                     \
  TrsmSet {                                                                                 \
    #set, &zmt_test::host_features::needs, unit_only, zmt_blas_##set##_xdtrsm,              \
        zmt_blas_##set##_dtrsm_nobuf, zmt_blas_##set##_dtrmm_nobuf,                         \
        zmt_blas_##set##_dgemm_initialize_strategy,                                         \
        zmt_blas_##set##_dgemm_initialize_kernel_info                                       \
  }
const TrsmSet kAvx512 = TRSM_SET(avx512, avx512, false);
const TrsmSet kTrsmSets[] = {
    kAvx512,
#if ZMT_KSET_BUILT_avx512_hc
    TRSM_SET(avx512_hc, avx512fcd, true),
#endif
};
#undef TRSM_SET

// Test names show the set, not the row's bytes.
void PrintTo(const TrsmSet& set, std::ostream* os) { *os << set.name; }

bool host_runs(const TrsmSet& set) { return zmt_test::host_cpu().*set.needs; }

// A case per set, skipped with the reason where the processor cannot run it.
class TrsmSets : public ::testing::TestWithParam<TrsmSet> {
 protected:
  void SetUp() override {
    if (!host_runs(set()))
      GTEST_SKIP() << "this processor has no AVX-512 for the " << set().name << " set";
  }
  const TrsmSet& set() const { return GetParam(); }
};

// A stored triangle of order t: the triangle's off-diagonal values spread
// over many binades (another order of the sums shows in the bits) and small
// enough to keep the solve well conditioned, a non-unit diagonal of
// magnitude 1 to 1.5 with mixed signs; NaN everywhere a correct routine
// never reads (the other triangle, a unit diagonal).
struct Triangle {
  zmt_int t, lda;
  std::vector<double> a;
  Triangle(const Opts& o, zmt_int t_, int salt) : t(t_), lda(t_ + 2), a(lda * t_ + 1, kNaN) {
    const double scale = 1.0 / static_cast<double>(t > 1 ? t : 1);
    for (zmt_int j = 0; j < t; ++j)
      for (zmt_int i = 0; i < t; ++i) {
        const double h = hashed_value(i + j * t, salt);
        if (i == j)
          a[i + j * lda] = o.unit() ? kNaN : (h < 0 ? -1.0 : 1.0) * (1.0 + std::fabs(h));
        else if ((i < j) == o.upper())
          a[i + j * lda] = zmt_test::spread_value(i + j * t, salt + 1) * 0x1p-13 * scale;
      }
  }
  // op(A)(i, j) as the operation sees it (0 off the triangle, 1 on a unit
  // diagonal).
  long double op(const Opts& o, zmt_int i, zmt_int j) const {
    const zmt_int r = o.notrans() ? i : j, c = o.notrans() ? j : i;
    if (r == c) return o.unit() ? 1.0L : a[r + c * lda];
    if ((r < c) != o.upper()) return 0.0L;
    return a[r + c * lda];
  }
};

// B (m x n, ldb = m + 3) inside guard cells, spread over many binades.
struct Rhs {
  zmt_int m, n, ldb;
  std::vector<double> store;
  double* b;
  Rhs(zmt_int m_, zmt_int n_, int salt) : m(m_), n(n_), ldb(m_ + 3) {
    store.assign(ldb * (n + 2), kGuard);
    b = store.data() + ldb + 1;
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) b[i + j * ldb] = zmt_test::spread_value(i + j * m, salt);
  }
  double& at(zmt_int i, zmt_int j) { return b[i + j * ldb]; }
  bool guards_intact() const {
    for (std::size_t p = 0; p < store.size(); ++p) {
      const zmt_int off = static_cast<zmt_int>(p) - (ldb + 1);
      const bool inside = off >= 0 && off % ldb < m && off / ldb < n;
      if (!inside && !same_bits(store[p], kGuard)) return false;
    }
    return true;
  }
};

// The framework's records of one call, as the set's entry fills them.
struct Records {
  op_params op{};
  blas_matrix_desc a{}, b{};
  Records(const Opts& o, int operation, zmt_int m, zmt_int n, double alpha, const double* a_,
          zmt_int lda, double* b_, zmt_int ldb) {
    op.side = &o.side;
    op.uplo = &o.uplo;
    op.diag = &o.diag;
    op.transa = &o.trans;
    op.alpha = alpha;
    op.beta = 1.0;
    op.side_code = o.left() ? 0 : 1;
    op.uplo_code = o.upper() ? 0 : 1;
    op.diag_code = o.unit() ? 0 : 1;
    op.transa_code = zmt_trans_code(&o.trans);
    op.transb_code = 3;
    op.operation = operation;
    const zmt_int t = o.left() ? m : n;
    a.data = const_cast<double*>(a_);
    a.rows = a.columns = a.rows0 = t;
    a.ld = lda;
    a.element_size = 8;
    a.flags = (o.upper() ? ZMT_MAT_UPPER : ZMT_MAT_LOWER) |
              (o.unit() ? ZMT_MAT_UNIT : ZMT_MAT_NONUNIT) |
              (o.notrans()        ? ZMT_MAT_NOTRANS
               : is(o.trans, 'T') ? ZMT_MAT_TRANS
                                  : ZMT_MAT_CONJTRANS);
    a.address = o.notrans() ? getPointer_notrans : getPointer_trans;
    b.data = b_;
    b.rows = b.rows0 = m;
    b.columns = n;
    b.ld = ldb;
    b.element_size = 8;
    b.address = getPointer_notrans;
  }
  kernel_info table(const TrsmSet& set = kAvx512) {
    kernel_info k;
    set.init_strategy(&k.strategy);
    set.init_kernel_info(&op, &a, &b, nullptr, &k.strategy, &k);
    return k;
  }
};

void trsm_entry(const Opts& o, zmt_int m, zmt_int n, double alpha, const Triangle& A, Rhs& B,
                const TrsmSet& set = kAvx512) {
  set.xdtrsm(&o.side, &o.uplo, &o.trans, &o.diag, &m, &n, &alpha, A.a.data(), &A.lda, B.b,
             &B.ldb, 1, 1, 1, 1);
}

void trmm_table(const Opts& o, zmt_int m, zmt_int n, double alpha, const Triangle& A, Rhs& B,
                const TrsmSet& set = kAvx512) {
  Records r(o, ZMT_OP_TRMM, m, n, alpha, A.a.data(), A.lda, B.b, B.ldb);
  kernel_info k = r.table(set);
  ASSERT_NE(k.driver, nullptr);
  k.driver(&r.op, &r.a, &r.b, nullptr, nullptr, &k);
}

void nobuf(bool solve, const Opts& o, zmt_int m, zmt_int n, double alpha, const Triangle& A,
           Rhs& B, const TrsmSet& set = kAvx512) {
  (solve ? set.trsm_nobuf : set.trmm_nobuf)(
      &o.side, &o.uplo, &o.trans, &o.diag, &m, &n, &alpha, A.a.data(), &A.lda, B.b, &B.ldb);
}

// Solve: op(A) X - alpha B0 (or X op(A) - alpha B0) within a componentwise
// bound; product: X - alpha op(A) B0 (or alpha B0 op(A)). Returns "" or the
// first failing element.
std::string check(bool solve, const Opts& o, double alpha, const Triangle& A, const Rhs& B0, Rhs& X,
                  zmt_int first_row = 0) {
  const zmt_int m = X.m, n = X.n, t = A.t;
  const long double tol = 4.0L * (t + 2) * kEps;
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = first_row; i < m; ++i) {
      long double s = 0, mag = 0;
      const Rhs& F = solve ? X : B0;  // the factor multiplied by op(A)
      for (zmt_int p = 0; p < t; ++p) {
        const long double ta = o.left() ? A.op(o, i, p) : A.op(o, p, j);
        if (ta == 0.0L) continue;
        const long double f = o.left() ? F.b[p + j * F.ldb] : F.b[i + p * F.ldb];
        s += ta * f;
        mag += std::fabs(ta * f);
      }
      long double r, bound;
      if (solve) {
        const long double rhs = static_cast<long double>(alpha) * B0.b[i + j * B0.ldb];
        r = s - rhs;
        bound = tol * (mag + std::fabs(rhs)) + 1e-300L;
      } else {
        r = X.b[i + j * X.ldb] - static_cast<long double>(alpha) * s;
        bound = tol * std::fabs(static_cast<long double>(alpha)) * mag + 1e-300L;
      }
      if (!(std::fabs(r) <= bound))
        return o.name() + " m=" + std::to_string(m) + " n=" + std::to_string(n) + " at (" +
               std::to_string(i) + "," + std::to_string(j) + ") residual " +
               std::to_string(static_cast<double>(r)) + " bound " +
               std::to_string(static_cast<double>(bound));
    }
  if (!X.guards_intact()) return o.name() + ": a guard cell around B changed";
  return "";
}

Rhs copy_of(const Rhs& b) {
  Rhs c = b;
  c.b = c.store.data() + c.ldb + 1;
  return c;
}

// ---- DTRSM through the entry, DTRMM through its table -----------------------

struct Size {
  zmt_int m, n;
};
struct SizeCase {
  TrsmSet set;
  Size size;
};

// Per set: around the tile (24 x 8 in the avx512 set's 64-bit build, 8 x 28
// in the many-core set), the column chunk (nb 192; 112), one diagonal block
// (t <= 384; 336) and several with a partial one (t > 768; 672).
std::vector<Size> sizes_for(const std::string& set) {
  if (set == "avx512")
    return {{1, 1},     {7, 23},   {23, 7},   {24, 25},  {25, 24},   {191, 192}, {192, 191},
            {385, 9},   {9, 385},  {769, 17}, {17, 769}, {200, 400}, {400, 200}};
  if (set == "avx512_hc")
    return {{1, 1},     {7, 27},   {27, 7},   {8, 29},   {29, 8},    {111, 113}, {113, 111},
            {337, 9},   {9, 337},  {673, 17}, {17, 673}, {200, 400}, {400, 200}};
  ADD_FAILURE() << "no sizes for the " << set << " set";
  return {};
}

std::vector<SizeCase> size_cases() {
  std::vector<SizeCase> v;
  for (const TrsmSet& set : kTrsmSets)
    for (const Size sz : sizes_for(set.name)) v.push_back({set, sz});
  return v;
}

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.set.name << " " << c.size.m << "x" << c.size.n;
}

class TrxmSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TrxmSizes, EveryOptionAgainstTheReference) {
  const TrsmSet& set = GetParam().set;
  if (!host_runs(set))
    GTEST_SKIP() << "this processor has no AVX-512 for the " << set.name << " set";
  const Size sz = GetParam().size;
  int salt = 0;
  for (const Opts& o : set.options()) {
    const zmt_int t = o.left() ? sz.m : sz.n;
    const Triangle A(o, t, ++salt);
    const Rhs B0(sz.m, sz.n, ++salt);
    {
      const double alpha = salt % 4 == 2 ? 1.0 : -2.0;
      Rhs X = B0;
      X.b = X.store.data() + X.ldb + 1;
      trsm_entry(o, sz.m, sz.n, alpha, A, X, set);
      EXPECT_EQ(check(true, o, alpha, A, B0, X), "") << set.name << " DTRSM";
      Rhs Y = B0;
      Y.b = Y.store.data() + Y.ldb + 1;
      trmm_table(o, sz.m, sz.n, alpha, A, Y, set);
      EXPECT_EQ(check(false, o, alpha, A, B0, Y), "") << set.name << " DTRMM";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, TrxmSizes, ::testing::ValuesIn(size_cases()),
                         [](const auto& info) {
                           return std::string(info.param.set.name) + "_m" +
                                  std::to_string(info.param.size.m) + "n" +
                                  std::to_string(info.param.size.n);
                         });

// A left solve over two row chunks (mb = 4992 in the 64-bit build).
TEST(TrsmDrivers, TwoRowChunksOnTheLeft) {
  SKIP_WITHOUT_AVX512();
  for (const Opts o : {Opts{'L', 'L', 'N', 'U'}, Opts{'L', 'U', 'N', 'N'}}) {
    const Triangle A(o, 5000, 3);
    const Rhs B0(5000, 3, 4);
    Rhs X = B0;
    X.b = X.store.data() + X.ldb + 1;
    trsm_entry(o, 5000, 3, -1.0, A, X);
    EXPECT_EQ(check(true, o, -1.0, A, B0, X), "");
  }
  // The product with kb = 72 (49 columns): on the upper driver the last
  // diagonal block straddles the row chunk boundary at 4992; the rows
  // around it are checked.
  if (kMr == 24)
    for (const Opts o :
         {Opts{'L', 'U', 'N', 'N'}, Opts{'L', 'L', 'T', 'U'}, Opts{'L', 'L', 'N', 'N'}}) {
      const Triangle A(o, 5000, 5);
      const Rhs B0(5000, 49, 6);
      Rhs X = copy_of(B0);
      trmm_table(o, 5000, 49, 0.5, A, X);
      EXPECT_EQ(check(false, o, 0.5, A, B0, X, 4900), "");
    }
}

// The right-hand sides are independent: the same bits whether B has more
// columns (rows) than one chunk or fewer, and whatever else is solved with
// them.
TEST_P(TrsmSets, ColumnChunksGiveTheSameBits) {
  int salt = 100;
  for (const Opts& o : set().options()) {
    const zmt_int t = 385, other = 200, part = 5;  // other > nb (192; 112 on the many-core set)
    const Triangle A(o, t, ++salt);
    const zmt_int m = o.left() ? t : other, n = o.left() ? other : t;
    const Rhs B0(m, n, ++salt);
    Rhs whole = B0, split = B0;
    whole.b = whole.store.data() + whole.ldb + 1;
    split.b = split.store.data() + split.ldb + 1;
    trsm_entry(o, m, n, -1.5, A, whole, set());
    const double alpha = -1.5;
    const zmt_int ldb = split.ldb;
    if (o.left()) {
      const zmt_int n1 = part, n2 = n - part;
      set().xdtrsm(&o.side, &o.uplo, &o.trans, &o.diag, &m, &n1, &alpha, A.a.data(),
                             &A.lda, split.b, &ldb, 1, 1, 1, 1);
      set().xdtrsm(&o.side, &o.uplo, &o.trans, &o.diag, &m, &n2, &alpha, A.a.data(),
                             &A.lda, split.b + part * ldb, &ldb, 1, 1, 1, 1);
    } else {
      const zmt_int m1 = part, m2 = m - part;
      set().xdtrsm(&o.side, &o.uplo, &o.trans, &o.diag, &m1, &n, &alpha, A.a.data(),
                             &A.lda, split.b, &ldb, 1, 1, 1, 1);
      set().xdtrsm(&o.side, &o.uplo, &o.trans, &o.diag, &m2, &n, &alpha, A.a.data(),
                             &A.lda, split.b + part, &ldb, 1, 1, 1, 1);
    }
    bool same = true;
    for (std::size_t p = 0; p < whole.store.size(); ++p)
      same = same && same_bits(whole.store[p], split.store[p]);
    EXPECT_TRUE(same) << set().name << " " << o.name();
  }
}

// ---- special values and fallbacks --------------------------------------------

bool same_store(const Rhs& x, const Rhs& y) {
  if (x.store.size() != y.store.size()) return false;
  for (std::size_t p = 0; p < x.store.size(); ++p)
    if (!same_bits(x.store[p], y.store[p])) return false;
  return true;
}

// alpha 0 clears B (infinities and NaNs included) without reading A; a NaN
// alpha gives NaN; alpha 2 doubles B first and solves with 1, the bits of
// the solve of 2 B; an empty B is left alone.
TEST_P(TrsmSets, AlphaZeroNaNTwoAndEmptyShapes) {
  for (const Opts& o : set().options()) {
    const zmt_int m = 30, n = 27, t = o.left() ? m : n;
    const std::string what = std::string(set().name) + " " + o.name();
    Triangle nan_a(o, t, 1);
    std::fill(nan_a.a.begin(), nan_a.a.end(), kNaN);
    Rhs x(m, n, 2);
    x.at(3, 4) = kInf;
    x.at(5, 6) = kNaN;
    trsm_entry(o, m, n, 0.0, nan_a, x, set());
    bool zero = true;
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) zero = zero && same_bits(x.at(i, j), 0.0);
    EXPECT_TRUE(zero && x.guards_intact()) << what << ": alpha 0";

    const Triangle A(o, t, 3);
    Rhs y(m, n, 4);
    trsm_entry(o, m, n, kNaN, A, y, set());
    bool all_nan = true;
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) all_nan = all_nan && std::isnan(y.at(i, j));
    EXPECT_TRUE(all_nan && y.guards_intact()) << what << ": alpha NaN";

    Rhs twice(m, n, 6), doubled = copy_of(twice);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) doubled.at(i, j) *= 2.0;
    trsm_entry(o, m, n, 2.0, A, twice, set());
    trsm_entry(o, m, n, 1.0, A, doubled, set());
    EXPECT_TRUE(same_store(twice, doubled)) << what << ": alpha 2";

    Rhs e(m, n, 5), before = copy_of(e);
    const zmt_int zero_size = 0;
    const double two = 2.0;
    set().xdtrsm(&o.side, &o.uplo, &o.trans, &o.diag, &zero_size, &n, &two, A.a.data(), &A.lda,
                 e.b, &e.ldb, 1, 1, 1, 1);
    set().xdtrsm(&o.side, &o.uplo, &o.trans, &o.diag, &m, &zero_size, &two, A.a.data(), &A.lda,
                 e.b, &e.ldb, 1, 1, 1, 1);
    EXPECT_TRUE(same_store(e, before)) << what << ": m = 0 or n = 0";
  }
}

// A subnormal diagonal element sends the whole solve to the unbuffered
// routine; a zero one stays on the blocked path (infinities, NaNs, no
// message); without buffers the unbuffered routine solves, silently.
TEST_P(TrsmSets, SubnormalZeroDiagonalAndRefusedBuffers) {
  for (const Opts& o : set().options()) {
    const zmt_int m = 61, n = 35, t = o.left() ? m : n;
    const Rhs B0(m, n, 9);
    if (!o.unit()) {
      Triangle A(o, t, 8);
      A.a[17 + 17 * A.lda] = 4e-320;
      Rhs x = copy_of(B0), ref = copy_of(B0);
      trsm_entry(o, m, n, 1.0, A, x, set());
      nobuf(true, o, m, n, 1.0, A, ref, set());
      EXPECT_TRUE(same_store(x, ref)) << set().name << " " << o.name() << ": subnormal diagonal";

      A.a[17 + 17 * A.lda] = 0.0;
      Rhs z = copy_of(B0);
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      trsm_entry(o, m, n, 1.0, A, z, set());
      const std::string said =
          testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
      bool nonfinite = false;
      for (zmt_int j = 0; j < n; ++j)
        for (zmt_int i = 0; i < m; ++i) nonfinite = nonfinite || !std::isfinite(z.at(i, j));
      EXPECT_TRUE(nonfinite) << set().name << " " << o.name() << ": zero diagonal";
      EXPECT_EQ(said, "") << set().name << " " << o.name();
    }
    const Triangle A(o, t, 10);
    for (bool solve : {true, false}) {
      Rhs x = copy_of(B0), ref = copy_of(B0);
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      {
        zmt_test::NoMemory none;
        if (solve)
          trsm_entry(o, m, n, -3.0, A, x, set());
        else
          trmm_table(o, m, n, -3.0, A, x, set());
      }
      const std::string said =
          testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
      // The entry applies alpha before the driver gives up; the TRMM driver
      // gives up before it applies alpha.
      if (solve) {
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) ref.at(i, j) = -3.0 * ref.at(i, j);
      }
      nobuf(solve, o, m, n, solve ? 1.0 : -3.0, A, ref, set());
      EXPECT_TRUE(same_store(x, ref))
          << set().name << " " << o.name() << (solve ? " DTRSM" : " DTRMM") << ": refused buffers";
      EXPECT_EQ(said, "") << set().name << " " << o.name();
    }
  }
}

// An uplo letter the table has no driver for: the entry solves unbuffered.
TEST(TrsmEntry, UnknownUploSolvesUnbuffered) {
  SKIP_WITHOUT_AVX512();
  const Opts o{'L', 'X', 'N', 'N'};
  Triangle A({'L', 'L', 'N', 'N'}, 20, 3);
  for (auto& v : A.a) v = std::isnan(v) ? 0.5 : v;
  Rhs x(20, 9, 4), ref = copy_of(x);
  trsm_entry(o, 20, 9, 2.0, A, x);
  nobuf(true, o, 20, 9, 2.0, A, ref);
  EXPECT_TRUE(same_store(x, ref));
}

INSTANTIATE_TEST_SUITE_P(Sets, TrsmSets, ::testing::ValuesIn(kTrsmSets),
                         [](const ::testing::TestParamInfo<TrsmSet>& info) {
                           return std::string(info.param.name);
                         });

// A caller's buffer record: the driver works on its own copy and gives the
// right result; the record is not changed and what it got is released.
TEST(TrsmDrivers, CallersBufferRecordIsCopiedNotChanged) {
  SKIP_WITHOUT_AVX512();
  for (const Opts o : {Opts{'L', 'L', 'N', 'N'}, Opts{'R', 'U', 'T', 'U'}}) {
    const zmt_int m = 90, n = 70, t = o.left() ? m : n;
    const Triangle A(o, t, 5);
    const Rhs B0(m, n, 6);
    for (int operation : {ZMT_OP_TRSM, ZMT_OP_TRMM}) {
      Rhs x = copy_of(B0), y = copy_of(B0);
      Records r1(o, operation, m, n, 1.0, A.a.data(), A.lda, x.b, x.ldb);
      kernel_info k1 = r1.table();
      k1.driver(&r1.op, &r1.a, &r1.b, nullptr, nullptr, &k1);
      Records r2(o, operation, m, n, 1.0, A.a.data(), A.lda, y.b, y.ldb);
      kernel_info k2 = r2.table();
      gemm_buffers given;
      if (operation == ZMT_OP_TRSM)
        zmt_blas_avx512_dtrxm_initialize_buffers(o.left() ? 0 : 1, o.left() ? &r2.a : &r2.b,
                                                 o.left() ? &r2.b : &r2.a, &k2.strategy, &given);
      else
        zmt_blas_avx512_dgemm_initialize_buffers(o.left() ? &r2.a : &r2.b, o.left() ? &r2.b : &r2.a,
                                                 &k2.strategy, &given);
      given.kb = o.left() ? 96 : 72;  // blocks of the caller's choice
      const gemm_buffers saved = given;
      int blocks_before = 0, blocks_after = 0;
      zmt_serv_free_buffers();
      const intptr_t held_before = zmt_serv_mem_stat(&blocks_before);
      k2.driver(&r2.op, &r2.a, &r2.b, nullptr, &given, &k2);
      zmt_serv_free_buffers();
      const intptr_t held_after = zmt_serv_mem_stat(&blocks_after);
      EXPECT_EQ(std::memcmp(&saved, &given, sizeof given), 0);
      EXPECT_EQ(held_after, held_before) << "the buffers got are released";
      EXPECT_EQ(blocks_after, blocks_before);
      const std::string what = operation == ZMT_OP_TRSM ? "solve" : "product";
      EXPECT_EQ(check(operation == ZMT_OP_TRSM, o, 1.0, A, B0, y), "") << what;
      EXPECT_EQ(check(operation == ZMT_OP_TRSM, o, 1.0, A, B0, x), "") << what;
    }
  }
}

// ---- triangle copies and diagonal scalings ------------------------------------

using namespace trxm_copy_check;

TEST(TrxmCopies, MatchTheOrdinaryPackerOnTheTriangle) {
  SKIP_WITHOUT_AVX512();
  check_copies({zmt_blas_avx512_dtrxm_copy_left_lower, zmt_blas_avx512_dtrxm_copy_left_upper,
                zmt_blas_avx512_dtrxm_copy_right_upper, zmt_blas_avx512_dtrxm_copy_right_lower,
                kMr, kNr,
#if ZMT_BITS == 32
                zmt_blas_avx512_dgemm_dcopy_down8_ea, zmt_blas_avx512_dgemm_dcopy_right8_ea,
                zmt_blas_avx512_dgemm_dcopy_right6_ea, zmt_blas_avx512_dgemm_dcopy_down6_ea});
#else
                zmt_blas_avx512_dgemm_dcopy_down24_ea, zmt_blas_avx512_dgemm_dcopy_right24_ea,
                zmt_blas_avx512_dgemm_dcopy_right8_ea, zmt_blas_avx512_dgemm_dcopy_down8_ea});
#endif
}

extern "C" {
#define ZMT_T_SYMM_COPY(name)                                                              \
  void zmt_blas_avx512_##name(const blas_matrix_desc* src, blas_matrix_desc* dst,          \
                              const double* alpha, const std::int64_t* offset);
ZMT_T_SYMM_COPY(dsymm_copy_upper_left)
ZMT_T_SYMM_COPY(dsymm_copy_lower_left)
ZMT_T_SYMM_COPY(dsymm_copy_upper_right)
ZMT_T_SYMM_COPY(dsymm_copy_lower_right)
#undef ZMT_T_SYMM_COPY
}

TEST(TrxmCopies, SymmetricCopiesPackTheMirroredBlock) {
  SKIP_WITHOUT_AVX512();
  check_symm_copies({zmt_blas_avx512_dsymm_copy_upper_left, zmt_blas_avx512_dsymm_copy_lower_left,
                     zmt_blas_avx512_dsymm_copy_upper_right,
                     zmt_blas_avx512_dsymm_copy_lower_right, kMr, kNr,
#if ZMT_BITS == 32
                     zmt_blas_avx512_dgemm_dcopy_down8_ea, zmt_blas_avx512_dgemm_dcopy_down6_ea});
#else
                     zmt_blas_avx512_dgemm_dcopy_down24_ea, zmt_blas_avx512_dgemm_dcopy_down8_ea});
#endif
}

#if ZMT_BITS == 64
// The 32-bit program's 8x6 configuration of the symmetric copies.
template <void (*F)(const std::int32_t*, const std::int32_t*, const double*, const std::int32_t*,
                    const double*, double*, const std::int32_t*)>
void packer_8x6(const zmt_int* k, const zmt_int* n, const double* src, const zmt_int* ld,
                const double* alpha, double* dst, const zmt_int*) {
  const std::int32_t k32 = static_cast<std::int32_t>(*k), n32 = static_cast<std::int32_t>(*n);
  const std::int32_t ld32 = static_cast<std::int32_t>(*ld);
  F(&k32, &n32, src, &ld32, alpha, dst, nullptr);
}

TEST(TrxmCopies, SymmetricCopiesPackTheMirroredBlockOnThe8x6Tile) {
  SKIP_WITHOUT_AVX512();
  check_symm_copies({zmt_blas_avx512_tile8x6_dsymm_copy_upper_left,
                     zmt_blas_avx512_tile8x6_dsymm_copy_lower_left,
                     zmt_blas_avx512_tile8x6_dsymm_copy_upper_right,
                     zmt_blas_avx512_tile8x6_dsymm_copy_lower_right, 8, 6,
                     packer_8x6<zmt_blas_avx512_tile8x6_dgemm_dcopy_down8_ea>,
                     packer_8x6<zmt_blas_avx512_tile8x6_dgemm_dcopy_down6_ea>});
}
#endif

TEST(TrxmCopies, ScalingsTouchOnlyTheDiagonal) {
  SKIP_WITHOUT_AVX512();
  using scale_fn = void (*)(blas_matrix_desc*, std::int64_t);
  struct S {
    scale_fn f;
    zmt_int W;
    bool unit;
  };
  const S scalings[] = {{zmt_blas_avx512_dtrsm_scale_left, kMr, false},
                        {zmt_blas_avx512_dtrsm_scale_right, kNr, false},
                        {zmt_blas_avx512_dtrsm_scale_left_unit, kMr, true},
                        {zmt_blas_avx512_dtrsm_scale_right_unit, kNr, true},
                        {zmt_blas_avx512_dtrmm_scale_left_unit, kMr, true},
                        {zmt_blas_avx512_dtrmm_scale_right_unit, kNr, true}};
  for (const S& s : scalings) {
    const zmt_int W = s.W;
    const zmt_int table[][3] = {
        {2 * W, 2 * W + 7, 0}, {3 * W, W + 3, W}, {W, 2 * W, -W},     {1, 5, 0},
        {W + 5, W + 5, 0},     {W, W, W},         {2 * W, W, -2 * W}, {3 * W, 3 * W, -W}};
    for (const auto& r : table) {
      const zmt_int K = r[0], N = r[1], o = r[2];
      std::vector<double> panel(K * N);
      for (std::size_t q = 0; q < panel.size(); ++q)
        panel[q] = (q % 3 == 0 ? -0.0 : 0.5) + hashed_value(static_cast<zmt_int>(q), 7);
      std::vector<double> want = panel;
      for (zmt_int e = 0; e < N; ++e)
        if (o + e >= 0 && o + e < K) {
          double& x = want[place(o + e, e, K, N, W).index];
          x = s.unit ? 1.0 : -1.0 / x;
        }
      blas_matrix_desc d{};
      d.data = panel.data();
      d.rows = K;
      d.columns = N;
      s.f(&d, o);
      bool same = true;
      for (std::size_t q = 0; q < panel.size(); ++q) same = same && same_bits(panel[q], want[q]);
      EXPECT_TRUE(same) << "W=" << W << " unit=" << s.unit << " K=" << K << " N=" << N
                        << " o=" << o;
    }
  }
}

// ---- unbuffered routines against scalar models -----------------------------

// The sums of the left, transposed cases. avx512: four accumulators over
// blocks of 32, combined pairwise, masked 8-lane steps for the rest, lanes
// reduced by halves. neg: fused negative multiply-adds.
double dot_model(bool neg, zmt_int len, const double* x, const double* y) {
  double lane[8] = {};
  zmt_int p = 0;
  if (len >= 32) {
    double acc[4][8] = {};
    for (; p + 32 <= len; p += 32)
      for (int q = 0; q < 4; ++q)
        for (int l = 0; l < 8; ++l) {
          const double a = x[p + 8 * q + l], b = y[p + 8 * q + l];
          acc[q][l] = std::fma(neg ? -a : a, b, acc[q][l]);
        }
    for (int l = 0; l < 8; ++l) lane[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
  }
  for (; p < len; p += 8)
    for (int l = 0; l < 8; ++l) {
      const double a = p + l < len ? x[p + l] : 0.0, b = p + l < len ? y[p + l] : 0.0;
      lane[l] = std::fma(neg ? -a : a, b, lane[l]);
    }
  double h[4];
  for (int l = 0; l < 4; ++l) h[l] = lane[l] + lane[l + 4];
  return (h[0] + h[2]) + (h[1] + h[3]);
}

// t plus the sum (minus it for neg) in the set's order; the many-core set
// (its two accumulators, tests/blas/models/two_acc_dot_model.h) adds
// nothing for an empty sum, so a -0.0 stays.
bool g_two_acc = false;
double add_dot_model(bool neg, double t, zmt_int len, const double* x, const double* y) {
  if (g_two_acc)
    return len > 0 ? zmt_test::two_acc_dot(
                         neg, len, [x](zmt_int l) { return x[l]; }, [y](zmt_int l) { return y[l]; }) +
                         t
                   : t;
  return dot_model(neg, len, x, y) + t;
}

void trsm_model(const Opts& o, zmt_int m, zmt_int n, double alpha, const double* a, zmt_int lda,
                double* b, zmt_int ldb) {
  auto A = [&](zmt_int i, zmt_int j) { return a[i + j * lda]; };
  auto B = [&](zmt_int i, zmt_int j) -> double& { return b[i + j * ldb]; };
  const bool nonunit = !o.unit(), scale = !(alpha == 1.0);
  if (alpha == 0.0) {
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) B(i, j) = 0.0;
    return;
  }
  auto axpy = [&](zmt_int len, double s, const double* x, double* y) {
    for (zmt_int i = 0; i < len; ++i) y[i] = std::fma(-s, x[i], y[i]);
  };
  auto scal = [&](zmt_int j, double s) {
    for (zmt_int i = 0; i < m; ++i) B(i, j) = s * B(i, j);
  };
  if (o.left()) {
    for (zmt_int j = 0; j < n; ++j) {
      if (o.notrans()) {
        if (scale) scal(j, alpha);
        if (o.upper())
          for (zmt_int k = m - 1; k >= 0; --k) {
            if (nonunit) B(k, j) = B(k, j) / A(k, k);
            axpy(k, B(k, j), &a[k * lda], &B(0, j));
          }
        else
          for (zmt_int k = 0; k < m; ++k) {
            if (nonunit) B(k, j) = B(k, j) / A(k, k);
            axpy(m - k - 1, B(k, j), &a[k + 1 + k * lda], &B(k + 1, j));
          }
      } else if (o.upper()) {
        for (zmt_int i = 0; i < m; ++i) {
          double t = alpha * B(i, j);
          t = add_dot_model(true, t, i, &a[i * lda], &B(0, j));
          if (nonunit) t = t / A(i, i);
          B(i, j) = t;
        }
      } else {
        for (zmt_int i = m - 1; i >= 0; --i) {
          double t = alpha * B(i, j);
          t = add_dot_model(true, t, m - i - 1, &a[i + 1 + i * lda], &B(i + 1, j));
          if (nonunit) t = t / A(i, i);
          B(i, j) = t;
        }
      }
    }
    return;
  }
  auto div = [&](zmt_int j, double d) {
    for (zmt_int i = 0; i < m; ++i) B(i, j) = B(i, j) / d;
  };
  if (o.notrans()) {
    auto col = [&](zmt_int j, zmt_int k0, zmt_int k1) {
      if (scale) scal(j, alpha);
      for (zmt_int k = k0; k < k1; ++k) axpy(m, A(k, j), &B(0, k), &B(0, j));
      if (nonunit) div(j, A(j, j));
    };
    if (o.upper())
      for (zmt_int j = 0; j < n; ++j) col(j, 0, j);
    else
      for (zmt_int j = n - 1; j >= 0; --j) col(j, j + 1, n);
    return;
  }
  auto col = [&](zmt_int k, zmt_int j0, zmt_int j1) {
    if (nonunit) div(k, A(k, k));
    for (zmt_int j = j0; j < j1; ++j) axpy(m, A(j, k), &B(0, k), &B(0, j));
    if (scale) scal(k, alpha);
  };
  if (o.upper())
    for (zmt_int k = n - 1; k >= 0; --k) col(k, 0, k);
  else
    for (zmt_int k = 0; k < n; ++k) col(k, k + 1, n);
}

void trmm_model(const Opts& o, zmt_int m, zmt_int n, double alpha, const double* a, zmt_int lda,
                double* b, zmt_int ldb) {
  auto A = [&](zmt_int i, zmt_int j) { return a[i + j * lda]; };
  auto B = [&](zmt_int i, zmt_int j) -> double& { return b[i + j * ldb]; };
  const bool nonunit = !o.unit();
  if (alpha == 0.0) {
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) B(i, j) = 0.0;
    return;
  }
  auto axpy = [&](zmt_int len, double s, const double* x, double* y) {
    for (zmt_int i = 0; i < len; ++i) y[i] = std::fma(s, x[i], y[i]);
  };
  auto scal = [&](zmt_int j, double s) {
    for (zmt_int i = 0; i < m; ++i) B(i, j) = s * B(i, j);
  };
  if (o.left()) {
    for (zmt_int j = 0; j < n; ++j) {
      if (o.notrans()) {
        if (o.upper())
          for (zmt_int k = 0; k < m; ++k) {
            if (B(k, j) == 0.0) continue;
            double t = alpha * B(k, j);
            axpy(k, t, &a[k * lda], &B(0, j));
            if (nonunit) t = t * A(k, k);
            B(k, j) = t;
          }
        else
          for (zmt_int k = m - 1; k >= 0; --k) {
            if (B(k, j) == 0.0) continue;
            const double t = alpha * B(k, j);
            B(k, j) = nonunit ? t * A(k, k) : t;
            axpy(m - k - 1, t, &a[k + 1 + k * lda], &B(k + 1, j));
          }
      } else if (o.upper()) {
        for (zmt_int i = m - 1; i >= 0; --i) {
          double t = B(i, j);
          if (nonunit) t = t * A(i, i);
          t = add_dot_model(false, t, i, &a[i * lda], &B(0, j));
          B(i, j) = t * alpha;
        }
      } else {
        for (zmt_int i = 0; i < m; ++i) {
          double t = B(i, j);
          if (nonunit) t = t * A(i, i);
          t = add_dot_model(false, t, m - i - 1, &a[i + 1 + i * lda], &B(i + 1, j));
          B(i, j) = t * alpha;
        }
      }
    }
    return;
  }
  if (o.notrans()) {
    auto col = [&](zmt_int j, zmt_int k0, zmt_int k1) {
      scal(j, nonunit ? alpha * A(j, j) : alpha);
      for (zmt_int k = k0; k < k1; ++k) axpy(m, alpha * A(k, j), &B(0, k), &B(0, j));
    };
    if (o.upper())
      for (zmt_int j = n - 1; j >= 0; --j) col(j, 0, j);
    else
      for (zmt_int j = 0; j < n; ++j) col(j, j + 1, n);
    return;
  }
  auto col = [&](zmt_int k, zmt_int j0, zmt_int j1) {
    for (zmt_int j = j0; j < j1; ++j) axpy(m, alpha * A(j, k), &B(0, k), &B(0, j));
    const double t = nonunit ? alpha * A(k, k) : alpha;
    if (t != 1.0) scal(k, t);
  };
  if (o.upper())
    for (zmt_int k = 0; k < n; ++k) col(k, 0, k);
  else
    for (zmt_int k = n - 1; k >= 0; --k) col(k, k + 1, n);
}

// Sizes with the left transposed sums of 31, 32 and 33 elements (m = 34),
// 16 and 17 (the many-core set's step and its tail), the 16-element vector
// steps and their masked remainders; a zero of B where the first sum of a
// column is empty (row 0, or m - 1 of the next column), times a negative
// alpha: -0.0, kept by the many-core set, +0.0 after the avx512 set's
// empty sum.
TEST_P(TrsmSets, NobufBitForBitAgainstTheLoopOrderModels) {
  g_two_acc = std::string(set().name) == "avx512_hc";
  const Size sizes[] = {{1, 1}, {5, 3}, {34, 4}, {4, 34}, {70, 17}, {17, 70}, {18, 5}};
  int salt = 200;
  for (const Opts& o : all_options())
    for (const Size sz : sizes)
      for (double alpha : {1.0, -0.75, 0.0}) {
        const zmt_int t = o.left() ? sz.m : sz.n;
        Triangle A(o, t, ++salt);
        for (auto& v : A.a) v = std::isnan(v) ? hashed_value(salt, 3) : v;  // every element read
        Rhs B0(sz.m, sz.n, ++salt);
        B0.at(0, 0) = 0.0;
        if (sz.n > 1) B0.at(sz.m - 1, 1) = 0.0;
        for (bool solve : {true, false}) {
          Rhs x = copy_of(B0), y = copy_of(B0);
          nobuf(solve, o, sz.m, sz.n, alpha, A, x, set());
          (solve ? trsm_model : trmm_model)(o, sz.m, sz.n, alpha, A.a.data(), A.lda, y.b, y.ldb);
          EXPECT_TRUE(same_store(x, y)) << set().name << (solve ? " dtrsm_nobuf " : " dtrmm_nobuf ")
                                        << o.name() << " m=" << sz.m << " n=" << sz.n
                                        << " alpha=" << alpha;
        }
      }
  g_two_acc = false;
}

// An infinity in A meeting a zero of B: the product skips the zero (no NaN
// from 0 * Inf), the solve does not.
TEST(TrxmNobuf, ZeroOfBAgainstAnInfinity) {
  SKIP_WITHOUT_AVX512();
  const Opts o{'L', 'L', 'N', 'U'};
  Triangle A(o, 4, 1);
  A.a[2 + 0 * A.lda] = kInf;  // A(2, 0)
  for (bool solve : {true, false}) {
    Rhs x(4, 1, 2);
    x.at(0, 0) = 0.0;
    nobuf(solve, o, 4, 1, 1.0, A, x);
    EXPECT_EQ(std::isnan(x.at(2, 0)), solve) << (solve ? "dtrsm_nobuf" : "dtrmm_nobuf");
  }
}

// ---- the 32-bit build's 8x6 tile, run natively ---------------------------------

#if ZMT_BITS == 64
using i32 = std::int32_t;

void ker0_8x6(const double* alpha, const blas_matrix_desc* a, const blas_matrix_desc* b,
              const double* beta, const blas_matrix_desc* c, const std::int64_t*) {
  const i32 m = static_cast<i32>(c->rows), n = static_cast<i32>(c->columns),
            k = static_cast<i32>(a->rows);
  (*beta == 0.0 ? zmt_blas_avx512_tile8x6_dgemm_kernel_0_b0
                : zmt_blas_avx512_tile8x6_dgemm_kernel_0)(&m, &n, &k, alpha, a->data, b->data,
                                                          c->data, static_cast<i32>(c->ld));
}

template <void (*K)(const i32*, const i32*, const i32*, const double*, double*, double*, double*,
                    i32, i32)>
void tri_8x6(const double* alpha, const blas_matrix_desc* a, const blas_matrix_desc* b,
             const double*, const blas_matrix_desc* c, const std::int64_t* off) {
  const i32 m = static_cast<i32>(c->rows), n = static_cast<i32>(c->columns),
            k = static_cast<i32>(a->rows);
  K(&m, &n, &k, alpha, a->data, b->data, c->data, static_cast<i32>(c->ld), static_cast<i32>(*off));
}

template <bool A>
void copy_8x6(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
              const std::int64_t*) {
  dst->rows = A ? src->columns : src->rows;
  dst->columns = A ? src->rows : src->columns;
  const i32 k = static_cast<i32>(dst->rows), n = static_cast<i32>(dst->columns),
            ld = static_cast<i32>(src->ld);
  (A ? zmt_blas_avx512_tile8x6_dgemm_dcopy_down8_ea
     : zmt_blas_avx512_tile8x6_dgemm_dcopy_right6_ea)(&k, &n, src->data, &ld, alpha, dst->data,
                                                      nullptr);
}

// The drivers on a table whose tile is 8x6 and whose packing and kernel
// slots are the 8x6 routines.
void run_8x6(bool solve, const Opts& o, zmt_int m, zmt_int n, double alpha, const Triangle& A,
             Rhs& B) {
  Records r(o, solve ? ZMT_OP_TRSM : ZMT_OP_TRMM, m, n, alpha, A.a.data(), A.lda, B.b, B.ldb);
  kernel_info k = r.table();
  k.strategy.mr = 8;
  k.strategy.nr = 6;
  k.ker0 = ker0_8x6;
  const bool eff_upper = o.upper() == o.notrans();
  if (o.left()) {
    k.copy_a = eff_upper ? zmt_blas_avx512_tile8x6_dtrxm_copy_left_upper
                         : zmt_blas_avx512_tile8x6_dtrxm_copy_left_lower;
    k.copy_b = copy_8x6<false>;
  } else {
    k.copy_a = copy_8x6<true>;
    k.copy_b = eff_upper ? zmt_blas_avx512_tile8x6_dtrxm_copy_right_upper
                         : zmt_blas_avx512_tile8x6_dtrxm_copy_right_lower;
  }
  if (solve)
    k.diag_scale = o.left() ? (o.unit() ? zmt_blas_avx512_tile8x6_dtrsm_scale_left_unit
                                        : zmt_blas_avx512_tile8x6_dtrsm_scale_left)
                            : (o.unit() ? zmt_blas_avx512_tile8x6_dtrsm_scale_right_unit
                                        : zmt_blas_avx512_tile8x6_dtrsm_scale_right);
  else
    k.diag_scale = !o.unit()  ? nullptr
                   : o.left() ? zmt_blas_avx512_tile8x6_dtrsm_scale_left_unit
                              : zmt_blas_avx512_tile8x6_dtrsm_scale_right_unit;
  const int which = (o.left() ? 0 : 2) + (o.left() == eff_upper ? 1 : 0);  // ll lu rl ru
  static const kinfo_ker0_fn trsm[] = {tri_8x6<zmt_blas_avx512_tile8x6_dtrsm_kernel_ll_0>,
                                       tri_8x6<zmt_blas_avx512_tile8x6_dtrsm_kernel_lu_0>,
                                       tri_8x6<zmt_blas_avx512_tile8x6_dtrsm_kernel_ru_0>,
                                       tri_8x6<zmt_blas_avx512_tile8x6_dtrsm_kernel_rl_0>};
  static const kinfo_ker0_fn trmm[] = {tri_8x6<zmt_blas_avx512_tile8x6_dtrmm_kernel_ll_0>,
                                       tri_8x6<zmt_blas_avx512_tile8x6_dtrmm_kernel_lu_0>,
                                       tri_8x6<zmt_blas_avx512_tile8x6_dtrmm_kernel_ru_0>,
                                       tri_8x6<zmt_blas_avx512_tile8x6_dtrmm_kernel_rl_0>};
  k.tri_kernel = (solve ? trsm : trmm)[which];
  k.driver(&r.op, &r.a, &r.b, nullptr, nullptr, &k);
}

TEST(TrxmTile8x6, DriversAgainstTheReference) {
  SKIP_WITHOUT_AVX512();
  const Size sizes[] = {{13, 11}, {50, 31}, {200, 7}, {7, 200}, {401, 20}, {20, 401}};
  int salt = 500;
  for (const Size sz : sizes)
    for (const Opts& o : all_options()) {
      const zmt_int t = o.left() ? sz.m : sz.n;
      const Triangle A(o, t, ++salt);
      const Rhs B0(sz.m, sz.n, ++salt);
      for (bool solve : {true, false}) {
        Rhs x = copy_of(B0);
        run_8x6(solve, o, sz.m, sz.n, -1.5, A, x);
        EXPECT_EQ(check(solve, o, -1.5, A, B0, x), "") << (solve ? "DTRSM" : "DTRMM") << " 8x6";
      }
    }
}
#endif


// ---- the many-core set's reciprocal diagonal and block rules -----------------

#if ZMT_KSET_BUILT_avx512_hc
namespace portable = zmt_kset_portable_model_ns;
using PortableDivision = portable::quotients::estimated_division<zmt_test::PortableEstimate>;

// The many-core set's scalings with the portable estimate in place of the
// processor's (W 8 on the left, 28 on the right).
template <zmt_int W, bool Unit>
void portable_scale(blas_matrix_desc* panel, std::int64_t offset) {
  using diagonal = std::conditional_t<Unit, portable::tri_copies::unit_diagonal,
                                      portable::tri_copies::negated_reciprocal<PortableDivision>>;
  portable::tri_copies::diag_scale<W, diagonal>(panel, offset);
}

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

#define SKIP_WITHOUT_MANY_CORE()                                                        \
  do {                                                                                  \
    if (!zmt_test::host_cpu().avx512fcd)                                                \
      GTEST_SKIP() << "this processor has no AVX-512F and CD for the avx512_hc set";    \
  } while (0)

// The quotient of the non-unit scaling, -1/v from the significand's
// estimate, one refinement and one correction, is the IEEE quotient for
// normal v whose reciprocal is normal (random signs, significands and
// exponents).
TEST(ManyCoreReciprocal, NegatedReciprocalOfNormalsIsTheQuotient) {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int wrong = 0;
  double first_wrong = 0;
  for (int q = 0; q < 1000000; ++q) {
    const std::uint64_t r = next();
    const std::uint64_t exponent = 1023 - 1000 + (r >> 53) % 2001;  // 2^-1000 .. 2^1000
    const std::uint64_t b = (r & (std::uint64_t{1} << 63)) | (exponent << 52) | (next() >> 12);
    double v;
    std::memcpy(&v, &b, sizeof v);
    const double got = PortableDivision::quotient(-1.0, v);
    if (bits_of(got) != bits_of(-1.0 / v) && wrong++ == 0) first_wrong = v;
  }
  EXPECT_EQ(wrong, 0) << "first at v = " << first_wrong;
}

// Zeros give infinities of the other sign, infinities zeros of the other
// sign, a NaN a NaN; a subnormal (without denormals-are-zero) its exact
// reciprocal's overflow, an infinity of the other sign.
TEST(ManyCoreReciprocal, SpecialValues) {
  const struct {
    double v, want;
  } cases[] = {{0.0, -kInf}, {-0.0, kInf}, {kInf, -0.0}, {-kInf, 0.0},
               {4e-320, -kInf}, {-5e-324, kInf}, {0x1p-1022, -0x1p1022}, {-0x1p1023, 0x1p-1023}};
  for (const auto& c : cases)
    EXPECT_EQ(bits_of(PortableDivision::quotient(-1.0, c.v)), bits_of(c.want)) << c.v;
  EXPECT_TRUE(std::isnan(PortableDivision::quotient(-1.0, kNaN)));
}

// The scalings' edge list, with the estimate-based reciprocal: only the
// packed diagonal changes (-0.0 to +inf, +inf to -0.0, NaN stays NaN);
// every other position keeps its value. The set's own unit scalings too.
TEST(ManyCoreReciprocal, ScalingsRewriteOnlyTheDiagonal) {
  using scale_fn = void (*)(blas_matrix_desc*, std::int64_t);
  const bool runs = zmt_test::host_cpu().avx512fcd;
  struct S {
    scale_fn f;
    zmt_int W;
    bool unit;
  };
  std::vector<S> scalings = {{portable_scale<8, false>, 8, false},
                             {portable_scale<28, false>, 28, false},
                             {portable_scale<8, true>, 8, true},
                             {portable_scale<28, true>, 28, true}};
  if (runs) {
    scalings.push_back({zmt_blas_avx512_hc_dtrsm_scale_left_unit, 8, true});
    scalings.push_back({zmt_blas_avx512_hc_dtrsm_scale_right_unit, 28, true});
    scalings.push_back({zmt_blas_avx512_hc_dtrmm_scale_left_unit, 8, true});
    scalings.push_back({zmt_blas_avx512_hc_dtrmm_scale_right_unit, 28, true});
  }
  for (const S& s : scalings) {
    const zmt_int W = s.W;
    // (K, N, o): a leading block with F = 56 (K 56, N 100), a square one,
    // o >= K, o a multiple of -W at most -N, N 7 and 30 (pieces of 4, 2, 1
    // or 28, 2), empty K or N, offsets inside the block.
    const zmt_int table[][3] = {{56, 100, 0}, {100, 100, 0},   {2 * W, W, 2 * W}, {W, W, -2 * W},
                                {W, 7, 0},    {30, 30, 0},     {0, 5, 0},         {5, 0, 0},
                                {3 * W, W + 3, W}, {2 * W, 3 * W, -W}};
    for (const auto& r : table) {
      const zmt_int K = r[0], N = r[1], o = r[2];
      std::vector<double> panel(K * N + 8, trxm_copy_check::kCanary);
      for (zmt_int q = 0; q < K * N; ++q) {
        const int kind = static_cast<int>(q % 7);
        panel[q] = kind == 0 ? -0.0 : kind == 1 ? kInf : kind == 2 ? kNaN
                                                    : 0.25 + hashed_value(q, 9);
      }
      std::vector<double> want = panel;
      for (zmt_int e = 0; e < N; ++e)
        if (o + e >= 0 && o + e < K) {
          double& x = want[trxm_copy_check::place(o + e, e, K, N, W).index];
          x = s.unit ? 1.0 : -1.0 / x;
        }
      blas_matrix_desc d{};
      d.data = panel.data();
      d.rows = K;
      d.columns = N;
      s.f(&d, o);
      bool same = true;
      for (std::size_t q = 0; q < panel.size(); ++q)
        same = same && (same_bits(panel[q], want[q]) || (std::isnan(panel[q]) && std::isnan(want[q])));
      EXPECT_TRUE(same) << "W=" << W << " unit=" << s.unit << " K=" << K << " N=" << N
                        << " o=" << o;
    }
  }
}

// The processor's own estimate, where it has one: the set's scalings give
// the quotient for normal values.
TEST(ManyCoreReciprocal, TheSetsScalingsOnTheProcessorsEstimate) {
  if (!zmt_test::host_cpu().avx512er)
    GTEST_SKIP() << "this processor has no AVX-512ER (the many-core reciprocal estimate)";
  for (auto f : {zmt_blas_avx512_hc_dtrsm_scale_left, zmt_blas_avx512_hc_dtrsm_scale_right}) {
    const zmt_int W = f == zmt_blas_avx512_hc_dtrsm_scale_left ? 8 : 28, K = 2 * W, N = 2 * W;
    std::vector<double> panel(K * N);
    for (zmt_int q = 0; q < K * N; ++q) panel[q] = zmt_test::spread_value(q, 5);
    std::vector<double> want = panel;
    for (zmt_int e = 0; e < N; ++e) {
      double& x = want[trxm_copy_check::place(e, e, K, N, W).index];
      x = -1.0 / x;
    }
    blas_matrix_desc d{};
    d.data = panel.data();
    d.rows = K;
    d.columns = N;
    f(&d, 0);
    for (zmt_int q = 0; q < K * N; ++q) EXPECT_TRUE(same_bits(panel[q], want[q])) << W << " " << q;
  }
}

TEST(ManyCoreCopies, MatchTheOrdinaryPackerOnTheTriangle) {
  SKIP_WITHOUT_MANY_CORE();
  trxm_copy_check::check_copies(
      {zmt_blas_avx512_hc_dtrxm_copy_left_lower, zmt_blas_avx512_hc_dtrxm_copy_left_upper,
       zmt_blas_avx512_hc_dtrxm_copy_right_upper, zmt_blas_avx512_hc_dtrxm_copy_right_lower, 8,
       28, zmt_blas_avx512_hc_dgemm_dcopy_down8_ea, zmt_blas_avx512_hc_dgemm_dcopy_right8_ea,
       zmt_blas_avx512_hc_dgemm_dcopy_right28_ea, zmt_blas_avx512_hc_dgemm_dcopy_down28_ea});
}

const TrsmSet& many_core() {
  static const TrsmSet s = kTrsmSets[1];
  return s;
}

// The many-core set's table of a call, with the portable estimate in the
// scaling slot of a non-unit DTRSM.
kernel_info many_core_table(Records& r, const Opts& o) {
  kernel_info k = r.table(many_core());
  if (r.op.operation == ZMT_OP_TRSM && !o.unit())
    k.diag_scale = o.left() ? portable_scale<8, false> : portable_scale<28, false>;
  return k;
}

void many_core_solve(const Opts& o, zmt_int m, zmt_int n, double alpha, const Triangle& A, Rhs& B) {
  Records r(o, ZMT_OP_TRSM, m, n, alpha, A.a.data(), A.lda, B.b, B.ldb);
  kernel_info k = many_core_table(r, o);
  ASSERT_NE(k.driver, nullptr);
  k.driver(&r.op, &r.a, &r.b, nullptr, nullptr, &k);
}

// DTRSM through the many-core drivers, every option in both letter cases,
// the triangle's order over the tile and block edges (the other dimension
// from the same list), alpha 1 and 2 against the reference; alpha 0 clears
// B without reading A, a NaN alpha gives NaN.
TEST(ManyCoreTrsmDrivers, EveryOptionThroughThePortableEstimate) {
  SKIP_WITHOUT_MANY_CORE();
  const zmt_int orders[] = {1, 7, 8, 9, 27, 28, 29, 100, 337, 700, 1003};
  const int count = sizeof orders / sizeof orders[0];
  int salt = 900;
  for (int lower_case = 0; lower_case < 2; ++lower_case)
    for (const Opts& base : all_options()) {
      Opts o = base;
      for (char* c : {&o.side, &o.uplo, &o.trans, &o.diag})
        *c = static_cast<char>(lower_case ? (*c | 0x20) : (*c & ~0x20));
      for (int q = 0; q < count; ++q) {
        const zmt_int t = orders[q], other = orders[(q + 5 + lower_case) % count];
        const zmt_int m = o.left() ? t : other, n = o.left() ? other : t;
        if (m * n * t > 40000000) continue;  // the reference's cost
        const Triangle A(o, t, ++salt);
        const Rhs B0(m, n, ++salt);
        const double alpha = (q + lower_case) % 2 ? 2.0 : 1.0;
        Rhs x = copy_of(B0);
        many_core_solve(o, m, n, alpha, A, x);
        EXPECT_EQ(check(true, o, alpha, A, B0, x), "") << "alpha " << alpha;
      }
      for (const zmt_int t : {9, 29, 100}) {
        const zmt_int m = o.left() ? t : 30, n = o.left() ? 30 : t;
        Triangle nan_a(o, t, 1);
        std::fill(nan_a.a.begin(), nan_a.a.end(), kNaN);
        Rhs z(m, n, ++salt);
        z.at(1, 2) = kInf;
        many_core_solve(o, m, n, 0.0, nan_a, z);
        bool zero = true;
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) zero = zero && same_bits(z.at(i, j), 0.0);
        EXPECT_TRUE(zero && z.guards_intact()) << o.name() << " t=" << t << ": alpha 0";
        const Triangle A(o, t, ++salt);
        Rhs y(m, n, ++salt);
        many_core_solve(o, m, n, kNaN, A, y);
        bool all_nan = true;
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) all_nan = all_nan && std::isnan(y.at(i, j));
        EXPECT_TRUE(all_nan && y.guards_intact()) << o.name() << " t=" << t << ": alpha NaN";
      }
    }
}

// A subnormal diagonal entry: the whole solve is the unbuffered routine's,
// bit for bit; refused buffers: the unbuffered result, nothing printed.
TEST(ManyCoreTrsmDrivers, SubnormalDiagonalAndRefusedBuffersSolveUnbuffered) {
  SKIP_WITHOUT_MANY_CORE();
  for (const Opts& o : all_options()) {
    const zmt_int m = 61, n = 35, t = o.left() ? m : n;
    const Rhs B0(m, n, 19);
    if (!o.unit()) {
      Triangle A(o, t, 18);
      A.a[17 + 17 * A.lda] = -4e-320;
      Rhs x = copy_of(B0), ref = copy_of(B0);
      many_core_solve(o, m, n, -1.25, A, x);
      nobuf(true, o, m, n, -1.25, A, ref, many_core());
      EXPECT_TRUE(same_store(x, ref)) << o.name() << ": subnormal diagonal";
    }
    const Triangle A(o, t, 20);
    Rhs x = copy_of(B0), ref = copy_of(B0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
      zmt_test::NoMemory none;
      many_core_solve(o, m, n, -3.0, A, x);
    }
    const std::string said =
        testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    nobuf(true, o, m, n, -3.0, A, ref, many_core());
    EXPECT_TRUE(same_store(x, ref)) << o.name() << ": refused buffers";
    EXPECT_EQ(said, "") << o.name();
  }
}

// The triangular kernel calls of one blocked DTRMM: the depth and the first
// index (row on the left, column on the right) of the part of B each call
// writes.
struct TriKernelCall {
  zmt_int depth, first;
};
std::vector<TriKernelCall> g_tri_calls;
kinfo_ker0_fn g_tri_inner = nullptr;
const double* g_b_base = nullptr;
zmt_int g_ldb = 1;
bool g_left = true;

void recording_tri_kernel(const double* alpha, const blas_matrix_desc* a,
                          const blas_matrix_desc* b, const double* beta,
                          const blas_matrix_desc* c, const std::int64_t* off) {
  const zmt_int at = static_cast<zmt_int>(c->data - g_b_base);
  g_tri_calls.push_back({a->rows, g_left ? at % g_ldb : at / g_ldb});
  g_tri_inner(alpha, a, b, beta, c, off);
}

// The left drivers' depth block is n rounded up to 8 when n < 112 (56 for
// 50 columns, 8 for one), else the buffer rule's (336 for 700); the
// diagonal blocks come top to bottom (left upper), bottom to top with the
// short block first (left lower), right to left with the short block first
// (right upper), left to right (right lower).
TEST(ManyCoreTrmmDrivers, DepthBlocksAndTheirOrder) {
  SKIP_WITHOUT_MANY_CORE();
  const struct {
    Opts o;
    zmt_int m, n, kb;
    bool check;
  } cases[] = {{{'L', 'U', 'N', 'N'}, 200, 50, 56, true},  {{'L', 'L', 'N', 'U'}, 200, 50, 56, true},
               {{'l', 'u', 't', 'n'}, 20, 1, 8, true},     {{'L', 'L', 'N', 'N'}, 20, 1, 8, true},
               {{'L', 'U', 'N', 'N'}, 700, 120, 336, false}, {{'L', 'L', 'N', 'N'}, 700, 120, 336, false},
               {{'R', 'U', 'N', 'N'}, 9, 700, 336, true},  {{'R', 'L', 'N', 'U'}, 9, 700, 336, true}};
  int salt = 1300;
  for (const auto& c : cases) {
    const Opts& o = c.o;
    const zmt_int t = o.left() ? c.m : c.n;
    const Triangle A(o, t, ++salt);
    const Rhs B0(c.m, c.n, ++salt);
    Rhs x = copy_of(B0);
    Records r(o, ZMT_OP_TRMM, c.m, c.n, 0.5, A.a.data(), A.lda, x.b, x.ldb);
    kernel_info k = many_core_table(r, o);
    g_tri_calls.clear();
    g_tri_inner = k.tri_kernel;
    g_b_base = x.b;
    g_ldb = x.ldb;
    g_left = o.left();
    k.tri_kernel = recording_tri_kernel;
    k.driver(&r.op, &r.a, &r.b, nullptr, nullptr, &k);
    // Diagonal blocks in the expected order: forward from 0 (left upper
    // and right lower, as op(A) is), or backward from t, the first t mod kb.
    const bool forward = o.left() == (o.upper() == o.notrans());
    std::vector<std::pair<zmt_int, zmt_int>> want;  // (start, depth)
    if (forward)
      for (zmt_int s = 0; s < t; s += c.kb) want.push_back({s, std::min(c.kb, t - s)});
    else
      for (zmt_int e = t, w = t % c.kb ? t % c.kb : c.kb; e > 0; e -= w, w = c.kb)
        want.push_back({e - w, w});
    std::vector<std::pair<zmt_int, zmt_int>> seen;
    for (const TriKernelCall& call : g_tri_calls) {
      std::pair<zmt_int, zmt_int> block{-1, call.depth};
      for (const auto& b : want)
        if (call.first >= b.first && call.first < b.first + b.second) block.first = b.first;
      if (seen.empty() || seen.back() != block) seen.push_back(block);
    }
    EXPECT_EQ(seen, want) << o.name() << " m=" << c.m << " n=" << c.n;
    if (c.check) {
      EXPECT_EQ(check(false, o, 0.5, A, B0, x), "") << o.name();
    }
  }
}
#endif

}  // namespace
