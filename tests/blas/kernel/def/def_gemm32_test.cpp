// The 32-bit baseline GEMM: its eleven kernels bit for bit against a scalar
// model of their order (rows 0-1 of a full strip take each group of four
// steps as 0, 2, 1, 3 where the sequence stops every 4 steps, every other
// row in step order; one sum from +0, then + C, + beta*C or nothing), the
// packers against the layout written out, and under qemu the driver over
// its edge table against a reference, its fallback and the reproducible
// set's independence of operand placement. The 64-bit builds run the
// kernel and packer tables on a native copy with 32-bit integers. Both
// 32-bit programs have this GEMM; the earlier one reports a work buffer it
// cannot have (1089, "xdgemm") before the unpacked product takes the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/spread_values.h"
#include "tests/blas/kernel/common/kernels32_names.h"

#if ZMT_BITS == 32
#include "blas/kernel/common/kset_interface.h"
#include "service/memory/memory.h"
#include "support/no_memory.h"
#include "tests/blas/models/vendor_gemm_problem.h"
ZMT_KSET_DECLARE_SET(def)
ZMT_KSET_DECLARE_SET(cnr_def)
extern "C" void zmt_blas_def_dgemm_pst(const char*, const char*, const zmt_int*, const zmt_int*,
                                       const zmt_int*, const double*, const double*,
                                       const zmt_int*, const double*, const zmt_int*,
                                       const double*, double*, const zmt_int*);
#endif

using k32_test::i32;

#define DEF32_KERNEL_ARGS                                                                  \
  const i32*, const i32*, const i32*, const double*, const double*, const i32*, double*,   \
      const i32*, double*, const double*
extern "C" {
void K32(def, dgemm_inner_general_large)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_general_small_n)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_general_small_t)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_small_n)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_small_n_k4)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_small_t)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_small_t_k4)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_large_1)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_large_1_k4)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_large_b)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_inner_epil_large_0)(DEF32_KERNEL_ARGS);
void K32(def, dgemm_copyan)(const i32*, const i32*, const double*, const i32*, double*, const double*);
void K32(def, dgemm_copyat)(const i32*, const i32*, const double*, const i32*, double*, const double*);
void K32(def, dgemm_copybn)(const i32*, const i32*, const double*, const i32*, double*);
void K32(def, dgemm_copybt)(const i32*, const i32*, const double*, const i32*, double*);
void K32(def, dgemm_zerom)(const i32*, const i32*, double*, const i32*);
}

