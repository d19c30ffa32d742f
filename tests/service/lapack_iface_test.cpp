// LAPACK front ends with 32-bit integers: widening, pivot scratch, argument
// and allocation errors, aliases and call tracing.
#include "service/lapack_iface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service/error_handler.h"
#include "service/memory.h"
#include "service/verbose_internal.h"

using ::testing::ContainsRegex;
using ::testing::MatchesRegex;

// ===== Stand-ins of the LAPACK layer ======================================
// The front ends call these four routines. Until the LAPACK layer provides
// them, this block does, recording what the front ends pass. Remove the block
// (and set kStandIns to false) once the real routines are linked.
namespace standin {
constexpr bool kStandIns = true;
struct Record {
  int calls = 0;
  zmt_lapack_int m = 0, n = 0, nrhs = 0, lda = 0, ldb = 0, ispec = 0, n1 = 0, n2 = 0, n3 = 0,
                 n4 = 0;
  const void* a = nullptr;
  const void* b = nullptr;
  const void* ipiv = nullptr;
  const char* name = nullptr;
  const char* opts = nullptr;
  char trans = 0;
  int len1 = -1, len2 = -1;
  std::vector<zmt_lapack_int> pivots_in;
  const void* stack_mark = nullptr;
};
Record rec;
zmt_lapack_int info_to_return = 0;
}  // namespace standin

extern "C" void zmt_lapack_dgetrf(const zmt_lapack_int* m, const zmt_lapack_int* n, double* a,
                                  const zmt_lapack_int* lda, zmt_lapack_int* ipiv,
                                  zmt_lapack_int* info) {
  auto& r = standin::rec;
  int here = 0;
  ++r.calls;
  r.m = *m, r.n = *n, r.lda = *lda, r.a = a, r.ipiv = ipiv, r.stack_mark = &here;
  // Plain LU with partial pivoting.
  const zmt_lapack_int mn = std::min(*m, *n);
  *info = 0;
  for (zmt_lapack_int j = 0; j < mn; ++j) {
    zmt_lapack_int p = j;
    for (zmt_lapack_int i = j + 1; i < *m; ++i)
      if (std::fabs(a[i + j * *lda]) > std::fabs(a[p + j * *lda])) p = i;
    ipiv[j] = p + 1;
    if (a[p + j * *lda] == 0.0) {
      if (*info == 0) *info = j + 1;
      continue;
    }
    if (p != j)
      for (zmt_lapack_int k = 0; k < *n; ++k) std::swap(a[j + k * *lda], a[p + k * *lda]);
    for (zmt_lapack_int i = j + 1; i < *m; ++i) a[i + j * *lda] /= a[j + j * *lda];
    for (zmt_lapack_int k = j + 1; k < *n; ++k)
      for (zmt_lapack_int i = j + 1; i < *m; ++i)
        a[i + k * *lda] -= a[i + j * *lda] * a[j + k * *lda];
  }
  if (standin::info_to_return) *info = standin::info_to_return;
}

extern "C" void zmt_lapack_dgetrs(const char* trans, const zmt_lapack_int* n,
                                  const zmt_lapack_int* nrhs, const double* a,
                                  const zmt_lapack_int* lda, const zmt_lapack_int* ipiv, double* b,
                                  const zmt_lapack_int* ldb, zmt_lapack_int* info, int trans_len) {
  auto& r = standin::rec;
  int here = 0;
  ++r.calls;
  r.trans = *trans, r.n = *n, r.nrhs = *nrhs, r.a = a, r.lda = *lda, r.ipiv = ipiv, r.b = b;
  r.ldb = *ldb, r.len1 = trans_len, r.stack_mark = &here;
  r.pivots_in.assign(ipiv, ipiv + std::max<zmt_lapack_int>(*n, 0));
  *info = standin::info_to_return;
}

extern "C" zmt_lapack_int zmt_lapack_ilaenv(const zmt_lapack_int* ispec, const char* name,
                                            const char* opts, const zmt_lapack_int* n1,
                                            const zmt_lapack_int* n2, const zmt_lapack_int* n3,
                                            const zmt_lapack_int* n4, int name_len, int opts_len) {
  auto& r = standin::rec;
  ++r.calls;
  r.ispec = *ispec, r.name = name, r.opts = opts, r.n1 = *n1, r.n2 = *n2, r.n3 = *n3, r.n4 = *n4;
  r.len1 = name_len, r.len2 = opts_len;
  // Above 32 bits in the 64-bit programs: the front end keeps the low half.
  return static_cast<zmt_lapack_int>(0x100000007LL);
}

