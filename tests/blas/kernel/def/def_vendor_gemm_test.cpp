// The other vendor's GEMM strategies. The baseline set's brc family: block
// sizes and buffers, the packed formats, the brc tile kernels bit for bit
// against a scalar model of their order, the four brc strategies, and DGEMM
// through the driver and the threading layer with the processor presented
// as that vendor's family-10h part. The bdz strategy, one table over every
// set that carries it (the baseline set, and in the earlier 64-bit program
// tx, avx512_hc, avx, sx3, sx and avx2): block sizes, buffer, packers, and
// the drivers through a portable twin of the FMA4 kernel, bit for bit where
// only the kernel runs.
#define ZMT_KSET def
#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "tests/service/cpu_detect_test.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"
#include "support/no_memory.h"
#include "support/blas_values.h"
#include "tests/blas/models/vendor_gemm_problem.h"

#if ZMT_BITS == 64
// The bdz names of one set (the twin kernel and the strategy with a given
// kernel are the set's own C++ functions).
#define BDZ_SET_DECLARATIONS(s)                                                                \
  namespace zmt_kset_##s##_ns {                                                                \
  void xdgemm_bdz_with(zmt_vendor_gemm::bdz_kernel_fn, zmt_vendor_gemm::vendor_blk_info_fn,     \
                       ZMT_KSET_GEMM_PARAMS);                                                  \
  void dgemm_kernel_bdz_fma_twin(const zmt_vendor_gemm::bdz_kernel_params*, const void*);      \
  }                                                                                            \
  extern "C" {                                                                                 \
  void zmt_blas_##s##_dgemm_blk_info_bdz(const zmt_int*, const zmt_int*, const zmt_int*,        \
                                         zmt_int*, zmt_int*, zmt_int*, zmt_int*, zmt_int*,      \
                                         zmt_int*);                                            \
  void zmt_blas_##s##_dgemm_blk_info_hi_thr_bdz(const zmt_int*, const zmt_int*, const zmt_int*, \
                                                zmt_int*, zmt_int*, zmt_int*, zmt_int*,         \
                                                zmt_int*, zmt_int*);                           \
  void zmt_blas_##s##_dgemm_getbufs_bdz(const zmt_int*, const zmt_int*, const zmt_int*, void**, \
                                        double**, double**, void**);                           \
  void zmt_blas_##s##_dgemm_freebufs_bdz(void*);                                               \
  void zmt_blas_##s##_dgemm_copyan_bdz(const zmt_int*, const zmt_int*, const double*,           \
                                       const zmt_int*, double*, const double*);                \
  void zmt_blas_##s##_dgemm_copyat_bdz(const zmt_int*, const zmt_int*, const double*,           \
                                       const zmt_int*, double*, const double*);                \
  void zmt_blas_##s##_dgemm_copybn_bdz(const zmt_int*, const zmt_int*, const double*,           \
                                       const zmt_int*, double*, const void*);                  \
  void zmt_blas_##s##_dgemm_copybt_bdz(const zmt_int*, const zmt_int*, const double*,           \
                                       const zmt_int*, double*, const void*);                  \
  void zmt_blas_##s##_dgemm_kernel_bdz(const zmt_vendor_gemm::bdz_kernel_params*, const void*); \
  }

BDZ_SET_DECLARATIONS(def)
#if ZMT_PREV_RELEASE
BDZ_SET_DECLARATIONS(tx)
BDZ_SET_DECLARATIONS(avx512_hc)
BDZ_SET_DECLARATIONS(avx)
BDZ_SET_DECLARATIONS(sx3)
BDZ_SET_DECLARATIONS(sx)
BDZ_SET_DECLARATIONS(avx2)
#endif
#endif