namespace {

constexpr bool kQemu = ZMT_BITS == 32;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

typedef void (*kernel_fn)(DEF32_KERNEL_ARGS);
enum class Src { packed, plain, trans };
enum class Upd { add, beta, zero };
struct Kernel {
  const char* name;
  kernel_fn fn;
  Src src;
  int stop;  // 2 or 4
  Upd upd;
  bool general;
};
const Kernel kKernels[] = {
    {"general_large", K32(def, dgemm_inner_general_large), Src::packed, 4, Upd::add, true},
    {"general_small_n", K32(def, dgemm_inner_general_small_n), Src::plain, 4, Upd::add, true},
    {"general_small_t", K32(def, dgemm_inner_general_small_t), Src::trans, 4, Upd::add, true},
    {"epil_small_n", K32(def, dgemm_inner_epil_small_n), Src::plain, 2, Upd::add, false},
    {"epil_small_n_k4", K32(def, dgemm_inner_epil_small_n_k4), Src::plain, 4, Upd::add, false},
    {"epil_small_t", K32(def, dgemm_inner_epil_small_t), Src::trans, 2, Upd::add, false},
    {"epil_small_t_k4", K32(def, dgemm_inner_epil_small_t_k4), Src::trans, 4, Upd::add, false},
    {"epil_large_1", K32(def, dgemm_inner_epil_large_1), Src::packed, 2, Upd::add, false},
    {"epil_large_1_k4", K32(def, dgemm_inner_epil_large_1_k4), Src::packed, 4, Upd::add, false},
    {"epil_large_b", K32(def, dgemm_inner_epil_large_b), Src::packed, 2, Upd::beta, false},
    {"epil_large_0", K32(def, dgemm_inner_epil_large_0), Src::packed, 2, Upd::zero, false},
};

// The depths a kernel takes: 104 for the general ones; 1..104 for the small
// epilogues (kp = kb rounded to even a multiple of 4 for _k4); even ones for
// the large (a multiple of 4 for _k4).
bool takes(const Kernel& kn, i32 kb) {
  if (kn.general) return kb == 104;
  const i32 kp = kb + (kb & 1);
  if (kn.src == Src::packed && (kb & 1)) return false;
  return kn.stop == 2 || kp % 4 == 0;
}

// 16-byte aligned doubles.
struct Aligned {
  std::vector<double> store;
  double* p;
  Aligned(std::size_t count, double fill) {
    store.assign(count + 2, fill);
    p = store.data();
    if (reinterpret_cast<std::uintptr_t>(p) & 15) ++p;
  }
};

// Operands of one kernel call: packed A (alpha folded in), B in the
// kernel's form, values of op(B) for the model.
struct Operands {
  i32 mb, nb, kb, kp, ldb;
  Aligned a;
  std::vector<double> bstore;
  const double* b;
  std::vector<double> opb;  // kp x nb, zero past kb
  Operands(Src src, i32 mb_, i32 nb_, i32 kb_, int salt)
      : mb(mb_), nb(nb_), kb(kb_), kp(kb_ + (kb_ & 1)), ldb(0),
        a(static_cast<std::size_t>((mb_ + 3) / 4 * 4 * (kb_ + (kb_ & 1))), 0.0) {
    for (i32 i = 0; i < (mb + 3) / 4 * 4; ++i)
      for (i32 p = 0; p < kp; ++p)
        a.p[i / 4 * 4 * kp + 4 * p + i % 4] =
            i < mb && p < kb ? zmt_test::spread_value(i * 1013 + p, salt) : 0.0;
    opb.assign(static_cast<std::size_t>(kp * nb), 0.0);
    for (i32 j = 0; j < nb; ++j)
      for (i32 p = 0; p < kb; ++p) opb[p + j * kp] = zmt_test::spread_value(p * 991 + j, salt + 7);
    if (src == Src::packed) {
      // Pairs of kb steps, 72 readable bytes behind.
      bstore.assign(static_cast<std::size_t>(nb / 2 * 2 * kb + 9), -9.0);
      for (i32 t = 0; t < nb / 2; ++t)
        for (i32 p = 0; p < kb; ++p)
          for (i32 c = 0; c < 2; ++c) bstore[2 * kb * t + 2 * p + c] = B(p, 2 * t + c);
    } else if (src == Src::plain) {
      ldb = kb + 3;
      bstore.assign(static_cast<std::size_t>(ldb * nb), -9.0);
      for (i32 j = 0; j < nb; ++j)
        for (i32 p = 0; p < kb; ++p) bstore[p + j * ldb] = B(p, j);
    } else {
      ldb = nb + 1;
      bstore.assign(static_cast<std::size_t>(ldb * kb), -9.0);
      for (i32 j = 0; j < nb; ++j)
        for (i32 p = 0; p < kb; ++p) bstore[j + p * ldb] = B(p, j);
    }
    b = bstore.data();
  }
  double A(i32 i, i32 p) const { return a.p[i / 4 * 4 * kp + 4 * p + i % 4]; }
  double B(i32 p, i32 j) const { return opb[p + j * kp]; }
};

// The sum of element (i, j) in the kernel's order.
double model_sum(const Kernel& kn, const Operands& o, i32 i, i32 j) {
  const i32 kp = kn.general ? 104 : o.kp;
  const bool permuted = kn.stop == 4 && i < o.mb / 4 * 4 && i % 4 < 2;
  double s = 0.0;
  for (i32 g = 0; g < kp; g += 4)
    for (int t = 0; t < 4 && g + t < kp; ++t) {
      static const int order[4] = {0, 2, 1, 3};
      const i32 p = g + (permuted ? order[t] : t);
      s += o.A(i, p) * o.B(p, j);
    }
  return s;
}

// Runs one kernel on a C block at `shift` doubles past 16-byte alignment
// with leading dimension ldc, checks every element and every cell around.
void check_kernel(const Kernel& kn, const Operands& o, i32 ldc, int shift, double beta,
                  std::vector<double>* out = nullptr) {
  const i32 nb = o.nb;
  Aligned store(static_cast<std::size_t>(ldc * (nb + 2) + 4), -2.5);
  double* c = store.p + ldc + shift;
  for (i32 j = 0; j < nb; ++j)
    for (i32 i = 0; i < o.mb; ++i)
      c[i + j * ldc] = kn.upd == Upd::zero ? kNaN : zmt_test::spread_value(i + 31 * j, 3);
  const std::vector<double> before = store.store;
  Aligned work(static_cast<std::size_t>(4 * 104), -1.0);
  alignas(16) const double beta_pair[2] = {beta, beta};
  const i32 hundred4 = 104;
  kn.fn(&o.mb, &o.nb, &o.kb, o.a.p, o.b, kn.src == Src::packed ? &hundred4 : &o.ldb, c, &ldc,
        work.p, beta_pair);
  const i32 ncols = nb / 2 * 2;
  for (std::size_t e = 0; e < store.store.size(); ++e) {
    const long off = static_cast<long>(&store.store[e] - c);
    const bool inside = off >= 0 && off % ldc < o.mb && off / ldc < ncols;
    if (!inside) {
      ASSERT_TRUE(same_bits(store.store[e], before[e])) << kn.name << ": cell " << off << " written";
      continue;
    }
    const i32 i = static_cast<i32>(off % ldc), j = static_cast<i32>(off / ldc);
    const double t = model_sum(kn, o, i, j);
    const double old = before[e];
    const double want = kn.upd == Upd::zero ? t : kn.upd == Upd::beta ? t + beta * old : t + old;
    ASSERT_TRUE(same_bits(store.store[e], want))
        << kn.name << " mb " << o.mb << " nb " << nb << " kb " << o.kb << " ldc " << ldc
        << " shift " << shift << " (" << i << ", " << j << "): " << store.store[e] << " vs "
        << want;
  }
  if (out) {
    out->clear();
    for (i32 j = 0; j < ncols; ++j)
      for (i32 i = 0; i < o.mb; ++i) out->push_back(c[i + j * ldc]);
  }
}

TEST(DefGemm32Kernels, EveryKernelMatchesItsOrderOverRowsColumnsAndDepths) {
  std::vector<i32> kbs;
  if (kQemu)
    kbs = {1, 2, 3, 4, 5, 6, 8, 37, 102, 103, 104};
  else
    for (i32 kb = 1; kb <= 104; ++kb) kbs.push_back(kb);
  const std::vector<i32> mbs = kQemu ? std::vector<i32>{0, 1, 3, 4, 6, 9}
                                     : std::vector<i32>{0, 1, 2, 3, 4, 5, 6, 7, 9, 13};
  const std::vector<i32> nbs = kQemu ? std::vector<i32>{2, 5} : std::vector<i32>{2, 3, 4, 5, 6, 7, 8, 9};
  for (const Kernel& kn : kKernels)
    for (i32 kb : kbs) {
      if (!takes(kn, kb)) continue;
      for (i32 mb : mbs)
        for (i32 nb : nbs) {
          const Operands o(kn.src, mb, nb, kb, static_cast<int>(mb * 7 + nb + kb * 13));
          // Aligned C (even ldc, 16-byte start), C at 8 mod 16, odd ldc:
          // the same bits.
          std::vector<double> r[3];
          check_kernel(kn, o, mb + 2 + (mb & 1), 0, -0.75, &r[0]);
          check_kernel(kn, o, mb + 2 + (mb & 1), 1, -0.75, &r[1]);
          check_kernel(kn, o, mb + 3 - (mb & 1), 0, -0.75, &r[2]);
          if (HasFatalFailure()) return;
        }
    }
}

TEST(DefGemm32Kernels, FullStripRowsZeroOneSumEachFourStepsAsZeroTwoOneThree) {
  // Products 1e16, 1, -1e16, 1 at steps 0 to 3, 0 after: rows 0-1 of a full
  // strip of a general or _k4 kernel end at 2, rows 2-3 and a rest row at 1.
  const double t[4] = {1e16, 1.0, -1e16, 1.0};
  const i32 mb = 5, nb = 2, ldc = 5;
  for (const Kernel& kn : kKernels) {
    const i32 kb = kn.general ? 104 : 8;
    Operands o(kn.src, mb, nb, kb, 1);
    for (i32 i = 0; i < 8; ++i)
      for (i32 p = 0; p < o.kp; ++p) o.a.p[i / 4 * 4 * o.kp + 4 * p + i % 4] = i < mb && p < 4 ? t[p] : 0.0;
    // B all ones over the depth, in the kernel's form.
    for (double& v : o.bstore) v = 1.0;
    std::vector<double> c(static_cast<std::size_t>(ldc * nb), 0.0);
    Aligned work(4 * 104, 0.0);
    alignas(16) const double beta_pair[2] = {1.0, 1.0};
    const i32 hundred4 = 104;
    kn.fn(&mb, &nb, &kb, o.a.p, o.b, kn.src == Src::packed ? &hundred4 : &o.ldb, c.data(), &ldc,
          work.p, beta_pair);
    const double row01 = kn.stop == 4 ? 2.0 : 1.0;
    for (i32 j = 0; j < nb; ++j) {
      EXPECT_EQ(c[0 + j * ldc], row01) << kn.name;
      EXPECT_EQ(c[1 + j * ldc], row01) << kn.name;
      EXPECT_EQ(c[2 + j * ldc], 1.0) << kn.name;
      EXPECT_EQ(c[4 + j * ldc], 1.0) << kn.name << " rest row";
    }
  }
}

TEST(DefGemm32Kernels, BetaKernelsScaleOrIgnoreC) {
  // large_b with beta -1 and 0.5 on full and rest rows; large_0 over NaN
  // (check_kernel fills C with NaN for it).
  for (double beta : {-1.0, 0.5, kNaN})
    for (i32 mb : {3, 7}) {
      const Operands o(Src::packed, mb, 4, 10, 5);
      check_kernel(kKernels[9], o, mb + 1, 0, beta);
      check_kernel(kKernels[10], o, mb + 1, 0, beta);
    }
}

TEST(DefGemm32Pack, LayoutsOfAStripsAndBPairs) {
  const double alpha = -1.375;
  for (i32 rows : {1, 4, 5, 8, 11})
    for (i32 k : {1, 2, 7, 104})
      for (bool trans : {false, true}) {
        const i32 lda = (trans ? k : rows) + 2;
        std::vector<double> a(static_cast<std::size_t>(lda * (trans ? rows : k) + 1));
        for (std::size_t e = 0; e < a.size(); ++e) a[e] = zmt_test::spread_value(static_cast<i32>(e), 2);
        const i32 k2 = k + (k & 1), strips = (rows + 3) / 4;
        Aligned dst(static_cast<std::size_t>(strips * 4 * k2 + 4), -4.0);
        (trans ? K32(def, dgemm_copyat) : K32(def, dgemm_copyan))(&rows, &k, a.data() + 1, &lda,
                                                                  dst.p, &alpha);
        for (i32 s = 0; s < strips; ++s)
          for (i32 p = 0; p < k2; ++p)
            for (i32 r = 0; r < 4; ++r) {
              const i32 i = 4 * s + r;
              const double v = i < rows && p < k ? alpha * a[1 + (trans ? p + i * lda : i + p * lda)] : 0.0;
              ASSERT_TRUE(same_bits(dst.p[4 * k2 * s + 4 * p + r], v))
                  << (trans ? "copyat" : "copyan") << " rows " << rows << " k " << k;
            }
        EXPECT_EQ(dst.p[strips * 4 * k2], -4.0) << "written past the block";
      }
  for (i32 n : {2, 4, 6})
    for (i32 k : {1, 2, 7, 104})
      for (bool trans : {false, true}) {
        const i32 ldb = (trans ? n : k) + 1;
        std::vector<double> b(static_cast<std::size_t>(ldb * (trans ? k : n) + 1));
        for (std::size_t e = 0; e < b.size(); ++e) b[e] = zmt_test::spread_value(static_cast<i32>(e), 4);
        const i32 k2 = k + (k & 1);
        Aligned dst(static_cast<std::size_t>(n * k2 + 4), -4.0);
        (trans ? K32(def, dgemm_copybt) : K32(def, dgemm_copybn))(&k, &n, b.data() + 1, &ldb, dst.p);
        for (i32 t = 0; t < n / 2; ++t)
          for (i32 p = 0; p < k2; ++p)
            for (i32 c = 0; c < 2; ++c) {
              const i32 j = 2 * t + c;
              const double v = p < k ? b[1 + (trans ? j + p * ldb : p + j * ldb)] : 0.0;
              ASSERT_TRUE(same_bits(dst.p[2 * k2 * t + 2 * p + c], v))
                  << (trans ? "copybt" : "copybn") << " n " << n << " k " << k;
            }
        EXPECT_EQ(dst.p[n * k2], -4.0) << "written past the panel";
      }
}

TEST(DefGemm32Pack, ZeromClearsWithoutReading) {
  const i32 m = 13, n = 3, ldc = 15;
  std::vector<double> c(static_cast<std::size_t>(ldc * n), kNaN);
  K32(def, dgemm_zerom)(&m, &n, c.data(), &ldc);
  for (i32 j = 0; j < n; ++j)
    for (i32 i = 0; i < ldc; ++i)
      EXPECT_EQ(std::isnan(c[i + j * ldc]), i >= m) << i << ", " << j;
}

#if ZMT_BITS == 32
// ---------------------------------------------------------------------------
// The driver, against a plain reference.

struct Problem {
  char ta, tb;
  i32 m, n, k, lda, ldb, ldc;
  double alpha, beta;
  std::vector<double> a, b, c0;
  Problem(char ta_, char tb_, i32 m_, i32 n_, i32 k_, double alpha_, double beta_, int salt)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_), alpha(alpha_), beta(beta_) {
    const bool at = (ta & ~0x20) != 'N', bt = (tb & ~0x20) != 'N';
    lda = (at ? k : m) + 1;
    ldb = (bt ? n : k) + 1;
    ldc = m + 1;
    a.resize(static_cast<std::size_t>(lda) * (at ? m : k) + 1);
    b.resize(static_cast<std::size_t>(ldb) * (bt ? k : n) + 1);
    c0.resize(static_cast<std::size_t>(ldc) * n + 1);
    for (std::size_t e = 0; e < a.size(); ++e) a[e] = zmt_test::spread_value(static_cast<i32>(e), salt) / 8;
    for (std::size_t e = 0; e < b.size(); ++e) b[e] = zmt_test::spread_value(static_cast<i32>(e), salt + 1) / 8;
    for (std::size_t e = 0; e < c0.size(); ++e) c0[e] = zmt_test::spread_value(static_cast<i32>(e), salt + 2);
  }
  double A(i32 i, i32 p) const { return (ta & ~0x20) != 'N' ? a[p + i * lda] : a[i + p * lda]; }
  double B(i32 p, i32 j) const { return (tb & ~0x20) != 'N' ? b[j + p * ldb] : b[p + j * ldb]; }
  // The sums of op(A)*op(B) and of their terms' magnitudes, element i + j*m.
  struct Sums {
    std::vector<double> sum, mag;
  };
  Sums sums() const {
    // op(A) by rows and op(B) by columns, contiguous: the emulator pays for
    // every instruction of these sums.
    std::vector<double> a_rows(static_cast<std::size_t>(m) * k), b_cols(static_cast<std::size_t>(k) * n);
    for (i32 i = 0; i < m; ++i)
      for (i32 p = 0; p < k; ++p) a_rows[static_cast<std::size_t>(i) * k + p] = A(i, p);
    for (i32 j = 0; j < n; ++j)
      for (i32 p = 0; p < k; ++p) b_cols[static_cast<std::size_t>(j) * k + p] = B(p, j);
    Sums s;
    s.sum.resize(static_cast<std::size_t>(m) * n);
    s.mag.resize(s.sum.size());
    for (i32 j = 0; j < n; ++j)
      for (i32 i = 0; i < m; ++i) {
        const double* ar = a_rows.data() + static_cast<std::size_t>(i) * k;
        const double* bc = b_cols.data() + static_cast<std::size_t>(j) * k;
        double sum = 0.0, mag = 0.0;
        for (i32 p = 0; p < k; ++p) {
          const double t = ar[p] * bc[p];
          sum += t;
          mag += std::fabs(t);
        }
        s.sum[i + static_cast<std::size_t>(j) * m] = sum;
        s.mag[i + static_cast<std::size_t>(j) * m] = mag;
      }
    return s;
  }
  void expect_near(const std::vector<double>& c, const std::string& what) const {
    expect_near(c, sums(), what);
  }
  // The same with the sums already made (they do not depend on alpha or beta).
  void expect_near(const std::vector<double>& c, const Sums& s, const std::string& what) const {
    const double eps = std::numeric_limits<double>::epsilon();
    for (i32 j = 0; j < n; ++j)
      for (i32 i = 0; i < ldc; ++i) {
        const double got = c[i + j * ldc];
        if (i >= m) {
          ASSERT_TRUE(same_bits(got, c0[i + j * ldc])) << what << ": row " << i << " outside C";
          continue;
        }
        const double sum = s.sum[i + static_cast<std::size_t>(j) * m];
        const double mag = s.mag[i + static_cast<std::size_t>(j) * m];
        const double old = beta == 0.0 ? 0.0 : beta * c0[i + j * ldc];
        const double ref = alpha * sum + old;
        if (std::isnan(beta)) {
          ASSERT_TRUE(std::isnan(got)) << what << " (" << i << ", " << j << ")";
          continue;
        }
        const double bound = 4.0 * (k + 2) * eps * (std::fabs(alpha) * mag + std::fabs(old)) + 1e-300;
        ASSERT_LE(std::fabs(got - ref), bound) << what << " (" << i << ", " << j << ")";
      }
  }
};

