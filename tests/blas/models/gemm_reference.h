// Plain-reference checks of an unpacked GEMM (C := alpha*op(A)*op(B) +
// beta*C on the caller's matrices) shared by the tests of the kernel sets:
// the association inside its blocks is free, so results are compared with
// an elementwise bound; beta 0 never reads C, rows below m keep their bits.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"
#include "support/blas_values.h"
#include "support/no_memory.h"
#include "support/spread_values.h"

namespace gemm_reference {

using zmt_test::hashed_value;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

// Bit pattern of the cells around a block that no routine may touch.
inline const double kGuard = -1234.5;

inline bool transposed(const char* letter) { return *letter != 'N' && *letter != 'n'; }

// Column-major storage of op(X) (rows x cols) kept as stored: X or X^T with
// leading dimension ld; padding rows hold NaN so a wrong index shows.
struct operand {
  zmt_int rows, cols, ld;
  bool trans;
  std::vector<double> v;
  operand(zmt_int r, zmt_int c, bool t, zmt_int pad, int salt)
      : rows(r), cols(c), ld((t ? c : r) + pad), trans(t),
        v(static_cast<std::size_t>(ld * (t ? r : c)), kNaN) {
    for (zmt_int i = 0; i < rows; ++i)
      for (zmt_int j = 0; j < cols; ++j) at(i, j) = hashed_value(i * 131 + j, salt);
  }
  double& at(zmt_int i, zmt_int j) { return trans ? v[j + i * ld] : v[i + j * ld]; }
};

// C block of m x n with ldc = m + 3; the extra rows are guard cells. The
// block holds hashed values, or one value everywhere.
struct c_block {
  zmt_int m, n, ld;
  std::vector<double> v;
  c_block(zmt_int m_, zmt_int n_, int salt)
      : m(m_), n(n_), ld(m_ + 3), v(static_cast<std::size_t>(ld * n_), kGuard) {
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) at(i, j) = hashed_value(i + 7 * j, salt);
  }
  static c_block filled(zmt_int m, zmt_int n, double value) {
    c_block c(m, n, 0);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) c.at(i, j) = value;
    return c;
  }
  double& at(zmt_int i, zmt_int j) { return v[i + j * ld]; }
  void expect_guards_kept(const std::string& what) const {
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = m; i < ld; ++i)
        ASSERT_TRUE(same_bits(v[i + j * ld], kGuard)) << what << " guard (" << i << "," << j << ")";
  }
};

// Refill a block with values over many binades (support/spread_values.h),
// for checks bit for bit against a model of a fixed order of summation.
inline void spread(operand& x, int salt) {
  for (zmt_int j = 0; j < x.cols; ++j)
    for (zmt_int i = 0; i < x.rows; ++i) x.at(i, j) = zmt_test::spread_value(i + j * x.rows, salt);
}
inline void spread(c_block& x, int salt) {
  for (zmt_int j = 0; j < x.n; ++j)
    for (zmt_int i = 0; i < x.m; ++i) x.at(i, j) = zmt_test::spread_value(i + j * x.m, salt);
}

// Expects out ~ alpha*op(A)*op(B) + beta*in elementwise, within
// 4*(k+2)*eps*(|alpha|*sum|a||b| + |beta*c|); beta 0 never reads C; a NaN in
// the exact result must come out as NaN.
inline void expect_product(double alpha, operand& a, operand& b, double beta, const c_block& in,
                    const c_block& out, const std::string& what) {
  const zmt_int k = a.cols;
  // op(A) by rows and op(B) by columns, each contiguous: the sums below are
  // the tests' largest loops (and run under the 32-bit build's emulator).
  std::vector<double> a_rows(static_cast<std::size_t>(in.m * k)), b_cols(static_cast<std::size_t>(k * in.n));
  for (zmt_int i = 0; i < in.m; ++i)
    for (zmt_int p = 0; p < k; ++p) a_rows[static_cast<std::size_t>(i * k + p)] = a.at(i, p);
  for (zmt_int j = 0; j < in.n; ++j)
    for (zmt_int p = 0; p < k; ++p) b_cols[static_cast<std::size_t>(p + j * k)] = b.at(p, j);
  for (zmt_int j = 0; j < in.n; ++j)
    for (zmt_int i = 0; i < in.m; ++i) {
      using zmt_test::ref_real;
      const double* ar = a_rows.data() + i * k;
      const double* bc_ = b_cols.data() + j * k;
      ref_real s = 0, mag = 0;
      for (zmt_int p = 0; p < k; ++p) {
        const ref_real t = static_cast<ref_real>(ar[p]) * bc_[p];
        s += t;
        mag += std::fabs(t);
      }
      const double c0 = in.v[i + j * in.ld];
      const ref_real bc = beta == 0.0 ? ref_real(0) : static_cast<ref_real>(beta) * c0;
      const ref_real ref = alpha * s + bc;
      const ref_real tol =
          ref_real(4) * (k + 2) * ref_real(2.220446e-16) * (std::fabs(alpha) * mag + std::fabs(bc));
      const double got = out.v[i + j * out.ld];
      if (std::isnan(static_cast<double>(ref))) {
        EXPECT_TRUE(std::isnan(got)) << what << " (" << i << "," << j << ") want NaN, got " << got;
      } else {
        EXPECT_LE(std::fabs(got - ref), tol) << what << " (" << i << "," << j << ") got " << got
                                             << " want " << static_cast<double>(ref);
      }
    }
  out.expect_guards_kept(what);
}

