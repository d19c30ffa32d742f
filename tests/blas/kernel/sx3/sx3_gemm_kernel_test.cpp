// The sx3 set's packed GEMM kernels, packers, edge kernel, kernel entries,
// block sizes and buffers. Packers against the layout written out; both
// kernel entries bit for bit against scalar models of their orders: the
// even rows one running sum from +0.0 over the padded depth, then + C once;
// the odd last row in the edge kernel's pair and eight-sum orders. Guard
// cells around C and packed data stay untouched; the caller's B is given
// without slack.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/host_cpu.h"
#include "tests/blas/kernel/sx/sx_gemm_model.h"
#if ZMT_BITS == 64
#include "blas/kernel/sx3/sx3_gemm.h"
#include "tests/service/cpu_detect_test.h"
#include "support/no_memory.h"
#include "tests/blas/models/gemm_reference.h"
#else
// The 32-bit program's packers: the sx3 set's, and the same source as the
// sx set's qtw descriptor packers.
extern "C" {
// Each use declares one packer with the parameter list of copy_fn, so the 32-bit program's
// functions fit the same table as the 64-bit ones.
#define SX3_COPY32_(name)                                                                   \
  void name(const zmt_int*, const zmt_int*, const double*, const zmt_int*, double*,         \
            const zmt_int*, const double*);
SX3_COPY32_(zmt_blas_sx3_dgemm_copyan)
SX3_COPY32_(zmt_blas_sx3_dgemm_copyat)
SX3_COPY32_(zmt_blas_sx3_dgemm_copybn)
SX3_COPY32_(zmt_blas_sx3_dgemm_copybt)
SX3_COPY32_(zmt_blas_sx_dgemm_copyan_qtw)
SX3_COPY32_(zmt_blas_sx_dgemm_copyat_qtw)
SX3_COPY32_(zmt_blas_sx_dgemm_copybn_qtw)
SX3_COPY32_(zmt_blas_sx_dgemm_copybt_qtw)
#undef SX3_COPY32_
}
#endif