typedef void (*xdgemm_fn)(const char*, const char*, const i32*, const i32*, const i32*,
                          const double*, const double*, const i32*, const double*, const i32*,
                          const double*, double*, const i32*, zmt_strlen, zmt_strlen);

std::vector<double> run(xdgemm_fn f, const Problem& p, std::size_t shift = 0) {
  std::vector<double> a(p.a.size() + shift), b(p.b.size() + shift), c(p.c0.size() + shift);
  std::copy(p.a.begin(), p.a.end(), a.begin() + shift);
  std::copy(p.b.begin(), p.b.end(), b.begin() + shift);
  std::copy(p.c0.begin(), p.c0.end(), c.begin() + shift);
  const char ta[2] = {p.ta, 0}, tb[2] = {p.tb, 0};
  f(ta, tb, &p.m, &p.n, &p.k, &p.alpha, a.data() + shift, &p.lda, b.data() + shift, &p.ldb,
    &p.beta, c.data() + shift, &p.ldc, 1, 1);
  return std::vector<double>(c.begin() + shift, c.end());
}

std::string describe(const Problem& p) {
  return std::string(1, p.ta) + p.tb + " m " + std::to_string(p.m) + " n " + std::to_string(p.n) +
         " k " + std::to_string(p.k) + " beta " + std::to_string(p.beta);
}

