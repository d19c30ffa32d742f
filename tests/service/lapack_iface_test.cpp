// LAPACK front ends with 32-bit integers: widening, pivot scratch, argument
// and allocation errors, aliases and call tracing.
#include "service/frontends/lapack_iface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#if !ZMT_PREV_RELEASE
#include "service/messages/verbose_internal.h"
#endif

// The earlier programs have no call tracing to forget.
void reset_tracing() {
#if !ZMT_PREV_RELEASE
  // Every change of ZMT_VERBOSE in these tests is followed by this call, because tracing state
  // lasts longer than one test.
  zmt_verbose_reset_for_tests();
#endif
}

using ::testing::ContainsRegex;
using ::testing::MatchesRegex;

// ===== Recorders around the LAPACK layer ==================================
// The program is linked with --wrap for the four LAPACK routines (see
// lapack_iface.cmake): every call of them lands in __wrap_*, which records
// what the front end passed and forwards to the real routine (__real_*).
// Only the calls made on the test's own thread outside another recorded call
// are recorded, so the layer's internal enquiries do not count.
namespace rec_state {
// What the front end passed on its last recorded call, with calls counting them. The pointers are
// kept for comparing addresses only: pivot scratch may be gone once the front end returns, so the
// pivot values are copied into vectors. The lengths start at 99 so that an unrecorded length
// cannot pass for the expected 1.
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
  size_t len1 = 99, len2 = 99;
  std::vector<zmt_lapack_int> pivots_in, pivots_out;
  // Address of a local variable in the recorder. The front end's frame lies close to it, which is
  // how near_stack tells frame scratch from heap scratch.
  const void* stack_mark = nullptr;
};
// Has no lock: Scope lets only the test's own thread write to it.
Record rec;
// Replaces the layer's info (0: keep it) and ILAENV's result (0: keep it).
zmt_lapack_int info_override = 0;
// Both overrides act on recorded calls only, so enquiries made inside the layer still get the real
// result.
zmt_lapack_int ilaenv_override = 0;
// Set where a call would be a fault: the recorders then return at once.
bool block_layer = false;
std::thread::id test_thread;
// Nesting level of recorded routines on this thread. Worker threads have their own count, so their
// calls cannot make the test thread's call look nested.
thread_local int depth = 0;

// True for a call that is to be recorded.
struct Scope {
  bool outer;
  // The depth goes up on every thread and for nested calls too, since the destructor lowers it
  // unconditionally. Only a call that finds depth 0 on the test thread is counted, for example
  // DGETRF's own call but not an ILAENV enquiry made inside it.
  Scope() : outer(depth++ == 0 && std::this_thread::get_id() == test_thread) {
    if (outer) ++rec.calls;
  }
  ~Scope() { --depth; }
};
}  // namespace rec_state

