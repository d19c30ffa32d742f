// Dispatch stubs: the binding table, the interim binding of sets not built
// yet, forwarding through a bound stub, a racing first call, and the end of
// the process for an unsupported CPU type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/dispatch/kset_built.h"
#include "service/base/cleanup.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "support/host_cpu.h"

ZMT_KSET_DECLARE_SET(def)
#if ZMT_KSET_BUILT_avx512
ZMT_KSET_DECLARE_SET(avx512)
#endif

namespace {

using zmt_dispatch::Set;

struct Row {
  int type;
  Set branch_off;  // set bound when the reproducibility branch is 1
  Set branch_on;   // otherwise
};

#if ZMT_PREV_RELEASE && ZMT_BITS == 32
const Row kTable[] = {
    {2, Set::def, Set::cnr_def},   {3, Set::tx, Set::cnr_def},    {4, Set::sx, Set::cnr_def},
    {5, Set::sx3, Set::sx3},       {6, Set::avx, Set::avx},       {7, Set::avx2, Set::avx2},
    {0, Set::none, Set::none},     {1, Set::none, Set::none},     {8, Set::none, Set::none},
    {9, Set::none, Set::none},     {-1, Set::none, Set::none},
};
#elif ZMT_PREV_RELEASE
// No avx512 set: 7 is as unsupported as 8.
const Row kTable[] = {
    {0, Set::def, Set::cnr_def},         {1, Set::tx, Set::cnr_def},
    {2, Set::sx, Set::cnr_def},          {3, Set::sx3, Set::sx3},
    {4, Set::avx, Set::avx},             {5, Set::avx2, Set::avx2},
    {6, Set::avx512_hc, Set::avx512_hc}, {7, Set::none, Set::none},
    {8, Set::none, Set::none},           {-1, Set::none, Set::none},
    {-2147483647 - 1, Set::none, Set::none},
};
#elif ZMT_BITS == 32
const Row kTable[] = {
    {2, Set::def, Set::cnr_def},   {4, Set::sx, Set::cnr_def},    {5, Set::sx3, Set::sx3},
    {6, Set::avx, Set::avx},       {7, Set::avx2, Set::avx2},     {9, Set::avx512, Set::avx512},
    {0, Set::none, Set::none},     {1, Set::none, Set::none},     {3, Set::none, Set::none},
    {8, Set::none, Set::none},     {10, Set::none, Set::none},    {-1, Set::none, Set::none},
};
#else
const Row kTable[] = {
    {0, Set::def, Set::cnr_def},         {2, Set::sx, Set::cnr_def},
    {3, Set::sx3, Set::sx3},             {4, Set::avx, Set::avx},
    {5, Set::avx2, Set::avx2},           {6, Set::avx512_hc, Set::avx512_hc},
    {7, Set::avx512, Set::avx512},       {1, Set::none, Set::none},
    {8, Set::none, Set::none},           {12, Set::none, Set::none},
    {-1, Set::none, Set::none},          {-2147483647 - 1, Set::none, Set::none},
};
#endif

TEST(DispatchTable, BindsBySetCodeAndBranch) {
  for (const Row& r : kTable) {
    int asked = 0;
    auto off = [&] { ++asked; return true; };
    auto on = [&] { ++asked; return false; };
    EXPECT_EQ(zmt_dispatch::table_set(r.type, off), r.branch_off) << "type " << r.type;
    EXPECT_EQ(zmt_dispatch::table_set(r.type, on), r.branch_on) << "type " << r.type;
    // Only the types with a reproducible alternative read the branch.
    const bool reads = r.branch_off != r.branch_on;
    EXPECT_EQ(asked, reads ? 2 : 0) << "type " << r.type;
  }
}

TEST(DispatchTable, SetsNotBuiltYetStandInByTheBaselineSet) {
  const struct {
    Set set;
    bool built;
  } sets[] = {{Set::def, ZMT_KSET_BUILT_def},     {Set::cnr_def, ZMT_KSET_BUILT_cnr_def},
              {Set::tx, ZMT_KSET_BUILT_tx},
              {Set::sx, ZMT_KSET_BUILT_sx},       {Set::sx3, ZMT_KSET_BUILT_sx3},
              {Set::avx, ZMT_KSET_BUILT_avx},     {Set::avx2, ZMT_KSET_BUILT_avx2},
              {Set::avx512, ZMT_KSET_BUILT_avx512}, {Set::avx512_hc, ZMT_KSET_BUILT_avx512_hc}};
  for (const auto& s : sets)
    EXPECT_EQ(zmt_dispatch::built_set(s.set), s.built ? s.set : Set::def)
        << zmt_dispatch::set_name(s.set);
}

#if ZMT_KSET_BUILT_avx512
// The AVX-512 and AVX2 processor types bind the avx512 and avx2 sets in
// both current-release programs (decided without running any of their
// code).
TEST(DispatchTable, Avx512TypeBindsTheAvx512Set) {
  const auto branch_off = [] { return true; };
#if ZMT_BITS == 32
  EXPECT_EQ(zmt_dispatch::built_set(zmt_dispatch::table_set(9, branch_off)), Set::avx512);
  EXPECT_EQ(zmt_dispatch::built_set(zmt_dispatch::table_set(7, branch_off)), Set::avx2);
#else
  EXPECT_EQ(zmt_dispatch::built_set(zmt_dispatch::table_set(7, branch_off)), Set::avx512);
  EXPECT_EQ(zmt_dispatch::built_set(zmt_dispatch::table_set(5, branch_off)), Set::avx2);
#endif
}
#endif

// A bound stub hands every argument and the result through unchanged (the
// earlier programs' IDAMAX entry is such a stub; they have no DDOT one).
const zmt_int* g_n;
const double* g_x;
const zmt_int* g_incx;
#if ZMT_PREV_RELEASE
std::int64_t fake_idamax(const zmt_int* n, const double* x, const zmt_int* incx) {
  g_n = n;
  g_x = x;
  g_incx = incx;
  return -7;
}

TEST(DispatchStub, ForwardsArgumentsAndResult) {
  zmt_dispatch::ScopedBinding bind(zmt_dispatch::slot_idamax, fake_idamax);
  const zmt_int n = 3, incx = -2;
  const double x[6] = {};
  EXPECT_EQ(zmt_blas_idamax(&n, x, &incx), -7);
  EXPECT_EQ(g_n, &n);
  EXPECT_EQ(g_x, x);
  EXPECT_EQ(g_incx, &incx);
}
#else
const double* g_y;
const zmt_int* g_incy;
double fake_ddot(const zmt_int* n, const double* x, const zmt_int* incx, const double* y,
                 const zmt_int* incy) {
  g_n = n;
  g_x = x;
  g_incx = incx;
  g_y = y;
  g_incy = incy;
  return -7.25;
}

TEST(DispatchStub, ForwardsArgumentsAndResult) {
  zmt_dispatch::ScopedBinding bind(zmt_dispatch::slot_xddot, fake_ddot);
  const zmt_int n = 3, incx = 2, incy = -1;
  const double x[6] = {}, y[3] = {};
  EXPECT_EQ(zmt_blas_xddot(&n, x, &incx, y, &incy), -7.25);
  EXPECT_EQ(g_n, &n);
  EXPECT_EQ(g_x, x);
  EXPECT_EQ(g_incx, &incx);
  EXPECT_EQ(g_y, y);
  EXPECT_EQ(g_incy, &incy);
}
#endif

TEST(DispatchStub, FirstCallFromManyThreadsBindsOneSet) {
  const int host_type = zmt_serv_cpu_detect();
  if (zmt_dispatch::table_set(host_type, [] { return true; }) == Set::none)
    GTEST_SKIP() << "the detection reports CPU type " << host_type
                 << " here, for which this program has no set";
  zmt_dispatch::reset_all();
  ASSERT_EQ(zmt_dispatch::slot_dgemm_api_support.load(), &zmt_dispatch::binder_dgemm_api_support);
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<int> levels(kThreads, -1), versions(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      levels[t] = zmt_blas_dgemm_api_support();
#if ZMT_PREV_RELEASE
      versions[t] = 1;  // kernel API 1 only, and no entry that says so
#else
      versions[t] = zmt_blas_get_kernel_api_version();
#endif
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(levels[t], levels[0]);
    EXPECT_EQ(versions[t], versions[0]);
  }
  // This processor's type binds its set when that set is built, else the
  // baseline set.
  const Set expected = zmt_dispatch::built_set(
      zmt_dispatch::table_set(zmt_serv_cpu_detect(), [] { return zmt_serv_cbwr_get(1) == 1; }));
  if (expected == Set::def) {
    EXPECT_EQ(zmt_dispatch::slot_dgemm_api_support.load(), &zmt_blas_def_dgemm_api_support);
#if !ZMT_PREV_RELEASE
    EXPECT_EQ(zmt_dispatch::slot_get_kernel_api_version.load(),
              &zmt_blas_def_get_kernel_api_version);
#endif
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(versions[0], 1);
  }
#if ZMT_KSET_BUILT_avx512
  if (expected == Set::avx512) {
    EXPECT_EQ(zmt_dispatch::slot_dgemm_api_support.load(), &zmt_blas_avx512_dgemm_api_support);
    EXPECT_EQ(levels[0], 4);
    EXPECT_EQ(versions[0], 2);
  }
#endif
  // Other stubs bind on their own first call.
  EXPECT_EQ(zmt_dispatch::slot_xdgemm.load(), &zmt_dispatch::binder_xdgemm);
}

// A forced CPU type binds that type's set: 7 the AVX-512 set (where the
// processor runs it), the baseline type (0; 2 in the 32-bit program) the
// baseline set.
class ForcedType {
 public:
  explicit ForcedType(const char* value) {
    setenv("ZMT_DEBUG_CPU_TYPE", value, 1);
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
  }
  ~ForcedType() {
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
  }
};

TEST(DispatchStub, ForcedTypesBindTheirSets) {
  {
    ForcedType forced(ZMT_BITS == 32 ? "2" : "0");
#if ZMT_PREV_RELEASE
    EXPECT_EQ(zmt_blas_dgemm_api_support(), 0);
    EXPECT_EQ(zmt_dispatch::slot_dgemm_api_support.load(), &zmt_blas_def_dgemm_api_support);
#else
    EXPECT_EQ(zmt_blas_get_kernel_api_version(), 1);
    EXPECT_EQ(zmt_dispatch::slot_get_kernel_api_version.load(),
              &zmt_blas_def_get_kernel_api_version);
#endif
  }
#if ZMT_KSET_BUILT_avx512
  // The AVX-512 type: 7 in the 64-bit program, 9 in the 32-bit one.
  const char* avx512_type = ZMT_BITS == 32 ? "9" : "7";
  if (!zmt_test::host_cpu().avx512)
    GTEST_SKIP() << "no AVX-512 here: type " << avx512_type << " cannot be forced";
  ForcedType forced(avx512_type);
  ASSERT_EQ(zmt_serv_cpu_detect(), std::atoi(avx512_type));
  EXPECT_EQ(zmt_blas_get_kernel_api_version(), 2);
  EXPECT_EQ(zmt_dispatch::slot_get_kernel_api_version.load(),
            &zmt_blas_avx512_get_kernel_api_version);
#endif
}

#if ZMT_PREV_RELEASE
ZMT_KSET_BUILT_SETS(ZMT_KSET_DECLARE_SET)

// The members of a built set that the dgemm_api_support stub and the LU's
// solve stub (xdtrsm) bind.
struct Members {
  const void* api_support;
  const void* xdtrsm;
};
Members members_of(Set s) {
#define ZMT_TEST_MEMBER_CASE(set)                                                      \
  if (s == Set::set)                                                                   \
    return {reinterpret_cast<const void*>(&ZMT_KSET_MEMBER(blas, set, dgemm_api_support)), \
            reinterpret_cast<const void*>(&ZMT_KSET_MEMBER(blas, set, xdtrsm))};
  ZMT_KSET_BUILT_SETS(ZMT_TEST_MEMBER_CASE)
#undef ZMT_TEST_MEMBER_CASE
  return {nullptr, nullptr};
}

// Every CPU type of the earlier programs, forced, with the reproducibility
// branch off (1) and on (COMPATIBLE): the first call binds the set the
// table names, or the baseline set while that set is not built.
TEST(DispatchStub, EarlierProgramsBindEveryForcedType) {
  struct Forced {
    int type;
    Set off, on;
  };
#if ZMT_BITS == 32
  const Forced rows[] = {{2, Set::def, Set::cnr_def}, {3, Set::tx, Set::cnr_def},
                         {4, Set::sx, Set::cnr_def},  {5, Set::sx3, Set::sx3},
                         {6, Set::avx, Set::avx},     {7, Set::avx2, Set::avx2}};
#else
  const Forced rows[] = {{0, Set::def, Set::cnr_def}, {1, Set::tx, Set::cnr_def},
                         {2, Set::sx, Set::cnr_def},  {3, Set::sx3, Set::sx3},
                         {4, Set::avx, Set::avx},     {5, Set::avx2, Set::avx2},
                         {6, Set::avx512_hc, Set::avx512_hc}};
#endif
  struct Restore {
    ~Restore() {
      unsetenv("ZMT_DEBUG_CPU_TYPE");
      zmt_serv_cbwr_reset();
      zmt_serv_cpu_detect_reset();
      zmt_dispatch::reset_all();
    }
  } restore;
  std::string skipped;
  for (const Forced& r : rows)
    for (int branch : {1, 3}) {
      const Set bound = zmt_dispatch::built_set(branch == 1 ? r.off : r.on);
      // Both earlier programs build every set of their table.
      EXPECT_EQ(bound, branch == 1 ? r.off : r.on) << "type " << r.type << " branch " << branch;
      if (bound == Set::sx && !zmt_test::host_cpu().ssse3) {
        skipped += " " + std::to_string(r.type);
        continue;
      }
      setenv("ZMT_DEBUG_CPU_TYPE", std::to_string(r.type).c_str(), 1);
      zmt_serv_cbwr_reset();
      zmt_serv_cpu_detect_reset();
      zmt_dispatch::reset_all();
      ASSERT_EQ(zmt_serv_cbwr_set(branch), 0) << branch;
      ASSERT_EQ(zmt_serv_cpu_detect(), r.type);
      const int level = zmt_blas_dgemm_api_support();
      // A solve without columns binds the stub and changes nothing.
      const zmt_int four = 4, none = 0;
      const double one = 1.0, a[16] = {};
      double b[16] = {};
      zmt_blas_xdtrsm("L", "L", "N", "U", &four, &none, &one, a, &four, b, &four, 1, 1, 1, 1);
      const Members want = members_of(bound);
      EXPECT_EQ(reinterpret_cast<const void*>(zmt_dispatch::slot_dgemm_api_support.load()),
                want.api_support)
          << "type " << r.type << " branch " << branch << ": want "
          << zmt_dispatch::set_name(bound);
      EXPECT_EQ(reinterpret_cast<const void*>(zmt_dispatch::slot_xdtrsm.load()), want.xdtrsm)
          << "type " << r.type << " branch " << branch << ": want "
          << zmt_dispatch::set_name(bound);
      if (bound == Set::def || bound == Set::cnr_def) {
        EXPECT_EQ(level, 0) << "type " << r.type;
      }
    }
  if (!skipped.empty())
    GTEST_SKIP() << "no SSSE3 here: the sx set of types" << skipped << " was not bound";
}
#endif

// The earlier programs take only their own codes as a forced type (every
// code has a set) and ignore any other value: the cases below are the
// current programs'.
#if !ZMT_PREV_RELEASE
// An unsupported CPU type ends the process with status 1 at the first BLAS
// call, after message 1213 with the type (standard output, joined to
// standard error here so the death test sees it).
void first_call_with_forced_type(const char* value) {
  dup2(2, 1);
  setenv("ZMT_DEBUG_CPU_TYPE", value, 1);
  zmt_serv_cpu_detect_reset();
  zmt_dispatch::reset_all();
  const zmt_int n = 1, inc = 1;
  double x = 1, y = 0;
  zmt_blas_xdswap(&n, &x, &inc, &y, &inc);
  std::fflush(nullptr);
  std::_Exit(0);
}

class DispatchDeath : public ::testing::TestWithParam<const char*> {};

TEST_P(DispatchDeath, UnsupportedTypeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string expected = std::string("CPU ") + GetParam() + " is not supported";
  EXPECT_EXIT(first_call_with_forced_type(GetParam()), ::testing::ExitedWithCode(1), expected);
}

INSTANTIATE_TEST_SUITE_P(Types, DispatchDeath, ::testing::Values("1", "12", "-1"));

void exit_handler_that_returns(int) {}

// A stub reached with a type it cannot bind (the detection accepts it) and
// an exit handler that returns must still end the process: there is no set
// to call.
TEST(DispatchDeath, ReturningExitHandlerStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
#if ZMT_BITS == 32
  const char* type = "3";
#else
  const char* type = "1";
#endif
  EXPECT_EXIT(
      {
        zmt_serv_set_exit_handler(exit_handler_that_returns);
        first_call_with_forced_type(type);
      },
      ::testing::ExitedWithCode(1), std::string("CPU ") + type + " is not supported");
}
#endif  // !ZMT_PREV_RELEASE

}  // namespace
