// The four-row triangular solve of the 32-bit program: strip copies, update
// kernels, four-row steps, recursions, panel drivers and the entry, bit for
// bit against a scalar model of their order wherever no GEMM of the set
// runs, and whole solves against a reference.
//
// Natively (64-bit) every set's instance runs with 32-bit integers over a
// scalar GEMM stand-in (trsm4_instance.cpp), so whole solves are modelled bit
// for bit too. In the 32-bit build the def and cnr_def sets' own routines
// run (their GEMM is the set's), and the sx and avx sets' over their own
// GEMMs, on smaller tables (avx only where the processor has AVX).
//
// The earlier 32-bit program's def, cnr_def, tx, sx, sx3 and avx sets solve
// with this design as they are (their routines there, over their own
// GEMMs; tx over the baseline set's unblocked solve). Its avx2 solve is
// the same design with fused
// 4x4 and inline rows (a forward unit 4x4 takes row 2's x1 term first) and
// its own inner solve (dtrsm_i) at the right side's last level: its routines
// in that program (where the processor has AVX2 and FMA), its native
// instance in the 64-bit ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "rows_dot.h"

namespace {

using I = std::int32_t;
using idx = std::ptrdiff_t;
using zmt_test::same_bits;
using strlen_t = std::size_t;

using entry_fn = void (*)(const char*, const char*, const char*, const char*, const I*, const I*,
                          const double*, const double*, const I*, double*, const I*, strlen_t,
                          strlen_t, strlen_t, strlen_t);
using panel_fn = void (*)(const char*, const I*, const I*, const double*, const I*, double*,
                          const I*, strlen_t);
using rec_fn = void (*)(const char*, const I*, const I*, const double*, const I*, double*,
                        const I*);
using copy_fn = void (*)(const double*, const I*, const I*, const I*, double*);
using kernel_fn = void (*)(const I*, const double*, const I*, const double*, const I*, double*,
                           const I*);
using pst_fn = void (*)(const char*, const char*, const char*, const char*, const zmt_int*,
                        const zmt_int*, const double*, const double*, const zmt_int*, double*,
                        const zmt_int*, strlen_t, strlen_t, strlen_t, strlen_t);
using denormal_fn = int (*)(const I*, const double*, const I*);

}  // namespace

#define TRSM4_KERNEL_DECL_(P, M, K)                                                      \
  void P##dgemm_nn_##M##x##K##_m1_1_a(const I*, const double*, const I*, const double*, \
                                      const I*, double*, const I*);                     \
  void P##dgemm_nn_##M##x##K##_m1_1_u(const I*, const double*, const I*, const double*, \
                                      const I*, double*, const I*);
#define TRSM4_CASE_DECL_(P, V)                                                               \
  void P##dtrsm_##V##_r(const char*, const I*, const I*, const double*, const I*, double*,    \
                        const I*, strlen_t);                                                 \
  void P##dtrsm_##V##_rec(const char*, const I*, const I*, const double*, const I*, double*, \
                          const I*);
#define TRSM4_ARGS_                                                                          \
  const char*, const char*, const char*, const char*, const I*, const I*, const double*,     \
      const double*, const I*, double*, const I*, strlen_t, strlen_t, strlen_t, strlen_t
#define TRSM4_DECLARE(P)                                                            \
  extern "C" {                                                                      \
  void P##xdtrsm(TRSM4_ARGS_);                                                      \
  void P##dtrsm_l1(TRSM4_ARGS_);                                                    \
  void P##dtrsm_l2(TRSM4_ARGS_);                                                    \
  TRSM4_CASE_DECL_(P, lun)                                                          \
  TRSM4_CASE_DECL_(P, lln)                                                          \
  TRSM4_CASE_DECL_(P, lut)                                                          \
  TRSM4_CASE_DECL_(P, llt)                                                          \
  void P##dgtran_dtrsm(const double*, const I*, const I*, const I*, double*);       \
  void P##dgtrat_dtrsm(const double*, const I*, const I*, const I*, double*);       \
  TRSM4_KERNEL_DECL_(P, 4, 4)                                                       \
  TRSM4_KERNEL_DECL_(P, 4, 8)                                                       \
  TRSM4_KERNEL_DECL_(P, 4, 16)                                                      \
  TRSM4_KERNEL_DECL_(P, 4, 32)                                                      \
  TRSM4_KERNEL_DECL_(P, 8, 8)                                                       \
  TRSM4_KERNEL_DECL_(P, 8, 16)                                                      \
  TRSM4_KERNEL_DECL_(P, 16, 16)                                                     \
  TRSM4_KERNEL_DECL_(P, 16, 32)                                                     \
  }
#define TRSM4_PST_DECLARE(SET)                                                               \
  extern "C" void zmt_blas_##SET##_dtrsm_pst(                                                \
      const char*, const char*, const char*, const char*, const zmt_int*, const zmt_int*,    \
      const double*, const double*, const zmt_int*, double*, const zmt_int*, strlen_t,       \
      strlen_t, strlen_t, strlen_t);