extern "C" {
zmt_lapack_int __real_zmt_lapack_dgetrf(const zmt_lapack_int*, const zmt_lapack_int*, double*,
                                        const zmt_lapack_int*, zmt_lapack_int*, zmt_lapack_int*);
// The trailing size_t is the length of the character argument, which Fortran conventions pass by
// value after the ordinary arguments.
void __real_zmt_lapack_dgetrs(const char*, const zmt_lapack_int*, const zmt_lapack_int*,
                              const double*, const zmt_lapack_int*, const zmt_lapack_int*,
                              double*, const zmt_lapack_int*, zmt_lapack_int*, size_t);
zmt_lapack_int __real_zmt_lapack_ilaenv(const zmt_lapack_int*, const char*, const char*,
                                        const zmt_lapack_int*, const zmt_lapack_int*,
                                        const zmt_lapack_int*, const zmt_lapack_int*, size_t,
                                        size_t);
double __real_zmt_lapack_dlamch(const char*, size_t);

zmt_lapack_int __wrap_zmt_lapack_dgetrf(const zmt_lapack_int* m, const zmt_lapack_int* n,
                                        double* a, const zmt_lapack_int* lda,
                                        zmt_lapack_int* ipiv, zmt_lapack_int* info) {
  using namespace rec_state;
  Scope scope;
  int here = 0;
  if (scope.outer) rec.m = *m, rec.n = *n, rec.lda = *lda, rec.a = a, rec.ipiv = ipiv,
                   rec.stack_mark = &here;
  // Returns before A or the pivots are touched, so tests can pass huge dimensions with one-element
  // arrays. The call has already been counted and its arguments recorded.
  if (block_layer) return *info = 0;
  __real_zmt_lapack_dgetrf(m, n, a, lda, ipiv, info);
  if (scope.outer) {
    // Copied after the real routine has filled the pivots. The clamp to 0 keeps the range valid
    // when m or n is negative.
    rec.pivots_out.assign(ipiv, ipiv + std::max<zmt_lapack_int>(std::min(*m, *n), 0));
    if (info_override) *info = info_override;
  }
  return *info;
}

void __wrap_zmt_lapack_dgetrs(const char* trans, const zmt_lapack_int* n,
                              const zmt_lapack_int* nrhs, const double* a,
                              const zmt_lapack_int* lda, const zmt_lapack_int* ipiv, double* b,
                              const zmt_lapack_int* ldb, zmt_lapack_int* info, size_t trans_len) {
  using namespace rec_state;
  Scope scope;
  int here = 0;
  if (scope.outer) {
    rec.trans = *trans, rec.n = *n, rec.nrhs = *nrhs, rec.a = a, rec.lda = *lda;
    rec.ipiv = ipiv, rec.b = b, rec.ldb = *ldb, rec.len1 = trans_len, rec.stack_mark = &here;
    // Copied before the call, while the scratch still exists. The clamp covers a negative n, which
    // the front end passes on to the layer. The copy precedes the block_layer return, so even a
    // blocked call needs n readable pivots.
    rec.pivots_in.assign(ipiv, ipiv + std::max<zmt_lapack_int>(*n, 0));
  }
  // Leaves info as it was, unlike the factorisation recorder, which sets it to 0.
  if (block_layer) return;
  __real_zmt_lapack_dgetrs(trans, n, nrhs, a, lda, ipiv, b, ldb, info, trans_len);
  if (scope.outer && info_override) *info = info_override;
}

zmt_lapack_int __wrap_zmt_lapack_ilaenv(const zmt_lapack_int* ispec, const char* name,
                                        const char* opts, const zmt_lapack_int* n1,
                                        const zmt_lapack_int* n2, const zmt_lapack_int* n3,
                                        const zmt_lapack_int* n4, size_t name_len,
                                        size_t opts_len) {
  using namespace rec_state;
  Scope scope;
  if (scope.outer) {
    rec.ispec = *ispec, rec.name = name, rec.opts = opts, rec.n1 = *n1, rec.n2 = *n2;
    rec.n3 = *n3, rec.n4 = *n4, rec.len1 = name_len, rec.len2 = opts_len;
  }
  const zmt_lapack_int r =
      __real_zmt_lapack_ilaenv(ispec, name, opts, n1, n2, n3, n4, name_len, opts_len);
  return scope.outer && ilaenv_override ? ilaenv_override : r;
}

double __wrap_zmt_lapack_dlamch(const char* cmach, size_t cmach_len) {
  using namespace rec_state;
  Scope scope;
  if (scope.outer) rec.name = cmach, rec.len1 = cmach_len;
  return __real_zmt_lapack_dlamch(cmach, cmach_len);
}

#if ZMT_PREV_RELEASE && ZMT_BITS == 64
// The offload hook: counted, then run (it calls the recorded host LU).
int ao_calls = 0;
void __real_zmt_lapack_ao_dgetrf(const zmt_lapack_int*, const zmt_lapack_int*, double*,
                                 const zmt_lapack_int*, zmt_lapack_int*, zmt_lapack_int*);
void __wrap_zmt_lapack_ao_dgetrf(const zmt_lapack_int* m, const zmt_lapack_int* n, double* a,
                                 const zmt_lapack_int* lda, zmt_lapack_int* ipiv,
                                 zmt_lapack_int* info) {
  // No Scope is opened here, so the host LU that the hook calls still counts as the outermost call
  // and is recorded.
  ++ao_calls;
  __real_zmt_lapack_ao_dgetrf(m, n, a, lda, ipiv, info);
}
#endif
}  // extern "C"
// ===== End of the recorders ===============================================

