// The avx512 set's routines that work on the caller's matrices without
// packing: the unpacked GEMM and its fallback dispatcher, C scaling, the
// interim no-copy kernels and the small-n GEMMs, and that their masked and
// narrow tails read nothing past the end of a matrix. Every case runs on the
// avx512 set and on the many-core set, which compiles the same sources with
// AVX-512F forms where avx512 uses VL, BW or DQ.
//
// The unpacked GEMM leaves the association inside its blocks free, so it is
// checked against a plain reference with an elementwise bound. C scaling is
// one product per element and the small-n GEMMs have fixed orders, so those
// are compared bit for bit with scalar models:
//   t_smalln (C := alpha*A^T*B + beta*C, A stored k x m): eight chains of
//     fused multiply-adds, lane l over the indices p = l (mod 8) from +0.0;
//     s = ((l0+l4)+(l1+l5))+((l2+l6)+(l3+l7)); C := fma(alpha, s, beta*C),
//     or fma(alpha, s, +0.0) when beta is 0.
//   n_smalln (C := alpha*A*B + beta*C, two columns): c := beta*C (+0.0 when
//     beta is 0); c := fma(A(i, p), alpha*B(p, j), c) for p = 0 .. k-1.
// Neither may depend on the row block, depth block or tail an element falls
// into, which the sizes walk through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "blas/dispatch/kset_built.h"
#include "blas/kernel/avx512/avx512_kernels.h"
#if ZMT_KSET_BUILT_avx512_hc
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#endif
#include "blas/level3/thread_info.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "tests/blas/models/gemm_reference.h"
#include "tests/blas/models/unpacked_models.h"

ZMT_KSET_DECLARE_SET(avx512)
#if ZMT_KSET_BUILT_avx512_hc
ZMT_KSET_DECLARE_SET(avx512_hc)
#endif

namespace {

using zmt_test::hashed_value;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

using nocopy_fn = void (*)(zmt_int, zmt_int, zmt_int, const double*, const double*, zmt_int,
                           const double*, zmt_int, const double*, double*, zmt_int);
using smalln_fn = void (*)(const zmt_int*, const zmt_int*, const zmt_int*, const double*,
                           const double*, const zmt_int*, const double*, const zmt_int*,
                           const double*, double*, const zmt_int*);
// One row per set: what the processor must offer, and the set's routines.
// The no-copy kernels in the order NN, NT, TN, TT, each as _b0, _b1, _bn.
struct UnpackedSet {
  const char* name;
  bool zmt_test::host_features::*needs;
  const char* needs_text;
  void (*pst)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
              const double*, const double*, const zmt_int*, const double*, const zmt_int*,
              const double*, double*, const zmt_int*);
  void (*pst_wrapper)(op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*);
  void (*trsm_nobuf)(const char*, const char*, const char*, const char*, const zmt_int*,
                     const zmt_int*, const double*, const double*, const zmt_int*, double*,
                     const zmt_int*);
  decltype(trsm_nobuf) trmm_nobuf;
  ZMT_KSET_FN_T(dgemm_mscale) * mscale;
  void (*mscale_wrapper)(const blas_matrix_desc*, const double*);
  smalln_fn t_smalln, n_smalln;
  nocopy_fn nocopy[12];
};

#define UNPACKED_SET(set, needs, text)                                                          \
  UnpackedSet {                                                                                 \
    #set, &zmt_test::host_features::needs, text, zmt_blas_##set##_dgemm_pst,                    \
        zmt_blas_##set##_d_pst_wrapper, zmt_blas_##set##_dtrsm_nobuf,                           \
        zmt_blas_##set##_dtrmm_nobuf, zmt_blas_##set##_dgemm_mscale,                            \
        zmt_blas_##set##_dgemm_mscale_wrapper, zmt_blas_##set##_dgemm_t_smalln,                 \
        zmt_blas_##set##_dgemm_n_smalln, {                                                      \
      zmt_blas_##set##_dgemm_kernel_nocopy_NN_b0, zmt_blas_##set##_dgemm_kernel_nocopy_NN_b1,   \
          zmt_blas_##set##_dgemm_kernel_nocopy_NN_bn,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_NT_b0,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_NT_b1,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_NT_bn,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_TN_b0,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_TN_b1,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_TN_bn,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_TT_b0,                                           \
          zmt_blas_##set##_dgemm_kernel_nocopy_TT_b1, zmt_blas_##set##_dgemm_kernel_nocopy_TT_bn \
    }                                                                                           \
  }