namespace {

using namespace sx_test;

// A macro and not a function, since GTEST_SKIP returns from the function it stands in: it has to
// be written in the test body, ahead of the first kernel or packer call it protects.
#define SX3_NEEDS_SSE42() \
  if (!zmt_test::host_cpu().sse42) GTEST_SKIP() << "this processor lacks SSE4.2 (sx3 set)"

// Columns of a full packed B panel: 8, or 4 in the 32-bit program.
constexpr idx kFull = ZMT_BITS == 64 ? 8 : 4;

using copy_fn = void (*)(const zmt_int*, const zmt_int*, const double*, const zmt_int*, double*,
                         const zmt_int*, const double*);
// One set of packers under test: an and at pack A from a plain and a transposed source, bn and bt
// do the same for B. The packing tests loop over the table, so a further set needs one more row
// there.
struct Packers {
  const char* name;
  copy_fn an, at, bn, bt;
};
// The sx3 set's packers, and in the 32-bit program the sx set's qtw ones.
const Packers kPackers[] = {
    {"sx3", zmt_blas_sx3_dgemm_copyan, zmt_blas_sx3_dgemm_copyat, zmt_blas_sx3_dgemm_copybn,
     zmt_blas_sx3_dgemm_copybt},
#if ZMT_BITS == 32
    {"sx qtw", zmt_blas_sx_dgemm_copyan_qtw, zmt_blas_sx_dgemm_copyat_qtw,
     zmt_blas_sx_dgemm_copybn_qtw, zmt_blas_sx_dgemm_copybt_qtw},
#endif
};

// ---------------------------------------------------------------------------
// Layout models.

// Packed A: 2-row blocks S apart, kp steps of pairs; unwritten cells keep
// `fill`.
template <typename OpA>
std::vector<double> model_a(idx m, idx k, idx S, OpA value, double fill) {
  // Blocks are counted upwards, so an odd last row gets a block of its own: m 5 gives 3 blocks,
  // the third with row 4 and a row of zeros.
  const idx kp = round4(k), blocks = (m + 1) / 2;
  std::vector<double> p(static_cast<std::size_t>(blocks * S), fill);
  for (idx q = 0; q < blocks; ++q)
    for (idx s = 0; s < kp; ++s)
      for (idx t = 0; t < 2; ++t) {
        const idx i = 2 * q + t;
        // Row i of step s lands in block i / 2: row 3, step 1 goes to S + 3. Both the missing
        // partner of an odd last row and the steps from k to kp - 1 are +0.0, while the gap
        // between 2 * kp and S keeps the fill.
        p[q * S + 2 * s + t] = i < m && s < k ? value(i, s) : 0.0;
      }
  return p;
}

// Where column j of packed B sits: panel start (in doubles) and width.
struct BPlace {
  // The start is an offset from the beginning of the packed data; step s of the column is then
  // found at start + width * s + col.
  idx start, width, col;
};
// Full panels come first, S apart, then a 4-column panel if at least four columns are left, then
// one panel for the last one to three. With 8-column panels, n 13, kp 8 and S 64, columns 0 to 7
// start at 0, columns 8 to 11 at 64, and column 12 at 96 in a panel of width 2.
BPlace b_place(idx n, idx j, idx S, idx kp) {
  const idx nf = n / kFull;
  if (j < kFull * nf) return {j / kFull * S, kFull, j % kFull};
  idx start = nf * S, c0 = kFull * nf;
  if (n - c0 >= 4) {
    if (j < c0 + 4) return {start, 4, j - c0};
    // Narrow panels lie directly behind each other, so the step is 4 * kp and not S.
    start += 4 * kp, c0 += 4;
  }
  // Three remaining columns are stored in a panel of width 4 and a single one in width 2; model_b
  // zeroes the spare column.
  return {start, n - c0 == 3 ? 4 : 2, j - c0};
}
// Doubles the packed B of k x n takes (S for each full panel).
idx b_extent(idx n, idx S, idx kp) {
  // This must agree with b_place, since it sizes the buffers that the placement indexes. With
  // 8-column panels, n 13, kp 8 and S 64 it gives 64 + 32 + 16 = 112 doubles.
  const idx nf = n / kFull, r = n % kFull;
  return nf * S + (r >= 4 ? 4 * kp : 0) + (r % 4 == 3 ? 4 * kp : r % 4 ? 2 * kp : 0);
}
// Builds packed B column by column from value(step, column). Cells that neither a column, its zero
// padding nor a fill column covers keep the fill, so comparing with this model also shows writes
// into the gaps between full panels.
template <typename OpB>
std::vector<double> model_b(idx k, idx n, idx S, OpB value, double fill) {
  const idx kp = round4(k);
  std::vector<double> p(static_cast<std::size_t>(b_extent(n, S, kp)), fill);
  for (idx j = 0; j < n; ++j) {
    const BPlace at = b_place(n, j, S, kp);
    for (idx s = 0; s < kp; ++s) {
      // Steps from k up to the padded depth are zero. In the test below, n - (j - at.col) is the
      // number of columns left from the panel's first one, which tells a three-column panel from a
      // full one of width 4.
      p[at.start + at.width * s + at.col] = s < k ? value(s, j) : 0.0;
      // The fill column of a 3- or 1-column panel.
      if ((at.width == 4 && n - (j - at.col) == 3 && at.col == 2) ||
          (at.width == 2 && n - (j - at.col) == 1))
        p[at.start + at.width * s + at.col + 1] = 0.0;
    }
  }
  return p;
}

// Compares bit patterns, so +0.0 and -0.0 differ and a guard cell matches only itself. It covers
// want.size() elements, so callers first extend the model with guards to the length of the output;
// it stops at the first difference to keep the report short.
void expect_same(const double* got, const std::vector<double>& want, const std::string& what) {
  for (std::size_t i = 0; i < want.size(); ++i)
    if (bits(got[i]) != bits(want[i])) {
      ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", want " << want[i];
      return;
    }
}

// ---------------------------------------------------------------------------
// Packers.

TEST(Sx3GemmPack, ABlocksOfRowPairsWithAlphaAndPadding) {
  SX3_NEEDS_SSE42();
  const double g = guard_value();
  for (const Packers& pk : kPackers)
  for (const idx m : {1, 2, 3, 5, 8})
    for (const idx k : {1, 4, 5, 9})
      for (const bool trans : {false, true})
        for (const int mod : {0, 8})
          for (const idx ldextra : {0, 1})
            for (const double alpha : {1.0, -1.5}) {
              // The transposed source holds k x m instead of m x k, so the leading dimension and
              // column count swap roles. The extra 1 leaves an unused row in each column and
              // changes the parity of ld.
              const idx ld = (trans ? k : m) + ldextra, cols = trans ? m : k;
              Placed src(static_cast<std::size_t>(ld * cols), mod);
              const auto v = random_values(static_cast<std::size_t>(ld * cols), 3 + m + 5 * k);
              std::copy(v.begin(), v.end(), src.p);
              // Six doubles more than a block fills, so each block is followed by a gap in which a
              // stray write would show.
              const idx kp = round4(k), S = 2 * kp + 6;
              std::vector<double> out(static_cast<std::size_t>((m + 1) / 2 * S + 16), g);
              (trans ? pk.at : pk.an)(&m, &k, src.p, &ld, out.data(), &S, &alpha);
              auto want = model_a(m, k, S, [&](idx i, idx s) {
                return alpha * (trans ? src.p[s + i * ld] : src.p[i + s * ld]);
              }, g);
              // The model ends with the last block; the 16 doubles behind it are expected to be
              // guards still.
              want.resize(out.size(), g);
              expect_same(out.data(), want,
                          std::string(pk.name) + " m " + std::to_string(m) + " k " + std::to_string(k) +
                              (trans ? " T" : " N") + " mod " + std::to_string(mod) + " ld " +
                              std::to_string(ld) + " alpha " + std::to_string(alpha));
              // The model multiplies by alpha even when it is 1, so row 0 is also compared
              // directly with the source bits.
              if (alpha == 1.0) {  // an exact copy
                for (idx s = 0; s < k; ++s)
                  EXPECT_EQ(bits(out[2 * s]), bits(trans ? src.p[s] : src.p[s * ld]));
              }
            }
}

TEST(Sx3GemmPack, BFullPanelsThenTheNarrowOnes) {
  SX3_NEEDS_SSE42();
  const double g = guard_value();
  for (const Packers& pk : kPackers)
  for (const idx n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17})
    for (const idx k : {1, 5, 8})
      for (const bool trans : {false, true})
        for (const int mod : {0, 8})
          for (const idx ldextra : {0, 1}) {
            // For the transposed source a column of B is a row in memory, so ld has to cover n and
            // not k.
            const idx ld = (trans ? n : k) + ldextra, cols = trans ? k : n;
            Placed src(static_cast<std::size_t>(ld * cols), mod);
            const auto v = random_values(static_cast<std::size_t>(ld * cols), 7 + n + 3 * k);
            std::copy(v.begin(), v.end(), src.p);
            // Eight doubles of gap after each full panel; b_extent and model_b take the same S, so
            // the gaps are checked as guards.
            const idx kp = round4(k), S = kFull * kp + 8;
            std::vector<double> out(static_cast<std::size_t>(b_extent(n, S, kp) + 16), g);
            (trans ? pk.bt : pk.bn)(&k, &n, src.p, &ld, out.data(), &S, nullptr);
            // B is packed as it is, without a factor, which is why the packers get a null alpha
            // here.
            auto want = model_b(k, n, S, [&](idx s, idx j) {
              return trans ? src.p[j + s * ld] : src.p[s + j * ld];
            }, g);
            want.resize(out.size(), g);
            expect_same(out.data(), want,
                        std::string(pk.name) + " n " + std::to_string(n) + " k " + std::to_string(k) +
                            (trans ? " T" : " N") + " mod " + std::to_string(mod) + " ld " +
                            std::to_string(ld));
          }
}

