// Every built kernel set exports every entry of the kernel-set interface
// (this program would not link otherwise), and the baseline set's empty
// entries and constants behave as the interface says.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "blas/dispatch/kset_built.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#include "support/host_cpu.h"

#define DECLARE_BUILT(set) ZMT_KSET_DECLARE_SET(set)
ZMT_KSET_BUILT_SETS(DECLARE_BUILT)

namespace {

struct Member {
  const char* set;
  const char* entry;
  const void* address;
};

#define MEMBER_OF(set)                                                      \
  [] {                                                                      \
    std::vector<Member> v;                                                  \
    ZMT_KSET_ENTRIES(MEMBER_ENTRY_##set)                                    \
    return v;                                                               \
  }()
#define PUSH_MEMBER(domain, set, name) \
  v.push_back({#set, #name, reinterpret_cast<const void*>(&ZMT_KSET_MEMBER(domain, set, name))});
#define MEMBER_blas(set, name) PUSH_MEMBER(blas, set, name)
// The small-matrix LU members: none in the earlier release, which has no
// small-matrix path, and none in the reproducible set (its processors take
// the def and sx ones).
#if ZMT_PREV_RELEASE
#define MEMBER_lapack_ps(set, name)
#else
#define MEMBER_lapack_ps(set, name) PUSH_MEMBER(lapack_ps, set, name)
#endif
#define MEMBER_ENTRY_def(domain, name, r, p, a, f) MEMBER_##domain(def, name)
#define MEMBER_ENTRY_cnr_def(domain, name, r, p, a, f) MEMBER_cnr_def_##domain(name)
#define MEMBER_cnr_def_blas(name) MEMBER_blas(cnr_def, name)
#define MEMBER_cnr_def_lapack_ps(name)
#define MEMBER_ENTRY_sx(domain, name, r, p, a, f) MEMBER_##domain(sx, name)
#define MEMBER_ENTRY_sx3(domain, name, r, p, a, f) MEMBER_##domain(sx3, name)
#define MEMBER_ENTRY_avx(domain, name, r, p, a, f) MEMBER_##domain(avx, name)
#define MEMBER_ENTRY_avx2(domain, name, r, p, a, f) MEMBER_##domain(avx2, name)
#define MEMBER_ENTRY_avx512(domain, name, r, p, a, f) MEMBER_##domain(avx512, name)
#define MEMBER_ENTRY_avx512_hc(domain, name, r, p, a, f) MEMBER_##domain(avx512_hc, name)

std::vector<Member> all_members() {
  std::vector<Member> all;
#define APPEND_SET(set)                      \
  {                                          \
    auto v = MEMBER_OF(set);                 \
    all.insert(all.end(), v.begin(), v.end()); \
  }
  ZMT_KSET_BUILT_SETS(APPEND_SET)
  return all;
}

TEST(KsetLink, EveryBuiltSetExportsEveryEntryAsItsOwnFunction) {
  const auto members = all_members();
  std::size_t entries = 0;
#define COUNT_ENTRY(d, n, r, p, a, f) ++entries;
  ZMT_KSET_ENTRIES(COUNT_ENTRY)
  ASSERT_GT(entries, 20u);
  std::size_t sets = 0;
#define COUNT_SET(set) ++sets;
  ZMT_KSET_BUILT_SETS(COUNT_SET)
  std::size_t small_lu = 0;
#define COUNT_SMALL_LU_blas
#define COUNT_SMALL_LU_lapack_ps ++small_lu;
#define COUNT_SMALL_LU(d, n, r, p, a, f) COUNT_SMALL_LU_##d
  ZMT_KSET_ENTRIES(COUNT_SMALL_LU)
  const std::size_t sets_without_small_lu = ZMT_PREV_RELEASE ? sets : ZMT_KSET_BUILT_cnr_def;
  EXPECT_EQ(members.size(), entries * sets - sets_without_small_lu * small_lu);
  std::set<const void*> distinct;
  for (const Member& m : members) {
    EXPECT_NE(m.address, nullptr) << m.set << " " << m.entry;
    distinct.insert(m.address);
  }
  // Distinct entries must be distinct functions (an identical-code-folding
  // linker could merge empty ones, which would still be correct, so only a
  // lower bound matters: the real routines are all different).
  EXPECT_GT(distinct.size(), members.size() / 2);
}

TEST(KsetLink, BaselineConstantsAndEmptyEntries) {
  EXPECT_EQ(zmt_blas_def_get_kernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_def_dgemm_api_support(), 0);

  // The team GEMM and the descriptor GEMM of def are empty: result 0,
  // arguments untouched.
  const zmt_int m = 3, n = 2, k = 4, ld = 4;
  const double alpha = 2.0, beta = 3.0;
  double a[16], b[16], c[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = c[i] = i + 0.5;
  double c0[16];
  std::memcpy(c0, c, sizeof c);
  const team_gemm_op op = 2;
  team_gemm_slot* slots = nullptr;
  const zmt_int zero = 0, one = 1;
  EXPECT_EQ(zmt_blas_def_xdgemm_internal_team("N", "N", &m, &n, &k, &alpha, a, &ld, b, &ld, &beta,
                                              c, &ld, &op, &slots, &zero, &one, &zero, &one,
                                              &zero, &one, nullptr, 1, 1),
            0);
  EXPECT_EQ(zmt_blas_def_xdgemm_par("N", "N", &m, &n, &k, &alpha, a, &ld, b, &ld, &beta, c, &ld,
                                    4, nullptr, 1, 1),
            0);
  EXPECT_EQ(zmt_blas_def_dgemm_get_bufs_size(101, 107, &m, &n, &k, nullptr), 0);
  EXPECT_EQ(std::memcmp(c, c0, sizeof c), 0);
  EXPECT_EQ(slots, nullptr);
}

#if ZMT_KSET_BUILT_avx512
extern "C" int zmt_blas_avx512_get_ikernel_api_version(void);

// The AVX-512 set is a strategy-design set; its team GEMM refuses every
// operation of a caller that names no team barrier, and touches no ring.
TEST(KsetLink, Avx512ConstantsAndTeamGemm) {
  // Even the constants are compiled with the set's instructions.
  if (!zmt_test::host_cpu().avx512)
    GTEST_SKIP() << "the avx512 set's routines need AVX-512 F/CD/BW/DQ/VL, which this processor "
                    "(or emulator) does not offer";
  EXPECT_EQ(zmt_blas_avx512_get_kernel_api_version(), 2);
  // The 32-bit program's tile (8x6) is inner-kernel version 1.
  EXPECT_EQ(zmt_blas_avx512_get_ikernel_api_version(), ZMT_BITS == 32 ? 1 : 2);
  EXPECT_EQ(zmt_blas_avx512_dgemm_api_support(), 4);
  const zmt_int m = 3, n = 2, k = 4, ld = 4, zero = 0, one = 1;
  const double alpha = -1.0, beta = 1.0;
  double a[16] = {}, b[16] = {}, c[16] = {};
  team_gemm_slot* slots = nullptr;
  for (team_gemm_op op : {0, 1, 2, 3, 4})
    EXPECT_EQ(zmt_blas_avx512_xdgemm_internal_team("N", "N", &m, &n, &k, &alpha, a, &ld, b, &ld,
                                                   &beta, c, &ld, &op, &slots, &zero, &one, &zero,
                                                   &one, &zero, &one, nullptr, 1, 1),
              1)
        << "operation " << op;
  EXPECT_EQ(slots, nullptr);
}
#endif

#if ZMT_KSET_BUILT_avx
extern "C" int zmt_blas_avx_get_ikernel_api_version(void);

// The AVX set is a descriptor-design set (kernel API 1); its team GEMM and
// the framework entries of the strategy sets are empty and touch nothing.
TEST(KsetLink, AvxConstantsAndEmptyEntries) {
  EXPECT_EQ(zmt_blas_avx_get_kernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_avx_get_ikernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_avx_dgemm_api_support(), 1);
  EXPECT_EQ(zmt_blas_avx_xdgemm_internal_team(nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, 1, 1),
            0);
  zmt_blas_avx_dgemm_map_thread_to_kernel(nullptr, nullptr);
#if ZMT_BITS == 64
  zmt_blas_avx_xdgemm_bdz(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
#endif
}
#endif

#if ZMT_KSET_BUILT_avx2
extern "C" int zmt_blas_avx2_get_ikernel_api_version(void);

// The AVX2 set is a strategy-design set; its team GEMM refuses every
// operation of a caller that names no team barrier, and touches neither
// the ring pointer nor C.
TEST(KsetLink, Avx2ConstantsAndTeamGemm) {
  EXPECT_EQ(zmt_blas_avx2_get_kernel_api_version(), 2);
  // The 32-bit program's tile (12x2) is inner-kernel version 1.
  EXPECT_EQ(zmt_blas_avx2_get_ikernel_api_version(), ZMT_BITS == 32 ? 1 : 2);
  EXPECT_EQ(zmt_blas_avx2_dgemm_api_support(), 4);
  const zmt_int m = 3, n = 2, k = 4, ld = 4, zero = 0, one = 1;
  const double alpha = -1.0, beta = 1.0;
  double a[16], b[16], c[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = c[i] = i + 1;
  const double c0[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  team_gemm_slot* slots = nullptr;
  for (team_gemm_op op : {0, 1, 2, 3, 4, 5})
    EXPECT_EQ(zmt_blas_avx2_xdgemm_internal_team("N", "N", &m, &n, &k, &alpha, a, &ld, b, &ld,
                                                 &beta, c, &ld, &op, &slots, &zero, &one, &zero,
                                                 &one, &zero, &one, nullptr, 1, 1),
              1)
        << "operation " << op;
  EXPECT_EQ(slots, nullptr);
  EXPECT_EQ(std::memcmp(c, c0, sizeof c), 0);
}
#endif

}  // namespace