namespace {

// The earlier programs write no call lines, take every pivot scratch from the
// memory manager (64-bit) and pass ILAENV the caller's lengths.
constexpr bool kPrev = ZMT_PREV_RELEASE;

// The memory manager takes its blocks from i_malloc; a switch makes it fail.
std::atomic<bool> g_fail_malloc{false};
void* failing_malloc(size_t size) { return g_fail_malloc ? nullptr : std::malloc(size); }
// The constant exists for the side effect of its initialiser, which installs the hook during
// static initialisation, before a test can allocate.
const bool g_hook_installed = [] {
  i_malloc = failing_malloc;
  return true;
}();

bool near_stack(const void* p, const void* mark) {
  // The addresses are subtracted as integers, because subtracting pointers into different objects
  // is undefined. Anything less than 64 KiB away on either side counts as stack.
  const auto d = reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(mark);
  return d > -65536 && d < 65536;
}

class FrontEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restores the member defaults too, including the lengths of 99. Tests that loop over cases
    // repeat this so that calls starts at 0 for each case.
    rec_state::rec = {};
    rec_state::info_override = 0;
    rec_state::ilaenv_override = 0;
    rec_state::block_layer = false;
    rec_state::test_thread = std::this_thread::get_id();
    unsetenv("ZMT_VERBOSE");
    unsetenv("ZMT_VERBOSE_OUTPUT_FILE");
    reset_tracing();
  }
  // Also runs after a failed ASSERT, so a test that stops early cannot leave allocation failing or
  // the layer blocked for the next one.
  void TearDown() override {
    unsetenv("ZMT_VERBOSE");
    reset_tracing();
    g_fail_malloc = false;
    rec_state::block_layer = false;
  }
};

std::vector<double> test_matrix(int m, int n, int lda) {
  // Column-major storage with lda rows per column; rows beyond m keep the filler -7. With lda 20,
  // element (2, 3) is at 2 + 3 * 20 = 62. The size is at least 1 even when n is 0.
  std::vector<double> a(size_t(std::max(lda, 1)) * std::max(n, 1), -7.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i)
      a[i + size_t(j) * lda] = std::sin(1.0 + i * 0.7 + j * 1.3) + (i == j ? 0.5 : 0.0);
  return a;
}

// max |P·L·U - A0| / (max |A0| · max(m, n) · eps) for the factors in `lu`.
double lu_residual(int m, int n, const std::vector<double>& lu, int lda, const int* ipiv,
                   const std::vector<double>& a0) {
  const int k = std::min(m, n);
  std::vector<double> prod(size_t(m) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      // Element (i, j) of L*U. L has a unit diagonal that is not stored, and p stops at the
      // smallest of i, j and k - 1, because L is zero above its diagonal and U below. For i = 4, j
      // = 2, k = 5 the terms are p = 0, 1, 2.
      double sum = 0.0;
      for (int p = 0; p <= std::min(i, std::min(j, k - 1)); ++p) {
        const double l = p == i ? 1.0 : lu[i + size_t(p) * lda];
        sum += l * lu[p + size_t(j) * lda];
      }
      prod[i + size_t(j) * m] = sum;
    }
  // The factorisation swapped rows in the order 0 to k - 1, so the swaps are undone from the last
  // to the first. Pivots are one-based, hence the - 1.
  for (int p = k - 1; p >= 0; --p)
    for (int j = 0; j < n; ++j) std::swap(prod[p + size_t(j) * m], prod[ipiv[p] - 1 + size_t(j) * m]);
  double diff = 0.0, scale = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      diff = std::max(diff, std::fabs(prod[i + size_t(j) * m] - a0[i + size_t(j) * lda]));
      scale = std::max(scale, std::fabs(a0[i + size_t(j) * lda]));
    }
  // An all-zero or empty matrix, such as the 0x5 case, has scale 0 and returns the plain
  // difference instead of dividing by zero. 0x1p-52 is the spacing of doubles at 1.
  return scale == 0.0 ? diff : diff / (scale * std::max(m, n) * 0x1p-52);
}