// Each packer gets one zero extent, either the rows or columns or the depth. A depth of zero must
// not be padded up to a step of zeros, so the whole output stays guard.
TEST(Sx3GemmPack, EmptyBlocksWriteNothing) {
  const double g = guard_value();
  std::vector<double> out(64, g), src(64, 1.0);
  const idx zero = 0, three = 3, ld = 8, S = 16;
  const double alpha = 2.0;
  for (const Packers& pk : kPackers) {
    pk.an(&zero, &three, src.data(), &ld, out.data(), &S, &alpha);
    pk.at(&three, &zero, src.data(), &ld, out.data(), &S, &alpha);
    pk.bn(&zero, &three, src.data(), &ld, out.data(), &S, nullptr);
    pk.bt(&three, &zero, src.data(), &ld, out.data(), &S, nullptr);
  }
  for (double x : out) ASSERT_EQ(bits(x), bits(g));
}

#if ZMT_BITS == 64

TEST(Sx3GemmPack, ExtensionPackers) {
  const double g = guard_value();
  // The shape reaches the odd cases at once: m 3 leaves a lone row, k 5 is padded to 8, and n 13
  // gives panels of 8, 4 and 2 columns, the last with a fill column. SA and SB leave no gap
  // between panels.
  const idx m = 3, k = 5, n = 13, kp = 8, SA = 2 * kp, SB = 8 * kp;
  // A copied exactly, without alpha; request codes other than 4096 refused.
  {
    const idx lda = 4;
    const auto a = random_values(static_cast<std::size_t>(lda * k), 21);
    std::vector<double> out(static_cast<std::size_t>(2 * SA + 8), g);
    double* bufs[1] = {out.data()};
    // A refused request returns 1 and must leave the buffer as it was; the accepted one below
    // returns 0 and also shows that a lowercase letter is taken.
    EXPECT_EQ(zmt_blas_sx3_dgemm_copya_ext(4095, "N", nullptr, nullptr, nullptr, &m, &k, a.data(),
                                           &lda, bufs, &SA),
              1);
    for (double x : out) ASSERT_EQ(bits(x), bits(g));
    EXPECT_EQ(zmt_blas_sx3_dgemm_copya_ext(4096, "n", nullptr, nullptr, nullptr, &m, &k, a.data(),
                                           &lda, bufs, &SA),
              0);
    auto want = model_a(m, k, SA, [&](idx i, idx s) { return a[i + s * lda]; }, g);
    want.resize(out.size(), g);
    expect_same(out.data(), want, "copya_ext");
  }
  // Complex B: (letter, alpha) -> real and imaginary panels.
  const idx ldb = 2 * 13 + 2;  // doubles; holds k x n ("N") or n x k pairs
  auto b = random_values(static_cast<std::size_t>(ldb * 13), 22);
  b[1] = 0.0;  // a +0.0 imaginary part turns -0.0 when conjugated by a copy
  struct Case {
    char trans;
    double ar, ai;
  };
  for (const Case c : {Case{'N', 1.0, 0.0}, {'T', 1.0, 0.0}, {'C', 1.0, 0.0}, {'N', 0.5, -2.0},
                       {'t', 0.5, -2.0}, {'c', 0.5, -2.0}}) {
    // The real and imaginary parts go to separate buffers, each laid out like a real packed B, so
    // one model serves both.
    std::vector<double> re(static_cast<std::size_t>(b_extent(n, SB, kp) + 8), g), im = re;
    double* bufs[2] = {re.data(), im.data()};
    const double alpha[2] = {c.ar, c.ai};
    EXPECT_EQ(zmt_blas_sx3_dgemm_copyb_ext(4096, &c.trans, nullptr, nullptr, nullptr, &k, &n,
                                           b.data(), &ldb, bufs, &SB, alpha),
              0);
    const bool notrans = c.trans == 'N', conj = c.trans == 'C' || c.trans == 'c';
    // With alpha 1 the parts are expected to be moved and not multiplied. The difference shows in
    // signed zeros: for a positive real part and an imaginary +0.0, conjugating by arithmetic
    // gives x * 0 - 0 * 1 = +0.0, while the copy gives -0.0.
    const bool copy = c.ar == 1.0 && c.ai == 0.0;
    // Pairs are interleaved and ldb counts doubles, so the index within a column is doubled but
    // the column distance is not.
    auto at = [&](idx s, idx j) { return notrans ? &b[2 * s + j * ldb] : &b[2 * j + s * ldb]; };
    auto want_re = model_b(k, n, SB, [&](idx s, idx j) {
      const double* x = at(s, j);
      if (copy) return x[0];
      // The conjugate flips the sign of x[1] before the product with alpha. For x = 1 + 2i and
      // alpha 0.5 - 2i this gives 0.5 - 4 = -3.5 here and -2 - 1 = -3 for the imaginary part
      // below.
      return conj ? x[0] * c.ar + x[1] * c.ai : x[0] * c.ar - x[1] * c.ai;
    }, g);
    auto want_im = model_b(k, n, SB, [&](idx s, idx j) {
      const double* x = at(s, j);
      if (copy) return conj ? -x[1] : x[1];
      return conj ? x[0] * c.ai - x[1] * c.ar : x[0] * c.ai + x[1] * c.ar;
    }, g);
    want_re.resize(re.size(), g);
    want_im.resize(im.size(), g);
    const std::string what = std::string("copyb_ext ") + c.trans + " " + std::to_string(c.ai);
    expect_same(re.data(), want_re, what + " real");
    expect_same(im.data(), want_im, what + " imaginary");
    if (copy && conj) {
      EXPECT_TRUE(std::signbit(im[0])) << "+0.0 conjugated";
    }
  }
}

