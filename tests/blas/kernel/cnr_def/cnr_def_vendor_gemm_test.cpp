// The reproducible set's GEMM strategies for the other vendor's processors:
// every strategy gives the same bits wherever its operands lie (16-byte
// boundaries, 8 bytes past one, columns shifted by the leading dimension);
// the brc strategies run their tile kernels by direct calls and the bdz
// strategy runs through the std::fma twin of its FMA4 kernel, both bit for
// bit against scalar models of their orders; block sizes and buffers; and
// the reproducible set's GEMM and dispatch reaching them on that vendor's
// processors under ZMT_CBWR=AUTO.
#define ZMT_KSET cnr_def
#define ZMT_KSET_IS_cnr_def 1
#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "lapack/lapack.h"
#include "tests/service/cpu_detect_test.h"
#include "service/memory/memory.h"
#include "support/blas_values.h"
#include "support/no_memory.h"
#include "tests/blas/models/vendor_gemm_problem.h"

namespace {

#if ZMT_BITS == 64

using namespace vendor_test;
namespace ns = zmt_kset_cnr_def_ns;

// Strategy entries as placed-run calls (the two length arguments bound).
auto entry(Strategy f) {
  return [f](const char* ta, const char* tb, const idx* m, const idx* n, const idx* k,
             const double* alpha, const double* a, const idx* lda, const double* b,
             const idx* ldb, const double* beta, double* c, const idx* ldc) {
    f(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
  };
}
// The bdz strategy with the portable twin of its kernel.
auto bdz_twin(ns::vendor_blk_info_fn blk) {
  return [blk](const char* ta, const char* tb, const idx* m, const idx* n, const idx* k,
               const double* alpha, const double* a, const idx* lda, const double* b,
               const idx* ldb, const double* beta, double* c, const idx* ldc) {
    ns::xdgemm_bdz_with(ns::dgemm_kernel_bdz_fma_twin, blk, ta, tb, m, n, k, alpha, a, lda, b,
                        ldb, beta, c, ldc);
  };
}

// 16-byte aligned, 8 bytes past, columns alternating, both, and the first
// placement again (a repeated run gives the same bits).
const placement kPlacements[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 1}, {0, 0}};

// ---- placement ------------------------------------------------------------

TEST(CnrDefVendorGemm, EveryStrategyGivesTheSameBitsWhereverTheOperandsLie) {
  // The earlier release's bdz strategy sends its last columns through the
  // generic matrix-vector entry, which the dispatch binds to this set
  // wherever this set runs; here the test binds it.
  zmt_dispatch::ScopedBinding gemv(zmt_dispatch::slot_xdgemv, &zmt_blas_cnr_def_xdgemv);
  using Call = std::function<void(const char*, const char*, const idx*, const idx*, const idx*,
                                  const double*, const double*, const idx*, const double*,
                                  const idx*, const double*, double*, const idx*)>;
  struct Named {
    const char* name;
    Call call;
  };
  const Named strategies[] = {
      {"1_1", entry(zmt_blas_cnr_def_xdgemm1_1_brc)},
      {"1_0", entry(zmt_blas_cnr_def_xdgemm1_0_brc)},
      {"0_1", entry(zmt_blas_cnr_def_xdgemm0_1_brc)},
      {"0_0", entry(zmt_blas_cnr_def_xdgemm0_0_brc)},
      {"0_brc", entry(zmt_blas_cnr_def_xdgemm0_brc)},
      {"1_brc", entry(zmt_blas_cnr_def_xdgemm1_brc)},
      {"bdz", bdz_twin(zmt_blas_cnr_def_dgemm_blk_info_bdz)},
      {"hi_thr_bdz", bdz_twin(zmt_blas_cnr_def_dgemm_blk_info_hi_thr_bdz)},
  };
  struct Case {
    idx m, n, k;
    double alpha, beta;
  };
  // Partial row panels and the unpacked rows (brc 0_x: rows 24 to 26, bdz:
  // rows 24 to 26 and the last two columns through the matrix-vector
  // product), two depth blocks (152 + 148; bdz 150 + 150, hi_thr 80 + 80 +
  // 80 + 60), shapes below every size test, beta 0 and a general beta.
  const Case cases[] = {{27, 10, 130, -0.75, 0.5}, {13, 7, 300, 1.0, 0.0}, {7, 5, 9, 0.5, -2.0},
                        {2, 3, 40, 1.0, 0.5}};
  unsigned seed = 4000;
  for (const Case& cs : cases)
    for (int letters = 0; letters < 4; ++letters) {
      const Problem p((letters & 1) != 0, (letters & 2) != 0, cs.m, cs.n, cs.k, cs.alpha,
                      cs.beta, seed++);
      for (const Named& s : strategies) {
        const std::string what = std::string(s.name) + " " + p.describe();
        const std::vector<double> first = run_placed(p, kPlacements[0], s.call);
        p.expect_all_near_reference(first, what);
        if (HasFatalFailure()) return;
        for (std::size_t r = 1; r < std::size(kPlacements); ++r) {
          const std::vector<double> again = run_placed(p, kPlacements[r], s.call);
          for (std::size_t e = 0; e < first.size(); ++e)
            ASSERT_EQ(bits(again[e]), bits(first[e]))
                << what << ": placement " << r << " element " << e;
        }
      }
    }
}

// ---- orders of the sums ---------------------------------------------------

// The brc strategies, operands 8 bytes past a 16-byte boundary with shifted
// columns: the kernel rows bit for bit against the tile kernels' order, the
// rows left to the unpacked routine near the reference.
TEST(CnrDefVendorGemm, BrcStrategiesSumEachDepthBlockInTheKernelOrder) {
  struct Case {
    idx m, n, k;
    double alpha, beta;
  };
  // Two row blocks of 128 with a partial panel and two column blocks of 384
  // (variant 1), depth blocks 152 + 148, a depth below the padding unit's
  // multiple, the smallest packed shapes.
  const Case cases[] = {{131, 390, 300, 0.5, 2.0}, {27, 9, 130, -1.0, 0.0}, {3, 5, 5, 1.0, 1.0},
                        {2, 4, 4, 1.5, -0.5}};
  struct Named {
    const char* name;
    Strategy f;
    int variant;
    bool packs_b;  // wants more than the minimum shape
  };
  const Named strategies[] = {{"1_1", zmt_blas_cnr_def_xdgemm1_1_brc, 1, false},
                              {"1_0", zmt_blas_cnr_def_xdgemm1_0_brc, 1, true},
                              {"0_1", zmt_blas_cnr_def_xdgemm0_1_brc, 0, false},
                              {"0_0", zmt_blas_cnr_def_xdgemm0_0_brc, 0, true}};
  unsigned seed = 4100;
  for (const Case& cs : cases)
    for (const Named& s : strategies) {
      const Problem p(seed % 2 == 1, seed % 3 == 1, cs.m, cs.n, cs.k, cs.alpha, cs.beta, seed);
      ++seed;
      idx mb = 0, nb = 0, kb = 0, mr, nr, kr;
      (s.variant == 1 ? zmt_blas_cnr_def_dgemm_blk_info_1_brc
                      : zmt_blas_cnr_def_dgemm_blk_info_0_brc)(&p.m, &p.n, &p.k, &mb, &nb, &kb,
                                                               &mr, &nr, &kr);
      const auto c = run_placed(p, {1, 1}, entry(s.f));
      const bool packed =
          s.packs_b ? p.m > 2 && p.n > 4 && p.k > 4 : p.m >= 2 && p.n >= 4 && p.k >= 4;
      expect_brc_model(p, c, kb, !packed ? 0 : s.variant == 1 ? p.m : p.m / 4 * 4,
                       std::string(s.name) + " " + p.describe());
      if (HasFatalFailure()) return;
    }
}

// The bdz strategy through the twin of its kernel, operands off the 16-byte
// grid: the tiles bit for bit against the chain of fused multiply-adds.
TEST(CnrDefVendorGemm, BdzStrategyFollowsTheFusedChainThroughTheTwinKernel) {
  struct Case {
    ns::vendor_blk_info_fn blk;
    idx m, n, k;
    double alpha, beta;
  };
  const Case cases[] = {
      {zmt_blas_cnr_def_dgemm_blk_info_bdz, 27, 10, 600, 0.5, 2.0},          // 256, 256, 88
      {zmt_blas_cnr_def_dgemm_blk_info_bdz, 517, 8, 9, -1.0, 0.0},           // two row blocks
      {zmt_blas_cnr_def_dgemm_blk_info_hi_thr_bdz, 12, 7, 201, 1.0, 0.5},    // 80, 80, 41
      {zmt_blas_cnr_def_dgemm_blk_info_hi_thr_bdz, 24, 4, 79, 1.0, 1.0},     // one block of 79
  };
  unsigned seed = 4200;
  for (const Case& cs : cases)
    for (bool at : {false, true}) {
      const Problem p(at, !at, cs.m, cs.n, cs.k, cs.alpha, cs.beta, seed++);
      const auto c = run_placed(p, {1, 1}, bdz_twin(cs.blk));
      p.expect_all_near_reference(c, "bdz " + p.describe());
      idx mb = 0, nb = 0, kb = 0, mr, nr, kr;
      cs.blk(&p.m, &p.n, &p.k, &mb, &nb, &kb, &mr, &nr, &kr);
      expect_bdz_model(p, c, kb, "bdz " + p.describe());
      if (HasFatalFailure()) return;
    }
}

TEST(CnrDefVendorGemm, BdzKernelNativeMatchesItsTwin) {
  if (!__builtin_cpu_supports("fma4"))
    GTEST_SKIP() << "this processor has no FMA4: the bdz kernel cannot run here (its arithmetic "
                    "is checked through its std::fma twin)";
  const Problem p(false, true, 36, 8, 9, 0.5, 1.0, 4300);
  const auto native = run_placed(p, {1, 1}, entry(zmt_blas_cnr_def_xdgemm_bdz));
  const auto twin = run_placed(p, {1, 1}, bdz_twin(zmt_blas_cnr_def_dgemm_blk_info_bdz));
  for (std::size_t e = 0; e < native.size(); ++e) ASSERT_EQ(bits(native[e]), bits(twin[e])) << e;
}

// ---- block sizes and buffers ------------------------------------------------

TEST(CnrDefVendorGemm, BlockSizes) {
  using fn = ns::vendor_blk_info_fn;
  const fn bdz = zmt_blas_cnr_def_dgemm_blk_info_bdz, hi = zmt_blas_cnr_def_dgemm_blk_info_hi_thr_bdz,
           b1 = zmt_blas_cnr_def_dgemm_blk_info_1_brc, b0 = zmt_blas_cnr_def_dgemm_blk_info_0_brc;
  struct Case {
    fn f;
    idx m, n, k;
    idx want[6];  // mb, nb, kb, um, un, uk
  };
  const Case cases[] = {
      {bdz, 1000, 12000, 600, {504, 5000, 256, 12, 4, 2}},
      {hi, 1000, 12000, 600, {504, 5000, 80, 12, 4, 2}},
      {hi, 12, 4, 79, {12, 4, 128, 12, 4, 2}},
      {hi, 12, 4, 81, {12, 4, 40, 12, 4, 2}},
      {bdz, 13, 3, 255, {24, 4, 256, 12, 4, 2}},
      {bdz, 13, 3, 257, {24, 4, 128, 12, 4, 2}},
      {b1, 7, 500, 130, {8, 384, 132, 4, 4, 4}},
      {b1, 7, 5, 300, {8, 5, 152, 4, 4, 4}},
      {b1, 7, 5, 1000, {8, 5, 256, 4, 4, 4}},
      {b0, 1000, 6000, 1000, {240, 5000, 256, 4, 4, 4}},
      {b0, 1000, 2, 100, {480, 4, 128, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    idx out[6] = {0, 0, 0, -1, -1, -1};
    c.f(&c.m, &c.n, &c.k, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(out[i], c.want[i]) << c.m << "x" << c.n << "x" << c.k << " slot " << i;
  }
}

TEST(CnrDefVendorGemm, WorkBuffers) {
  // brc: sizes and areas by which blocks are packed; a zero depth gets the
  // scratch alone whatever the row and column counts.
  struct Case {
    idx mb, nb, kb;
    idx size;
    bool a_area, b_area;
  };
  const Case cases[] = {{128, 384, 152, 152 * (8 * 512 + 64) + 21760, true, true},
                        {128, 0, 152, 152 * (8 * 128 + 64) + 13056, true, false},
                        {0, 384, 152, 152 * (8 * 384 + 64) + 13568, false, true},
                        {0, 0, 152, 64 * 152 + 4864, false, false},
                        {128, 384, 0, 4864, false, false}};
  for (const Case& c : cases) {
    void* buf = nullptr;
    void* scratch = reinterpret_cast<void*>(1);
    double* const untouched = reinterpret_cast<double*>(8);
    double *pa = untouched, *pb = untouched;
    zmt_blas_cnr_def_dgemm_getbufs_brc(&c.mb, &c.nb, &c.kb, &buf, &pa, &pb, &scratch);
    ASSERT_NE(buf, nullptr);
    const auto s0 = reinterpret_cast<std::uintptr_t>(buf);
    const auto sc = reinterpret_cast<std::uintptr_t>(scratch);
    const std::string what = std::to_string(c.mb) + " " + std::to_string(c.nb) + " " +
                             std::to_string(c.kb);
    EXPECT_EQ(pa != untouched, c.a_area) << what;
    EXPECT_EQ(pb != untouched, c.b_area) << what;
    std::uintptr_t end = sc + 64 * c.kb;
    if (c.a_area) {
      const auto a = reinterpret_cast<std::uintptr_t>(pa);
      EXPECT_EQ(a, up(static_cast<idx>(s0), 4096)) << what;
      EXPECT_EQ(sc, up(static_cast<idx>(a + 8 * c.mb * c.kb), 128) + 256) << what;
    } else {
      EXPECT_EQ(sc, up(static_cast<idx>(s0), 128) + 256) << what;
    }
    if (c.b_area) {
      const auto b = reinterpret_cast<std::uintptr_t>(pb);
      EXPECT_EQ(b, up(static_cast<idx>(sc + 64 * c.kb + 512), 4096)) << what;
      end = b + 8 * c.nb * c.kb;
    }
    EXPECT_LE(end, s0 + c.size) << what;
    zmt_blas_cnr_def_dgemm_freebufs_brc(buf);
  }

  // bdz: nothing for a zero size; the areas on 4096-byte boundaries.
  void* buf = reinterpret_cast<void*>(1);
  void* spare = reinterpret_cast<void*>(1);
  double *pa = nullptr, *pb = nullptr;
  const idx zero = 0, mb = 36, nb = 12, k2 = 600;
  zmt_blas_cnr_def_dgemm_getbufs_bdz(&mb, &nb, &zero, &buf, &pa, &pb, &spare);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(spare, nullptr);
  zmt_blas_cnr_def_dgemm_getbufs_bdz(&mb, &nb, &k2, &buf, &pa, &pb, &spare);
  ASSERT_NE(buf, nullptr);
  const auto s0 = reinterpret_cast<std::uintptr_t>(buf);
  const auto a = reinterpret_cast<std::uintptr_t>(pa), b = reinterpret_cast<std::uintptr_t>(pb);
  EXPECT_EQ(a, up(static_cast<idx>(s0), 4096));
  EXPECT_EQ(b, up(static_cast<idx>(a + mb * k2 * 8), 4096));
  EXPECT_LE(b + nb * k2 * 8, s0 + (mb + nb) * k2 * 8 + 16896);
  zmt_blas_cnr_def_dgemm_freebufs_bdz(buf);
}

// Without a work buffer each strategy gives the unpacked routine's bits on
// the whole product (after the beta scaling). The current release says
// nothing; the earlier one reports code 1089 under the name "DGEMM" through
// the error handler first.
TEST(CnrDefVendorGemm, FailedWorkBufferFallsBackToTheUnpackedRoutine) {
  const Problem p(true, false, 29, 13, 150, -1.5, 0.5, 4400);
  std::vector<double> unpacked = p.c0;
  zmt_blas_cnr_def_dgemm_mscale_brc(&p.m, &p.n, &p.beta, unpacked.data(), &p.ldc);
  const double one = 1.0;
  zmt_blas_cnr_def_dgemm_pst_brc("T", "N", &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda,
                                 p.b.data(), &p.ldb, &one, unpacked.data(), &p.ldc);
  std::vector<std::vector<double>> got;
  ReportRecorder reports;
  {
    zmt_test::NoMemory none;
    ASSERT_EQ(zmt_serv_allocate(1024, 128), nullptr) << "allocation failure not in effect";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (Strategy f : {zmt_blas_cnr_def_xdgemm1_1_brc, zmt_blas_cnr_def_xdgemm1_0_brc,
                       zmt_blas_cnr_def_xdgemm0_1_brc, zmt_blas_cnr_def_xdgemm0_0_brc})
      got.push_back(run(f, p));
    got.push_back(run_placed(p, {0, 0}, bdz_twin(zmt_blas_cnr_def_dgemm_blk_info_bdz)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  for (const auto& c : got) EXPECT_EQ(c, unpacked);
  EXPECT_EQ(reports.seen(), std::vector<std::string>(ZMT_PREV_RELEASE ? got.size() : 0,
                                                     "DGEMM 1089"));
}

// ---- reached on the other vendor's processors -------------------------------

class CnrDefVendorGemmOnOtherVendor : public zmt_cpu_test::ProcessorTest {};

TEST_F(CnrDefVendorGemmOnOtherVendor, TheSetsGemmHandsTheCallToTheStrategy) {
  // Family 10h: the both-packed brc strategy, bits equal to its own.
  use(zmt_cpu_test::amd(zmt_cpu_test::sse4_2()).with_signature(0x00100f42));
  ASSERT_EQ(ns::choose_gemm_vendor_strategy(), ns::gemm_vendor_strategy::brc);
  const Problem p(false, true, 37, 23, 45, 0.5, 2.0, 4500);
  EXPECT_EQ(run(zmt_blas_cnr_def_xdgemm, p), run(zmt_blas_cnr_def_xdgemm1_0_brc, p));

  // FMA4 processors: the bdz strategy.
  use(zmt_cpu_test::amd(zmt_cpu_test::avx()).ext(1u << 16).with_signature(0x00600f12));
  EXPECT_EQ(ns::choose_gemm_vendor_strategy(), ns::gemm_vendor_strategy::bdz);
  // A reproducible branch other than AUTO answers neither (the earlier
  // programs run COMPATIBLE as AUTO on another maker's processor).
  env("ZMT_CBWR", "COMPATIBLE");
  use(zmt_cpu_test::amd(zmt_cpu_test::sse4_2()).with_signature(0x00100f42));
  EXPECT_EQ(ns::choose_gemm_vendor_strategy(), ZMT_PREV_RELEASE ? ns::gemm_vendor_strategy::brc
                                                                : ns::gemm_vendor_strategy::none);
}

// Under AUTO the dispatch binds the reproducible set on that vendor's
// processors, and the threading layer's per-thread strategies are its own:
// DGEMM, the LU and the solve give the same bits wherever the operands lie.
TEST_F(CnrDefVendorGemmOnOtherVendor, AutoRunsTheSetsStrategiesThroughTheThreadingLayer) {
  env("ZMT_CBWR", "AUTO");
  use(zmt_cpu_test::amd(zmt_cpu_test::sse4_2()).with_signature(0x00100f42));
  zmt_dispatch::reset_all();
  zmt_test::FixedThreads threads(2);
  struct Case {
    idx m, n, k;
  };
  // Narrow column shares (1_1) and wide ones (0_brc: B in place, and packed
  // once min(n, 5000) * min(k, 256) doubles pass 256 KiB).
  unsigned seed = 4600;
  for (const Case cs : {Case{40, 300, 70}, Case{30, 1100, 20}, Case{9, 1000, 80}})
    for (bool at : {false, true}) {
      const Problem p(at, !at, cs.m, cs.n, cs.k, 0.75, -0.5, seed++);
      const auto dgemm = [](const char* ta, const char* tb, const idx* m, const idx* n,
                            const idx* k, const double* alpha, const double* a, const idx* lda,
                            const double* b, const idx* ldb, const double* beta, double* c,
                            const idx* ldc) {
        zmt_blas_dgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
      };
      const std::vector<double> first = run_placed(p, kPlacements[0], dgemm);
      p.expect_all_near_reference(first, "dgemm " + p.describe());
      if (HasFatalFailure()) return;
      for (std::size_t r = 1; r < std::size(kPlacements); ++r) {
        const std::vector<double> again = run_placed(p, kPlacements[r], dgemm);
        for (std::size_t e = 0; e < first.size(); ++e)
          ASSERT_EQ(bits(again[e]), bits(first[e]))
              << "dgemm " << p.describe() << ": placement " << r << " element " << e;
      }
    }

  // LU with partial pivoting and the solve of 3 right-hand sides, matrix and
  // right-hand sides placed alike (random values with a diagonal of 4 added):
  // the factors, the pivots and the solution compared.
  const idx n = 150, nrhs = 3;
  const std::vector<double> av = random_values(n * n, 4700), bv = random_values(n * nrhs, 4701);
  std::vector<double> first;
  for (const placement& at : kPlacements) {
    const idx lda = n + 1 + at.ld_extra, ldb = n + 1 + at.ld_extra;
    Aligned as(static_cast<std::size_t>(lda * n + at.shift)),
        bs(static_cast<std::size_t>(ldb * nrhs + at.shift));
    double *a = as.p + at.shift, *b = bs.p + at.shift;
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < n; ++i) a[i + j * lda] = av[i + j * n] + (i == j ? 4.0 : 0.0);
    for (idx j = 0; j < nrhs; ++j)
      for (idx i = 0; i < n; ++i) b[i + j * ldb] = bv[i + j * n];
    std::vector<idx> ipiv(static_cast<std::size_t>(n));
    idx info = -1;
    zmt_lapack_dgetrf(&n, &n, a, &lda, ipiv.data(), &info);
    ASSERT_EQ(info, 0);
    zmt_lapack_dgetrs("N", &n, &nrhs, a, &lda, ipiv.data(), b, &ldb, &info, 1);
    ASSERT_EQ(info, 0);
    std::vector<double> out;
    for (idx j = 0; j < n; ++j) out.insert(out.end(), a + j * lda, a + j * lda + n);
    for (idx j = 0; j < nrhs; ++j) out.insert(out.end(), b + j * ldb, b + j * ldb + n);
    for (idx q : ipiv) out.push_back(static_cast<double>(q));
    if (first.empty()) {
      // The solution solves the system.
      for (idx j = 0; j < nrhs; ++j)
        for (idx i = 0; i < n; ++i) {
          double r = -bv[i + j * n], mag = std::fabs(bv[i + j * n]);
          for (idx q = 0; q < n; ++q) {
            const double t = (av[i + q * n] + (i == q ? 4.0 : 0.0)) * b[q + j * ldb];
            r += t;
            mag += std::fabs(t);
          }
          ASSERT_LE(std::fabs(r), 16 * n * std::numeric_limits<double>::epsilon() * mag)
              << "solve row " << i << " column " << j;
        }
      first = out;
      continue;
    }
    for (std::size_t e = 0; e < out.size(); ++e)
      ASSERT_EQ(bits(out[e]), bits(first[e])) << "LU and solve: placement " << at.shift << ","
                                              << at.ld_extra << " element " << e;
  }
  const bool bound_cnr =
      zmt_dispatch::slot_xdgemm1_1_brc.load() == &zmt_blas_cnr_def_xdgemm1_1_brc ||
      zmt_dispatch::slot_xdgemm0_brc.load() == &zmt_blas_cnr_def_xdgemm0_brc;
  EXPECT_TRUE(bound_cnr) << "the threading layer took no strategy of the reproducible set";
  zmt_dispatch::reset_all();
}

#endif

}  // namespace

#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE

// The 32-bit programs have no strategies, but both sets export six of the
// bdz names as entries that read nothing and return at once.
#define ZMT_BDZ_NAMES(X)                                                      \
  X(xdgemm_bdz) X(xdgemm_hi_thr_bdz) X(dgemm_blk_info_bdz)                    \
  X(dgemm_blk_info_hi_thr_bdz) X(dgemm_getbufs_bdz) X(dgemm_kernel_0_bdz)
#define ZMT_DECLARE_EMPTY(name) void zmt_blas_def_##name(void); void zmt_blas_cnr_def_##name(void);
extern "C" {
ZMT_BDZ_NAMES(ZMT_DECLARE_EMPTY)
}

TEST(CnrDefVendorGemm, ThirtyTwoBitProgramsExportTheBdzNamesAsEmptyEntries) {
  using fn = void (*)(void);
#define ZMT_LIST_EMPTY(name) zmt_blas_def_##name, zmt_blas_cnr_def_##name,
  const fn entries[] = {ZMT_BDZ_NAMES(ZMT_LIST_EMPTY)};
  for (fn f : entries) f();
}

#endif