TEST(DefGemm32Driver, EdgeTableAgreesWithTheReference) {
  struct Shape {
    i32 m, n, k;
  };
  // Each edge of the roads and blocks once, at the smallest other sizes that
  // reach it (this program runs under the emulator): m at 600/601 with
  // n = 100, n past 600 with m < k - 100, m against k at 299 with n = 90,
  // the depth block (104), the row block (260), the column block (2000).
  const Shape shapes[] = {
      {600, 100, 10},  {601, 100, 10},  {60, 600, 30},   {600, 601, 701},  {299, 90, 299},
      {299, 90, 298},  {40, 12, 7},     {40, 12, 104},   {40, 12, 105},    {40, 12, 107},
      {40, 12, 208},   {30, 9, 120},    {261, 20, 40},   {3, 20, 20},      {20, 7, 20},
      {270, 2001, 9},  {40, 130, 210},  {300, 40, 220}};
  int salt = 0;
  for (const Shape& s : shapes)
    for (const char* letters : {"NN", "nT", "Tn", "tt", "CN", "NC"}) {
      // The long products (the emulator pays for the reference) once.
      const bool costly = double(s.m) * s.n * s.k > 2e7;
      if (costly && (letters[0] != 'N' || letters[1] != 'N')) continue;
      // One set of operands and one reference for the three betas.
      Problem p(letters[0], letters[1], s.m, s.n, s.k, 0.75, 1.0, ++salt);
      const Problem::Sums sums = p.sums();
      for (double beta : {1.0, 0.0, -0.5}) {
        if (costly && beta != -0.5) continue;
        p.beta = beta;
        p.expect_near(run(zmt_blas_def_xdgemm, p), sums, describe(p));
        if (HasFatalFailure()) return;
      }
    }
}