using gemm_fn = void (*)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                         const double*, const double*, const zmt_int*, const double*,
                         const zmt_int*, const double*, double*, const zmt_int*);

inline void pst(gemm_fn f, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
                double alpha, const operand& a, const operand& b, double beta, c_block& c) {
  f(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta, c.v.data(), &c.ld);
}

inline const char* const kLetterPairs[][2] = {{"N", "N"}, {"N", "T"}, {"T", "N"}, {"T", "T"},
                                       {"n", "c"}, {"C", "n"}, {"t", "C"}};

// Every shape of the lists for every letter pair, with the kinds of beta: 0
// over NaN and infinity (never read), 1, a general one and NaN.
inline void check_gemm_shapes(gemm_fn f, const std::vector<zmt_int>& ms,
                              const std::vector<zmt_int>& ks, const std::vector<zmt_int>& ns) {
  struct beta_case {
    double beta;
    bool non_finite_c;  // C holds NaN and infinities
  };
  const beta_case betas[] = {{0.0, true}, {-0.0, true}, {1.0, false}, {-0.5, false}, {kNaN, false}};
  int salt = 0;
  for (const auto& letters : kLetterPairs)
    for (zmt_int m : ms)
      for (zmt_int k : ks)
        for (zmt_int n : ns)
          for (const beta_case& bc : betas) {
            ++salt;
            operand a(m, k, transposed(letters[0]), 2, salt);
            operand b(k, n, transposed(letters[1]), 1, salt + 1);
            c_block in(m, n, salt + 2);
            if (bc.non_finite_c)
              for (zmt_int j = 0; j < n; ++j)
                for (zmt_int i = 0; i < m; ++i) in.at(i, j) = (i + j) % 2 ? -kInf : kNaN;
            c_block out = in;
            const double alpha = salt % 2 ? 1.5 : -0.75;
            pst(f, letters[0], letters[1], m, n, k, alpha, a, b, bc.beta, out);
            expect_product(alpha, a, b, bc.beta, in, out,
                           std::string(letters[0]) + letters[1] + " m" + std::to_string(m) + " k" +
                               std::to_string(k) + " n" + std::to_string(n) + " beta " +
                               std::to_string(bc.beta));
            if (::testing::Test::HasFatalFailure()) return;
          }
}