TEST_F(FrontEnds, DgetrfWidensAndNarrowsPivots) {
  struct Case {
    int m, n, lda;
    bool frame_scratch;
  };
  // The scratch needs min(m, n) pivots and 16 is the most that the frame holds: 17x16 still fits
  // with 16, 17x17 does not.
  const Case cases[] = {{16, 16, 16, true}, {17, 16, 20, true}, {17, 17, 17, false},
                        {5, 40, 5, true},   {40, 30, 41, false}, {0, 5, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
    rec_state::rec = {};
    std::vector<double> a = test_matrix(c.m, c.n, c.lda);
    const std::vector<double> a0 = a;
    const int k = std::min(c.m, c.n);
    // One element more than needed serves as a guard; it must still be -99 after the call. For the
    // 0x5 case the guard is ipiv[0].
    std::vector<int> ipiv(std::max(1, k) + 1, -99);
    // A nonzero start value shows that the front end really writes info.
    int info = -5;
    DGETRF(&c.m, &c.n, a.data(), &c.lda, ipiv.data(), &info);
    ASSERT_EQ(rec_state::rec.calls, 1);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(rec_state::rec.m, c.m);
    EXPECT_EQ(rec_state::rec.n, c.n);
    EXPECT_EQ(rec_state::rec.lda, c.lda);
    EXPECT_EQ(rec_state::rec.a, a.data());
    if (ZMT_BITS == 64) {
      // The pivots reach the layer in frame scratch for small cases and in a block from the memory
      // manager otherwise; the earlier programs use a block for all of them.
      EXPECT_EQ(near_stack(rec_state::rec.ipiv, rec_state::rec.stack_mark),
                c.frame_scratch && !kPrev);
      if (!c.frame_scratch) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rec_state::rec.ipiv) % 128, 0u);
      }
    } else {
      EXPECT_EQ(rec_state::rec.ipiv, ipiv.data());  // passed straight through
    }
    ASSERT_EQ(rec_state::rec.pivots_out.size(), size_t(k));
    // The caller's 32-bit pivots must equal the wide ones that the layer produced.
    for (int i = 0; i < k; ++i) EXPECT_EQ(ipiv[i], rec_state::rec.pivots_out[i]) << i;
    EXPECT_EQ(ipiv[k], -99);  // nothing beyond min(m, n)
    EXPECT_LT(lu_residual(c.m, c.n, a, c.lda, ipiv.data(), a0), 30.0);
  }
}

TEST_F(FrontEnds, FactorAndSolve) {
  // The sizes lie on both sides of the 16-pivot frame limit. lda and ldb differ from n and from
  // each other, so mixing them up would spoil the solution.
  for (int n : {3, 16, 17, 100}) {
    SCOPED_TRACE(n);
    const int lda = n + 3, nrhs = 2, ldb = n + 1;
    std::vector<double> a = test_matrix(n, n, lda);
    const std::vector<double> a0 = a;
    std::vector<double> x(size_t(ldb) * nrhs, 0.0), b(size_t(ldb) * nrhs, 0.0);
    for (int j = 0; j < nrhs; ++j)
      for (int i = 0; i < n; ++i) x[i + size_t(j) * ldb] = 1.0 + 0.25 * i - 0.5 * j;
    // Builds b = A0 * x from the unfactored copy, since DGETRF overwrites a. DGETRS then replaces
    // b with the solution, which must match x.
    for (int j = 0; j < nrhs; ++j)
      for (int i = 0; i < n; ++i)
        for (int p = 0; p < n; ++p)
          b[i + size_t(j) * ldb] += a0[i + size_t(p) * lda] * x[p + size_t(j) * ldb];
    std::vector<int> ipiv(n);
    int info = -1;
    dgetrf_(&n, &n, a.data(), &lda, ipiv.data(), &info);
    ASSERT_EQ(info, 0);
    dgetrs_("N", &n, &nrhs, a.data(), &lda, ipiv.data(), b.data(), &ldb, &info, 1);
    ASSERT_EQ(info, 0);
    double err = 0.0;
    for (int j = 0; j < nrhs; ++j)
      for (int i = 0; i < n; ++i)
        err = std::max(err, std::fabs(b[i + size_t(j) * ldb] - x[i + size_t(j) * ldb]));
    EXPECT_LT(err, 1e-9);
  }
}