// ---------------------------------------------------------------------------
// Kernel entries.

typedef void (*entry_fn)(const char*, const char*, const zmt_int*, const zmt_int*,
                         const zmt_int*, const double*, const double*, const zmt_int*,
                         const double*, const zmt_int*, const double*, double*, const zmt_int*,
                         double*, std::int32_t);

// One kernel call to test. ldc has to exceed m if there are to be guard rows below the block.
struct Block {
  idx m, n, k;
  int mode;     // 2 packed B, 3 the caller's B
  char transb;  // with mode 3
  double beta;
  int c_mod;  // byte offset of C modulo 32
  idx ldc;
};

std::string describe(const Block& r) {
  return "m " + std::to_string(r.m) + " n " + std::to_string(r.n) + " k " + std::to_string(r.k) +
         " mode " + std::to_string(r.mode) + " transb " + r.transb + " beta " +
         std::to_string(r.beta) + " C mod " + std::to_string(r.c_mod) + " ldc " +
         std::to_string(r.ldc);
}

// Edge orders for the last row: pairs of steps then an odd last one
// (columns in groups), eight sums by step mod 8 then the rest (alone).
template <typename P>
double edge_pairs(idx k, P p) {
  // Even and odd steps have separate sums that meet at the end. For k 5 the result is ((p0 + p2) +
  // (p1 + p3)) + p4; the grouping decides the rounding, so it can't be simplified.
  const idx ke = k / 2 * 2;
  double e = 0.0, o = 0.0;
  for (idx s = 0; s < ke; s += 2) e += p(s), o += p(s + 1);
  double sum = e + o;
  if (k > ke) sum += p(ke);
  return sum;
}
template <typename P>
double edge_eights(idx k, P p) {
  // For k 13 each of the eight sums takes one of steps 0 to 7, and steps 8 to 12 are then added to
  // the total one at a time. Below k 8 it is a plain running sum.
  const idx k8 = k / 8 * 8;
  double t[8] = {};
  for (idx s = 0; s < k8; ++s) t[s % 8] += p(s);
  // The even sums are joined first, then the odd ones, then both halves; another order could
  // change the last bits.
  double sum = ((t[0] + t[2]) + (t[4] + t[6])) + ((t[1] + t[3]) + (t[5] + t[7]));
  for (idx s = k8; s < k; ++s) sum += p(s);
  return sum;
}