namespace {

#if ZMT_BITS == 64

using namespace vendor_test;
namespace ns = zmt_kset_def_ns;

// ---- block sizes and buffers ----------------------------------------------

TEST(DefVendorGemm, BrcBlockSizes) {
  using fn = ns::vendor_blk_info_fn;
  struct Case {
    const char* what;
    fn f;
    idx m, n, k;
    idx mb, nb, kb;  // expected
    idx mr, nr, kr;
  };
  const fn b1 = zmt_blas_def_dgemm_blk_info_1_brc, b0 = zmt_blas_def_dgemm_blk_info_0_brc;
  const Case cases[] = {
      {"1_brc k 100", b1, 3, 1, 100, 4, 4, 128, 4, 4, 4},
      {"1_brc k 125", b1, 130, 500, 125, 128, 384, 128, 4, 4, 4},
      {"1_brc k 127", b1, 9, 9, 127, 12, 9, 128, 4, 4, 4},
      {"1_brc k 130", b1, 9, 9, 130, 12, 9, 132, 4, 4, 4},
      {"1_brc k 300", b1, 9, 9, 300, 12, 9, 152, 4, 4, 4},
      {"1_brc k 301", b1, 9, 9, 301, 12, 9, 152, 4, 4, 4},
      {"1_brc k 200", b1, 9, 9, 200, 12, 9, 200, 4, 4, 4},
      {"1_brc k 256", b1, 9, 9, 256, 12, 9, 256, 4, 4, 4},
      {"0_brc 1003x5002x300", b0, 1003, 5002, 300, 400, 5000, 152, 4, 4, 4},
      {"0_brc small m", b0, 2, 3, 4, 4, 4, 128, 4, 4, 4},
      {"0_brc k 1000", b0, 5000, 9, 1000, 240, 9, 256, 4, 4, 4},
  };
  for (const Case& c : cases) {
    idx out[6] = {0, 0, 0, -1, -1, -1};
    c.f(&c.m, &c.n, &c.k, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    const idx want[6] = {c.mb, c.nb, c.kb, c.mr, c.nr, c.kr};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << c.what << " slot " << i;
  }
  // Nonzero slots are kept, except by the 0_brc routine.
  for (fn f : {b1, b0}) {
    idx mb = 7, nb = 0, kb = 9, mr, nr, kr;
    const idx m = 100, n = 100, k = 100;
    f(&m, &n, &k, &mb, &nb, &kb, &mr, &nr, &kr);
    EXPECT_EQ(mb == 7 && kb == 9, f != b0);
    EXPECT_GT(nb, 0);
  }
}

TEST(DefVendorGemm, BrcWorkBuffersAreCarvedInOrder) {
  void* buf = nullptr;
  double *pa = nullptr, *pb = nullptr;
  struct Case {
    idx mb, nb;
  };
  for (const Case c : {Case{128, 384}, Case{128, 0}, Case{0, 384}, Case{0, 0}}) {
    const idx kb = 152;
    void* scratch = nullptr;
    pa = pb = nullptr;
    zmt_blas_def_dgemm_getbufs_brc(&c.mb, &c.nb, &kb, &buf, &pa, &pb, &scratch);
    ASSERT_NE(buf, nullptr);
    const auto s0 = reinterpret_cast<std::uintptr_t>(buf);
    const auto sc = reinterpret_cast<std::uintptr_t>(scratch);
    std::uintptr_t after_a = s0;
    if (c.mb) {
      const auto aa = reinterpret_cast<std::uintptr_t>(pa);
      EXPECT_EQ(aa % 4096, 0u);
      after_a = aa + c.mb * kb * 8;
    }
    EXPECT_EQ(sc % 128, 0u);
    EXPECT_GE(sc, after_a + 0x100);
    std::uintptr_t end = sc + 48 * kb + 48;  // scratch with its read-ahead
    if (c.nb) {
      const auto bb = reinterpret_cast<std::uintptr_t>(pb);
      EXPECT_EQ(bb % 4096, 0u);
      EXPECT_GE(bb, sc + 64 * kb);
      end = bb + c.nb * kb * 8;
    } else {
      EXPECT_EQ(pb, nullptr);
    }
    const idx size = c.mb && c.nb ? kb * (8 * (c.mb + c.nb) + 64) + 0x5500
                     : c.mb       ? kb * (8 * c.mb + 64) + 0x3300
                     : c.nb       ? kb * (8 * c.nb + 64) + 0x3500
                                  : 64 * kb + 0x1300;
    EXPECT_LE(end, s0 + size) << c.mb << " " << c.nb;
    zmt_blas_def_dgemm_freebufs_brc(buf);
  }
}

// ---- packed formats ---------------------------------------------------------

TEST(DefVendorGemm, BrcPackedFormats) {
  const idx lda = 13;
  const std::vector<double> src = random_values(lda * 13, 3);
  const double alpha = -1.5;
  auto a_n = [&](idx i, idx p) { return src[i + p * lda]; };
  auto a_t = [&](idx i, idx p) { return src[p + i * lda]; };

  // brc A: every row (zero-filled last panel) or whole panels only, both
  // source orders; panels at the caller's stride, the gap untouched.
  for (bool all_rows : {true, false})
    for (bool t : {false, true}) {
      const idx m = 6, k = 5, kpad = 8, ldp = 4 * kpad + 6;
      Aligned out(3 * ldp);
      auto* f = all_rows ? (t ? zmt_blas_def_dgemm_copyat_1_brc : zmt_blas_def_dgemm_copyan_1_brc)
                         : (t ? zmt_blas_def_dgemm_copyat_0_brc : zmt_blas_def_dgemm_copyan_0_brc);
      f(&m, &k, src.data(), &lda, out.p, &ldp, &alpha);
      const idx panels = all_rows ? 2 : 1;
      for (idx q = 0; q < 3; ++q)
        for (idx e = 0; e < ldp; ++e) {
          const double got = out.p[q * ldp + e];
          const idx p = e / 4, i = 4 * q + e % 4;
          if (q >= panels || e >= 4 * kpad) {
            EXPECT_TRUE(std::isnan(got)) << "written outside the panels: " << q << "," << e;
            continue;
          }
          const double want = (p < k && i < m) ? alpha * (t ? a_t(i, p) : a_n(i, p)) : 0.0;
          EXPECT_EQ(bits(got), bits(want)) << all_rows << t << " panel " << q << " elem " << e;
        }
    }

  // brc B: 4-wide panels, then a narrow one.
  for (bool t : {false, true}) {
    const idx k = 6, n = 7, kpad = 8, ldp = 4 * kpad;
    Aligned out(2 * ldp + 8);
    (t ? zmt_blas_def_dgemm_copybt_brc : zmt_blas_def_dgemm_copybn_brc)(&k, &n, src.data(), &lda,
                                                                         out.p, &ldp, nullptr);
    for (idx j = 0; j < n; ++j)
      for (idx p = 0; p < kpad; ++p) {
        const idx q = j / 4, w = q == 1 ? 3 : 4;
        const double want = p < k ? (t ? a_n(j, p) : a_t(j, p)) : 0.0;
        EXPECT_EQ(bits(out.p[q * ldp + w * p + j % 4]), bits(want)) << t << " " << p << "," << j;
      }
    EXPECT_TRUE(std::isnan(out.p[ldp + 3 * kpad]));
  }
}

// ---- brc kernels ------------------------------------------------------------

// A brc kernel call on random operands: packed A (zero rows and steps) at a
// stride with a gap, B in a matrix whose rows beyond k and columns beyond n
// are NaN (a read of them would poison C), C inside a NaN frame.
struct BrcCall {
  idx m, n, k, K, sa, ldb, ldc;
  bool bt;
  std::vector<double> bm;  // op(B) source
  Aligned a, pb, work;
  std::vector<double> c0;

  BrcCall(idx m_, idx n_, idx k_, bool bt_, unsigned seed)
      : m(m_), n(n_), k(k_), K(up(k_, 4)), sa(4 * up(k_, 4) + 4), ldb(0), ldc(m_ + 3), bt(bt_),
        a(static_cast<std::size_t>(sa * (up(m_, 4) / 4 + 1))),
        pb(static_cast<std::size_t>(4 * (K + 2) * (n_ / 4 + 1))),
        work(static_cast<std::size_t>(6 * K + 6)) {
    const idx rows = bt ? n : k, cols = bt ? k : n;
    ldb = rows + 2;
    bm.assign(static_cast<std::size_t>(ldb * (cols + 1)), kNaN);
    const auto v = random_values(bm.size(), seed);
    for (idx j = 0; j < cols; ++j)
      for (idx i = 0; i < rows; ++i) bm[i + j * ldb] = v[i + j * ldb];
    const auto av = random_values(static_cast<std::size_t>(sa * (up(m, 4) / 4)), seed + 1);
    for (idx q = 0; q < up(m, 4) / 4; ++q)
      for (idx e = 0; e < 4 * K; ++e) {
        const idx i = 4 * q + e % 4, t = e / 4;
        a.p[q * sa + e] = (i < m && t < k) ? av[q * sa + e] : 0.0;
      }
    // Packed B at a panel stride above 4K.
    const idx sb = 4 * (K + 2);
    (bt ? zmt_blas_def_dgemm_copybt_brc : zmt_blas_def_dgemm_copybn_brc)(&k, &n, bm.data(), &ldb,
                                                                         pb.p, &sb, nullptr);
    c0 = random_values(static_cast<std::size_t>(ldc * (n + 1)), seed + 2);
    for (idx j = 0; j <= n; ++j)
      for (idx i = 0; i < ldc; ++i)
        if (i >= m || j >= n) c0[i + j * ldc] = kNaN;
  }
  double A(idx i, idx t) const { return a.p[(i / 4) * sa + 4 * t + i % 4]; }
  double B(idx t, idx j) const { return t >= k ? 0.0 : (bt ? bm[j + t * ldb] : bm[t + j * ldb]); }

  // C block after the kernel: from +0 over the padded depth in order, then
  // one addition of the old value; the frame unchanged.
  void expect_model(const double* c, idx rows, const std::string& what) const {
    for (idx j = 0; j <= n; ++j)
      for (idx i = 0; i < ldc; ++i) {
        double want = c0[i + j * ldc];
        if (i < rows && j < n) {
          double s = +0.0;
          for (idx t = 0; t < K; ++t) s = s + A(i, t) * B(t, j);
          want = want + s;
        }
        ASSERT_EQ(bits(c[i + j * ldc]), bits(want)) << what << " C(" << i << "," << j << ")";
      }
  }
};

TEST(DefVendorGemm, BrcKernelsFollowTheirOrderBitForBit) {
  // Row counts with and without a partial panel, column counts through every
  // tail width, depths through the padding and several unrolled lengths.
  const idx ms[] = {0, 1, 3, 4, 5, 8, 11};
  const idx ns_[] = {0, 1, 2, 3, 4, 5, 7, 8};
  const idx ks[] = {1, 2, 4, 5, 31, 36, 64, 100};
  const char* letters[] = {"N", "n", "T", "t", "C", "c"};
  unsigned seed = 11;
  int turn = 0;
  for (idx m : ms)
    for (idx n : ns_)
      for (idx k : ks) {
        const char* letter = letters[turn++ % 6];
        const bool bt = (*letter & 0x4E) != 0x4E;
        BrcCall call(m, n, k, bt, seed++);
        const std::string what = "m=" + std::to_string(m) + " n=" + std::to_string(n) +
                                 " k=" + std::to_string(k) + " " + letter;
        const idx sb = 4 * (call.K + 2);
        for (int variant : {1, 0}) {
          // Variant 0 takes whole 4-row panels only.
          const idx rows = variant == 1 ? m : m / 4 * 4;
          for (bool shifted : {false, true}) {
            // C at 8 modulo 16 or on a 16-byte boundary; the sums do not change.
            Aligned cs(call.c0.size() + 1);
            double* c = cs.p + (shifted ? 1 : 0);
            std::copy(call.c0.begin(), call.c0.end(), c);
            (variant == 1 ? zmt_blas_def_dgemm_kernel1_1_brc : zmt_blas_def_dgemm_kernel0_1_brc)(
                nullptr, letter, &rows, &n, &k, nullptr, call.a.p, &call.sa, call.bm.data(),
                &call.ldb, nullptr, c, &call.ldc, call.work.p);
            call.expect_model(c, rows, what + " B in place, variant " + std::to_string(variant));
            std::copy(call.c0.begin(), call.c0.end(), c);
            (variant == 1 ? zmt_blas_def_dgemm_kernel1_0_brc : zmt_blas_def_dgemm_kernel0_0_brc)(
                nullptr, nullptr, &rows, &n, &call.K, nullptr, call.a.p, &call.sa, call.pb.p, &sb,
                nullptr, c, &call.ldc, call.work.p);
            call.expect_model(c, rows, what + " B packed, variant " + std::to_string(variant));
            if (HasFatalFailure()) return;
          }
        }
      }
}

// ---- brc strategies ---------------------------------------------------------

TEST(DefVendorGemm, BrcStrategiesSumEachDepthBlockInTheKernelOrder) {
  struct Case {
    idx m, n, k;
    double alpha, beta;
  };
  // Two row blocks of 128 with a partial panel, two column blocks of 384
  // (variant 1), depth blocks 152 + 148, a short depth, beta 0, 1 and other.
  const Case cases[] = {{131, 390, 300, 0.5, 2.0}, {27, 9, 5, -1.0, 0.0}, {6, 7, 130, 1.0, 1.0},
                        {1003, 6, 300, 1.5, -0.5}, {9, 4, 1000, 1.0, 0.5}};
  struct Named {
    const char* name;
    Strategy f;
    int variant;
    bool packs_b;  // wants more than the minimum shape (n = 4 is unpacked)
  };
  const Named strategies[] = {{"1_1", zmt_blas_def_xdgemm1_1_brc, 1, false},
                              {"1_0", zmt_blas_def_xdgemm1_0_brc, 1, true},
                              {"0_1", zmt_blas_def_xdgemm0_1_brc, 0, false},
                              {"0_0", zmt_blas_def_xdgemm0_0_brc, 0, true}};
  unsigned seed = 100;
  for (const Case& cs : cases)
    for (const Named& s : strategies) {
      const bool at = seed % 2 == 1, bt = seed % 3 == 1;
      Problem p(at, bt, cs.m, cs.n, cs.k, cs.alpha, cs.beta, seed++);
      idx mb = 0, nb = 0, kb = 0, mr, nr, kr;
      (s.variant == 1 ? zmt_blas_def_dgemm_blk_info_1_brc : zmt_blas_def_dgemm_blk_info_0_brc)(
          &p.m, &p.n, &p.k, &mb, &nb, &kb, &mr, &nr, &kr);
      const auto c = run(s.f, p);
      const bool packed = s.packs_b ? p.m > 2 && p.n > 4 && p.k > 4 : p.m >= 2 && p.n >= 4 && p.k >= 4;
      expect_brc_model(p, c, kb, !packed ? 0 : s.variant == 1 ? p.m : p.m / 4 * 4,
                       std::string(s.name) + " " + p.describe());
      if (HasFatalFailure()) return;
      p.expect_all_near_reference(c, std::string(s.name) + " " + p.describe());
    }
}

TEST(DefVendorGemm, BrcStrategiesSmallShapesAndSpecialScalars) {
  // At and around the size tests (the packed path or the unpacked routine),
  // empty shapes, alpha 0 and a NaN beta (which scales like any other).
  const Strategy all[] = {zmt_blas_def_xdgemm1_1_brc, zmt_blas_def_xdgemm1_0_brc,
                          zmt_blas_def_xdgemm0_1_brc, zmt_blas_def_xdgemm0_0_brc,
                          zmt_blas_def_xdgemm0_brc, zmt_blas_def_xdgemm1_brc};
  struct Case {
    idx m, n, k;
  };
  unsigned seed = 500;
  for (Strategy f : all)
    for (const Case cs : {Case{2, 4, 4}, Case{3, 5, 5}, Case{1, 4, 4}, Case{2, 3, 4}, Case{2, 4, 3},
                          Case{5, 1, 9}, Case{4, 6, 0}, Case{0, 3, 3}})
      for (bool bt : {false, true}) {
        Problem p(!bt, bt, cs.m, cs.n, cs.k, -0.75, 0.25, seed++);
        p.expect_all_near_reference(run(f, p), p.describe());
      }
  // alpha 0: C scaled only; beta 1 leaves C's bits alone.
  Problem p(false, false, 9, 9, 9, 0.0, -2.0, 7);
  const auto c = run(zmt_blas_def_xdgemm1_1_brc, p);
  for (idx j = 0; j < p.n; ++j)
    for (idx i = 0; i < p.m; ++i) ASSERT_EQ(bits(c[i + j * p.ldc]), bits(p.scaled(i, j)));
  // Negative sizes return at once.
  Problem q(false, false, 4, 4, 4, 1.0, 0.0, 8);
  const idx neg = -1;
  std::vector<double> cq = q.c0;
  zmt_blas_def_xdgemm1_0_brc("N", "N", &neg, &q.n, &q.k, &q.alpha, q.a.data(), &q.lda,
                             q.b.data(), &q.ldb, &q.beta, cq.data(), &q.ldc, 1, 1);
  EXPECT_EQ(cq, q.c0);
}

// Without a work buffer every strategy computes the whole product (after
// the beta scaling) with the unpacked routine; the current release says
// nothing, the earlier one reports code 1089 under the name "xdgemm" first.
TEST(DefVendorGemm, BrcFailedWorkBufferFallsBackToTheUnpackedRoutine) {
  const Strategy all[] = {zmt_blas_def_xdgemm1_1_brc, zmt_blas_def_xdgemm1_0_brc,
                          zmt_blas_def_xdgemm0_1_brc, zmt_blas_def_xdgemm0_0_brc};
  Problem p(false, true, 37, 23, 150, 1.5, -0.5, 77);
  std::vector<double> unpacked = p.c0;
  zmt_blas_def_dgemm_mscale_brc(&p.m, &p.n, &p.beta, unpacked.data(), &p.ldc);
  const double one = 1.0;
  zmt_blas_def_dgemm_pst_brc("N", "T", &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda,
                             p.b.data(), &p.ldb, &one, unpacked.data(), &p.ldc);
  std::vector<std::vector<double>> got;
  ReportRecorder reports;
  {
    zmt_test::NoMemory none;
    ASSERT_EQ(zmt_serv_allocate(1024, 128), nullptr) << "allocation failure not in effect";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (Strategy f : all) got.push_back(run(f, p));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  for (const auto& c : got) EXPECT_EQ(c, unpacked);
  EXPECT_EQ(reports.seen(), std::vector<std::string>(ZMT_PREV_RELEASE ? got.size() : 0,
                                                     "xdgemm 1089"));
}

// ---- bdz: one table over the sets that carry it --------------------------------

using blk_fn = zmt_vendor_gemm::vendor_blk_info_fn;
using kernel_fn = zmt_vendor_gemm::bdz_kernel_fn;
using params = zmt_vendor_gemm::bdz_kernel_params;

struct BdzSet {
  const char* name;
  blk_fn blk, blk_hi;
  void (*getbufs)(const idx*, const idx*, const idx*, void**, double**, double**, void**);
  void (*freebufs)(void*);
  void (*copyan)(const idx*, const idx*, const double*, const idx*, double*, const double*);
  void (*copyat)(const idx*, const idx*, const double*, const idx*, double*, const double*);
  void (*copybn)(const idx*, const idx*, const double*, const idx*, double*, const void*);
  void (*copybt)(const idx*, const idx*, const double*, const idx*, double*, const void*);
  void (*with)(kernel_fn, blk_fn, ZMT_KSET_GEMM_PARAMS);
  kernel_fn kernel, twin;
  bool scales_beta;  // the strategy applies a beta other than 1 itself
};

#define BDZ_ROW(s, scales_beta)                                                                   \
  BdzSet {                                                                                        \
    #s, zmt_blas_##s##_dgemm_blk_info_bdz, zmt_blas_##s##_dgemm_blk_info_hi_thr_bdz,              \
        zmt_blas_##s##_dgemm_getbufs_bdz, zmt_blas_##s##_dgemm_freebufs_bdz,                      \
        zmt_blas_##s##_dgemm_copyan_bdz, zmt_blas_##s##_dgemm_copyat_bdz,                         \
        zmt_blas_##s##_dgemm_copybn_bdz, zmt_blas_##s##_dgemm_copybt_bdz,                         \
        zmt_kset_##s##_ns::xdgemm_bdz_with, zmt_blas_##s##_dgemm_kernel_bdz,                      \
        zmt_kset_##s##_ns::dgemm_kernel_bdz_fma_twin, scales_beta                                 \
  }

const BdzSet kBdzSets[] = {
    BDZ_ROW(def, true),
#if ZMT_PREV_RELEASE
    BDZ_ROW(tx, false),  BDZ_ROW(avx512_hc, false), BDZ_ROW(avx, true),
    BDZ_ROW(sx3, true),  BDZ_ROW(sx, true),         BDZ_ROW(avx2, false),
#endif
};

class BdzSets : public ::testing::TestWithParam<BdzSet> {
 protected:
  const BdzSet& set() const { return GetParam(); }
  std::string name() const { return set().name; }

  // The problem as the set's strategy treats it: beta 1 where it does not
  // scale C.
  Problem effective(const Problem& p) const {
    Problem e = p;
    if (!set().scales_beta) e.beta = 1.0;
    return e;
  }

  std::vector<double> drive(const Problem& p, bool hi_thr = false) const {
    std::vector<double> c = p.c0;
    set().with(set().twin, hi_thr ? set().blk_hi : set().blk, p.at ? "t" : "N", p.bt ? "C" : "n",
               &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb, &p.beta,
               c.data(), &p.ldc);
    return c;
  }

};

TEST_P(BdzSets, BlockSizes) {
  struct Case {
    bool hi;
    idx m, n, k;
    idx mb, nb, kb;
  };
  const Case cases[] = {
      // depth: the whole depth padded to even (at least 128), two halves up
      // to 511, else 256; with many threads 128 below 80, halves up to 159,
      // else 80
      {false, 12, 4, 100, 12, 4, 128},  {false, 12, 4, 201, 12, 4, 202},
      {false, 12, 4, 255, 12, 4, 256},  {false, 12, 4, 256, 12, 4, 256},
      {false, 12, 4, 257, 12, 4, 128},  {false, 12, 4, 300, 12, 4, 150},
      {false, 12, 4, 511, 12, 4, 256},  {false, 12, 4, 1000, 12, 4, 256},
      {true, 12, 4, 50, 12, 4, 128},    {true, 12, 4, 79, 12, 4, 128},
      {true, 12, 4, 80, 12, 4, 80},     {true, 12, 4, 81, 12, 4, 40},
      {true, 12, 4, 100, 12, 4, 50},    {true, 12, 4, 159, 12, 4, 80},
      // rows up to 12s, at most 504; columns at least 4, at most 5000
      {false, 13, 4, 9, 24, 4, 128},    {true, 1000, 4, 9, 504, 4, 128},
      {false, 12, 3, 9, 12, 4, 128},    {true, 12, 7, 9, 12, 7, 128},
      {false, 12, 5003, 9, 12, 5000, 128}, {true, 12, 5004, 9, 12, 5000, 128},
      {false, 12, 6000, 9, 12, 5000, 128},
  };
  for (const Case& c : cases) {
    idx out[6] = {0, 0, 0, -1, -1, -1};
    (c.hi ? set().blk_hi : set().blk)(&c.m, &c.n, &c.k, &out[0], &out[1], &out[2], &out[3],
                                      &out[4], &out[5]);
    const idx want[6] = {c.mb, c.nb, c.kb, 12, 4, 2};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(out[i], want[i]) << (c.hi ? "hi_thr " : "") << c.m << "x" << c.n << "x" << c.k
                                 << " slot " << i;
  }
  // Nonzero slots are kept.
  for (blk_fn f : {set().blk, set().blk_hi}) {
    idx mb = 7, nb = 0, kb = 9, mr, nr, kr;
    const idx m = 100, n = 100, k = 100;
    f(&m, &n, &k, &mb, &nb, &kb, &mr, &nr, &kr);
    EXPECT_EQ(mb, 7);
    EXPECT_EQ(kb, 9);
    EXPECT_EQ(nb, 100);
  }
}

TEST_P(BdzSets, WorkBufferIsCarvedInOrder) {
  void* buf = reinterpret_cast<void*>(1);
  void* spare = reinterpret_cast<void*>(1);
  double *pa = nullptr, *pb = nullptr;
  const idx zero = 0, mb = 36, nb = 10, kd = 600;
  set().getbufs(&mb, &zero, &kd, &buf, &pa, &pb, &spare);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(spare, nullptr);
  set().getbufs(&mb, &nb, &kd, &buf, &pa, &pb, &spare);
  ASSERT_NE(buf, nullptr);
  const auto start = reinterpret_cast<std::uintptr_t>(buf);
  const auto a = reinterpret_cast<std::uintptr_t>(pa), b = reinterpret_cast<std::uintptr_t>(pb);
  EXPECT_EQ(a % 4096, 0u);
  EXPECT_LT(a - start, 4096u);
  EXPECT_EQ(b, static_cast<std::uintptr_t>(up(static_cast<idx>(a) + mb * kd * 8, 4096)));
  // The whole B area lies within the requested size.
  EXPECT_LE(b + nb * kd * 8, start + kd * (mb + nb) * 8 + 0x4200);
  set().freebufs(buf);
}

// 12-row A panels (alpha*op(A), one rounding each) and 4-column B panels,
// depth padded to even with +0 steps, every slot written over a NaN fill
// and nothing past the panels. A NaN of the source stays NaN under alpha 0:
// the packers multiply, they do not skip.
TEST_P(BdzSets, Packers) {
  const idx lda = 29;
  std::vector<double> src = random_values(lda * 29, 3);
  src[5] = src[3 * lda + 4] = kNaN;
  auto a_n = [&](idx i, idx p) { return src[i + p * lda]; };
  auto a_t = [&](idx i, idx p) { return src[p + i * lda]; };
  for (const idx k : {1, 2, 5, 17})
    for (const double alpha : {-1.0, 0.0, -0.3})
      for (bool t : {false, true}) {
        const idx m = 24, n = 8, kk = up(k, 2);
        Aligned pa(m * kk + 1), pb(n * kk + 1);
        (t ? set().copyat : set().copyan)(&m, &k, src.data(), &lda, pa.p, &alpha);
        (t ? set().copybt : set().copybn)(&k, &n, src.data(), &lda, pb.p, nullptr);
        const std::string what = "k=" + std::to_string(k) + " alpha=" + std::to_string(alpha) +
                                 (t ? " T" : " N");
        for (idx p = 0; p < kk; ++p) {
          for (idx i = 0; i < m; ++i)
            ASSERT_EQ(bits(pa.p[12 * (i / 12) * kk + 12 * p + i % 12]),
                      bits(p < k ? alpha * (t ? a_t(i, p) : a_n(i, p)) : 0.0))
                << what << " A(" << i << "," << p << ")";
          for (idx j = 0; j < n; ++j)
            ASSERT_EQ(bits(pb.p[4 * (j / 4) * kk + 4 * p + j % 4]),
                      bits(p < k ? (t ? a_n(j, p) : a_t(j, p)) : 0.0))
                << what << " B(" << p << "," << j << ")";
        }
        EXPECT_TRUE(std::isnan(pa.p[m * kk])) << what;
        EXPECT_TRUE(std::isnan(pb.p[n * kk])) << what;
      }
}

// The twin kernel against a scalar fused multiply-add chain per element (C
// loaded once, one fma per padded depth step in increasing order).
TEST_P(BdzSets, KernelArithmeticThroughItsFmaTwin) {
  struct Case {
    idx m, n, k;
  };
  for (const Case cs : {Case{12, 4, 1}, Case{24, 8, 7}, Case{36, 12, 64}}) {
    const idx kk = up(cs.k, 2), ldc = cs.m + 1;
    Aligned pa(cs.m * kk, 0.0), pb(cs.n * kk, 0.0);
    const auto av = random_values(cs.m * kk, 1), bv = random_values(cs.n * kk, 2);
    for (idx r = 0; r < cs.m / 12; ++r)
      for (idx p = 0; p < cs.k; ++p)
        for (idx i = 0; i < 12; ++i) pa.p[12 * r * kk + 12 * p + i] = av[12 * r * kk + 12 * p + i];
    for (idx q = 0; q < cs.n / 4; ++q)
      for (idx p = 0; p < cs.k; ++p)
        for (idx j = 0; j < 4; ++j) pb.p[4 * q * kk + 4 * p + j] = bv[4 * q * kk + 4 * p + j];
    const auto c0 = random_values(ldc * cs.n, 3);
    std::vector<double> c = c0;
    const params prm{pa.p, pb.p, c.data(), cs.m, cs.n, cs.k, ldc};
    set().twin(&prm, nullptr);
    for (idx j = 0; j < cs.n; ++j)
      for (idx i = 0; i < ldc; ++i) {
        double e = c0[i + j * ldc];
        if (i < cs.m)
          for (idx p = 0; p < kk; ++p)
            e = std::fma(pa.p[12 * (i / 12) * kk + 12 * p + i % 12],
                         pb.p[4 * (j / 4) * kk + 4 * p + j % 4], e);
        ASSERT_EQ(bits(c[i + j * ldc]), bits(e)) << cs.m << "x" << cs.n << "x" << cs.k << " C("
                                                 << i << "," << j << ")";
      }
  }
}

// The set's kernel entry (the baseline set's FMA4 kernel, or a forward to
// it) gives the twin's bits.
TEST_P(BdzSets, KernelNative) {
  if (!__builtin_cpu_supports("fma4"))
    GTEST_SKIP() << "this processor has no FMA4: the bdz kernel cannot run here (its arithmetic "
                    "is checked through its std::fma twin)";
  const idx m = 24, n = 8, k = 9, kk = 10, ldc = 25;
  Aligned pa(m * kk, 0.0), pb(n * kk, 0.0);
  const auto av = random_values(m * kk, 4), bv = random_values(n * kk, 5);
  for (idx e = 0; e < m * kk; ++e) pa.p[e] = (e / 12) % kk < k ? av[e] : 0.0;
  for (idx e = 0; e < n * kk; ++e) pb.p[e] = (e / 4) % kk < k ? bv[e] : 0.0;
  const auto c0 = random_values(ldc * n, 6);
  std::vector<double> native = c0, twin = c0;
  params prm{pa.p, pb.p, native.data(), m, n, k, ldc};
  set().kernel(&prm, nullptr);
  prm.c = twin.data();
  set().twin(&prm, nullptr);
  for (std::size_t e = 0; e < native.size(); ++e) ASSERT_EQ(bits(native[e]), bits(twin[e])) << e;
}

// The strategy with the twin kernel: the whole 12-row tiles of the whole
// 4-column groups bit for bit against the fma chain over the depth blocks,
// the last columns (the set's matrix-vector product, every row) near the
// reference, the last rows (the unpacked edge GEMM) too where it computes;
// rows below m untouched.
TEST_P(BdzSets, DriverThroughTheTwinKernel) {
  struct Case {
    bool hi;
    idx m, n, k;
    double alpha, beta;
    const char* what;
  };
  const Case cases[] = {
      {false, 13, 8, 9, 1.5, 1.0, "a one-row tail per block"},
      {false, 25, 7, 9, -0.75, 1.0, "row and column tails"},
      {false, 12, 7, 9, 1.0, 1.0, "three columns through the matrix-vector product"},
      {false, 24, 8, 257, 0.5, 1.0, "depth blocks 128 + 128 + 1"},
      {true, 24, 8, 81, 1.0, 1.0, "depth blocks 40 + 40 + 1"},
      {false, 1000, 4, 5, -1.0, 1.0, "row blocks 504 + 492, four rows left"},
      {false, 27, 10, 600, 0.5, 2.0, "depth blocks 256 + 256 + 88, beta 2"},
  };
  unsigned seed = 900;
  for (const Case& cs : cases)
    for (bool at : {false, true}) {
      const Problem p(at, !at, cs.m, cs.n, cs.k, cs.alpha, cs.beta, seed++);
      const Problem e = effective(p);
      const std::vector<double> c = drive(p, cs.hi);
      const std::string what = name() + " " + p.describe() + " (" + cs.what + ")";
      idx mb = 0, nb = 0, kb = 0, mr, nr, kr;
      (cs.hi ? set().blk_hi : set().blk)(&p.m, &p.n, &p.k, &mb, &nb, &kb, &mr, &nr, &kr);
      expect_bdz_model(e, c, kb, what);
      if (HasFatalFailure()) return;
      const idx M = p.m / 12 * 12, N = p.n / 4 * 4;
      for (idx j = 0; j < p.n; ++j) {
        for (idx i = 0; i < p.m; ++i)
          if (j >= N || i >= M) e.expect_near_reference(c, what, i, j);
        for (idx i = p.m; i < p.ldc; ++i)
          ASSERT_EQ(bits(c[i + j * p.ldc]), bits(p.c0[i + j * p.ldc])) << what << " outside C";
      }
      if (HasFatalFailure()) return;
    }
}

// A beta other than 1 handed straight to the strategy is applied where the
// set's strategy scales C (the baseline set's scaling routine for avx, sx3
// and sx) and left alone where its callers scale C first (tx, avx512_hc,
// avx2); alpha 0 then returns with C otherwise untouched.
TEST_P(BdzSets, BetaAndAlphaZero) {
  Problem p(false, true, 24, 8, 9, 1.0, 0.5, 31);
  expect_bdz_model(effective(p), drive(p), 128, name() + " beta 0.5");
  for (const double beta : {1.0, -2.0, 0.0}) {
    Problem z(true, false, 25, 9, 7, 0.0, beta, 32);
    std::fill(z.a.begin(), z.a.end(), kNaN);  // never read
    std::fill(z.b.begin(), z.b.end(), kNaN);
    const Problem e = effective(z);
    const std::vector<double> c = drive(z);
    for (idx j = 0; j < z.n; ++j)
      for (idx i = 0; i < z.ldc; ++i)
        ASSERT_EQ(bits(c[i + j * z.ldc]), bits(i < z.m ? e.scaled(i, j) : z.c0[i + j * z.ldc]))
            << name() << " alpha 0, beta " << beta << " C(" << i << "," << j << ")";
  }
}

// Shapes the strategy hands whole to the unpacked edge GEMM (too few rows,
// columns or depth steps), and the row tails it hands over per block.
TEST_P(BdzSets, EdgeShapesThroughTheUnpackedGemm) {
  struct Case {
    idx m, n, k;
  };
  unsigned seed = 700;
  for (const Case cs : {Case{11, 8, 8}, Case{12, 3, 8}, Case{12, 4, 1}, Case{13, 8, 9},
                        Case{25, 7, 9}, Case{1000, 4, 5}})
    for (bool at : {false, true}) {
      const Problem p(at, at, cs.m, cs.n, cs.k, -1.25, 0.5, seed++);
      effective(p).expect_all_near_reference(drive(p), name() + " " + p.describe());
      if (HasFatalFailure()) return;
    }
}

// Without a work buffer the strategy computes the whole product with the
// unpacked edge GEMM; the earlier release first reports code 1089 under
// "xdgemm" once (through the error handler, printing nothing), the current
// one says nothing.
TEST_P(BdzSets, RefusedBufferIsReportedAndTheProductStillComputed) {
  const Problem p(false, true, 37, 23, 150, 1.5, 1.0, 77);
  std::vector<double> c;
  ReportRecorder reports;
  {
    zmt_test::NoMemory none;
    ASSERT_EQ(zmt_serv_allocate(1024, 128), nullptr) << "allocation failure not in effect";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    c = drive(p);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(reports.seen(), std::vector<std::string>(ZMT_PREV_RELEASE ? 1 : 0, "xdgemm 1089"));
  p.expect_all_near_reference(c, name() + " without a buffer");
}

INSTANTIATE_TEST_SUITE_P(Sets, BdzSets, ::testing::ValuesIn(kBdzSets),
                         [](const ::testing::TestParamInfo<BdzSet>& info) {
                           return std::string(info.param.name);
                         });

// ---- through the driver on a family-10h processor ------------------------------

class DefVendorGemmOnFamily10h : public zmt_cpu_test::ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    use(zmt_cpu_test::amd(zmt_cpu_test::sse4_2()).with_signature(0x00100f42));
  }
};

using Threads = zmt_test::FixedThreads;

TEST_F(DefVendorGemmOnFamily10h, WorkerTakesTheBothPackedStrategy) {
  ASSERT_EQ(ns::choose_gemm_vendor_strategy(), ns::gemm_vendor_strategy::brc);
  // The worker hands the whole call over: bits equal to the strategy's own.
  Problem p(true, false, 131, 390, 300, 0.5, 2.0, 41);
  std::vector<double> c = p.c0;
  zmt_blas_def_xdgemm("T", "N", &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda, p.b.data(),
                      &p.ldb, &p.beta, c.data(), &p.ldc, 1, 1);
  EXPECT_EQ(c, run(zmt_blas_def_xdgemm1_0_brc, p));
}

TEST_F(DefVendorGemmOnFamily10h, DgemmAgreesWithTheReferenceOnOneAndEightThreads) {
  struct Case {
    idx m, n, k;
    double alpha, beta;
  };
  // The baseline GEMM's shape classes: unpacked sizes, odd rows, one to
  // three last columns, several row, column and depth blocks; with 8
  // threads the split gives pieces to both brc per-thread strategies.
  const Case cases[] = {{1, 7, 129, 1.0, 0.0},   {3, 7, 129, 1.0, 0.0},    {513, 7, 129, 1.0, 0.0},
                        {7, 1, 129, -0.5, 1.0},  {7, 3, 129, -0.5, 1.0},   {7, 4992, 40, -0.5, 1.0},
                        {7, 2, 0, 0.75, -2.0},   {3, 4, 2, 2.0, 0.5},      {2, 7, 257, 1.0, 0.0},
                        {6, 16, 250, 1.0, 1.0},  {300, 200, 300, 0.5, 2.0}, {1537, 40, 300, 1.0, 0.5},
                        {200, 3300, 100, 1.0, 0.0}};
  unsigned seed = 1200;
  for (int threads : {1, 8}) {
    Threads scope(threads);
    for (const Case& cs : cases)
      for (bool at : {false, true})
        for (bool bt : {false, true}) {
          Problem p(at, bt, cs.m, cs.n, cs.k, cs.alpha, cs.beta, seed++);
          std::vector<double> c = p.c0;
          zmt_blas_dgemm(at ? "T" : "N", bt ? "T" : "N", &p.m, &p.n, &p.k, &p.alpha, p.a.data(),
                         &p.lda, p.b.data(), &p.ldb, &p.beta, c.data(), &p.ldc);
          p.expect_all_near_reference(c, std::to_string(threads) + " threads " + p.describe());
          if (HasFatalFailure()) return;
        }
  }
}

#endif

}  // namespace