TEST_F(FrontEnds, DgetrfReturnsTheLayersInfo) {
  const int m = 3, n = 3, lda = 3;
  // In a zero matrix the first pivot is already zero, so the layer reports info 1, the one-based
  // position of that pivot.
  std::vector<double> a(9, 0.0);
  int ipiv[3], info = 0;
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  EXPECT_EQ(info, 1);
  // A negative value from the layer must reach the caller unchanged as well.
  rec_state::info_override = -1002;
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  EXPECT_EQ(info, -1002);
}

TEST_F(FrontEnds, DgetrfArgumentErrors) {
  struct Case {
    int m, n, lda, info, parameter;
  };
  // info is minus the parameter number, and lda is parameter 4 because A comes third. The first
  // wrong argument wins: -1, -1, 0 reports parameter 1. lda must be at least 1 even for an empty
  // matrix, so 0, 0, 0 fails on parameter 4.
  const Case cases[] = {{-1, 3, 3, -1, 1}, {-1, -1, 0, -1, 1}, {3, -2, 3, -2, 2},
                        {3, 3, 2, -4, 4},  {0, 0, 0, -4, 4},   {0, 3, -1, -4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "," + std::to_string(c.n) + "," + std::to_string(c.lda));
    rec_state::rec = {};
    double a[4] = {1, 2, 3, 4};
    int ipiv[2] = {-9, -9}, info = 77;
    ::testing::internal::CaptureStdout();
    DGETRF(&c.m, &c.n, a, &c.lda, ipiv, &info);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(info, c.info);
    // The check stops the call before the layer, which is why four elements are enough for A here.
    EXPECT_EQ(rec_state::rec.calls, 0);
    EXPECT_EQ(out, "\nZolta ZMT ERROR: Parameter " + std::to_string(c.parameter) +
                       " was incorrect on entry to DGETRF.\n");
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(ipiv[0], -9);
  }
  int info = 5;
  const int m = 2, n = 2, lda = 2;
  // The check alone does not need the arrays: null for A and the pivots passes, and info goes from
  // 5 to 0.
  EXPECT_EQ(zmt_lapack_errchk_dgetrf(&m, &n, nullptr, &lda, nullptr, &info), 0);
  EXPECT_EQ(info, 0);
}

std::atomic<int> g_app_handler_calls{0};
void app_handler(const char*, const int32_t*, int) { ++g_app_handler_calls; }