const UnpackedSet kSets[] = {
    UNPACKED_SET(avx512, avx512, "AVX-512 F/CD/BW/DQ/VL"),
#if ZMT_KSET_BUILT_avx512_hc
    UNPACKED_SET(avx512_hc, avx512fcd, "AVX-512 F/CD"),
#endif
};
#undef UNPACKED_SET

// Test names show the set, not the row's bytes.
void PrintTo(const UnpackedSet& set, std::ostream* os) { *os << set.name; }

class Avx512Unpacked : public ::testing::TestWithParam<UnpackedSet> {
 protected:
  void SetUp() override {
    if (!(zmt_test::host_cpu().*set().needs))
      GTEST_SKIP() << "the " << set().name << " set needs " << set().needs_text
                   << ", which this processor (or emulator) does not offer";
  }
  const UnpackedSet& set() const { return GetParam(); }
};
class Avx512SmallN : public Avx512Unpacked {};

std::string set_name(const ::testing::TestParamInfo<UnpackedSet>& info) {
  return info.param.name;
}

using namespace gemm_reference;

// Every row step and depth block of every scheme.
TEST_P(Avx512Unpacked, GemmMatchesReferenceOverShapesLettersAndBetas) {
  check_gemm_shapes(set().pst, {4, 5, 7, 8, 10, 12, 13, 16, 17},
                    {1, 2, 3, 4, 8, 12, 13}, {1, 2, 3});
}

#if ZMT_BITS == 64  // a leading dimension past 2^26 needs 64-bit addresses
// Both transposed with a leading dimension of B past 2^26 (legal input): B's
// step over k is 8·ldb bytes, and eight of them (a gather's lane offsets,
// the byte step of four) leave 32 bits. B lies in a sparse mapping of
// 9·ldb doubles of which only the n used values of each column are touched.
TEST_P(Avx512Unpacked, TransposedBWithLeadingDimensionBeyond32BitOffsets) {
  const zmt_int m = 5, n = 3, k = 9, ldb = (zmt_int{1} << 26) + 8;
  const std::size_t bytes = static_cast<std::size_t>(k * ldb) * sizeof(double);
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no room for a sparse mapping of " << bytes << " bytes";
  double* b = static_cast<double*>(map);
  operand a(m, k, true, 2, 3);
  for (zmt_int l = 0; l < k; ++l)
    for (zmt_int j = 0; j < n; ++j) b[j + l * ldb] = hashed_value(j * 131 + l, 5);
  c_block in(m, n, 7), out = in;
  const double alpha = 1.5, beta = -0.5;
  set().pst("T", "T", &m, &n, &k, &alpha, a.v.data(), &a.ld, b, &ldb, &beta, out.v.data(), &out.ld);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) {
      double ref = 0, mag = 0;
      for (zmt_int l = 0; l < k; ++l) {
        ref += a.at(i, l) * b[j + l * ldb];
        mag += std::fabs(a.at(i, l) * b[j + l * ldb]);
      }
      const double want = alpha * ref + beta * in.at(i, j);
      EXPECT_LE(std::fabs(out.at(i, j) - want),
                4.0 * (k + 2) * 2.220446e-16 * (std::fabs(alpha) * mag + std::fabs(beta * in.at(i, j))))
          << set().name << " C(" << i << "," << j << ")";
    }
  out.expect_guards_kept(set().name);
  munmap(map, bytes);
}
#endif

TEST_P(Avx512Unpacked, GemmAlphaReachesEveryProduct) {
  check_gemm_alpha(set().pst);
}

