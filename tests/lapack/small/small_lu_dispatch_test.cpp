// Dispatch stubs of the small-matrix LU kernels: the binding table of each
// program, binding on the first call and forwarding, no regard for the
// reproducibility branch, and the end of the process for a CPU type
// without a set.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lapack/small/dispatch_internal.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"
#include "service/base/cleanup.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"

namespace {

using Int = zmt_int;
namespace d = zmt_small_lu_dispatch;

// Forgets every cached decision so a test starts from a fresh process's
// state, and again when it ends.
class FreshDecisions {
 public:
  FreshDecisions() { reset(); }
  ~FreshDecisions() {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    unsetenv("ZMT_CBWR");
    reset();
  }

 private:
  static void reset() {
    zmt_serv_cpu_detect_reset();
    zmt_serv_cbwr_reset();
    d::reset();
  }
};

TEST(SmallLuDispatch, BindingTableOfThisProgram) {
#if ZMT_BITS == 64
  const std::vector<std::pair<int, const char*>> table = {
      {-1, nullptr}, {0, "def"},  {1, nullptr},       {2, "sx"},    {3, "sx3"},
      {4, "avx"},    {5, "avx2"}, {6, "avx512_hc"},   {7, "avx512"}, {8, nullptr},
      {9, nullptr},  {12, nullptr}};
#else
  const std::vector<std::pair<int, const char*>> table = {
      {-1, nullptr}, {0, nullptr}, {1, nullptr}, {2, "def"},     {3, nullptr},
      {4, "sx"},     {5, "sx3"},   {6, "avx"},   {7, "avx2"},    {8, nullptr},
      {9, "avx512"}, {10, nullptr}, {11, nullptr}, {12, nullptr}};
#endif
  for (auto [type, set] : table) {
    const d::Members* m = d::members_for_type(type);
    if (set == nullptr) {
      EXPECT_EQ(m, nullptr) << "type " << type;
      continue;
    }
    ASSERT_NE(m, nullptr) << "type " << type;
    EXPECT_STREQ(m->set, set);
    EXPECT_NE(m->dgetrf, nullptr);
    EXPECT_NE(m->dgetrs, nullptr);
  }
  EXPECT_EQ(d::members_for_type(ZMT_BITS == 64 ? 0 : 2)->dgetrf, &zmt_lapack_ps_def_dgetrf_small);
  EXPECT_EQ(d::members_for_type(ZMT_BITS == 64 ? 0 : 2)->dgetrs, &zmt_lapack_ps_def_dgetrs_small);
  EXPECT_EQ(d::members_for_type(ZMT_BITS == 64 ? 2 : 4)->dgetrf, &zmt_lapack_ps_sx_dgetrf_small);
  EXPECT_EQ(d::members_for_type(ZMT_BITS == 64 ? 5 : 7)->dgetrs, &zmt_lapack_ps_avx2_dgetrs_small);
  EXPECT_EQ(d::members_for_type(ZMT_BITS == 64 ? 7 : 9)->dgetrf, &zmt_lapack_ps_avx512_dgetrf_small);
#if ZMT_BITS == 64
  EXPECT_EQ(d::members_for_type(6)->dgetrs, &zmt_lapack_ps_avx512_hc_dgetrs_small);
#endif
}

// The first call binds the processor's member and runs it; later calls go
// straight to it. The results are the member's own, bit for bit.
TEST(SmallLuDispatch, FirstCallBindsTheProcessorsMemberAndForwards) {
  FreshDecisions fresh;
  ASSERT_EQ(d::dgetrf_slot.load(), nullptr);
  const double a0[9] = {2, 4, -1, 1, 3, 0.5, -2, 1, 6};
  double a[9], b[9];
  std::memcpy(a, a0, sizeof a);
  std::memcpy(b, a0, sizeof b);
  Int ipiv[3] = {}, ipiv2[3] = {}, info = -9, info2 = -9;
  const Int n = 3;
  zmt_lapack_ps_dgetrf_small(&n, &n, a, &n, ipiv, &info);
  const d::Members* chosen = d::members_for_type(zmt_serv_cpu_detect());
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(d::dgetrf_slot.load(), chosen->dgetrf);
  EXPECT_EQ(d::dgetrs_slot.load(), nullptr) << "each stub binds on its own first call";
  chosen->dgetrf(&n, &n, b, &n, ipiv2, &info2);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  EXPECT_EQ(0, std::memcmp(ipiv, ipiv2, sizeof ipiv));
  EXPECT_EQ(info, info2);

  double x[3] = {1, 2, 3}, y[3] = {1, 2, 3};
  const Int one = 1;
  zmt_lapack_ps_dgetrs_small("T", &n, &one, a, &n, ipiv, x, &n, &info, 1);
  EXPECT_EQ(d::dgetrs_slot.load(), chosen->dgetrs);
  chosen->dgetrs("T", &n, &one, a, &n, ipiv, y, &n, &info2, 1);
  EXPECT_EQ(0, std::memcmp(x, y, sizeof x));
  EXPECT_EQ(info, 0);

  // Bound: a second call forwards again (argument errors come from the
  // member itself).
  const Int bad = -1;
  testing::internal::CaptureStdout();
  zmt_lapack_ps_dgetrs_small("N", &bad, &one, a, &n, ipiv, x, &n, &info, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(info, -2);
}

// Threads racing through the first call each bind the same member without
// a lock, and every call gets that member's results.
TEST(SmallLuDispatch, RacingFirstCallsAllBindTheSameMember) {
  FreshDecisions fresh;
  const d::Members* chosen = d::members_for_type(zmt_serv_cpu_detect());
  ASSERT_NE(chosen, nullptr);
  const double a0[9] = {2, 4, -1, 1, 3, 0.5, -2, 1, 6};
  const Int n = 3, one = 1;
  double want_lu[9], want_x[3] = {1, 2, 3};
  std::memcpy(want_lu, a0, sizeof want_lu);
  Int want_piv[3], info;
  chosen->dgetrf(&n, &n, want_lu, &n, want_piv, &info);
  chosen->dgetrs("N", &n, &one, want_lu, &n, want_piv, want_x, &n, &info, 1);

  constexpr int kThreads = 8;
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> team;
  for (int t = 0; t < kThreads; ++t)
    team.emplace_back([&, t] {
      double lu[9], x[3] = {1, 2, 3};
      std::memcpy(lu, a0, sizeof lu);
      Int piv[3], inf = -1;
      zmt_lapack_ps_dgetrf_small(&n, &n, lu, &n, piv, &inf);
      zmt_lapack_ps_dgetrs_small("N", &n, &one, lu, &n, piv, x, &n, &inf, 1);
      ok[t] = std::memcmp(lu, want_lu, sizeof lu) == 0 && std::memcmp(x, want_x, sizeof x) == 0 &&
              std::memcmp(piv, want_piv, sizeof piv) == 0 && inf == 0;
    });
  for (auto& th : team) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
  EXPECT_EQ(d::dgetrf_slot.load(), chosen->dgetrf);
  EXPECT_EQ(d::dgetrs_slot.load(), chosen->dgetrs);
}

// The reproducible set has no small-matrix members: with the branch on, the
// CPU types of the def and sx sets still bind def and sx.
TEST(SmallLuDispatch, ReproducibilityBranchDoesNotChangeTheMember) {
#if ZMT_BITS == 64
  const std::pair<const char*, const char*> types[] = {{"0", "def"}, {"2", "sx"}};
#else
  const std::pair<const char*, const char*> types[] = {{"2", "def"}, {"4", "sx"}};
#endif
  for (auto [type, set] : types) {
    FreshDecisions fresh;
    setenv("ZMT_DEBUG_CPU_TYPE", type, 1);
    setenv("ZMT_CBWR", "COMPATIBLE", 1);
    ASSERT_NE(zmt_serv_cbwr_get(1), 1) << "the branch should be on for this test";
    double a[4] = {1, 2, 3, 4}, x[2] = {1, 1};
    Int ipiv[2], info = -9;
    const Int n = 2, one = 1;
    zmt_lapack_ps_dgetrf_small(&n, &n, a, &n, ipiv, &info);
    zmt_lapack_ps_dgetrs_small("N", &n, &one, a, &n, ipiv, x, &n, &info, 1);
    const d::Members* m = d::members_for_type(std::atoi(type));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->set, set);
    EXPECT_EQ(d::dgetrf_slot.load(), m->dgetrf) << set;
    EXPECT_EQ(d::dgetrs_slot.load(), m->dgetrs) << set;
  }
}

// Pushes and pops seen by the stand-in notification library (loaded by the
// first suppression bracket of the process).
std::pair<int, int> bracket_counts() {
  void* lib = dlopen("libnqtnotify.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return {-1, -1};
  auto count = [lib](const char* name) {
    return reinterpret_cast<int (*)()>(dlsym(lib, name))();
  };
  const std::pair<int, int> c{count("nqtnotify_push_count"), count("nqtnotify_pop_count")};
  dlclose(lib);
  return c;
}

// The choice is made once per stub, inside one suppression bracket; a
// bound stub opens none.
TEST(SmallLuDispatch, FirstCallRunsInOneSuppressionBracket) {
  FreshDecisions fresh;
  zmt_serv_cpu_detect();  // decide the type (and load the library) first
  const auto before = bracket_counts();
  if (before.first < 0) GTEST_SKIP() << "the stand-in notification library was not loaded";
  double a[4] = {1, 2, 3, 4}, x[2] = {1, 1};
  Int ipiv[2], info = -9;
  const Int n = 2, one = 1;
  zmt_lapack_ps_dgetrf_small(&n, &n, a, &n, ipiv, &info);
  zmt_lapack_ps_dgetrs_small("N", &n, &one, a, &n, ipiv, x, &n, &info, 1);
  const auto first = bracket_counts();
  EXPECT_EQ(first.first - before.first, 2);
  EXPECT_EQ(first.second - before.second, 2);
  zmt_lapack_ps_dgetrf_small(&n, &n, a, &n, ipiv, &info);
  zmt_lapack_ps_dgetrs_small("N", &n, &one, a, &n, ipiv, x, &n, &info, 1);
  EXPECT_EQ(bracket_counts(), first);
}

#if ZMT_BITS == 64
const char* const kTypeWithoutSet = "1";
#else
const char* const kTypeWithoutSet = "3";
#endif

void call_dgetrf_stub() {
  double a[4] = {1, 2, 3, 4};
  Int ipiv[2], info;
  const Int n = 2;
  zmt_lapack_ps_dgetrf_small(&n, &n, a, &n, ipiv, &info);
}

void call_dgetrs_stub() {
  const double a[1] = {2};
  const Int ipiv[1] = {1};
  double b[1] = {1};
  Int info;
  const Int n = 1;
  zmt_lapack_ps_dgetrs_small("N", &n, &n, a, &n, ipiv, b, &n, &info, 1);
}

// Runs in the death-test child (a fork, so it also works under an
// emulator): a forced type without a set, standard
// output joined to standard error so the message can be matched.
void first_call_with_type_without_set(void (*call)()) {
  setenv("ZMT_DEBUG_CPU_TYPE", kTypeWithoutSet, 1);
  zmt_serv_cpu_detect_reset();
  d::reset();
  dup2(2, 1);
  call();
  std::fprintf(stderr, "returned from the stub\n");
}

TEST(SmallLuDispatchDeathTest, TypeWithoutASetEndsTheProcess) {
  const std::string message =
      std::string("Zolta ZMT ERROR: CPU ") + kTypeWithoutSet + " is not supported.";
  EXPECT_EXIT(first_call_with_type_without_set(call_dgetrf_stub), testing::ExitedWithCode(1),
              message);
  EXPECT_EXIT(first_call_with_type_without_set(call_dgetrs_stub), testing::ExitedWithCode(1),
              message);
}

// A replaced exit handler that returns does not make the stub call through
// its empty slot: the process still ends with status 1.
TEST(SmallLuDispatchDeathTest, ReturningExitHandlerStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        zmt_serv_set_exit_handler([](int code) { std::fprintf(stderr, "handler %d\n", code); });
        first_call_with_type_without_set(call_dgetrf_stub);
      },
      testing::ExitedWithCode(1), "handler 1");
}

}  // namespace