// Runs one entry on one block; checks C (and the guards) against the models
// and returns the block of C.
std::vector<double> run_entry(entry_fn entry, const Block& r, bool nan_c = false) {
  const idx m = r.m, n = r.n, k = r.k, kp = round4(k);
  const bool packed = r.mode == 2, trans = r.transb != 'N' && r.transb != 'n';
  const double alpha = 1.25;
  // Packed A through the packer; 512 bytes of slack.
  const idx lda_src = m + 1, SA = 2 * kp + 4;
  const auto av = random_values(static_cast<std::size_t>(lda_src * k + 1), 11 + m + 7 * k);
  Placed pa(static_cast<std::size_t>(((m + 1) / 2) * SA + 64), 0, guard_value());
  // Alpha is applied while packing, so the entry is later called with an alpha of 1 and the models
  // have no alpha either.
  zmt_blas_sx3_dgemm_copyan(&m, &k, av.data(), &lda_src, pa.p, &SA, &alpha);
  // Reads A back from the packed data, so the models use the same rounded alpha products as the
  // kernel. Row 3, step 2 is at SA + 5.
  auto A = [&](idx i, idx s) { return s < k ? pa.p[(i / 2) * SA + 2 * s + i % 2] : 0.0; };
  // The caller's B, exactly its extent.
  const idx ldb_src = (trans ? n : k) + 1;
  // The last column ends at its last element and not at the full leading dimension: k 5 and n 3
  // untransposed take 6 * 2 + 5 = 17 doubles. For n 0 the count could go below zero and wrap,
  // hence the test on the next line.
  const std::size_t bcount = static_cast<std::size_t>(ldb_src * ((trans ? k : n) - 1) + (trans ? n : k));
  std::vector<double> bsrc(n > 0 ? bcount : 0);
  const auto bv = random_values(bsrc.size(), 5 + n + 3 * k);
  std::copy(bv.begin(), bv.end(), bsrc.begin());
  auto B = [&](idx s, idx j) {
    // The even rows are modelled over the padded depth even when the caller's B ends at k; those
    // steps count as zero and must not index past the source.
    if (s >= k) return 0.0;
    return trans ? bsrc[j + s * ldb_src] : bsrc[s + j * ldb_src];
  };
  const idx SB = 8 * kp + 8;
  Placed pb(static_cast<std::size_t>(b_extent(n, SB, kp) + 64), 0, guard_value());
  if (packed && n > 0)
    (trans ? zmt_blas_sx3_dgemm_copybt : zmt_blas_sx3_dgemm_copybn)(&k, &n, bsrc.data(), &ldb_src,
                                                                    pb.p, &SB, nullptr);
  Placed ext(static_cast<std::size_t>(8 * kp + 2), 0);
  // C with guard rows and a guard column.
  const idx ldc = r.ldc, cols = n + 1;
  Placed pc(static_cast<std::size_t>(ldc * cols + 2), r.c_mod, guard_value());
  const auto cv = random_values(static_cast<std::size_t>(ldc * cols), 9 + m + n);
  // Placed starts out full of guards and just the m x n block is overwritten, which leaves the
  // rows from m to ldc - 1 and column n as the border to check.
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) pc.p[i + j * ldc] = nan_c ? std::nan("") : cv[i + j * ldc];
  // Taken before the call: it serves both as the old C in the sums and as the expected content of
  // the guards.
  std::vector<double> before(pc.p, pc.p + ldc * cols + 1);
  // Packed B has zero steps up to kp, so the entry may run the padded depth; the caller's B has no
  // such steps and needs the true k.
  const idx kin = packed ? kp : k;
  const double beta = r.beta, one = 1.0;
  const idx* ldb = packed ? &SB : &ldb_src;
  entry("N", &r.transb, &m, &n, &kin, &one, pa.p, &SA, packed ? pb.p : bsrc.data(), ldb, &beta,
        pc.p, &ldc, ext.p, r.mode);
  // Models.
  const bool beta0 = beta == 0.0;
  // Rows below me go in pairs through the main kernel order; at most one row, the last of an odd
  // m, follows the edge orders.
  const idx me = m / 2 * 2;
  for (idx j = 0; j <= n; ++j)
    for (idx i = 0; i < ldc; ++i) {
      const idx at = i + j * ldc;
      if (j == n || i >= m) {
        if (bits(pc.p[at]) != bits(before[at])) {
          ADD_FAILURE() << describe(r) << ": guard (" << i << ", " << j << ") written";
          return {};
        }
        continue;
      }
      auto prod = [&](idx s) { return A(i, s) * B(s, j); };
      double sum;
      if (i < me) {
        sum = chain(kp, prod);
      } else if (packed) {
        const BPlace p = b_place(n, j, SB, kp);
        // Width alone does not decide, since three leftover columns also sit in a panel of width
        // 4. For n 7 columns 0 to 3 use the pair order and columns 4 to 6 the eight-sum order.
        sum = p.width >= 4 && (p.width == 8 || n - (j - p.col) >= 4) ? edge_pairs(kin, prod)
                                                                    : edge_eights(kin, prod);
      } else {
        // The same split by columns as for packed B, but summed over the true k, so an odd last
        // step can occur here.
        sum = j < n / 4 * 4 ? edge_pairs(k, prod) : edge_eights(k, prod);
      }
      // With beta zero the old C must not enter the sum at all, or a NaN in it would survive. Any
      // other beta, NaN included, just means adding C once; beta is not a factor.
      const double want = beta0 ? sum : sum + before[at];
      if (bits(pc.p[at]) != bits(want)) {
        ADD_FAILURE() << describe(r) << ": C(" << i << ", " << j << ") is " << pc.p[at]
                      << ", want " << want;
        return {};
      }
    }
  // Guards are left out of the returned block, so the results of two entries can be compared
  // directly. After a failure the block is empty instead.
  std::vector<double> block;
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) block.push_back(pc.p[i + j * ldc]);
  return block;
}