// The dispatcher takes m and n from C (from B for the triangular operations,
// which may come without a C descriptor), k from the columns of A, and the
// letters, alpha and beta from the operation record.
TEST_P(Avx512Unpacked, FallbackDispatcherDerivesTheGemmArguments) {
  check_pst_wrapper(set().pst_wrapper, set().pst, set().trsm_nobuf, set().trmm_nobuf);
}

// ---- C scaling ---------------------------------------------------------

// The scaling against its model (unpacked_models.h), then through a
// descriptor.
TEST_P(Avx512Unpacked, ScalingClearsOrMultipliesEachElementOnce) {
  unpacked_models::check_mscale(set().mscale);
  if (HasFatalFailure()) return;
  // Through a descriptor: rows, columns, data and leading dimension.
  c_block in(13, 5, 99), out = in;
  blas_matrix_desc d;
  blas_initialize_matrix(nullptr, 13, 5, out.v.data(), out.ld, &d);
  const double half = 0.5;
  set().mscale_wrapper(&d, &half);
  for (zmt_int j = 0; j < 5; ++j)
    for (zmt_int i = 0; i < 13; ++i) EXPECT_EQ(out.at(i, j), in.at(i, j) * 0.5);
  out.expect_guards_kept("descriptor");
}

// ---- interim no-copy kernels ----------------------------------------------

// Each kernel on a block inside larger stored matrices (addresses at the
// block's first stored elements, leading dimensions of the whole): _b0 never
// reads C or beta, _b1 adds without reading beta, _bn takes the caller's.
TEST_P(Avx512Unpacked, NoCopyKernelsUpdateABlockInsideLargerMatrices) {
  struct entry {
    std::string name;
    nocopy_fn f;
    bool ta, tb;
    int beta_kind;  // 0, 1, or -1 for the caller's
  };
  std::vector<entry> entries;
  for (int e = 0; e < 12; ++e) {
    const char* const letters[] = {"NN", "NT", "TN", "TT"};
    const char* const betas[] = {"_b0", "_b1", "_bn"};
    entries.push_back({std::string(set().name) + " " + letters[e / 3] + betas[e % 3],
                       set().nocopy[e], e / 6 == 1, e % 6 >= 3, e % 3 == 2 ? -1 : e % 3});
  }
  const zmt_int m = 9, n = 3, k = 6, big = 20, r0 = 3, c0 = 2;
  for (const entry& e : entries) {
    // Whole matrices op(A) big x big etc.; the block starts at (r0, c0) of
    // op(A), (c0, 1) of op(B) and (r0, 1) of C.
    operand A(big, big, e.ta, 1, 21), B(big, big, e.tb, 1, 22);
    operand a(m, k, e.ta, 0, 0), b(k, n, e.tb, 0, 0);
    for (zmt_int i = 0; i < m; ++i)
      for (zmt_int p = 0; p < k; ++p) a.at(i, p) = A.at(r0 + i, c0 + p);
    for (zmt_int p = 0; p < k; ++p)
      for (zmt_int j = 0; j < n; ++j) b.at(p, j) = B.at(c0 + p, 1 + j);
    std::vector<double> C(static_cast<std::size_t>(big * big));
    for (std::size_t i = 0; i < C.size(); ++i) C[i] = hashed_value(static_cast<zmt_int>(i), 23);
    for (zmt_int j = 0; j < n; ++j) C[r0 + (1 + j) * big] = e.beta_kind == 0 ? kNaN : 0.25;
    const std::vector<double> C0 = C;
    const double alpha = 0.75, caller_beta = -0.5;
    const double* beta = e.beta_kind == -1 ? &caller_beta : &kNaN;
    const double eff_beta = e.beta_kind == -1 ? caller_beta : e.beta_kind;
    const double* a_at = &A.at(r0, c0);
    const double* b_at = &B.at(c0, 1);
    e.f(m, n, k, &alpha, a_at, A.ld, b_at, B.ld, beta, C.data() + r0 + big, big);

    c_block in(m, n, 0), out(m, n, 0);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) {
        in.at(i, j) = C0[r0 + i + (1 + j) * big];
        out.at(i, j) = C[r0 + i + (1 + j) * big];
      }
    expect_product(alpha, a, b, eff_beta, in, out, e.name);
    for (zmt_int j = 0; j < big; ++j)
      for (zmt_int i = 0; i < big; ++i) {
        const bool inside = i >= r0 && i < r0 + m && j >= 1 && j < 1 + n;
        if (!inside) {
          ASSERT_TRUE(same_bits(C[i + j * big], C0[i + j * big])) << e.name << " outside";
        }
      }
  }
}

