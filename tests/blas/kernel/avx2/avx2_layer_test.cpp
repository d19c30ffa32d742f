// The BLAS layer's DGEMM and DTRSM with the AVX2 set bound (CPU type 5, 7
// in the 32-bit program, set by its CTest environment), on one and on eight
// threads, against a plain reference: every shape of the lists through the
// set's paths (fixed-size, no-copy, unpacked and packed GEMM; small and
// blocked triangles), every letter, the scalars that have paths of their
// own, and guard cells around every result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "service/cpu/cpu_detect.h"
#include "service/threads/threads.h"
#include "support/host_cpu.h"
#if !ZMT_PREV_RELEASE
#include "tests/blas/kernel/avx2/avx2_level3.h"
#endif
#include "tests/blas/models/gemm_reference.h"

namespace {

using gemm_reference::c_block;
using gemm_reference::operand;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;

// The set bound and the thread count set, or a skip (no AVX2) or a failure.
void bind_avx2(int threads) {
  if (!zmt_test::host_cpu().avx2fma)
    GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  const int type = ZMT_BITS == 32 ? 7 : 5;
  const char* forced = std::getenv("ZMT_DEBUG_CPU_TYPE");
  ASSERT_TRUE(forced && std::atoi(forced) == type)
      << "run through CTest (CPU type " << type << " forced)";
  ASSERT_EQ(zmt_serv_cpu_detect(), type);
  zmt_serv_set_num_threads(threads);
}

class Avx2Layer : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { bind_avx2(GetParam()); }
};

void gemm(const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k, double alpha,
          const operand& a, const operand& b, double beta, c_block& c) {
  zmt_blas_dgemm(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                 c.v.data(), &c.ld);
}

// One product: beta 0 over NaN (never read), else hashed C.
void check_gemm(const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k, double alpha,
                double beta, int salt) {
  operand a(m, k, gemm_reference::transposed(ta), 3, salt);
  operand b(k, n, gemm_reference::transposed(tb), 1, salt + 1);
  c_block in(m, n, salt + 2);
  if (beta == 0.0) in = c_block::filled(m, n, kNaN);
  c_block out = in;
  gemm(ta, tb, m, n, k, alpha, a, b, beta, out);
  gemm_reference::expect_product(alpha, a, b, beta, in, out,
                                 std::string(ta) + tb + " m" + std::to_string(m) + " n" +
                                     std::to_string(n) + " k" + std::to_string(k) + " alpha " +
                                     std::to_string(alpha) + " beta " + std::to_string(beta));
}

const char* const kLetters[][2] = {{"N", "N"}, {"N", "T"}, {"T", "N"}, {"T", "T"},
                                   {"c", "n"}, {"n", "C"}};
const double kAlphas[] = {0.0, 1.0, -2.0};
const double kBetas[] = {0.0, 1.0, 0.5};

// Every m, n of the list with every k of the list and every letter pair;
// the nine (alpha, beta) pairs take turns over the shapes, and all nine run
// on a few shapes of each path. The 32-bit program's lists hold its own
// limits (the 2-wide tile, tall products up to n, k = 10 without packing).
TEST_P(Avx2Layer, DgemmAgreesWithTheReferenceOverTheShapeLists) {
#if ZMT_BITS == 32
  const zmt_int sizes[] = {1, 2, 3, 12, 13, 56, 101};
  const zmt_int depths[] = {0, 1, 6, 10, 11, 129, 257};
#else
  const zmt_int sizes[] = {1, 3, 6, 7, 12, 55, 56, 71, 72, 101};
  const zmt_int depths[] = {0, 1, 6, 9, 12, 128, 129, 257, 383, 384};
#endif
  int turn = 0;
  for (const auto& l : kLetters)
    for (zmt_int m : sizes)
      for (zmt_int n : sizes)
        for (zmt_int k : depths) {
          ++turn;
          check_gemm(l[0], l[1], m, n, k, kAlphas[turn % 3], kBetas[(turn / 3) % 3], turn);
          if (HasFailure()) return;
        }
  const zmt_int full[][3] = {{6, 50, 6}, {12, 12, 12}, {101, 3, 3}, {101, 3, 4}, {7, 100, 200},
                             {72, 72, 129}, {101, 101, 384}};
  for (const auto& l : kLetters)
    for (const auto& s : full)
      for (double alpha : kAlphas)
        for (double beta : kBetas) {
          check_gemm(l[0], l[1], s[0], s[1], s[2], alpha, beta, ++turn);
          if (HasFailure()) return;
        }
}