// Sizes include m 0 and n 0, where nothing but guards exists and the entries must write none of
// them. The three forms are packed B, the caller's B plain, and the caller's B transposed.
TEST(Sx3GemmKernels, BothEntriesFollowTheirOrdersOverShapes) {
  SX3_NEEDS_SSE42();
  for (const idx m : {0, 1, 2, 7, 10})
    for (idx n = 0; n <= 16; ++n)
      for (const idx k : {1, 2, 3, 4, 5, 8, 13})
        for (const int form : {0, 1, 2}) {
          const Block r{m, n, k, form == 0 ? 2 : 3, form == 2 ? 'T' : 'N', 1.0, 0, m + 2};
          const auto p = run_entry(zmt_blas_sx3_dgemm_ker0, r);
          const auto q = run_entry(zmt_blas_sx3_dgemm_ker1, r);
          // Two failed runs both return an empty block and would compare equal, so the check for
          // earlier failures that follows is needed to stop the loops.
          ASSERT_EQ(p, q) << describe(r);  // both families, bit for bit
          if (HasFailure()) return;
        }
}

TEST(Sx3GemmKernels, DeepBlocksAndEveryKernelForm) {
  SX3_NEEDS_SSE42();
  // beta zero (either sign) over NaN in C overwrites; 1 and NaN add. C at 8
  // mod 16 or an odd ldc takes the unaligned forms.
  struct Place {
    int c_mod;
    idx ldc_extra;
  };
  for (const double beta : {0.0, -0.0, 1.0, std::nan("")})
    for (const Place pl : {Place{0, 2}, Place{8, 2}, Place{0, 3}, Place{16, 1}})
      for (const int form : {0, 1, 2})
        for (const idx k : {5, 256}) {
          // Seven rows leave an odd one, and 13 columns reach the 8, 4 and 1 column cases in a
          // single call.
          const Block r{7, 13, k, form == 0 ? 2 : 3, form == 2 ? 't' : 'n', beta, pl.c_mod,
                      7 + pl.ldc_extra};
          for (entry_fn e : {zmt_blas_sx3_dgemm_ker0, zmt_blas_sx3_dgemm_ker1}) {
            // C is filled with NaN just for the zero betas, where a single read of it would spoil
            // the result.
            run_entry(e, r, beta == 0.0);
            if (HasFailure()) return;
          }
        }
}

// ---------------------------------------------------------------------------
// Block sizes and buffers.

gemm_kernel_desc sx3_desc() {
  // Value initialization leaves mb, nb and kb at zero, which asks the block size routine to choose
  // them.
  gemm_kernel_desc d{};
  d.unroll_m = 2, d.unroll_n = 8, d.unroll_k = 4;
  d.b_buffer_count = 1;
  return d;
}