// ---- small-n GEMMs -----------------------------------------------------------

// alpha and beta of one run, and what C and A hold.
struct scalars {
  double alpha, beta;
  enum { plain, non_finite_c, zero_a, inf_in_a } data;
  std::string name() const {
    static const char* const kinds[] = {"", " over NaN/inf C", " A zero", " inf in A"};
    return "alpha " + std::to_string(alpha) + " beta " + std::to_string(beta) + kinds[data];
  }
};

const scalars kScalars[] = {
    {1.3, 0.7, scalars::plain},         {-0.5, 1.0, scalars::plain},
    {2.0, -0.0, scalars::non_finite_c}, {0.25, 0.0, scalars::non_finite_c},
    {-1.0, -0.0, scalars::zero_a},      {0.25, kNaN, scalars::plain},
    {0.0, 1.0, scalars::inf_in_a},      {kNaN, 0.0, scalars::plain},
};

// Runs f on A (stored k x m when a_trans, else m x k), B (k x n) and C and
// compares every element with model(a, b, i, j, old C(i, j)).
template <class Model>
void check_smalln(smalln_fn f, bool a_trans, zmt_int m, zmt_int n, zmt_int k, const scalars& sc,
                  Model model, const std::string& what) {
  operand a(m, k, a_trans, 1, 1), b(k, n, false, 3, 2);
  c_block in(m, n, 3);
  spread(a, 1);  // over many binades: another order shows in the bits
  spread(b, 2);
  spread(in, 3);
  if (sc.data == scalars::zero_a)
    for (zmt_int i = 0; i < m; ++i)
      for (zmt_int p = 0; p < k; ++p) a.at(i, p) = 0.0;
  if (sc.data == scalars::inf_in_a) a.at(m - 1, k - 1) = kInf;
  if (sc.data == scalars::non_finite_c)
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) in.at(i, j) = (i + j) % 2 ? kNaN : -kInf;
  c_block out = in;
  f(&m, &n, &k, &sc.alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &sc.beta, out.v.data(), &out.ld);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) {
      const double want = model(a, b, i, j, in.at(i, j)), got = out.at(i, j);
      ASSERT_TRUE(same_bits(got, want) || (std::isnan(got) && std::isnan(want)))
          << what << " (" << i << "," << j << ") got " << got << " want " << want;
    }
  out.expect_guards_kept(what);
}

// k 1-7 (masked step only), 8, 40 (32 + 8), 63 (32 + 16 + 8 + 7 masked);
// m with and without 4-row blocks and the 2- and 1-row blocks; n 2..7 for
// every way the columns are cut into groups of 2 and 3.
TEST_P(Avx512SmallN, TransposedAMatchesTheScalarModelBitForBit) {
  for (const scalars& sc : kScalars)
    for (zmt_int k : {1, 2, 3, 4, 5, 6, 7, 8, 40, 63})
      for (zmt_int m : {1, 2, 3, 5, 31, 32})
        for (zmt_int n = 2; n <= 7; ++n) {
          auto model = [&](operand& a, operand& b, zmt_int i, zmt_int j, double c) {
            double lane[8] = {+0.0, +0.0, +0.0, +0.0, +0.0, +0.0, +0.0, +0.0};
            for (zmt_int p = 0; p < k; ++p) lane[p % 8] = std::fma(a.at(i, p), b.at(p, j), lane[p % 8]);
            const double s = ((lane[0] + lane[4]) + (lane[1] + lane[5])) +
                             ((lane[2] + lane[6]) + (lane[3] + lane[7]));
            return std::fma(sc.alpha, s, sc.beta == 0.0 ? +0.0 : sc.beta * c);
          };
          check_smalln(set().t_smalln, true, m, n, k, sc, model,
                       sc.name() + " m" + std::to_string(m) + " n" + std::to_string(n) + " k" +
                           std::to_string(k));
          if (HasFatalFailure()) return;
        }
}