// m one past the largest m block; under the 32-bit program's emulator the
// narrowest n of the packed path and fewer depths keep it in its time.
TEST_P(Avx2Layer, DgemmTallShapeOverEveryDepth) {
#if ZMT_BITS == 32
  const zmt_int n = 72, depths[] = {1, 11, 129};
#else
  const zmt_int n = 200, depths[] = {1, 6, 129, 384};
#endif
  int turn = 0;
  for (const auto& l : kLetters)
    for (zmt_int k : depths) {
      ++turn;
      check_gemm(l[0], l[1], 5005, n, k, kAlphas[1 + turn % 2], kBetas[turn % 3], turn);
      if (HasFailure()) return;
    }
}

// Sizes on both sides of the tile, the blocks and the no-copy limits, up to
// a product the plain reference checks in a moment (a smaller one under the
// 32-bit program's emulator); beta takes turns.
TEST_P(Avx2Layer, DgemmAgreesWithTheReferenceAcrossTheBlockSizes) {
  const zmt_int sizes[] = {1, 7, 13, 100, 513, 1000, 4001};
  const double betas[] = {0.0, 1.0, -2.5};
  // The emulator's bound still puts every size in every place with two
  // others of at least 7 (it leaves out the longest products).
  const double largest = zmt_test::under_emulator() ? 1.1e6 : 1.1e7;
  int turn = 0;
  for (const auto& l : kLetters)
    for (zmt_int m : sizes)
      for (zmt_int n : sizes)
        for (zmt_int k : sizes) {
          if (double(m) * n > 1.1e6 || double(m) * n * k > largest) continue;
          // The emulator's table spells the letters as c, n and C on the
          // shorter products only (the shape lists take them on every path).
          if (zmt_test::under_emulator() && (*l[0] == 'c' || *l[1] == 'C') &&
              double(m) * n * k > 1e5)
            continue;
          ++turn;
          check_gemm(l[0], l[1], m, n, k, turn % 2 ? -1.0 : 2.0, betas[turn % 3], turn);
          if (HasFailure()) return;
        }
}

// ---- DTRSM ----------------------------------------------------------------

// A well-conditioned triangle of order d stored in a full d x d array with
// NaN in the other triangle (never read) and, for a unit diagonal, on the
// diagonal too.
struct triangle {
  zmt_int d, ld;
  bool upper, unit;
  std::vector<double> v;
  triangle(zmt_int d_, bool upper_, bool unit_, int salt)
      : d(d_), ld(d_ + 2), upper(upper_), unit(unit_), v(static_cast<std::size_t>(ld * d_), kNaN) {
    for (zmt_int j = 0; j < d; ++j)
      for (zmt_int i = 0; i < d; ++i) {
        const bool stored = upper ? i < j : i > j;
        if (stored) v[i + j * ld] = hashed_value(i * 7 + j * 13, salt) / d;
        if (i == j && !unit) v[i + j * ld] = (j % 2 ? -1.0 : 1.0) * (1.5 + hashed_value(i, salt + 3) / 4);
      }
  }
  // op(A)(i, j) with the implied zeros and unit diagonal.
  double op(zmt_int i, zmt_int j, bool trans) const {
    if (trans) std::swap(i, j);
    if (i == j) return unit ? 1.0 : v[i + j * ld];
    return (upper ? i < j : i > j) ? v[i + j * ld] : 0.0;
  }
};

// op(A) X = alpha B0 (or X op(A) = alpha B0) within a bound a real fault
// would break; rows of B's array below m keep their bits.
void check_trsm(const char* side, const char* uplo, const char* transa, const char* diag,
                zmt_int m, zmt_int n, double alpha, int salt) {
  const bool left = (*side & ~0x20) == 'L', trans = (*transa & ~0x20) != 'N';
  const zmt_int d = left ? m : n;
  const triangle a(d, (*uplo & ~0x20) == 'U', (*diag & ~0x20) == 'U', salt);
  c_block b0(m, n, salt + 1), b = b0;
  zmt_blas_dtrsm(side, uplo, transa, diag, &m, &n, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld);
  const std::string what = std::string(side) + uplo + transa + diag + " m" + std::to_string(m) +
                           " n" + std::to_string(n) + " alpha " + std::to_string(alpha);
  b.expect_guards_kept(what);
  // op(A) X (or X op(A)) as sums over contiguous vectors: op(A) by rows
  // (left) or by columns (right), X by columns (left) or by rows (right).
  // Row r of tri is nonzero in columns r..d-1 or 0..r only: the rest stays
  // zero and the sums leave it out.
  const bool right_part = left == (a.upper != trans);
  std::vector<double> tri(static_cast<std::size_t>(d * d)), x(static_cast<std::size_t>(m * n));
  for (zmt_int r = 0; r < d; ++r)
    for (zmt_int p = right_part ? r : 0; p < (right_part ? d : r + 1); ++p)
      tri[static_cast<std::size_t>(r * d + p)] = left ? a.op(r, p, trans) : a.op(p, r, trans);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i)
      x[static_cast<std::size_t>(left ? i + j * m : j + i * n)] = b.at(i, j);
  int bad = 0;
  for (zmt_int j = 0; j < n && bad < 5; ++j)
    for (zmt_int i = 0; i < m && bad < 5; ++i) {
      using zmt_test::ref_real;
      const zmt_int r = left ? i : j;
      const double* t_row = tri.data() + r * d;
      const double* x_vec = x.data() + (left ? j * m : i * n);
      ref_real s = 0, mag = 0;
      for (zmt_int p = right_part ? r : 0; p < (right_part ? d : r + 1); ++p) {
        const ref_real t = static_cast<ref_real>(t_row[p]) * x_vec[p];
        s += t;
        mag += std::fabs(t);
      }
      const ref_real want = static_cast<ref_real>(alpha) * b0.at(i, j);
      const ref_real tol = ref_real(8) * (d + 2) * ref_real(2.220446e-16) * (mag + std::fabs(want)) +
                           ref_real(1e-300);
      if (!(std::fabs(s - want) <= tol)) {
        ++bad;
        ADD_FAILURE() << what << " (" << i << "," << j << ") residual " << static_cast<double>(s - want);
      }
    }
  if (alpha == 0.0) {
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) ASSERT_TRUE(same_bits(b.at(i, j), 0.0)) << what;
  }
}