#define TRSM4_INSTANCE(NAME, P, SET, STANDIN) \
  TRSM4_INSTANCE_(NAME, P, zmt_blas_##SET##_dtrsm_pst, STANDIN, false, nullptr, nullptr)
#define TRSM4_INSTANCE_(NAME, P, PST, STANDIN, FUSED, INNER, DENORMAL)                           \
  {NAME, STANDIN, FUSED, INNER, DENORMAL, PST, P##xdtrsm, P##dtrsm_l1, P##dtrsm_l2,             \
   {P##dtrsm_lun_r, P##dtrsm_lln_r, P##dtrsm_lut_r, P##dtrsm_llt_r},                           \
   {P##dtrsm_lun_rec, P##dtrsm_lln_rec, P##dtrsm_lut_rec, P##dtrsm_llt_rec},                   \
   P##dgtran_dtrsm, P##dgtrat_dtrsm,                                                           \
   {{P##dgemm_nn_4x4_m1_1_a, P##dgemm_nn_4x4_m1_1_u},                                          \
    {P##dgemm_nn_4x8_m1_1_a, P##dgemm_nn_4x8_m1_1_u},                                          \
    {P##dgemm_nn_4x16_m1_1_a, P##dgemm_nn_4x16_m1_1_u},                                        \
    {P##dgemm_nn_4x32_m1_1_a, P##dgemm_nn_4x32_m1_1_u},                                        \
    {P##dgemm_nn_8x8_m1_1_a, P##dgemm_nn_8x8_m1_1_u},                                          \
    {P##dgemm_nn_8x16_m1_1_a, P##dgemm_nn_8x16_m1_1_u},                                        \
    {P##dgemm_nn_16x16_m1_1_a, P##dgemm_nn_16x16_m1_1_u},                                      \
    {P##dgemm_nn_16x32_m1_1_a, P##dgemm_nn_16x32_m1_1_u}}}

TRSM4_PST_DECLARE(def)
TRSM4_PST_DECLARE(cnr_def)
#if ZMT_BITS == 32 && ZMT_PREV_RELEASE
TRSM4_PST_DECLARE(tx)
#endif
#if ZMT_TEST_TRSM4_NATIVE
TRSM4_PST_DECLARE(sx)
TRSM4_PST_DECLARE(sx3)
TRSM4_PST_DECLARE(avx)
TRSM4_DECLARE(zmt_test_trsm4_def_)
TRSM4_DECLARE(zmt_test_trsm4_cnr_def_)
TRSM4_DECLARE(zmt_test_trsm4_sx_)
TRSM4_DECLARE(zmt_test_trsm4_sx3_)
TRSM4_DECLARE(zmt_test_trsm4_avx_)
#elif ZMT_BITS == 32 && !ZMT_PREV_RELEASE
TRSM4_PST_DECLARE(sx)
TRSM4_PST_DECLARE(avx)
TRSM4_DECLARE(zmt_blas_def_)
TRSM4_DECLARE(zmt_blas_cnr_def_)
TRSM4_DECLARE(zmt_blas_sx_)
TRSM4_DECLARE(zmt_blas_avx_)
#elif ZMT_BITS == 32
TRSM4_PST_DECLARE(sx)
TRSM4_PST_DECLARE(sx3)
TRSM4_PST_DECLARE(avx)
TRSM4_DECLARE(zmt_blas_def_)
TRSM4_DECLARE(zmt_blas_cnr_def_)
TRSM4_DECLARE(zmt_blas_sx_)
TRSM4_DECLARE(zmt_blas_tx_)
TRSM4_DECLARE(zmt_blas_sx3_)
TRSM4_DECLARE(zmt_blas_avx_)
#endif

// The avx2 solve of the earlier 32-bit program: its routines there, its
// native instance in the 64-bit programs; its unpacked solve takes no
// character lengths.
#if ZMT_TEST_TRSM4_NATIVE
#define TRSM4_AVX2 zmt_test_trsm4_avx2_
#define TRSM4_AVX2_OWN(x) zmt_test32_avx2_##x
#define TRSM4_AVX2_STANDIN true
#elif ZMT_BITS == 32 && ZMT_PREV_RELEASE
#define TRSM4_AVX2 zmt_blas_avx2_
#define TRSM4_AVX2_OWN(x) zmt_blas_avx2_##x
#define TRSM4_AVX2_STANDIN false
#endif
#ifdef TRSM4_AVX2
#define TRSM4_DECLARE_(P) TRSM4_DECLARE(P)
#define TRSM4_INSTANCE_X(...) TRSM4_INSTANCE_(__VA_ARGS__)
TRSM4_DECLARE_(TRSM4_AVX2)
extern "C" {
void TRSM4_AVX2_OWN(dtrsm_i)(TRSM4_ARGS_);
int TRSM4_AVX2_OWN(dtrsm_has_denormal)(const I*, const double*, const I*);
void zmt_blas_avx2_dtrsm_pst(const char*, const char*, const char*, const char*, const zmt_int*,
                             const zmt_int*, const double*, const double*, const zmt_int*,
                             double*, const zmt_int*);
}
namespace {
void avx2_pst(const char* side, const char* uplo, const char* transa, const char* diag,
              const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
              const zmt_int* lda, double* b, const zmt_int* ldb, strlen_t, strlen_t, strlen_t,
              strlen_t) {
  zmt_blas_avx2_dtrsm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
}  // namespace
#endif

namespace {

struct instance {
  const char* name;
  bool stand_in;  // the GEMM is the scalar stand-in the model follows
  bool fused;     // fused 4x4 and inline rows, dtrsm_i's arithmetic at the leaf
  entry_fn inner;            // the set's exported inner solve, if any
  denormal_fn has_denormal;  // the set's exported subnormal scan, if any
  pst_fn pst;
  entry_fn xdtrsm, l1, l2;
  panel_fn panel[4];  // lun, lln, lut, llt
  rec_fn rec[4];
  copy_fn dgtran, dgtrat;
  kernel_fn kernel[8][2];  // shapes below; aligned, unaligned
};

const std::vector<instance>& instances() {
  static const std::vector<instance> all = [] {
  std::vector<instance> v = {
#if ZMT_TEST_TRSM4_NATIVE
      TRSM4_INSTANCE("def", zmt_test_trsm4_def_, def, true),
      TRSM4_INSTANCE("cnr_def", zmt_test_trsm4_cnr_def_, cnr_def, true),
      TRSM4_INSTANCE("sx", zmt_test_trsm4_sx_, sx, true),
      TRSM4_INSTANCE("sx3", zmt_test_trsm4_sx3_, sx3, true),
      TRSM4_INSTANCE("avx", zmt_test_trsm4_avx_, avx, true),
#elif ZMT_BITS == 32 && !ZMT_PREV_RELEASE
      TRSM4_INSTANCE("def", zmt_blas_def_, def, false),
      TRSM4_INSTANCE("cnr_def", zmt_blas_cnr_def_, cnr_def, false),
      TRSM4_INSTANCE("sx", zmt_blas_sx_, sx, false),
#elif ZMT_BITS == 32
      TRSM4_INSTANCE("def", zmt_blas_def_, def, false),
      TRSM4_INSTANCE("cnr_def", zmt_blas_cnr_def_, cnr_def, false),
#endif
  };
#if !ZMT_TEST_TRSM4_NATIVE && ZMT_BITS == 32 && !ZMT_PREV_RELEASE
  if (zmt_test::host_cpu().avx)
    v.push_back(TRSM4_INSTANCE("avx", zmt_blas_avx_, avx, false));
  else
    std::fprintf(stderr, "this processor lacks AVX: the avx set's solve is left out\n");
#endif
#if !ZMT_TEST_TRSM4_NATIVE && ZMT_BITS == 32 && ZMT_PREV_RELEASE
  if (zmt_test::host_cpu().sse3)
    v.push_back(TRSM4_INSTANCE("tx", zmt_blas_tx_, tx, false));
  else
    std::fprintf(stderr, "this processor lacks SSE3: the tx set's solve is left out\n");
  if (zmt_test::host_cpu().ssse3)
    v.push_back(TRSM4_INSTANCE("sx", zmt_blas_sx_, sx, false));
  else
    std::fprintf(stderr, "this processor lacks SSSE3: the sx set's solve is left out\n");
  if (zmt_test::host_cpu().sse42)
    v.push_back(TRSM4_INSTANCE("sx3", zmt_blas_sx3_, sx3, false));
  else
    std::fprintf(stderr, "this processor lacks SSE4.2: the sx3 set's solve is left out\n");
  if (zmt_test::host_cpu().avx)
    v.push_back(TRSM4_INSTANCE("avx", zmt_blas_avx_, avx, false));
  else
    std::fprintf(stderr, "this processor lacks AVX: the avx set's solve is left out\n");
#endif
#ifdef TRSM4_AVX2
  if (zmt_test::host_cpu().avx2fma)
    v.push_back(TRSM4_INSTANCE_X("avx2", TRSM4_AVX2, avx2_pst, TRSM4_AVX2_STANDIN, true,
                                 TRSM4_AVX2_OWN(dtrsm_i), TRSM4_AVX2_OWN(dtrsm_has_denormal)));
  else
    std::fprintf(stderr, "this processor lacks AVX2 and FMA: the avx2 set's solve is left out\n");
#endif
  return v;
  }();
  return all;
}

#define FOR_EACH_INSTANCE(var)                                                      \
  if (instances().empty()) {                                                        \
    FAIL() << "no four-row solve in this program";                                 \
  }                                                                                 \
  for (const instance& var : instances())

constexpr int kShapes[8][2] = {{4, 4}, {4, 8}, {4, 16}, {4, 32}, {8, 8}, {8, 16}, {16, 16}, {16, 32}};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
bool emulated() { return std::string(ZMT_TEST_EMULATOR).size() > 0; }

// Values spread over about `binades` binades, not short binary fractions.
double spread(idx i, int salt, int binades = 24) {
  const double h = zmt_test::hashed_value(static_cast<zmt_int>(i), salt);
  const int e = static_cast<int>(static_cast<std::uint32_t>(i * 7919 + salt * 104729) % binades);
  return (h + (h < 0 ? -0.6 : 0.6)) * std::ldexp(1.0, e - binades / 2) / 3.0;
}

// A column-major matrix with its own storage, placed `phase` doubles past a
// 16-byte boundary.
struct mat {
  std::vector<double> store;
  double* p = nullptr;
  idx ld = 0, cols = 0;
  mat() = default;
  mat(idx ld_, idx cols_, int phase = 0) : store(ld_ * std::max<idx>(cols_, 1) + 4), ld(ld_), cols(cols_) {
    p = store.data();
    while (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) ++p;
    p += phase;
  }
  mat(const mat& o) : mat(o.ld, o.cols, static_cast<int>(reinterpret_cast<std::uintptr_t>(o.p) % 16 / 8)) {
    std::copy(o.p, o.p + ld * cols, p);
  }
  mat& operator=(const mat& o) {
    mat t(o);
    std::swap(store, t.store);
    std::swap(p, t.p);
    ld = o.ld;
    cols = o.cols;
    return *this;
  }
  double& operator()(idx i, idx j) { return p[i + j * ld]; }
  double operator()(idx i, idx j) const { return p[i + j * ld]; }
};

// A triangle of order k for op(A) kind `upper` (the other triangle NaN, so
// reading it shows), off-diagonal values over ten binades, a diagonal near
// ±2 (NaN for a unit triangle, which must not be read).
mat make_tri(idx k, idx lda, bool upper, bool unit, int salt = 1) {
  mat a(lda, k);
  for (idx j = 0; j < k; ++j)
    for (idx i = 0; i < lda; ++i) {
      const bool in = upper ? i < j : i > j;
      a(i, j) = i == j ? (unit ? kNaN : (j % 2 ? 2.0 : -2.0) + spread(j, salt + 1, 2))
                : in   ? spread(i * 31 + j, salt, 10) / static_cast<double>(k + 1)
                       : kNaN;
    }
  return a;
}

mat make_b(idx m, idx n, idx ldb, int phase = 0, int salt = 5) {
  mat b(ldb, n, phase);
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < ldb; ++i) b(i, j) = i < m ? spread(i + j * 977, salt) : -777.0;
  return b;
}

void expect_same(const mat& got, const mat& want, idx m, idx n, const std::string& what) {
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < got.ld; ++i)
      ASSERT_TRUE(same_bits(got(i, j), want(i, j)))
          << what << " at (" << i << "," << j << "): " << got(i, j) << " vs " << want(i, j);
}

// ---------------------------------------------------------------------------
// The scalar model.

enum lcase { lun = 0, lln = 1, lut = 2, llt = 3 };
const char* const kCaseNames[] = {"lun", "lln", "lut", "llt"};
bool fwd_of(lcase v) { return v == lln || v == lut; }
bool trans_of(lcase v) { return v == lut || v == llt; }
bool upper_of(lcase v) { return v == lun || v == lut; }

// The stand-in GEMM's order: C(i, j) + alpha · (sum over increasing l).
void model_gemm(bool ta, idx m, idx n, idx k, const double* a, idx lda, const double* b, idx ldb,
                double* c, idx ldc) {
  if (m < 1 || n < 1) return;
  // Rows of op(A) copied contiguous (the same sums).
  const idx kk = std::max<idx>(k, 0);
  static std::vector<double> ar, sums;  // kept from call to call
  ar.resize(std::max(ar.size(), static_cast<std::size_t>(kk * m)));
  sums.resize(std::max(sums.size(), static_cast<std::size_t>(m)));
  for (idx i = 0; i < m; ++i)
    for (idx l = 0; l < kk; ++l) ar[l + i * kk] = ta ? a[l + i * lda] : a[i + l * lda];
  for (idx j = 0; j < n; ++j) {
    rows_dot(ar.data(), m, kk, b + j * ldb, sums.data());
    for (idx i = 0; i < m; ++i) c[i + j * ldc] = c[i + j * ldc] + -1.0 * sums[i];
  }
}

struct model {
  lcase v;
  bool unit;
  const double* a;
  idx lda;
  double* b;
  idx ldb, n;
  bool fused = false;  // the earlier avx2 solve's rows

  double A(idx i, idx j) const { return a[i + j * lda]; }
  double& B(idx i, idx j) const { return b[i + j * ldb]; }
  // The coefficient of unknown k in equation i of op(A).
  double coef(idx i, idx k) const { return trans_of(v) ? A(k, i) : A(i, k); }
  model at(idx r) const { return {v, unit, a + r + r * lda, lda, b + r, ldb, n, fused}; }

  // Rows r.. (h of them) by substitution, products subtracted in the order
  // the unknowns are found (fused: each within one rounding, and a forward
  // unit block of four takes row 2's x1 term before its x0 term), true
  // divisions.
  void rows(idx r, idx h) const {
    for (idx j = 0; j < n; ++j)
      for (idx s = 0; s < h; ++s) {
        const idx i = r + (fwd_of(v) ? s : h - 1 - s);
        double x = B(i, j);
        const bool swap = fused && unit && fwd_of(v) && h == 4 && s == 2;
        for (idx q = 0; q < s; ++q) {
          const idx k = r + (swap ? 1 - q : fwd_of(v) ? q : h - 1 - q);
          x = fused ? std::fma(-coef(i, k), B(k, j), x) : x - coef(i, k) * B(k, j);
        }
        if (!unit) x = x / A(i, i);
        B(i, j) = x;
      }
  }
  // Rows t.. (mm of them) lose op(A)(t.., s..) · X(s.., kk rows): odd and
  // even partial sums from +0.0, in increasing order, then one subtraction.
  void update(idx t, idx s, idx mm, idx kk) const {
    for (idx j = 0; j < n; ++j)
      for (idx i = t; i < t + mm; ++i) {
        double e = 0.0, o = 0.0;
        for (idx k = 0; k < kk; k += 2) e = e + coef(i, s + k) * B(s + k, j);
        for (idx k = 1; k < kk; k += 2) o = o + coef(i, s + k) * B(s + k, j);
        B(i, j) = B(i, j) - (o + e);
      }
  }
  // Blocks of 4, 8, 16, 32 rows by halves; the lower non-transposed case
  // updates the second half of 16 as two groups of four.
  void block(idx s, idx h) const {
    if (h == 4) return rows(s, 4);
    const idx g = h / 2;
    if (fwd_of(v)) {
      block(s, g);
      if (v == lln && h == 16) {
        update(s + 8, s, 4, 8);
        update(s + 12, s, 4, 8);
      } else {
        update(s + g, s, g, g);
      }
      block(s + g, g);
    } else {
      block(s + g, g);
      update(s, s + g, g, g);
      block(s, g);
    }
  }
  void step(idx m) const {
    if (m == 4 || m == 8 || m == 16 || m == 32) return block(0, m);
    const idx h = m > 32 ? 32 : m > 16 ? 16 : m > 8 ? 8 : 0;
    if (h == 0) return;
    const idx rest = m - h, head = fwd_of(v) ? 0 : rest, top = fwd_of(v) ? h : 0;
    block(head, h);
    const idx big = h == 32 ? 16 : h == 16 ? 8 : 4;
    idx i = 0;
    for (; i + big <= rest; i += big) update(top + i, head, big, h);
    for (; i + 4 <= rest; i += 4) update(top + i, head, 4, h);
    (fwd_of(v) ? at(h) : *this).step(rest);
  }
  // The set's GEMM as the stand-in: rows t.. lose op(A)(t.., s..)·X(s..).
  void gemm(idx t, idx rows_, idx s, idx k) const {
    const double* ap = trans_of(v) ? a + s + t * lda : a + t + s * lda;
    model_gemm(trans_of(v), rows_, n, k, ap, lda, b + s, ldb, b + t, ldb);
  }
  static idx block_rows(lcase v) { return v == lun ? 32 : v == lln ? 256 : 128; }
  static idx panel_rows(lcase v) { return v == lun ? 64 : v == lut ? 256 : 512; }
  void recursion(idx m) const {
    if (m <= 0) return;
    const idx kb = block_rows(v);
    if (m > kb) {
      if (fwd_of(v)) {
        step(kb);
        gemm(kb, m - kb, 0, kb);
        at(kb).recursion(m - kb);
      } else {
        at(m - kb).step(kb);
        gemm(0, m - kb, m - kb, kb);
        recursion(m - kb);
      }
      return;
    }
    const idx r = m % 4, q = m - r;
    if (fwd_of(v)) {
      if (q >= 4) step(q);
      if (r == 0) return;
      if (q > 0) gemm(q, r, 0, q);
      rows(q, r);
    } else {
      if (r > 0) {
        rows(q, r);
        if (q == 0) return;
        gemm(0, q, q, r);
      }
      if (q >= 4) step(q);
    }
  }
  void panels(idx m) const {
    const idx ph = panel_rows(v);
    if (fwd_of(v)) {
      for (idx p = 0; p < m; p += ph) {
        const idx mb = std::min(ph, m - p);
        at(p).recursion(mb);
        gemm(p + mb, m - p - mb, p, mb);
      }
    } else {
      for (idx e = m; e > 0; e -= ph) {
        const idx mb = std::min(e, ph), p = e - mb;
        at(p).recursion(mb);
        gemm(0, p, p, mb);
      }
    }
  }
};

// The right side, X·op(A) = B: three blocking levels over the unblocked
// column solve that multiplies by reciprocals.
struct right_model {
  bool upper, notrans, unit;
  const double* a;
  idx lda;
  double* b;
  idx ldb;
  bool fused = false;  // the leaf is dtrsm_i: fused updates
  double A(idx i, idx j) const { return a[i + j * lda]; }

  void column_solve(double* bb, idx m, const double* aa, idx n) const {
    auto Aa = [&](idx i, idx j) { return aa[i + j * lda]; };
    auto col = [&](idx j) { return bb + j * ldb; };
    auto axpy = [&](idx j, idx k, double s) {
      for (idx i = 0; i < m; ++i)
        col(j)[i] = fused ? std::fma(-s, col(k)[i], col(j)[i]) : col(j)[i] - col(k)[i] * s;
    };
    auto recip = [&](idx j) {
      if (unit) return;
      const double r = 1.0 / Aa(j, j);
      for (idx i = 0; i < m; ++i) col(j)[i] = col(j)[i] * r;
    };
    if (notrans && upper) {
      for (idx j = 0; j < n; ++j) {
        for (idx k = 0; k < j; ++k) axpy(j, k, Aa(k, j));
        recip(j);
      }
    } else if (notrans) {
      for (idx j = n - 1; j >= 0; --j) {
        for (idx k = j + 1; k < n; ++k) axpy(j, k, Aa(k, j));
        recip(j);
      }
    } else if (upper) {
      for (idx k = n - 1; k >= 0; --k) {
        recip(k);
        for (idx j = 0; j < k; ++j) axpy(j, k, Aa(j, k));
      }
    } else {
      for (idx k = 0; k < n; ++k) {
        recip(k);
        for (idx j = k + 1; j < n; ++j) axpy(j, k, Aa(j, k));
      }
    }
  }
  void level(int lv, double* bb, idx m, const double* aa, idx n) const {
    static const idx nb[3] = {256, 128, 64}, mb[3] = {1024, 1024, 256};
    const bool fwd = upper == notrans;
    auto Aa = [&](idx i, idx j) { return aa + i + j * lda; };
    auto one = [&](idx d, idx jb) {
      for (idx i = 0; i < m; i += mb[lv]) {
        const idx ib = std::min(mb[lv], m - i);
        if (lv == 2) {
          column_solve(bb + i + d * ldb, ib, Aa(d, d), jb);
        } else {
          level(lv + 1, bb + i + d * ldb, ib, Aa(d, d), jb);
        }
        const idx c = fwd ? d + jb : 0, w = fwd ? n - d - jb : d;
        const double* op = notrans ? (upper ? Aa(d, d + jb) : Aa(d, 0))
                                   : (upper ? Aa(0, d) : Aa(d + jb, d));
        // B(i.., c..) -= X(i.., d..) · op(A part), the stand-in's order
        // (over contiguous copies of X's rows and op's columns).
        static std::vector<double> xr, oc, sums;  // kept from call to call
        xr.resize(std::max(xr.size(), static_cast<std::size_t>(ib * jb)));
        oc.resize(std::max(oc.size(), static_cast<std::size_t>(jb)));
        sums.resize(std::max(sums.size(), static_cast<std::size_t>(ib)));
        for (idx ii = 0; ii < ib; ++ii)
          for (idx l = 0; l < jb; ++l) xr[l + ii * jb] = bb[i + ii + (d + l) * ldb];
        for (idx jj = 0; jj < w; ++jj) {
          for (idx l = 0; l < jb; ++l) oc[l] = notrans ? op[l + jj * lda] : op[jj + l * lda];
          rows_dot(xr.data(), ib, jb, oc.data(), sums.data());
          for (idx ii = 0; ii < ib; ++ii) {
            double& t = bb[i + ii + (c + jj) * ldb];
            t = t + -1.0 * sums[ii];
          }
        }
      }
    };
    if (fwd) {
      for (idx d = 0; d < n; d += nb[lv]) one(d, std::min(nb[lv], n - d));
    } else {
      for (idx e = n; e > 0; e -= nb[lv]) {
        const idx jb = std::min(nb[lv], e);
        one(e - jb, jb);
      }
    }
  }
};

// The whole entry, alpha applied first (the unpacked solve is not modelled).
void model_entry(const zmt_test::trsm_case& c, idx m, idx n, double alpha, const mat& a, mat& b,
                 bool fused) {
  if (n <= 0) return;
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) b(i, j) = 0.0;
    return;
  }
  if (alpha != 1.0)
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) b(i, j) = b(i, j) * alpha;
  if (c.left) {
    const lcase v = c.notrans ? (c.upper ? lun : lln) : (c.upper ? lut : llt);
    model{v, !c.nonunit, a.p, a.ld, b.p, b.ld, n, fused}.panels(m);
  } else {
    right_model{c.upper, c.notrans, !c.nonunit, a.p, a.ld, b.p, b.ld, fused}.level(0, b.p, m, a.p,
                                                                                  n);
  }
}

// Residual check of op(A)·X = alpha·B0 or X·op(A) = alpha·B0.
void expect_solved(const zmt_test::trsm_case& c, idx m, idx n, double alpha, const mat& a,
                   const mat& x, const mat& b0, const std::string& what) {
  const idx k = c.left ? m : n;
  auto opA = [&](idx i, idx j) -> double {
    const idx r = c.notrans ? i : j, s = c.notrans ? j : i;
    if (r == s) return c.nonunit ? a(r, s) : 1.0;
    return (c.upper ? r < s : r > s) ? a(r, s) : 0.0;
  };
  // Contiguous copies (the same sums): left, op(A)'s rows and X's columns;
  // right, X's rows and op(A)'s columns.
  std::vector<double> ad(static_cast<std::size_t>(k * k)),
      xd(static_cast<std::size_t>(std::max<idx>(m * n, 0)));
  for (idx u = 0; u < k; ++u)
    for (idx t = 0; t < k; ++t) ad[t + u * k] = c.left ? opA(u, t) : opA(t, u);
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) xd[c.left ? i + j * m : j + i * n] = x(i, j);
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) {
      const double* u = c.left ? &ad[i * k] : &xd[i * n];
      const double* v = c.left ? &xd[j * m] : &ad[j * k];
      double s = 0, mag = 0;
      for (idx t = 0; t < k; ++t) {
        const double p = u[t] * v[t];
        s += p;
        mag += std::fabs(p);
      }
      const double want = alpha * b0(i, j);
      ASSERT_NEAR(s, want, 16 * (k + 1) * 2.3e-16 * (mag + std::fabs(want)))
          << what << " at (" << i << "," << j << ")";
    }
}

zmt_test::trsm_case case_of(lcase v, bool nonunit) {
  return {true, upper_of(v), !trans_of(v), nonunit};
}

// ---------------------------------------------------------------------------

TEST(Trsm4Copies, TilesOfFourRowsByTwoColumns) {
  FOR_EACH_INSTANCE(in) {
    mat a(10, 8);
    for (idx q = 0; q < 80; ++q) a.p[q] = 100.0 + static_cast<double>(q);
    a(1, 1) = kNaN;
    a(2, 3) = -0.0;
    auto P = [&](int r, int k, bool trans, idx i, idx j) { return trans ? a(j, i) : a(i, j); };
    const I lda = 10;
    for (bool trans : {false, true})
      for (const auto& rk : {std::pair<int, int>{4, 4}, {8, 4}, {4, 8}}) {
        const I r = rk.first, k = rk.second;
        std::vector<double> dst(40, -1.0);
        (trans ? in.dgtrat : in.dgtran)(a.p, &lda, &r, &k, dst.data());
        for (idx i = 0; i < r; ++i)
          for (idx j = 0; j < k; ++j) {
            const idx at = (i / 4) * 4 * k + (j / 2) * 8 + (i % 4) * 2 + j % 2;
            EXPECT_TRUE(same_bits(dst[at], P(r, k, trans, i, j)))
                << in.name << (trans ? " dgtrat " : " dgtran ") << r << "x" << k << " (" << i
                << "," << j << ")";
          }
        for (idx q = r * k; q < 40; ++q) EXPECT_EQ(dst[q], -1.0) << in.name;
      }
    // The examples: R = K = 4 from lda 10.
    std::vector<double> d(16);
    const I four = 4;
    in.dgtran(a.p, &lda, &four, &four, d.data());
    EXPECT_TRUE(same_bits(d[1], a(0, 1)) && same_bits(d[2], a(1, 0)) && same_bits(d[8], a(0, 2)));
    in.dgtrat(a.p, &lda, &four, &four, d.data());
    EXPECT_TRUE(same_bits(d[1], a(1, 0)) && same_bits(d[2], a(0, 1)) && same_bits(d[8], a(2, 0)));
    // K <= 0 writes nothing, reads nothing.
    for (I k : {0, -2}) {
      std::vector<double> none(16, -1.0);
      in.dgtran(nullptr, &lda, &four, &k, none.data());
      in.dgtrat(nullptr, &lda, &four, &k, none.data());
      EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](double v) { return v == -1.0; }));
    }
  }
}

// C := C - S·X for every shape and member, bit for bit against odd + even.
TEST(Trsm4Kernels, EveryShapeFollowsTheOddEvenSums) {
  FOR_EACH_INSTANCE(in) {
    for (int s = 0; s < 8; ++s) {
      const int M = kShapes[s][0], K = kShapes[s][1];
      for (idx n : {1, 2, 3, 7}) {
        for (int al = 0; al < 2; ++al) {
          const idx ld = M + K + (al ? 3 : 2);  // even for the _a member
          mat b = make_b(ld, n, ld, al ? 1 : 0, 9 + s);
          alignas(16) double strip[512];
          for (int q = 0; q < M * K; ++q) strip[q] = spread(q, 40 + s);
          mat want = b;
          // The model on the layout: S(i, k) at its tile place.
          for (idx j = 0; j < n; ++j)
            for (idx i = 0; i < M; ++i) {
              double e = 0.0, o = 0.0;
              auto S = [&](idx k) { return strip[(i / 4) * 4 * K + (k / 2) * 8 + (i % 4) * 2 + k % 2]; };
              for (idx k = 0; k < K; k += 2) e = e + S(k) * want(k, j);
              for (idx k = 1; k < K; k += 2) o = o + S(k) * want(k, j);
              want(K + i, j) = want(K + i, j) - (o + e);
            }
          const I nn = static_cast<I>(n), ldi = static_cast<I>(ld);
          in.kernel[s][al](&nn, strip, nullptr, b.p, &ldi, b.p + K, &ldi);
          expect_same(b, want, ld, n, std::string(in.name) + " " + std::to_string(M) + "x" +
                                          std::to_string(K) + (al ? "_u" : "_a") +
                                          " n=" + std::to_string(n));
        }
      }
    }
  }
}

TEST(Trsm4Kernels, OrderSeamsAndReadLimits) {
  FOR_EACH_INSTANCE(in) {
    // Row (1e16, 1, -1e16, 1) times ones: even sum 0, odd sum 2.
    alignas(16) double strip[16] = {};
    const double row[4] = {1e16, 1.0, -1e16, 1.0};
    for (int k = 0; k < 4; ++k) strip[(k / 2) * 8 + k % 2] = row[k];
    alignas(16) double x[8] = {1, 1, 1, 1, 10, 10, 10, 10};
    const I one = 1, four = 4;
    in.kernel[0][0](&one, strip, nullptr, x, &four, x + 4, &four);
    EXPECT_EQ(x[4], 8.0) << in.name;
    EXPECT_EQ(x[5], 10.0) << in.name;

    // n = 1 with the solved rows and the rows to update ending at an
    // unreadable page, for every shape; ldb = ldc = 1 << 20 would point far
    // past it if a next column were read.
    for (int s = 0; s < 8; ++s) {
      const int M = kShapes[s][0], K = kShapes[s][1];
      zmt_test::page_end pe(static_cast<std::size_t>(M + K));
      double* b = pe.last(static_cast<std::size_t>(M + K));
      ASSERT_NE(b, nullptr);
      for (int i = 0; i < M + K; ++i) b[i] = spread(i, 3);
      alignas(16) double st[512];
      for (int q = 0; q < M * K; ++q) st[q] = spread(q, 4);
      const I big = 1 << 20;
      std::vector<double> before(b, b + M + K);
      in.kernel[s][1](&one, st, nullptr, b, &big, b + K, &big);
      const I mk = M + K;
      std::vector<double> again(before);
      in.kernel[s][1](&one, st, nullptr, again.data(), &mk, again.data() + K, &mk);
      for (int i = 0; i < M + K; ++i) EXPECT_TRUE(same_bits(b[i], again[i])) << in.name << " " << s;
      for (int i = 0; i < K; ++i) EXPECT_TRUE(same_bits(b[i], before[i])) << in.name;
      // With a zero column of X, C keeps its bits, -0.0 included.
      alignas(16) double z[64] = {};
      z[K] = -0.0;
      z[K + 1] = 3.5;
      const I ld = 48;
      in.kernel[s][0](&one, st, nullptr, z, &ld, z + K, &ld);
      EXPECT_TRUE(std::signbit(z[K]) && z[K + 1] == 3.5) << in.name;
    }
  }
}

// Four-row steps through the recursions below their thresholds, where no
// GEMM runs: every set and member gives the model's bits.
TEST(Trsm4Steps, FollowTheirSequencesBitForBit) {
  std::vector<idx> ms = {0, 1, 2, 3, 4, 8, 12, 16, 20, 24, 28, 32, 36, 44, 48, 56, 124, 128, 252, 256};
  std::vector<idx> ns = {1, 5, 131};
  if (emulated()) {
    ms = {0, 1, 2, 3, 4, 8, 12, 16, 20, 28, 32, 36, 44, 48, 56};
    ns = {1, 5};
  }
  FOR_EACH_INSTANCE(in) {
    for (int vi = 0; vi < 4; ++vi) {
      const lcase v = static_cast<lcase>(vi);
      for (idx m : ms) {
        if (m > model::block_rows(v)) continue;
        for (idx n : ns)
          for (bool unit : {false, true})
            for (int place = 0; place < 3; ++place) {  // aligned, 8 past, odd ldb
              const idx ldb = m + (place == 2 ? 3 : 2), lda = m + 1;
              const mat a = make_tri(m, lda, upper_of(v), unit);
              mat b = make_b(m, n, ldb, place == 1 ? 1 : 0);
              mat want = b;
              model{v, unit, a.p, a.ld, want.p, want.ld, n, in.fused}.recursion(m);
              const I mi = static_cast<I>(m), ni = static_cast<I>(n), la = static_cast<I>(lda),
                      lb = static_cast<I>(ldb);
              in.rec[vi](unit ? "u" : "N", &mi, &ni, a.p, &la, b.p, &lb);
              expect_same(b, want, ldb, n,
                          std::string(in.name) + " " + kCaseNames[vi] + " m=" + std::to_string(m) +
                              " n=" + std::to_string(n) + (unit ? " unit" : "") +
                              " placement " + std::to_string(place));
            }
      }
    }
  }
}

TEST(Trsm4Steps, ZeroDiagonalGivesInfinities) {
  FOR_EACH_INSTANCE(in) {
    for (int vi = 0; vi < 4; ++vi) {
      const idx m = 20, n = 3;
      mat a = make_tri(m, m, upper_of(static_cast<lcase>(vi)), false);
      a(9, 9) = 0.0;
      mat b = make_b(m, n, m);
      const I mi = m, ni = n;
      in.rec[vi]("N", &mi, &ni, a.p, &mi, b.p, &mi);
      EXPECT_TRUE(std::any_of(b.p, b.p + m * n, [](double x) { return std::isinf(x); }))
          << in.name << " " << kCaseNames[vi];
    }
  }
}

// Panel drivers and recursions on their edge sizes: bit for bit against the
// model over the stand-in GEMM, residuals with the set's own GEMM; B at 8
// mod 16 and an odd ldb give the aligned placement's bits.
TEST(Trsm4Drivers, EdgeSizesAndPlacements) {
  struct shape {
    lcase v;
    idx m, n;
  };
  std::vector<shape> shapes = {{lln, 5, 300},  {lln, 15, 300}, {lln, 16, 513}, {lln, 300, 7},
                               {lln, 513, 3},  {lut, 129, 9},  {lut, 257, 5},  {lun, 5, 9},
                               {lun, 33, 40},  {lun, 65, 3},   {lun, 150, 6},  {llt, 301, 5},
                               {llt, 512, 3},  {llt, 513, 2},  {llt, 131, 4},  {lun, 45, 3}};
  if (emulated()) shapes = {{lln, 5, 30}, {lln, 16, 130}, {lut, 129, 3}, {lun, 33, 33},
                            {lun, 65, 2}, {llt, 131, 3}, {lun, 45, 3}};
  FOR_EACH_INSTANCE(in) {
    for (const shape& sh : shapes)
      for (bool unit : {false, true}) {
        const idx m = sh.m, n = sh.n, lda = m + 3;
        const mat a = make_tri(m, lda, upper_of(sh.v), unit);
        const std::string what = std::string(in.name) + " " + kCaseNames[sh.v] +
                                 " m=" + std::to_string(m) + " n=" + std::to_string(n) +
                                 (unit ? " unit" : "");
        mat first;
        for (int place = 0; place < 3; ++place) {
          const idx even = m + 2 - m % 2, ldb = place == 2 ? even + 1 : even;
          mat b = make_b(m, n, ldb, place == 1 ? 1 : 0);
          const mat b0 = b;
          const I mi = m, ni = n, la = lda, lb = ldb;
          in.panel[sh.v](unit ? "U" : "n", &mi, &ni, a.p, &la, b.p, &lb, 1);
          if (in.stand_in) {
            mat want = b0;
            model{sh.v, unit, a.p, a.ld, want.p, want.ld, n, in.fused}.panels(m);
            expect_same(b, want, m, n, what + " placement " + std::to_string(place));
          } else {
            expect_solved(case_of(sh.v, !unit), m, n, 1.0, a, b, b0, what);
            if (place == 0) first = b;
            // The set's GEMM may group its sums by address: only the
            // reproducible set promises the same bits everywhere.
            if (place > 0 && std::string(in.name) == "cnr_def") {
              for (idx j = 0; j < n; ++j)
                for (idx i = 0; i < m; ++i)
                  ASSERT_TRUE(same_bits(b(i, j), first(i, j))) << what << " placement " << place;
            }
          }
          if (HasFatalFailure()) return;
        }
      }
  }
}

// The entry: early returns, alpha, the subnormal road, letters.
TEST(Trsm4Entry, StepsBeforeTheRoads) {
  using zmt_test::trsm_case;
  FOR_EACH_INSTANCE(in) {
    auto call = [&](const char* s, const char* u, const char* t, const char* d, idx m, idx n,
                    double alpha, const double* a, idx lda, double* b, idx ldb) {
      const I mi = m, ni = n, la = lda, lb = ldb;
      in.xdtrsm(s, u, t, d, &mi, &ni, &alpha, a, &la, b, &lb, 1, 1, 1, 1);
    };
    // n = 0 (and n < 0): nothing read or written.
    double guard[4] = {kNaN, 1.0, 2.0, 3.0};
    call("L", "L", "N", "N", 4, 0, 0.0, nullptr, 4, guard, 4);
    call("R", "U", "T", "N", 4, -1, 0.0, nullptr, 4, guard, 4);
    EXPECT_TRUE(std::isnan(guard[0]) && guard[3] == 3.0) << in.name;
    // alpha 0 with a unit triangle: B := +0.0, NaNs included; A unread.
    mat b = make_b(6, 5, 7);
    b(2, 2) = kNaN;
    call("L", "U", "N", "U", 6, 5, -0.0, nullptr, 6, b.p, 7);
    for (idx j = 0; j < 5; ++j)
      for (idx i = 0; i < 6; ++i) EXPECT_TRUE(same_bits(b(i, j), 0.0)) << in.name;
    EXPECT_EQ(b(6, 0), -777.0) << in.name;
    // A subnormal on the tested diagonal: the unpacked solve's bits, also
    // for alpha 0; the diagonal elements past the order are not tested.
    for (bool left : {true, false})
      for (double alpha : {0.0, 1.5}) {
        const idx m = 9, n = 7, k = left ? m : n;
        mat a = make_tri(k + 1, k + 1, false, false);
        a(k - 1, k - 1) = std::numeric_limits<double>::denorm_min();
        mat got = make_b(m, n, m), want = got;
        call(left ? "l" : "r", "L", "N", "N", m, n, alpha, a.p, k + 1, got.p, m);
        const zmt_int mz = m, nz = n, la = k + 1, lb = m;
        in.pst(left ? "l" : "r", "L", "N", "N", &mz, &nz, &alpha, a.p, &la, want.p, &lb, 1, 1, 1,
               1);
        expect_same(got, want, m, n, std::string(in.name) + " subnormal road");
        // A subnormal just past the order: the four-row road, no NaN from
        // a reciprocal of it.
        a(k - 1, k - 1) = 2.0;
        a(k, k) = std::numeric_limits<double>::denorm_min();
        mat b2 = make_b(m, n, m), b20 = b2;
        call(left ? "L" : "R", "L", "N", "N", m, n, 1.0, a.p, k + 1, b2.p, m);
        expect_solved({left, false, true, true}, m, n, 1.0, a, b2, b20, in.name);
      }
    // alpha NaN scales every element first; "C" acts as "T", lower-case
    // letters as upper-case.
    {
      const idx m = 6, n = 3;
      const mat a = make_tri(m, m, true, false);
      mat b = make_b(m, n, m);
      call("L", "U", "N", "N", m, n, kNaN, a.p, m, b.p, m);
      EXPECT_TRUE(std::all_of(b.p, b.p + m * n, [](double x) { return std::isnan(x); })) << in.name;
      mat c1 = make_b(m, n, m), c2 = c1;
      call("L", "U", "C", "N", m, n, 2.5, a.p, m, c1.p, m);
      call("l", "u", "t", "n", m, n, 2.5, a.p, m, c2.p, m);
      expect_same(c1, c2, m, n, std::string(in.name) + " letters");
    }
  }
}

// All sixteen letter cases against a reference, and bit for bit against the
// model over the stand-in GEMM (right side: n = 257, 300 in both orders,
// m = 1025, 2500). 300 rows by 5 columns and 9 by 300 give every case an
// update of at least 4 x 4 x 4 (the earlier avx2 solve's updates then run
// its packed GEMM); under the emulator only that solve takes them.
TEST(Trsm4Entry, SixteenCasesSolve) {
  std::vector<std::pair<idx, idx>> sizes;
  const std::vector<idx> list = emulated() ? std::vector<idx>{1, 2, 3, 4, 5, 31, 33, 64, 65}
                                           : std::vector<idx>{1, 2, 3, 4, 5, 31, 33, 64, 65,
                                                              257, 513, 1025};
  for (idx m : list) sizes.push_back({m, 3});
  for (idx n : list) sizes.push_back({5, n});
  if (!emulated()) {
    sizes.push_back({33, 257});
    sizes.push_back({17, 300});
    sizes.push_back({1025, 9});
    sizes.push_back({2500, 3});
  }
  ASSERT_FALSE(instances().empty()) << "no four-row solve in this program";
  // 300 x 5 and 9 x 300 last: under the emulator only the fused solve takes them.
  const std::size_t own = sizes.size();
  sizes.insert(sizes.end(), {{300, 5}, {9, 300}});
  for (std::size_t q = 0; q < sizes.size(); ++q) {
    // The triangles of this size (by side, uplo and diag), made once.
    mat tri[2][2][2];
    bool made[2][2][2] = {};
    for (int bits = 0; bits < 16; ++bits) {
      const zmt_test::trsm_case c{!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)};
      const auto [m, n] = sizes[q];
      const idx k = c.left ? m : n;
      const idx lda = k + 1, ldb = m + 1;
      mat& a = tri[c.left][c.upper][c.nonunit];
      if (!made[c.left][c.upper][c.nonunit]) {
        a = make_tri(k, lda, c.upper, !c.nonunit);
        made[c.left][c.upper][c.nonunit] = true;
      }
      const mat b0 = make_b(m, n, ldb);
      const double alpha = 0.75;
      // The model's solve (plain and fused rows) and its residual, once for
      // every instance over the stand-in GEMM.
      mat want[2];
      bool modelled[2] = {false, false};
      for (const instance& in : instances()) {
        if (q >= own && emulated() && !in.fused) continue;
        if (k > 1100 && !in.stand_in) continue;
        mat b = b0;
        const I mi = m, ni = n, la = lda, lb = ldb;
        in.xdtrsm(c.side(), c.uplo(), c.trans(), c.diag(), &mi, &ni, &alpha, a.p, &la, b.p, &lb,
                  1, 1, 1, 1);
        const std::string what = std::string(in.name) + " " + c.name() + " m=" +
                                 std::to_string(m) + " n=" + std::to_string(n);
        if (in.stand_in) {
          const int f = in.fused ? 1 : 0;
          if (!modelled[f]) {
            want[f] = b0;
            model_entry(c, m, n, alpha, a, want[f], in.fused);
            modelled[f] = true;
            if (k <= 600) expect_solved(c, m, n, alpha, a, want[f], b0, what + " (model)");
            if (HasFatalFailure()) return;
          }
          // Bit for bit the model's result, whose residual is checked above.
          expect_same(b, want[f], m, n, what);
        } else if (k <= 600) {
          expect_solved(c, m, n, alpha, a, b, b0, what);
        }
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The right-side levels below the entry do nothing for side "L" or n = 0.
TEST(Trsm4Entry, LevelsReturnForTheLeftSide) {
  FOR_EACH_INSTANCE(in) {
    mat b = make_b(4, 4, 4);
    const mat b0 = b;
    const I four = 4, zero = 0;
    const double one = 1.0;
    for (entry_fn f : {in.l1, in.l2}) {
      f("L", "U", "N", "N", &four, &four, &one, nullptr, &four, b.p, &four, 1, 1, 1, 1);
      f("R", "U", "N", "N", &four, &zero, &one, nullptr, &four, b.p, &four, 1, 1, 1, 1);
    }
    expect_same(b, b0, 4, 4, in.name);
  }
}

// The right side at the entry's blocks: column blocks 1-256 and 257-300
// forward, 45-300 and 1-44 backward, row blocks 1-1024, 1025-2048 and
// 2049-2500. Bit for bit against the model over the stand-in GEMM; the
// residual on every 7th row (and the last) otherwise.
TEST(Trsm4Entry, RightSideAtTheEntryBlocks) {
  const idx m = 2500, n = 300;
  ASSERT_FALSE(instances().empty()) << "no four-row solve in this program";
  std::vector<zmt_test::trsm_case> cases = {{false, true, true, true}, {false, false, true, true},
                                            {false, true, false, false},
                                            {false, false, false, true}};
  if (emulated()) cases.resize(1);  // the forward blocks, within seconds under the emulator
  // Rows 0, 7, 14, ... and the last: a block of B of those rows alone.
  std::vector<idx> rows;
  for (idx i = 0; i < m; i += 7) rows.push_back(i);
  rows.push_back(m - 1);
  const idx r = static_cast<idx>(rows.size());
  auto residual = [&](const zmt_test::trsm_case& c, const mat& a, const mat& b, const mat& b0,
                      double alpha, const std::string& what) {
    mat x(r, n), y(r, n);
    for (idx j = 0; j < n; ++j)
      for (idx q = 0; q < r; ++q) x(q, j) = b(rows[q], j), y(q, j) = b0(rows[q], j);
    expect_solved(c, r, n, alpha, a, x, y, what);
  };
  for (const auto& c : cases) {
    const mat a = make_tri(n, n + 1, c.upper, !c.nonunit);
    const mat b0 = make_b(m, n, m + 1);
    const double alpha = -1.25;
    // The model's solve (plain and fused leaves) and its residual, once for
    // every instance over the stand-in GEMM.
    mat want[2];
    bool modelled[2] = {false, false};
    for (const instance& in : instances()) {
      // Under the emulator only the earlier avx2 solve (the current sets'
      // right sides are the drafts' own, tested on smaller shapes above).
      if (emulated() && !in.fused) continue;
      mat b = b0;
      const I mi = m, ni = n, la = n + 1, lb = m + 1;
      in.xdtrsm(c.side(), c.uplo(), c.trans(), c.diag(), &mi, &ni, &alpha, a.p, &la, b.p, &lb, 1,
                1, 1, 1);
      const std::string what = std::string(in.name) + " " + c.name();
      if (in.stand_in) {
        const int f = in.fused ? 1 : 0;
        if (!modelled[f]) {
          want[f] = b0;
          model_entry(c, m, n, alpha, a, want[f], in.fused);
          modelled[f] = true;
          residual(c, a, want[f], b0, alpha, what + " (model)");
          if (HasFatalFailure()) return;
        }
        // Bit for bit the model's result, whose residual is checked above.
        expect_same(b, want[f], m, n, what);
      } else {
        residual(c, a, b, b0, alpha, what);
      }
      if (HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// The avx2 set's inner solve (dtrsm_i) and its subnormal scan: the earlier
// 32-bit program's (natively in the 64-bit builds); no other set has them.
#ifdef TRSM4_AVX2

#define FOR_EACH_INNER(var)                                                  \
  if (std::none_of(instances().begin(), instances().end(),                   \
                   [](const instance& i) { return i.inner != nullptr; })) { \
    GTEST_SKIP() << "this processor lacks AVX2 and FMA for the avx2 set";  \
  }                                                                          \
  for (const instance& var : instances())                                    \
    if (var.inner != nullptr)

// t minus the products x(i)·y(i): below 16 terms one at a time (product,
// then subtraction); from 16 on four 4-lane sums over blocks of 16 (the
// first from (t, 0, 0, 0)), combined (s0 + s1) + (s2 + s3), lanes
// (0 + 2) + (1 + 3), then the rest one at a time.
double inner_dot(idx c, double t, const double* x, const double* y) {
  idx i = 0;
  if (c >= 16) {
    double p[4][4] = {{t, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (; i + 16 <= c; i += 16)
      for (int q = 0; q < 4; ++q)
        for (int l = 0; l < 4; ++l) p[q][l] = p[q][l] - x[i + 4 * q + l] * y[i + 4 * q + l];
    double v[4];
    for (int l = 0; l < 4; ++l) v[l] = (p[0][l] + p[1][l]) + (p[2][l] + p[3][l]);
    t = (v[0] + v[2]) + (v[1] + v[3]);
  }
  for (; i < c; ++i) t = t - x[i] * y[i];
  return t;
}

// The inner solve's eight cases in their loop orders.
void model_inner(const zmt_test::trsm_case& c, idx m, idx n, double alpha, const mat& a, mat& b) {
  if (n <= 0 || m <= 0) return;
  const bool unit = !c.nonunit, scale = alpha != 1.0;
  auto upd = [&](idx j, idx k, double s) {
    for (idx i = 0; i < m; ++i) b(i, j) = std::fma(-s, b(i, k), b(i, j));
  };
  auto mul = [&](idx j, double f) {
    for (idx i = 0; i < m; ++i) b(i, j) = b(i, j) * f;
  };
  if (c.left && c.notrans) {
    if (scale)
      for (idx j = 0; j < n; ++j) mul(j, alpha);
    for (idx j = 0; j < n; ++j)
      for (idx s = 0; s < m; ++s) {
        const idx r = c.upper ? m - 1 - s : s;
        if (!unit) b(r, j) = b(r, j) / a(r, r);
        for (idx i = c.upper ? 0 : r + 1; i < (c.upper ? r : m); ++i)
          b(i, j) = std::fma(-b(r, j), a(i, r), b(i, j));
      }
  } else if (c.left) {
    for (idx j = 0; j < n; ++j)
      for (idx s = 0; s < m; ++s) {
        const idx i = c.upper ? s : m - 1 - s, r0 = c.upper ? 0 : i + 1;
        const idx len = c.upper ? i : m - 1 - i;
        double x = inner_dot(len, alpha * b(i, j), &a.p[r0 + i * a.ld], &b.p[r0 + j * b.ld]);
        if (!unit) x = x / a(i, i);
        b(i, j) = x;
      }
  } else if (c.notrans) {
    for (idx s = 0; s < n; ++s) {
      const idx j = c.upper ? s : n - 1 - s;
      if (scale) mul(j, alpha);
      for (idx k = c.upper ? 0 : j + 1; k < (c.upper ? j : n); ++k) upd(j, k, a(k, j));
      if (!unit) mul(j, 1.0 / a(j, j));
    }
  } else {
    for (idx s = 0; s < n; ++s) {
      const idx j = c.upper ? n - 1 - s : s;
      if (!unit) mul(j, 1.0 / a(j, j));
      for (idx i = c.upper ? 0 : j + 1; i < (c.upper ? j : n); ++i) upd(i, j, a(i, j));
      if (scale) mul(j, alpha);
    }
  }
}

TEST(Trsm4Inner, EightCasesFollowTheirOrdersBitForBit) {
  const std::vector<idx> ms = {0, 1, 2, 3, 15, 16, 17, 18, 33};
  const std::vector<idx> ns = {1, 2, 3, 5, 17};
  FOR_EACH_INNER(in) {
    for (int bits = 0; bits < 16; ++bits) {
      const zmt_test::trsm_case c{!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)};
      for (double alpha : {1.0, -0.75, 0.0, kNaN})
        for (idx m : ms)
          for (idx n : ns) {
            const idx k = c.left ? m : n, ldb = m + 2;
            // The other triangle and a unit diagonal hold NaN: never read.
            const mat a = make_tri(k, k + 1, c.upper, !c.nonunit, bits + 3);
            mat b = make_b(m, n, ldb, static_cast<int>(m % 2), bits + 11);
            mat want = b;
            const I mi = m, ni = n, la = k + 1, lb = ldb;
            in.inner(c.side(), c.uplo(), c.trans(), c.diag(), &mi, &ni, &alpha, a.p, &la, b.p,
                     &lb, 1, 1, 1, 1);
            model_inner(c, m, n, alpha, a, want);
            const std::string what = std::string(in.name) + " " + c.name() + " alpha " +
                                     std::to_string(alpha) + " m=" + std::to_string(m) +
                                     " n=" + std::to_string(n);
            if (std::isnan(alpha)) {
              // Every element turns NaN (its sign and payload are not promised).
              for (idx j = 0; j < n; ++j)
                for (idx i = 0; i < ldb; ++i)
                  ASSERT_TRUE(i < m ? std::isnan(b(i, j)) : b(i, j) == -777.0) << what;
            } else {
              expect_same(b, want, m, n, what);
            }
            if (HasFatalFailure()) return;
          }
    }
  }
}

// Sweeps of 15, 16 and 17 elements and dot products of 15, 16 and 17 terms
// on values whose order shows; early returns; the letters.
TEST(Trsm4Inner, SeamsEarlyReturnsAndLetters) {
  FOR_EACH_INNER(in) {
    // Dot products of 15, 16 and 17 terms (1e16, 1, -1e16, 1, ...) against
    // ones, where the grouping shows.
    for (idx m : {16, 17, 18}) {
      const idx c = m - 1;  // terms of the last row of "L", "U", "T"
      mat a(m, m);
      for (idx j = 0; j < m; ++j)
        for (idx i = 0; i < m; ++i) a(i, j) = i == j ? kNaN : i < j ? 0.0 : kNaN;
      for (idx i = 0; i < c; ++i) a(i, c) = (i % 4 == 0) ? 1e16 : (i % 4 == 2) ? -1e16 : 1.0;
      mat b(m, 1);
      for (idx i = 0; i < m; ++i) b(i, 0) = i < c ? 1.0 : 100.0;
      mat want = b;
      const I mi = m, one = 1;
      const double alpha = 1.0;
      in.inner("L", "U", "T", "U", &mi, &one, &alpha, a.p, &mi, b.p, &mi, 1, 1, 1, 1);
      model_inner({true, true, false, false}, m, 1, alpha, a, want);
      expect_same(b, want, m, 1, std::string(in.name) + " dot of " + std::to_string(c));
      // The data tells the orders apart: one product at a time gives another
      // result from 16 terms on.
      double seq = 100.0;
      for (idx i = 0; i < c; ++i) seq = seq - a(i, c) * 1.0;
      EXPECT_EQ(b(c, 0) == seq, c < 16) << in.name << " " << b(c, 0) << " " << seq;
    }
    // n = 0: nothing read (null letters, alpha and matrices); m <= 0: B kept.
    const I zero = 0, three = 3, minus = -1;
    in.inner("L", "U", nullptr, "N", &three, &zero, nullptr, nullptr, &three, nullptr, &three, 1, 1,
             1, 1);
    for (const char* side : {"L", "R"}) {
      mat b = make_b(0, 3, 2), b0 = b;
      const mat a = make_tri(3, 3, true, false);
      const double alpha = 2.0;
      const I two = 2;
      in.inner(side, "U", "N", "N", &zero, &three, &alpha, a.p, &three, b.p, &two, 1, 1, 1, 1);
      in.inner(side, "L", "T", "N", &minus, &three, &alpha, a.p, &three, b.p, &two, 1, 1, 1, 1);
      in.inner(side, "L", "T", "N", &three, &minus, &alpha, a.p, &three, b.p, &two, 1, 1, 1, 1);
      expect_same(b, b0, 0, 3, std::string(in.name) + " empty " + side);
    }
    // Lower-case letters, "C" for "T", and any other letter: right side,
    // lower triangle, unit diagonal (whose NaNs stay unread).
    for (idx m : {5, 17}) {
      const idx n = 6;
      const mat a = make_tri(m, m, true, false, 21);
      mat u = make_b(m, n, m), l = u;
      const double alpha = 1.5;
      const I mi = m, ni = n;
      in.inner("L", "U", "T", "N", &mi, &ni, &alpha, a.p, &mi, u.p, &mi, 1, 1, 1, 1);
      in.inner("l", "u", "c", "n", &mi, &ni, &alpha, a.p, &mi, l.p, &mi, 1, 1, 1, 1);
      expect_same(l, u, m, n, std::string(in.name) + " letters");
      const mat t = make_tri(n, n, false, true, 22);
      mat x = make_b(m, n, m), y = x;
      in.inner("R", "L", "N", "U", &mi, &ni, &alpha, t.p, &ni, x.p, &mi, 1, 1, 1, 1);
      in.inner("?", "?", "N", "?", &mi, &ni, &alpha, t.p, &ni, y.p, &mi, 1, 1, 1, 1);
      expect_same(y, x, m, n, std::string(in.name) + " other letters");
    }
    // A zero on the right side's diagonal: an infinite reciprocal.
    {
      mat a = make_tri(4, 4, true, false);
      a(2, 2) = 0.0;
      mat b = make_b(3, 4, 3);
      const I three_ = 3, four = 4;
      const double one = 1.0;
      in.inner("R", "U", "N", "N", &three_, &four, &one, a.p, &four, b.p, &three_, 1, 1, 1, 1);
      for (idx i = 0; i < 3; ++i) EXPECT_FALSE(std::isfinite(b(i, 2))) << in.name;
    }
  }
}

// A and B ending where an unreadable page begins (ld = the rows, so the last
// column ends there): nothing past them is read, for all sixteen cases.
TEST(Trsm4Inner, OperandsEndingAtAnUnreadablePage) {
  if (emulated())
    GTEST_SKIP() << "qemu-i386 faults on a scalar fused multiply-add whose 8-byte memory operand "
                    "ends at an unreadable page; the page ends are tested natively";
  FOR_EACH_INNER(in) {
    for (int bits = 0; bits < 16; ++bits) {
      const zmt_test::trsm_case c{!(bits & 8), !(bits & 4), !(bits & 2), !(bits & 1)};
      for (idx m : {1, 17, 35})
        for (idx n : {1, 18}) {
          const idx k = c.left ? m : n;
          const mat a0 = make_tri(k, k, c.upper, !c.nonunit, bits);
          const mat b0 = make_b(m, n, m, 0, bits + 1);
          zmt_test::page_end pa(static_cast<std::size_t>(k * k)),
              pb(static_cast<std::size_t>(m * n));
          double* a = pa.last(static_cast<std::size_t>(k * k));
          double* b = pb.last(static_cast<std::size_t>(m * n));
          ASSERT_TRUE(a != nullptr && b != nullptr);
          std::copy(a0.p, a0.p + k * k, a);
          std::copy(b0.p, b0.p + m * n, b);
          mat want = b0;
          const double alpha = 0.5;
          const I mi = m, ni = n, la = k, lb = m;
          in.inner(c.side(), c.uplo(), c.trans(), c.diag(), &mi, &ni, &alpha, a, &la, b, &lb, 1,
                   1, 1, 1);
          model_inner(c, m, n, alpha, a0, want);
          for (idx q = 0; q < m * n; ++q)
            ASSERT_TRUE(same_bits(b[q], want.p[q]))
                << in.name << " " << c.name() << " m=" << m << " n=" << n << " at " << q;
        }
    }
  }
}

TEST(Trsm4Inner, SubnormalScan) {
  bool any = false;
  FOR_EACH_INSTANCE(in) {
    if (in.has_denormal == nullptr) continue;
    any = true;
    const I none[] = {0, -3}, one = 1;
    for (I k : none) EXPECT_EQ(in.has_denormal(&k, nullptr, &one), 0) << in.name;
    const double dmin = std::numeric_limits<double>::min();
    const double tiny[] = {std::numeric_limits<double>::denorm_min(), -std::ldexp(1.0, -1040),
                           std::nextafter(dmin, 0.0), -std::nextafter(dmin, 0.0)};
    const double plain[] = {0.0, -0.0, dmin, -dmin, 1.0, -3.5e300, kInf, -kInf, kNaN, 1e-300};
    for (I stride : {1, 3}) {
      std::vector<double> v(45 * stride);
      for (std::size_t q = 0; q < v.size(); ++q) v[q] = plain[q % 10];
      for (I k = 1; k <= 45; ++k) EXPECT_EQ(in.has_denormal(&k, v.data(), &stride), 0) << in.name;
      for (I p = 0; p < 45; ++p) {
        std::vector<double> w = v;
        w[p * stride] = tiny[p % 4];
        // Between the strided elements a subnormal does not count.
        if (stride > 1) w[p * stride + 1] = tiny[0];
        for (I k : {1, 7, 8, 9, 16, 17, 45})
          EXPECT_EQ(in.has_denormal(&k, w.data(), &stride), p < k ? 1 : 0)
              << in.name << " position " << p << " count " << k << " stride " << stride;
      }
    }
    // A diagonal whose last element ends at an unreadable page.
    for (I k : {8, 9, 17}) {
      zmt_test::page_end pe(static_cast<std::size_t>(k * k));
      double* d = pe.last(static_cast<std::size_t>(k * k));
      ASSERT_NE(d, nullptr);
      std::fill(d, d + k * k, 1.0);
      const I stride = k + 1;
      EXPECT_EQ(in.has_denormal(&k, d, &stride), 0) << in.name;
      d[k * k - 1] = tiny[2];
      EXPECT_EQ(in.has_denormal(&k, d, &stride), 1) << in.name;
    }
    // Stride 0 reads the first element count times.
    const I zero = 0, nine = 9;
    const double sub = tiny[1], nor = 2.0;
    EXPECT_EQ(in.has_denormal(&nine, &sub, &zero), 1) << in.name;
    EXPECT_EQ(in.has_denormal(&nine, &nor, &zero), 0) << in.name;
  }
  if (!any) GTEST_SKIP() << "this processor lacks AVX2 and FMA for the avx2 set";
}

#endif  // TRSM4_AVX2

}  // namespace