TEST(Sx3GemmBlocks, DepthAndColumnBlocks) {
  struct Case {
    idx k, kb;
  };
  // The expected depths fit these steps: at least 128, rounded up to a multiple of 4 as far as
  // 256, half of k between 256 and 512, and 256 from there on. For k 300, half is 150 and the
  // block 152.
  for (const Case c : {Case{1, 128}, {100, 128}, {200, 200}, {255, 256}, {256, 256}, {257, 128},
                       {300, 152}, {511, 256}, {512, 256}, {100000, 256}}) {
    gemm_kernel_desc d = sx3_desc();
    // A value that is already set is kept, as the end of this test checks, so the rows need no
    // choice and the case concerns one size alone.
    d.mb = 1;
    const idx m = 8, n = 8;
    zmt_blas_sx3_dgemm_get_blks_size(&m, &n, &c.k, &d);
    EXPECT_EQ(d.kb, c.kb) << "k " << c.k;
  }
  struct NCase {
    idx n, nb;
  };
  // Columns are rounded up to whole panels of 8 and capped at 5000: 13 gives 16 and 4999 gives
  // 5000.
  for (const NCase c : {NCase{1, 8}, {3, 8}, {13, 16}, {4999, 5000}, {100000, 5000}}) {
    gemm_kernel_desc d = sx3_desc();
    d.mb = 1;
    const idx m = 8, k = 8;
    zmt_blas_sx3_dgemm_get_blks_size(&m, &c.n, &k, &d);
    EXPECT_EQ(d.nb, c.nb) << "n " << c.n;
  }
  gemm_kernel_desc d = sx3_desc();
  d.mb = 7, d.nb = 9, d.kb = 11;
  const idx m = 100, n = 100, k = 100;
  zmt_blas_sx3_dgemm_get_blks_size(&m, &n, &k, &d);
  EXPECT_EQ(d.mb, 7);
  EXPECT_EQ(d.nb, 9);
  EXPECT_EQ(d.kb, 11);
}

// The rows per block follow the third cache level (the earlier programs'
// cache query in 32-bit words).
using Sx3GemmBlocksCache = zmt_cpu_test::ProcessorTest;

TEST_F(Sx3GemmBlocksCache, RowsFollowTheThirdLevel) {
  using zmt_cpu_test::Cpu;
  auto leaf4 = [](Cpu c, uint32_t sub, uint32_t type, uint32_t level, uint32_t sets) {
    // 16 ways of 64-byte lines: sets * 1 KiB
    return c.cache(sub, type | (level << 5), (15u << 22) | 63u, sets - 1);
  };
  struct Case {
    const char* what;
    Cpu cpu;
    idx mb;
  };
  Cpu base = zmt_cpu_test::sse4_2();
  Cpu two = leaf4(leaf4(base, 0, 1, 1, 32), 1, 3, 2, 1024);
  // The limit is strict: exactly 4 MiB in the third level still gives 384 rows and one byte more
  // gives 640. A processor without a third level gets 384, but one that reports no cache data at
  // all gets 640.
  const Case cases[] = {
      {"two levels", two, 384},
      {"4 MiB third level", leaf4(two, 2, 3, 3, 4096), 384},
      // One way, one partition, 5-byte lines in 838861 sets: 4 MiB + 1.
      {"4 MiB + 1 third level", Cpu(two).cache(2, 3 | (3u << 5), 4u, 838860u), 640},
      {"8 MiB third level", leaf4(two, 2, 3, 3, 8192), 640},
      {"no data cache", base.with_max_leaf(3), 640},
  };
  for (const Case& c : cases) {
    // The simulated processor has to be in place before the size query, and the fresh descriptor
    // makes that query choose mb anew.
    use(c.cpu);
    gemm_kernel_desc d = sx3_desc();
    const idx m = 8, n = 8, k = 8;
    zmt_blas_sx3_dgemm_get_blks_size(&m, &n, &k, &d);
    EXPECT_EQ(d.mb, c.mb) << c.what;
  }
}