TEST_F(FrontEnds, OwnErrorsBypassAnApplicationHandler) {
  // Kept so that the registry can be put back afterwards. If it was the default, null is passed
  // instead, which empties the slot.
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

#if ZMT_BITS == 64  // the 32-bit front ends take no pivot scratch
TEST_F(FrontEnds, PivotScratchUnavailable) {
  // Above the buffer cache's limit, so the request reaches the system layer.
  const int n = 1 << 27, lda = n, nrhs = 1;
  // 2^27 pivots of 8 bytes each make a request of 2^30 bytes.
  zmt_serv_free_buffers();  // no block cached by an earlier test may serve the request
  // If the scratch were granted after all, the real routine would run on a one-element A; blocking
  // the layer prevents that.
  rec_state::block_layer = true;
  std::vector<double> a(1), b(1);
  std::vector<int> ipiv(1, 1);  // never read: nothing is computed
  int info = 0;
  g_fail_malloc = true;
  ::testing::internal::CaptureStdout();
  DGETRF(&n, &n, a.data(), &lda, ipiv.data(), &info);
  std::string out = ::testing::internal::GetCapturedStdout();
  g_fail_malloc = false;
  // Lack of scratch gives info -1023, while the printed text is the one for code 1089.
  EXPECT_EQ(info, -1023);
  EXPECT_EQ(out, "\nZolta ZMT INTERNAL ERROR: Not enough work memory in function DGETRF\n");

  g_fail_malloc = true;
  ::testing::internal::CaptureStdout();
  DGETRS("N", &n, &nrhs, a.data(), &lda, ipiv.data(), b.data(), &lda, &info, 1);
  out = ::testing::internal::GetCapturedStdout();
  g_fail_malloc = false;
  EXPECT_EQ(info, -1023);
  EXPECT_EQ(out, "\nZolta ZMT INTERNAL ERROR: Not enough work memory in function DGETRS\n");
  // Neither routine may reach the layer without its pivot scratch.
  EXPECT_EQ(rec_state::rec.calls, 0);

  if (kPrev) {
    // The earlier DGETRF takes its scratch before it looks at the arguments.
    const int bad = -1;
    // With m = -1 a check made first would give info -1; getting -1023 proves that the allocation
    // comes first.
    zmt_serv_free_buffers();
    g_fail_malloc = true;
    ::testing::internal::CaptureStdout();
    DGETRF(&bad, &n, a.data(), &lda, ipiv.data(), &info);
    out = ::testing::internal::GetCapturedStdout();
    g_fail_malloc = false;
    EXPECT_EQ(info, -1023);
    EXPECT_EQ(out, "\nZolta ZMT INTERNAL ERROR: Not enough work memory in function DGETRF\n");
  }
  rec_state::block_layer = false;
}
#endif

#if ZMT_PREV_RELEASE && ZMT_BITS == 64  // only the earlier 64-bit program has the offload hook
TEST_F(FrontEnds, LargeFactorisationsGoThroughTheOffloadHook) {
  struct Case {
    int m, n;
    bool hook;
  };
  const Case cases[] = {
      {8191, 100000, false}, {100000, 8191, false}, {8192, 8193, true}, {8192, 8192, true}};
  rec_state::block_layer = true;  // A is never read
  std::vector<double> a(1);
  // The front end copies min(m, n) pivots back to the caller, at most 8192 in these cases, so this
  // array needs its full size although A does not.
  std::vector<int> ipiv(8192);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
    rec_state::rec = {};
    ao_calls = 0;
    int info = -5;
    DGETRF(&c.m, &c.n, a.data(), &c.m, ipiv.data(), &info);
    // Both dimensions must reach 8192: 8191x100000 stays on the direct path, 8192x8192 takes the
    // hook.
    EXPECT_EQ(ao_calls, c.hook ? 1 : 0);
    EXPECT_EQ(rec_state::rec.calls, 1) << "the host LU runs";
    EXPECT_EQ(rec_state::rec.m, c.m);
    EXPECT_EQ(rec_state::rec.n, c.n);
    EXPECT_EQ(info, 0);
  }
  rec_state::block_layer = false;
}
#endif