TEST(DefGemm32Driver, NanBetaAndZeroAlpha) {
  for (i32 n : {9, 100}) {
    const Problem nan_beta('N', 'T', 300, n, 120, 1.0, kNaN, 3);
    nan_beta.expect_near(run(zmt_blas_def_xdgemm, nan_beta), "NaN beta");
    Problem zero('N', 'N', 20, n, 20, 0.0, 0.0, 4);
    for (double& v : zero.c0) v = kNaN;
    const std::vector<double> c = run(zmt_blas_def_xdgemm, zero);
    for (i32 j = 0; j < n; ++j)
      for (i32 i = 0; i < 20; ++i) EXPECT_TRUE(same_bits(c[i + j * zero.ldc], 0.0));
  }
}

TEST(DefGemm32Driver, FailedBufferGivesTheUnpackedResult) {
  const Problem p('T', 'N', 300, 41, 130, -1.5, 0.5, 9);
  std::vector<double> via_pst(p.c0);
  const char ta[2] = {p.ta, 0}, tb[2] = {p.tb, 0};
  zmt_blas_def_dgemm_pst(ta, tb, &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb,
                         &p.beta, via_pst.data(), &p.ldc);
  std::vector<double> without;
  {
    vendor_test::ReportRecorder reports;
    zmt_test::NoMemory none;
    ASSERT_EQ(zmt_serv_allocate(1024, 128), nullptr) << "allocation failure not in effect";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    without = run(zmt_blas_def_xdgemm, p);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reports.seen(), std::vector<std::string>(ZMT_PREV_RELEASE ? 1 : 0, "xdgemm 1089"));
  }
  for (std::size_t e = 0; e < without.size(); ++e)
    ASSERT_TRUE(same_bits(without[e], via_pst[e])) << e;
}

TEST(DefGemm32Driver, ReproducibleSetGivesTheSameBitsWithOperandsMoved) {
  setenv("ZMT_CBWR", "COMPATIBLE", 1);
  for (const char* letters : {"NN", "TT"})
    for (const i32 n : {9, 601}) {
      const Problem p(letters[0], letters[1], 270, n, n > 100 ? 300 : 130, 1.25, -0.5, 11);
      const std::vector<double> here = run(zmt_blas_cnr_def_xdgemm, p, 0);
      const std::vector<double> moved = run(zmt_blas_cnr_def_xdgemm, p, 1);
      p.expect_near(here, "cnr_def " + describe(p));
      for (std::size_t e = 0; e < here.size(); ++e)
        ASSERT_TRUE(same_bits(here[e], moved[e])) << describe(p) << " element " << e;
    }
}
#endif

}  // namespace