const char* const kSides[] = {"L", "R"};
const char* const kUplos[] = {"U", "L"};
const char* const kTrans[] = {"N", "T", "C"};
const char* const kDiags[] = {"U", "N"};

// Every option (and lower-case letters) with the side dimension on both
// sides of the small-triangle rule, the other dimension small and large.
TEST_P(Avx2Layer, DtrsmAgreesWithTheReferenceForEveryOption) {
  const zmt_int orders[] = {1, 12, 13, 88, 89, 90, 92, 240, 1000};
  int salt = 0;
  for (const char* side : kSides)
    for (const char* uplo : kUplos)
      for (const char* tr : kTrans)
        for (const char* diag : kDiags)
          for (zmt_int d : orders)
            for (zmt_int other : {1, 13, 90, 240}) {
              if (d == 1000 && other > 13) continue;
              // The emulator's table takes 240 on the other side with the
              // small orders only (90 stands for the large ones).
              if (zmt_test::under_emulator() && d > 13 && other == 240) continue;
              ++salt;
              const bool left = *side == 'L';
              check_trsm(side, uplo, tr, diag, left ? d : other, left ? other : d,
                         salt % 3 == 0 ? 2.0 : 1.0, salt);
              if (HasFailure()) return;
            }
  check_trsm("l", "u", "t", "n", 90, 13, -1.0, 1);
  check_trsm("r", "l", "c", "u", 13, 90, 0.5, 2);
  for (zmt_int d : {12, 90}) check_trsm("L", "L", "N", "N", d, 13, 0.0, 3);
  check_trsm("R", "U", "N", "U", 1000, 8, 1.0, 4);
}

#if !ZMT_PREV_RELEASE
// One thread: the whole call is the set's blocked left driver.
class Avx2LayerOneThread : public ::testing::Test {
 protected:
  void SetUp() override { bind_avx2(1); }
};

// A triangle of several strips meeting the right-hand sides past the
// driver's first column block: the forward (lower) and backward (upper)
// left drivers solve the second block, here a narrow one just past the
// boundary, against the block's packed triangle. The block sizes are the
// set's own (its buffer sizing for this call); the emulator's table above
// has no such case.
TEST_F(Avx2LayerOneThread, DtrsmLeftTriangleMeetsASecondColumnBlock) {
  const zmt_int m = 90;
  gemm_strategy s;
  zmt_blas_avx2_dgemm_initialize_strategy(&s);
  // The driver's blocks for an m x n B (its call of the sizing routine).
  const auto blocks = [&](zmt_int n) {
    blas_matrix_desc a, b;
    blas_initialize_matrix("N", m, m, nullptr, m, &a);
    blas_initialize_matrix("N", m, n, nullptr, m, &b);
    gemm_buffers buf;
    zmt_blas_avx2_dtrxm_initialize_buffers(0, &a, &b, &s, &buf);
    return buf;
  };
  const zmt_int n = blocks(4 * m).nb + 3;
  const gemm_buffers buf = blocks(n);
  // Blocked, not the set's small solve (orders to 12, multiples of 4 to 88),
  // with more than one strip of mr rows in the diagonal block, and a second
  // column block.
  ASSERT_TRUE(m > 12 && m % 4 != 0) << "the small-triangle solve would take order " << m;
  ASSERT_GT(std::min(m, buf.kb), s.mr);
  ASSERT_LT(buf.nb, n);
  check_trsm("L", "L", "N", "N", m, n, 1.0, 5);
  check_trsm("L", "U", "N", "U", m, n, -0.5, 6);
}
#endif

INSTANTIATE_TEST_SUITE_P(Threads, Avx2Layer, ::testing::Values(1, 8),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param) + "Threads";
                         });

}  // namespace