extern "C" double zmt_lapack_dlamch(const char* cmach, int cmach_len) {
  auto& r = standin::rec;
  ++r.calls;
  r.name = cmach, r.len1 = cmach_len;
  return *cmach == 'E' ? std::ldexp(1.0, -53) : 0.0;
}
// ===== End of the stand-ins ===============================================

namespace {

// The memory manager takes its blocks from i_malloc; a switch makes it fail.
std::atomic<bool> g_fail_malloc{false};
void* failing_malloc(size_t size) { return g_fail_malloc ? nullptr : std::malloc(size); }
const bool g_hook_installed = [] {
  i_malloc = failing_malloc;
  return true;
}();

bool near_stack(const void* p, const void* mark) {
  const auto d = reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(mark);
  return d > -65536 && d < 65536;
}

class FrontEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::rec = {};
    standin::info_to_return = 0;
    unsetenv("ZMT_VERBOSE");
    unsetenv("ZMT_VERBOSE_OUTPUT_FILE");
    zmt_verbose_reset_for_tests();
  }
  void TearDown() override {
    unsetenv("ZMT_VERBOSE");
    zmt_verbose_reset_for_tests();
    g_fail_malloc = false;
  }
};

std::vector<double> test_matrix(int m, int n, int lda) {
  std::vector<double> a(size_t(lda) * std::max(n, 1), -7.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) a[i + size_t(j) * lda] = std::sin(1.0 + i * 0.7 + j * 1.3) + (i == j ? 0.5 : 0.0);
  return a;
}