// Alpha multiplies the products in every scheme, never short-cut: 0 times an
// infinite element of A gives NaN in its row, and a NaN alpha makes every
// element NaN. k = 0 leaves beta*C + alpha*0 in the dot-product schemes.
inline void check_gemm_alpha(gemm_fn f) {
  for (const auto& letters : kLetterPairs)
    for (zmt_int m : {5, 17})
      for (zmt_int n : {1, 2, 3})
        for (zmt_int k : {3, 13})
          for (double alpha : {0.0, kNaN}) {
            const std::string what = std::string(letters[0]) + letters[1] + " m" +
                                     std::to_string(m) + " n" + std::to_string(n) + " k" +
                                     std::to_string(k) + " alpha " + std::to_string(alpha);
            operand a(m, k, transposed(letters[0]), 0, 3);
            operand b(k, n, transposed(letters[1]), 0, 4);
            a.at(m - 2, k - 1) = kInf;
            c_block in(m, n, 5), out = in;
            pst(f, letters[0], letters[1], m, n, k, alpha, a, b, 0.5, out);
            expect_product(alpha, a, b, 0.5, in, out, what);
            for (zmt_int j = 0; j < n; ++j) {
              EXPECT_TRUE(std::isnan(out.at(m - 2, j))) << what;
              EXPECT_EQ(std::isnan(out.at(0, j)), std::isnan(alpha)) << what;
            }
          }
  operand a(3, 1, true, 0, 1), b(1, 2, false, 0, 2);
  c_block out = c_block::filled(3, 2, 2.0);
  pst(f, "T", "N", 3, 2, 0, 1.0, a, b, 0.5, out);
  for (zmt_int j = 0; j < 2; ++j)
    for (zmt_int i = 0; i < 3; ++i) EXPECT_EQ(out.at(i, j), 1.0);
}

using trx_fn = void (*)(const char*, const char*, const char*, const char*, const zmt_int*,
                        const zmt_int*, const double*, const double*, const zmt_int*, double*,
                        const zmt_int*);
using wrapper_fn = void (*)(op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*);

// The unbuffered fallback dispatcher: GEMM and the codes without a routine
// of their own (0, 2, 64, 100) take m and n from C, k from the columns of A
// and give the unpacked GEMM's bits; DTRMM and DTRSM (7, 8) take the sizes
// from B, never look at C (null) and give the unbuffered routine's bits.
// Every request of the memory manager fails meanwhile, and nothing prints.
inline void check_pst_wrapper(wrapper_fn wrapper_call, gemm_fn gemm, trx_fn trsm, trx_fn trmm) {
  auto wrapper = [&](op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                     blas_matrix_desc* c) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
      zmt_test::NoMemory no_memory;
      wrapper_call(op, a, b, c);
    }
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "") << "operation " << op->operation;
  };
  const zmt_int m = 7, n = 3, k = 5;
  for (std::int32_t code : {0, 64, 2, 100}) {
    operand a(m, k, true, 2, 11), b(k, n, false, 1, 12);
    c_block in(m, n, 13), out = in, want = in;
    op_params op{};
    op.transa = "T";
    op.transb = "N";
    op.alpha = -1.25;
    op.beta = 0.5;
    op.operation = code;
    blas_matrix_desc da, db, dc;
    blas_initialize_matrix("T", m, k, a.v.data(), a.ld, &da);
    blas_initialize_matrix("N", k, n, b.v.data(), b.ld, &db);
    blas_initialize_matrix(nullptr, m, n, out.v.data(), out.ld, &dc);
    wrapper(&op, &da, &db, &dc);
    expect_product(-1.25, a, b, 0.5, in, out, "operation " + std::to_string(code));
    pst(gemm, "T", "N", m, n, k, -1.25, a, b, 0.5, want);
    for (std::size_t i = 0; i < out.v.size(); ++i)
      EXPECT_TRUE(same_bits(out.v[i], want.v[i])) << "operation " << code << " element " << i;
  }
  for (std::int32_t code : {ZMT_OP_TRMM, ZMT_OP_TRSM}) {
    operand a(4, 4, false, 0, 14), b(4, 2, false, 0, 15);
    for (zmt_int i = 0; i < 4; ++i) a.v[i + i * a.ld] += 4.0;
    operand want = b;
    op_params op{};
    op.side = "L";
    op.uplo = "U";
    op.diag = "N";
    op.transa = "N";
    op.transb = "N";
    op.alpha = 1.5;
    op.operation = code;
    blas_matrix_desc da, db;
    blas_initialize_matrix("N", 4, 4, a.v.data(), a.ld, &da);
    blas_initialize_matrix("N", 4, 2, b.v.data(), b.ld, &db);
    wrapper(&op, &da, &db, nullptr);
    const zmt_int mm = 4, nn = 2;
    (code == ZMT_OP_TRSM ? trsm : trmm)("L", "U", "N", "N", &mm, &nn, &op.alpha, a.v.data(),
                                        &a.ld, want.v.data(), &want.ld);
    for (std::size_t i = 0; i < b.v.size(); ++i)
      EXPECT_TRUE(same_bits(b.v[i], want.v[i])) << "operation " << code << " element " << i;
  }
}

}  // namespace gemm_reference