TEST_F(FrontEnds, DgetrsWidensPivotsAndArguments) {
  struct Case {
    int n, nrhs, lda, ldb;
    bool frame_scratch;
  };
  const Case cases[] = {{16, 2, 16, 20, true}, {17, 1, 18, 17, false}, {0, 1, 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    rec_state::rec = {};
    std::vector<int> ipiv(std::max(c.n, 1));
    // Gives valid one-based pivots with repeats: for n = 17 they run 17, 17, 16, 16 and so on down
    // to 9. The matrix is not a real factorisation; the test looks at what is passed on, not at
    // the solution.
    for (int i = 0; i < c.n; ++i) ipiv[i] = c.n - i / 2;
    std::vector<double> a = test_matrix(c.n, c.n, c.lda), b(size_t(c.ldb) * c.nrhs, 1.0);
    int info = -3;
    // The caller's length of 9 must not reach the layer, which is expected to see 1.
    DGETRS("T", &c.n, &c.nrhs, a.data(), &c.lda, ipiv.data(), b.data(), &c.ldb, &info, 9);
    ASSERT_EQ(rec_state::rec.calls, 1);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(rec_state::rec.trans, 'T');
    EXPECT_EQ(rec_state::rec.n, c.n);
    EXPECT_EQ(rec_state::rec.nrhs, c.nrhs);
    EXPECT_EQ(rec_state::rec.lda, c.lda);
    EXPECT_EQ(rec_state::rec.ldb, c.ldb);
    EXPECT_EQ(rec_state::rec.a, a.data());
    EXPECT_EQ(rec_state::rec.b, b.data());
    EXPECT_EQ(rec_state::rec.len1, 1u);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(rec_state::rec.pivots_in[i], ipiv[i]) << i;
    if (ZMT_BITS == 64)
      EXPECT_EQ(near_stack(rec_state::rec.ipiv, rec_state::rec.stack_mark),
                c.frame_scratch && !kPrev);
    else
      EXPECT_EQ(rec_state::rec.ipiv, ipiv.data());
  }
}

TEST_F(FrontEnds, DgetrsReportsTheLayersErrors) {
  const int n = -3, nrhs = 1, ld = 1;
  double a[1] = {1.0}, b[1] = {1.0};
  int ipiv[1] = {1}, info = 0;
  ::testing::internal::CaptureStdout();
  // A negative n still goes to the layer, and its complaint about parameter 2 comes back as info
  // -2.
  DGETRS("N", &n, &nrhs, a, &ld, ipiv, b, &ld, &info, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nZolta ZMT ERROR: Parameter 2 was incorrect on entry to DGETRS.\n");
  EXPECT_EQ(info, -2);

  const int n2 = 2;
  double a2[4] = {2, 0, 0, 2}, b2[2] = {2, 4};
  int ipiv2[2] = {1, 2};
  rec_state::info_override = -8;
  DGETRS("N", &n2, &nrhs, a2, &n2, ipiv2, b2, &n2, &info, 1);
  EXPECT_EQ(info, -8);
}

TEST_F(FrontEnds, IlaenvAndDlamch) {
  const int ispec = 1, n1 = 100, n2 = -1, n3 = 3, n4 = 4;
  const char* name = "DGETRF";
  const char* opts = " ";
  const zmt_lapack_int w1 = 1, w100 = 100, wm1 = -1, w3 = 3, w4 = 4;
  // Calls the real routine directly, so the reference value leaves the recorder untouched.
  const zmt_lapack_int direct =
      __real_zmt_lapack_ilaenv(&w1, name, opts, &w100, &wm1, &w3, &w4, 6, 1);
  EXPECT_EQ(ILAENV(&ispec, name, opts, &n1, &n2, &n3, &n4, 6, 3), int(direct));
  EXPECT_EQ(rec_state::rec.ispec, 1);
  EXPECT_EQ(rec_state::rec.name, name);
  EXPECT_EQ(rec_state::rec.opts, opts);
  EXPECT_EQ(rec_state::rec.n1, 100);
  EXPECT_EQ(rec_state::rec.n2, -1);
  EXPECT_EQ(rec_state::rec.n3, 3);
  EXPECT_EQ(rec_state::rec.n4, 4);
  EXPECT_EQ(rec_state::rec.len1, kPrev ? 6u : 1u);
  EXPECT_EQ(rec_state::rec.len2, kPrev ? 3u : 1u);
  // A result above 32 bits keeps its low half.
  rec_state::ilaenv_override = static_cast<zmt_lapack_int>(0x100000007LL);
  EXPECT_EQ(ILAENV(&ispec, name, opts, &n1, &n2, &n3, &n4, 6, 1), 7);

  // E gives half the spacing of doubles at 1, 2^-53. Lower-case letters work too, and an unknown
  // letter such as Q gives 0.
  EXPECT_EQ(DLAMCH("E", 5), std::ldexp(1.0, -53));
  EXPECT_EQ(rec_state::rec.len1, 1u);
  EXPECT_EQ(DLAMCH("b", 1), 2.0);
  EXPECT_EQ(DLAMCH("Q", 1), 0.0);
}

TEST_F(FrontEnds, EveryNameIsTheSameRoutine) {
  using F = void (*)();
  // The names are cast to one common function type so that their addresses can be compared;
  // nothing is called through it. Equal addresses mean true aliases, not wrappers that forward.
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
  reset_tracing();
  // Some variables serve twice: bad is an invalid m and also ILAENV's last two sizes, and k is the
  // number of right-hand sides and also ILAENV's first two sizes.
  const int m = 3, n = 2, lda = 4, bad = -1, ispec = 1, k = 8;
  std::vector<double> a = test_matrix(m, n, lda);
  int ipiv[2], info = 0;
  ::testing::internal::CaptureStdout();
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  // Fails on m before touching A or the pivots, so the factors from the first call remain usable
  // for DGETRS.
  DGETRF(&bad, &n, a.data(), &lda, ipiv, &info);
  std::vector<double> b(size_t(lda) * k, 1.0);
  DGETRS("N", &n, &k, a.data(), &lda, ipiv, b.data(), &lda, &info, 1);
  ILAENV(&ispec, "DGETRF", "x", &k, &k, &bad, &bad, 6, 1);
  DLAMCH("e", 1);
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string iface = ZMT_BITS == 64 ? " lp64" : "";
  const std::string platform = ZMT_BITS == 64 ? "Zolta\\(R\\) 64 architecture" : "32-bit";
  const std::string p = "0x[0-9a-f]+";
  // Matches the part that varies between runs: elapsed time with its unit, mode settings, thread
  // id and thread count.
  const std::string tail = " [0-9.]+(s|ms|us|ns) CNR:[A-Z0-9_?]+ Dyn:[01] FastMM:[01] TID:0  NThr:[0-9]+[A-Z:,0-9]*\n";
  // The banner appears only before the first line. A failed call prints its error first and still
  // gets a call line, with info -1 as the last value. ILAENV's name is cut to its first letter, D.
  // MatchesRegex must match the whole output, so an extra or repeated line fails the test.
  const std::string expected =
      "ZMT_VERBOSE Zolta\\(R\\) ZMT 2018\\.0 Update 3 Product build 20180406 for " + platform +
      " [^\n]*, Lnx [0-9]+\\.[0-9][0-9]GHz" + iface + " zolta_thread\n" +
      "ZMT_VERBOSE DGETRF\\(3,2," + p + ",4," + p + ",0\\)" + tail +
      "\nZolta ZMT ERROR: Parameter 1 was incorrect on entry to DGETRF\\.\n" +
      "ZMT_VERBOSE DGETRF\\(-1,2," + p + ",4," + p + ",-1\\)" + tail +
      "ZMT_VERBOSE DGETRS\\(N,2,8," + p + ",4," + p + "," + p + ",4,0\\)" + tail +
      "ZMT_VERBOSE ILAENV\\(1,D,x,8,8,-1,-1\\)" + tail + "ZMT_VERBOSE DLAMCH\\(e\\)" + tail;
  if (kPrev)
    EXPECT_EQ(out, "\nZolta ZMT ERROR: Parameter 1 was incorrect on entry to DGETRF.\n");
  else
    EXPECT_THAT(out, MatchesRegex(expected)) << out;
}

TEST_F(FrontEnds, TracingOffWritesNothing) {
  // The value 2 leaves tracing off, so neither a banner nor call lines are expected.
  setenv("ZMT_VERBOSE", "2", 1);
  reset_tracing();
  const int m = 2, n = 2, lda = 2;
  std::vector<double> a = test_matrix(m, n, lda);
  int ipiv[2], info = 0;
  ::testing::internal::CaptureStdout();
  DGETRF(&m, &n, a.data(), &lda, ipiv, &info);
  DLAMCH("E", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