TEST_F(FrontEnds, DgetrfWidensAndNarrowsPivots) {
  struct Case {
    int m, n, lda;
    bool frame_scratch;
  };
  const Case cases[] = {{16, 16, 16, true}, {17, 16, 20, true}, {17, 17, 17, false},
                        {5, 40, 5, true},   {40, 30, 41, false}, {0, 5, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
    standin::rec = {};
    std::vector<double> a = test_matrix(c.m, c.n, c.lda);
    const std::vector<double> a0 = a;
    std::vector<int> ipiv(std::max(1, std::min(c.m, c.n)) + 1, -99);
    int info = -5;
    DGETRF(&c.m, &c.n, a.data(), &c.lda, ipiv.data(), &info);
    ASSERT_EQ(standin::rec.calls, 1);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(standin::rec.m, c.m);
    EXPECT_EQ(standin::rec.n, c.n);
    EXPECT_EQ(standin::rec.lda, c.lda);
    EXPECT_EQ(standin::rec.a, a.data());
    if (ZMT_BITS == 64) {
      EXPECT_EQ(near_stack(standin::rec.ipiv, standin::rec.stack_mark), c.frame_scratch);
      if (!c.frame_scratch) EXPECT_EQ(reinterpret_cast<uintptr_t>(standin::rec.ipiv) % 128, 0u);
    } else {
      EXPECT_EQ(standin::rec.ipiv, ipiv.data());  // passed straight through
    }
    // The pivots are the stand-in's: check them against a factorisation of
    // our own (its pivots come back as the 1-based rows).
    std::vector<double> ref = a0;
    std::vector<zmt_lapack_int> ref_piv(std::max(1, std::min(c.m, c.n)));
    const zmt_lapack_int m = c.m, n = c.n, lda = c.lda;
    zmt_lapack_int ref_info = 0;
    zmt_lapack_dgetrf(&m, &n, ref.data(), &lda, ref_piv.data(), &ref_info);
    for (int i = 0; i < std::min(c.m, c.n); ++i) EXPECT_EQ(ipiv[i], ref_piv[i]) << i;
    EXPECT_EQ(ipiv[std::min(c.m, c.n)], -99);  // nothing beyond min(m, n)
    EXPECT_EQ(a, ref);
  }
}

TEST_F(FrontEnds, DgetrfReturnsTheLayersInfo) {
  const int m = 3, n = 3, lda = 3;
  std::vector<double> a(9, 0.0);
  int ipiv[3], info = 0;
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  EXPECT_EQ(info, 1);
  standin::info_to_return = -1002;
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  EXPECT_EQ(info, -1002);
}

TEST_F(FrontEnds, DgetrfArgumentErrors) {
  struct Case {
    int m, n, lda, info, parameter;
  };
  const Case cases[] = {{-1, 3, 3, -1, 1}, {-1, -1, 0, -1, 1}, {3, -2, 3, -2, 2},
                        {3, 3, 2, -4, 4},  {0, 0, 0, -4, 4},   {0, 3, -1, -4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "," + std::to_string(c.n) + "," + std::to_string(c.lda));
    standin::rec = {};
    double a[4] = {1, 2, 3, 4};
    int ipiv[2] = {-9, -9}, info = 77;
    ::testing::internal::CaptureStdout();
    DGETRF(&c.m, &c.n, a, &c.lda, ipiv, &info);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(standin::rec.calls, 0);
    EXPECT_EQ(out, "\nZolta ZMT ERROR: Parameter " + std::to_string(c.parameter) +
                       " was incorrect on entry to DGETRF.\n");
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(ipiv[0], -9);
  }
  int info = 5;
  const int m = 2, n = 2, lda = 2;
  EXPECT_EQ(zmt_lapack_errchk_dgetrf(&m, &n, nullptr, &lda, nullptr, &info), 0);
  EXPECT_EQ(info, 0);
}

std::atomic<int> g_app_handler_calls{0};
void app_handler(const char*, const int32_t*, int) { ++g_app_handler_calls; }

TEST_F(FrontEnds, OwnErrorsBypassAnApplicationHandler) {
  zmt_xerbla_fn previous = zmt_serv_set_xerbla(app_handler);
  const int m = -1, n = 1, lda = 1;
  double a[1];
  int ipiv[1], info = 0;
  ::testing::internal::CaptureStdout();
  DGETRF(&m, &n, a, &lda, ipiv, &info);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The front end installs its handler only into an empty registry.
  EXPECT_EQ(zmt_serv_set_xerbla(previous == zmt_serv_default_xerbla ? nullptr : previous),
            app_handler);
  EXPECT_EQ(g_app_handler_calls, 0);
  EXPECT_THAT(out, ContainsRegex("Parameter 1 was incorrect on entry to DGETRF"));
}

TEST_F(FrontEnds, PivotScratchUnavailable) {
  if (ZMT_BITS != 64) GTEST_SKIP() << "the 32-bit front ends take no pivot scratch";
  const int n = 3000, lda = 3000, nrhs = 1;
  std::vector<double> a(1), b(1);
  std::vector<int> ipiv(n, 1);
  int info = 0;
  g_fail_malloc = true;
  ::testing::internal::CaptureStdout();
  DGETRF(&n, &n, a.data(), &lda, ipiv.data(), &info);
  std::string out = ::testing::internal::GetCapturedStdout();
  g_fail_malloc = false;
  EXPECT_EQ(info, -1023);
  EXPECT_EQ(out, "\nZolta ZMT INTERNAL ERROR: Not enough work memory in function DGETRF\n");

  g_fail_malloc = true;
  ::testing::internal::CaptureStdout();
  DGETRS("N", &n, &nrhs, a.data(), &lda, ipiv.data(), b.data(), &lda, &info, 1);
  out = ::testing::internal::GetCapturedStdout();
  g_fail_malloc = false;
  EXPECT_EQ(info, -1023);
  EXPECT_EQ(out, "\nZolta ZMT INTERNAL ERROR: Not enough work memory in function DGETRS\n");
  EXPECT_EQ(standin::rec.calls, 0);
}

TEST_F(FrontEnds, DgetrsWidensPivotsAndArguments) {
  struct Case {
    int n, nrhs, lda, ldb;
    bool frame_scratch;
  };
  const Case cases[] = {{16, 2, 16, 20, true}, {17, 1, 18, 17, false}, {0, 1, 1, 1, true},
                        {-3, 1, 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    standin::rec = {};
    standin::info_to_return = -8;
    std::vector<int> ipiv(std::max(c.n, 1));
    for (int i = 0; i < c.n; ++i) ipiv[i] = (i % 3 == 0) ? -(i + 1) : i + 1;
    std::vector<double> a(4), b(4);
    int info = 0;
    DGETRS("T", &c.n, &c.nrhs, a.data(), &c.lda, ipiv.data(), b.data(), &c.ldb, &info, 9);
    ASSERT_EQ(standin::rec.calls, 1);
    EXPECT_EQ(info, -8);
    EXPECT_EQ(standin::rec.trans, 'T');
    EXPECT_EQ(standin::rec.n, c.n);
    EXPECT_EQ(standin::rec.nrhs, c.nrhs);
    EXPECT_EQ(standin::rec.lda, c.lda);
    EXPECT_EQ(standin::rec.ldb, c.ldb);
    EXPECT_EQ(standin::rec.a, a.data());
    EXPECT_EQ(standin::rec.b, b.data());
    EXPECT_EQ(standin::rec.len1, 1);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(standin::rec.pivots_in[i], ipiv[i]) << i;
    if (ZMT_BITS == 64)
      EXPECT_EQ(near_stack(standin::rec.ipiv, standin::rec.stack_mark), c.frame_scratch);
    else
      EXPECT_EQ(standin::rec.ipiv, ipiv.data());
  }
}

TEST_F(FrontEnds, IlaenvAndDlamch) {
  const int ispec = 1, n1 = 100, n2 = -1, n3 = 3, n4 = 4;
  const char* name = "DGETRF";
  const char* opts = " ";
  EXPECT_EQ(ILAENV(&ispec, name, opts, &n1, &n2, &n3, &n4, 6, 1), 7);
  EXPECT_EQ(standin::rec.ispec, 1);
  EXPECT_EQ(standin::rec.name, name);
  EXPECT_EQ(standin::rec.opts, opts);
  EXPECT_EQ(standin::rec.n1, 100);
  EXPECT_EQ(standin::rec.n2, -1);
  EXPECT_EQ(standin::rec.n3, 3);
  EXPECT_EQ(standin::rec.n4, 4);
  EXPECT_EQ(standin::rec.len1, 1);
  EXPECT_EQ(standin::rec.len2, 1);

  EXPECT_EQ(DLAMCH("E", 5), std::ldexp(1.0, -53));
  EXPECT_EQ(standin::rec.len1, 1);
  EXPECT_EQ(DLAMCH("Q", 1), 0.0);
}

TEST_F(FrontEnds, EveryNameIsTheSameRoutine) {
  using F = void (*)();
  const F dgetrf_names[] = {F(&dgetrf), F(&dgetrf_), F(&zmt_lapack__dgetrf_)};
  const F dgetrs_names[] = {F(&dgetrs), F(&dgetrs_), F(&zmt_lapack__dgetrs_)};
  const F ilaenv_names[] = {F(&ilaenv), F(&ilaenv_), F(&zmt_lapack__ilaenv_)};
  const F dlamch_names[] = {F(&dlamch), F(&dlamch_), F(&zmt_lapack__dlamch_)};
  for (F f : dgetrf_names) EXPECT_EQ(f, F(&DGETRF));
  for (F f : dgetrs_names) EXPECT_EQ(f, F(&DGETRS));
  for (F f : ilaenv_names) EXPECT_EQ(f, F(&ILAENV));
  for (F f : dlamch_names) EXPECT_EQ(f, F(&DLAMCH));
}

TEST_F(FrontEnds, TracingWritesTheBannerOnceAndOneLinePerCall) {
  setenv("ZMT_VERBOSE", "1", 1);
  zmt_verbose_reset_for_tests();
  const int m = 3, n = 2, lda = 4, bad = -1, ispec = 1, k = 8;
  std::vector<double> a = test_matrix(m, n, lda);
  int ipiv[2], info = 0;
  ::testing::internal::CaptureStdout();
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  DGETRF(&bad, &n, a.data(), &lda, ipiv, &info);
  DGETRS("N", &n, &k, a.data(), &lda, ipiv, a.data(), &lda, &info, 1);
  ILAENV(&ispec, "DGETRF", "x", &k, &k, &bad, &bad, 6, 1);
  DLAMCH("e", 1);
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string iface = ZMT_BITS == 64 ? " lp64" : "";
  const std::string platform = ZMT_BITS == 64 ? "Zolta\\(R\\) 64 architecture" : "32-bit";
  const std::string p = "0x[0-9a-f]+";
  const std::string tail = " [0-9.]+(s|ms|us|ns) CNR:[A-Z0-9_?]+ Dyn:[01] FastMM:[01] TID:0  NThr:[0-9]+[A-Z:,0-9]*\n";
  const std::string expected =
      "ZMT_VERBOSE Zolta\\(R\\) ZMT 2018\\.0 Update 3 Product build 20180406 for " + platform +
      " [^\n]*, Lnx [0-9]+\\.[0-9][0-9]GHz" + iface + " zolta_thread\n" +
      "ZMT_VERBOSE DGETRF\\(3,2," + p + ",4," + p + ",0\\)" + tail +
      "\nZolta ZMT ERROR: Parameter 1 was incorrect on entry to DGETRF\\.\n" +
      "ZMT_VERBOSE DGETRF\\(-1,2," + p + ",4," + p + ",-1\\)" + tail +
      "ZMT_VERBOSE DGETRS\\(N,2,8," + p + ",4," + p + "," + p + ",4,0\\)" + tail +
      "ZMT_VERBOSE ILAENV\\(1,D,x,8,8,-1,-1\\)" + tail + "ZMT_VERBOSE DLAMCH\\(e\\)" + tail;
  EXPECT_THAT(out, MatchesRegex(expected)) << out;
}

TEST_F(FrontEnds, TracingOffWritesNothing) {
  setenv("ZMT_VERBOSE", "2", 1);
  zmt_verbose_reset_for_tests();
  const int m = 2, n = 2, lda = 2;
  std::vector<double> a = test_matrix(m, n, lda);
  int ipiv[2], info = 0;
  ::testing::internal::CaptureStdout();
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  DLAMCH("E", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