// k 1 (beta applied in a block of 1), 2, 3 (2 then 1), 5 (4 then 1) and
// longer; m 1, 31 (16+8+4+2+1 chunks), 32 (one 32-row chunk) and mixes.
TEST_P(Avx512SmallN, UntransposedMatchesTheScalarModelBitForBit) {
  for (const scalars& sc : kScalars)
    for (zmt_int k : {1, 2, 3, 4, 5, 7, 8, 40, 63})
      for (zmt_int m : {1, 2, 3, 5, 7, 15, 31, 32, 63, 100}) {
        auto model = [&](operand& a, operand& b, zmt_int i, zmt_int j, double c) {
          double x = sc.beta == 0.0 ? +0.0 : sc.beta * c;
          for (zmt_int p = 0; p < k; ++p) x = std::fma(a.at(i, p), sc.alpha * b.at(p, j), x);
          return x;
        };
        check_smalln(set().n_smalln, false, m, 2, k, sc, model,
                     sc.name() + " m" + std::to_string(m) + " k" + std::to_string(k));
        if (HasFatalFailure()) return;
      }
}

// ---- reads stop at the end of each matrix ----------------------------------

// count values that end exactly where an unreadable page begins.
class page_end {
 public:
  explicit page_end(std::size_t count) : room_(count), p_(room_.last(count)) {
    if (p_)
      for (std::size_t i = 0; i < count; ++i) p_[i] = hashed_value(static_cast<zmt_int>(i), 31);
  }
  double* get() const { return p_; }

 private:
  zmt_test::page_end room_;
  double* p_;
};

// Masked (and narrow) tails touch no memory past row m of a column or index
// k of a dot product: every operand's last element is the last readable one.
// A fault ends the program.
TEST_P(Avx512Unpacked, TailsReadNothingPastTheMatrix) {
  struct shape {
    zmt_int m, n, k;
  };
  const shape shapes[] = {{13, 3, 13}, {5, 1, 7}, {17, 2, 12}, {7, 3, 3}, {3, 2, 1}, {6, 3, 63}};
  for (const shape s : shapes) {
    for (const auto& letters : kLetterPairs) {
      const bool ta = transposed(letters[0]), tb = transposed(letters[1]);
      const zmt_int lda = ta ? s.k : s.m, ldb = tb ? s.n : s.k, ldc = s.m;
      page_end a(static_cast<std::size_t>(lda * (ta ? s.m : s.k)));
      page_end b(static_cast<std::size_t>(ldb * (tb ? s.k : s.n)));
      page_end c(static_cast<std::size_t>(ldc * s.n));
      ASSERT_TRUE(a.get() && b.get() && c.get());
      for (double beta : {0.0, 1.0, 0.5}) {
        const double alpha = 1.0;
        set().pst(letters[0], letters[1], &s.m, &s.n, &s.k, &alpha, a.get(), &lda,
                                  b.get(), &ldb, &beta, c.get(), &ldc);
      }
      for (double f : {0.0, 2.0}) set().mscale(&s.m, &s.n, &f, c.get(), &ldc);
      if (ta && !tb && s.n >= 2) {
        const double alpha = 1.0, beta = 0.5;
        set().t_smalln(&s.m, &s.n, &s.k, &alpha, a.get(), &lda, b.get(), &ldb,
                                       &beta, c.get(), &ldc);
      }
      if (!ta && !tb && s.n == 2) {
        const double alpha = 1.0, beta = 0.5;
        set().n_smalln(&s.m, &s.n, &s.k, &alpha, a.get(), &lda, b.get(), &ldb,
                                       &beta, c.get(), &ldc);
      }
      SUCCEED();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Avx512Unpacked, ::testing::ValuesIn(kSets), set_name);
INSTANTIATE_TEST_SUITE_P(Sets, Avx512SmallN, ::testing::ValuesIn(kSets), set_name);

}  // namespace