TEST(Sx3GemmBlocks, BuffersPerCodeRefusalAndFailure) {
  // Code 104: the extension buffer, then B two 128-byte lines further on.
  gemm_kernel_desc d = sx3_desc();
  // The sizes come to 640 bytes for A, 1536 for B and 1024 for the extension buffer; the last two
  // return as plain numbers in the checks below. The shifts mean alignment to 4096 and 128 bytes.
  d.a_buffer_size = 8 * 2 * 8 + 512, d.b_buffer_size = 8 * 16 * 8 + 512;
  d.ext_buffer_size = 64 * 8 + 512;
  d.a_align_shift = 12, d.b_align_shift = 12, d.ext_align_shift = 7;
  // A value that is neither null nor a real block, so the checks can tell whether the call stored
  // anything.
  void* raw = reinterpret_cast<void*>(1);
  ASSERT_EQ(zmt_blas_sx3_dgemm_get_bufs(104, &raw, &d), 0);
  ASSERT_NE(raw, nullptr);
  const auto r = reinterpret_cast<std::uintptr_t>(raw);
  const auto e = reinterpret_cast<std::uintptr_t>(d.ext_buffer);
  const auto b = reinterpret_cast<std::uintptr_t>(d.b_buffer);
  EXPECT_EQ(e, (r + 127) / 128 * 128);
  // For a raw address of 4100 the extension buffer starts at 4224, its end plus 256 bytes is 5504,
  // and B starts at 8192.
  EXPECT_EQ(b, (e + 1024 + 256 + 4095) / 4096 * 4096);
  EXPECT_LE(b + 1536, r + 1024 + 256 + 1536 + 8192);
  // Writes the full size of B, so the block has to reach that far.
  std::memset(d.b_buffer, 1, 1536);
  // The block is released through the raw pointer; the aligned pointers in the descriptor lie
  // inside it.
  zmt_serv_deallocate(raw);
  for (int code : {103, 99, 107}) {
    // The copy shows that a refused code changes no byte of the descriptor, while the raw pointer
    // is still set to null.
    gemm_kernel_desc before = d;
    raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(zmt_blas_sx3_dgemm_get_bufs(code, &raw, &d), 1) << code;
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
  }
  zmt_test::NoMemory none;
  // A failed allocation is told by the null raw pointer and not by the return value, which stays 0
  // as for success.
  d.a_buffer_size = d.b_buffer_size = d.ext_buffer_size = 1 << 20;
  raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(zmt_blas_sx3_dgemm_get_bufs(100, &raw, &d), 0);
  EXPECT_EQ(raw, nullptr);
}

// Without a work block the orders that pack for themselves still compute
// the product (through the unpacked routine); the orders that take a
// packed operand from the caller return 1 before they touch C, so that the
// caller can compute the block itself.
TEST(Sx3GemmBlocks, WithoutAWorkBlockCallerPackedOrdersLeaveC) {
  SX3_NEEDS_SSE42();
  using gemm_reference::c_block;
  using gemm_reference::operand;
  for (int version : {2, 4, 8, 16, 32, 64})
    for (double beta : {0.0, -2.5}) {
      // The sizes leave an odd row, one column beyond a full panel, and a depth of 11 that is
      // padded to 12.
      zmt_int m = 21, n = 9, k = 11;
      operand a(m, k, true, 1, 5), b(k, n, false, 1, 6);
      // The input block is kept so that the result can be checked against the old C, or for being
      // unchanged.
      c_block in(m, n, 7), out = in;
      gemm_kernel_desc d{};
      zmt_blas_sx3_dgemm_zero_desc(&d);
      zmt_blas_sx3_dgemm_get_optimal_kernel(&d);
      const double alpha = 0.5;
      const double* pa = a.v.data();
      const double* pb = b.v.data();
      const zmt_int* lda = &a.ld;
      const zmt_int* ldb = &b.ld;
      // Caller-packed operands at the panel distances of the full depth.
      const zmt_int kp = (k + 3) / 4 * 4, SA = 2 * kp, SB = 8 * kp;
      // With kp 12 the distances are 24 and 96 doubles: 11 row blocks take 264 and two column
      // panels at most 192, each with 64 to spare.
      std::vector<double> abuf(static_cast<std::size_t>((m + 1) / 2 * SA + 64), 0.0);
      std::vector<double> bbuf(static_cast<std::size_t>((n + 7) / 8 * SB + 64), 0.0);
      // Versions 8 and 16 take packed A, 32 takes packed B and 64 takes both; pointer and leading
      // dimension have to be switched together.
      if (version == 8 || version == 16 || version == 64) {
        d.copyat(&m, &k, a.v.data(), &a.ld, abuf.data(), &SA, &alpha);
        pa = abuf.data();
        lda = &SA;
      }
      if (version == 32 || version == 64) {
        d.copybn(&k, &n, b.v.data(), &b.ld, bbuf.data(), &SB, nullptr);
        pb = bbuf.data();
        ldb = &SB;
      }
      int r;
      {
        // The scope limits the lack of memory to the call: the operands are packed before it and
        // the message strings are built after it.
        zmt_test::NoMemory none;
        testing::internal::CaptureStderr();
        r = zmt_blas_sx3_xdgemm_par("T", "N", &m, &n, &k, &alpha, pa, lda, pb, ldb, &beta,
                                    out.v.data(), &out.ld, version, &d, 1, 1);
        testing::internal::GetCapturedStderr();
      }
      const std::string what = "version " + std::to_string(version) + " beta " + std::to_string(beta);
      if (version == 2 || version == 4) {
        EXPECT_EQ(r, 0) << what;
        gemm_reference::expect_product(alpha, a, b, beta, in, out, what);
      } else {
        EXPECT_EQ(r, 1) << what;
        // Runs over the whole storage of C, so cells outside the m x n block count too.
        for (std::size_t i = 0; i < in.v.size(); ++i)
          ASSERT_TRUE(zmt_test::same_bits(in.v[i], out.v[i])) << what << " cell " << i;
      }
    }
}

#endif

}  // namespace
