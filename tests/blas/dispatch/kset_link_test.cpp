// Every built kernel set exports every entry of the kernel-set interface
// (this program would not link otherwise), and the constants and empty
// entries of the baseline, AVX and AVX-512 sets behave as the interface says.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "blas/dispatch/kset_built.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#include "service/cpu/cpu_model.h"
#include "support/host_cpu.h"
#include "tests/service/cpu_detect_test.h"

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
#define MEMBER_ENTRY_tx(domain, name, r, p, a, f) MEMBER_##domain(tx, name)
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
  ASSERT_GT(entries, 10u);  // the exact list: TheListOfThisProgram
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

// The entries each program's stubs bind, by name: the earlier programs have
// the descriptor design's list only, with dscal and idamax under their plain
// names, and the other vendor's strategies in the 64-bit one.
TEST(KsetLink, TheListOfThisProgram) {
  std::set<std::string> names;
#define NAME_OF(d, n, r, p, a, f) names.insert(#n);
  ZMT_KSET_ENTRIES(NAME_OF)
#undef NAME_OF
  const std::set<std::string> bdz_brc = {
      "xdgemm_hi_thr_bdz",         "xdgemm_bdz",          "xdgemm1_1_brc",
      "xdgemm0_brc",               "dgemm_blk_info_hi_thr_bdz", "dgemm_blk_info_bdz",
      "dgemm_blk_info_1_brc",      "dgemm_blk_info_0_brc"};
#if ZMT_PREV_RELEASE
  std::set<std::string> want = {
      "xdtrsv",          "xdtrsm",          "xdgemv",          "xdgemm",
      "xdgemm_par",      "dgemm_mscale",    "xdswap",          "dscal",
      "idamax",          "dgemm_api_support", "dgemm_zero_desc", "dgemm_get_optimal_kernel",
      "dgemm_set_blks_size", "dgemm_get_bufs_size"};
  if (ZMT_BITS == 64) want.insert(bdz_brc.begin(), bdz_brc.end());
  EXPECT_EQ(names, want);
#else
  for (const char* n : {"dgetrf_small", "xdcopy", "xddot", "xidamax", "xdscal", "xdgemmger",
                        "get_kernel_api_version", "xdgemm_internal_team",
                        "dgemm_initialize_kernel_info"})
    EXPECT_EQ(names.count(n), 1u) << n;
  EXPECT_EQ(names.count("dscal") + names.count("idamax"), 0u);
  EXPECT_EQ(names.count("xdger"), ZMT_BITS == 64 ? 1u : 0u);
  for (const std::string& n : bdz_brc) EXPECT_EQ(names.count(n), ZMT_BITS == 64 ? 1u : 0u) << n;
#endif
}

#if ZMT_PREV_RELEASE
// The earlier names of the level-1 members are the set's scaling and index
// search.
TEST(KsetLink, EarlierLevelOneMembersScaleAndSearch) {
  double x[5] = {1.0, -3.0, 0.5, 3.0, -2.0};
  const zmt_int n = 5, one = 1, two = 2;
  EXPECT_EQ(zmt_blas_def_idamax(&n, x, &one), 2);
  EXPECT_EQ(zmt_blas_cnr_def_idamax(&n, x, &one), 2);
  const zmt_int three = 3;
  EXPECT_EQ(zmt_blas_def_idamax(&three, x, &two), 3);  // 1, 0.5, -2
  const double alpha = -0.5;
  zmt_blas_def_dscal(&three, &alpha, x, &two);
  const double want[5] = {-0.5, -3.0, -0.25, 3.0, 1.0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], want[i]) << i;
  zmt_blas_cnr_def_dscal(&n, &alpha, x, &one);
  EXPECT_EQ(x[1], 1.5);
}
#endif

TEST(KsetLink, BaselineConstantsAndEmptyEntries) {
#if !ZMT_PREV_RELEASE
  EXPECT_EQ(zmt_blas_def_get_kernel_api_version(), 1);
#endif
  EXPECT_EQ(zmt_blas_def_dgemm_api_support(), 0);

  // The team GEMM and the descriptor GEMM of def are empty: result 0,
  // arguments untouched.
  const zmt_int m = 3, n = 2, k = 4, ld = 4;
  const double alpha = 2.0, beta = 3.0;
  double a[16], b[16], c[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = c[i] = i + 0.5;
  double c0[16];
  std::memcpy(c0, c, sizeof c);
  team_gemm_slot* slots = nullptr;
#if !ZMT_PREV_RELEASE  // the earlier programs have no team GEMM
  const team_gemm_op op = 2;
  const zmt_int zero = 0, one = 1;
  EXPECT_EQ(zmt_blas_def_xdgemm_internal_team("N", "N", &m, &n, &k, &alpha, a, &ld, b, &ld, &beta,
                                              c, &ld, &op, &slots, &zero, &one, &zero, &one,
                                              &zero, &one, nullptr, 1, 1),
            0);
#endif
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

#if ZMT_KSET_BUILT_avx && ZMT_PREV_RELEASE
// The earlier program's AVX set is of the descriptor design (its bdz
// strategy computes there: tests/blas/kernel/def/def_vendor_gemm_test.cpp).
TEST(KsetLink, AvxEarlierIsDescriptorSet) { EXPECT_EQ(zmt_blas_avx_dgemm_api_support(), 1); }
#elif ZMT_KSET_BUILT_avx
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

#if ZMT_KSET_BUILT_avx2 && ZMT_PREV_RELEASE
// The earlier program's AVX2 set is of the descriptor design.
TEST(KsetLink, Avx2EarlierIsDescriptorSet) { EXPECT_EQ(zmt_blas_avx2_dgemm_api_support(), 1); }
#elif ZMT_KSET_BUILT_avx2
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

#if ZMT_KSET_BUILT_avx512_hc && !ZMT_PREV_RELEASE  // the current program's many-core set
// The many-core set's names that no dispatch stub binds and no caller
// reaches: empty, whatever arguments a caller of their namesakes passes.
#define HC_UNBOUND(X)                                                                        \
  X(dgemm_getbufs_bdz) X(dgemm_kernel_0_bdz) X(dgemm_get_kernel) X(dgemm_get_kernel_version) \
  X(dgemm_num_kernels) X(dgemm_get_blks_size) X(xdgemm_1) X(xdgemm0_1_brc)                   \
  X(dgemm_mscale_brc) X(dgemm_pst_brc) X(xsgemm0_brc) X(sgemm_pst_brc)                       \
  X(dgemm_copybn_qtw) X(dgemm_copybt_qtw) X(dgemm_copyan_qtw) X(dgemm_copyat_qtw)            \
  X(sgemm_copyan_qtw) X(sgemm_copyat_qtw) X(sgemm_copybn_qtw) X(sgemm_copybt_qtw)            \
  X(zgemm_copybn_qtw) X(zgemm_copybt_qtw) X(zgemm_copybc_qtw) X(zgemm_copyan_qtw)            \
  X(zgemm_copyat_qtw) X(zgemm_copyac_qtw) X(cgemm_copybn_qtw) X(cgemm_copybt_qtw)            \
  X(cgemm_copybc_qtw) X(cgemm_copyan_qtw) X(cgemm_copyat_qtw) X(cgemm_copyac_qtw)            \
  X(cgemm_getbufs) X(cgemm_freebufs) X(zgemm_getbufs) X(zgemm_freebufs)
#define HC_DECLARE(name) extern "C" void zmt_blas_avx512_hc_##name(void);
HC_UNBOUND(HC_DECLARE)
#undef HC_DECLARE
extern "C" int zmt_blas_avx512_hc_get_ikernel_api_version(void);

using KsetLinkProcessor = zmt_cpu_test::ProcessorTest;

// The many-core set's version queries, and its 49 empty entries: each
// called once with every argument pointing into a block of guard bytes,
// which stays as it was, and 0 from the two that have a result.
TEST_F(KsetLinkProcessor, Avx512HcVersionQueriesAndEmptyEntries) {
  if (!zmt_test::host_cpu().avx512fcd)
    GTEST_SKIP() << "the avx512_hc set's routines need AVX-512 F and CD, which this processor "
                    "does not offer";
  EXPECT_EQ(zmt_blas_avx512_hc_get_kernel_api_version(), 2);
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_api_support(), 4);
  // Inner-kernel version 2 exactly where the E1 generation's test says yes.
  const struct {
    const char* what;
    zmt_cpu_test::Cpu cpu;
    const char* cbwr;
    int wqz, version;
  } cases[] = {
      {"many-core E1", zmt_cpu_test::avx512_hc_e1(), nullptr, 1, 2},
      {"many-core", zmt_cpu_test::avx512_hc(), nullptr, 0, 1},
      {"many-core E1 on the AVX512_HC branch", zmt_cpu_test::avx512_hc_e1(), "AVX512_HC", 0, 1},
      {"server AVX-512", zmt_cpu_test::avx512(), nullptr, 0, 1},
  };
  for (const auto& c : cases) {
    use(c.cpu);
    env("ZMT_CBWR", c.cbwr);
    EXPECT_EQ(zmt_serv_cpuiswqz(), c.wqz) << c.what;
    EXPECT_EQ(zmt_blas_avx512_hc_get_ikernel_api_version(), c.version) << c.what;
    EXPECT_EQ(zmt_blas_avx512_hc_get_ikernel_api_version(), c.version) << c.what << " (again)";
  }

  alignas(64) unsigned char guard[4096], before[4096];
  for (std::size_t i = 0; i < sizeof guard; ++i) guard[i] = static_cast<unsigned char>(0xa5 ^ i);
  std::memcpy(before, guard, sizeof guard);
  const auto at = [&](std::size_t offset) { return static_cast<void*>(guard + offset); };
  auto* const w = static_cast<zmt_int*>(at(0));      // sizes and block words
  auto* const d = static_cast<double*>(at(512));     // matrices and scalars
  auto* const desc = static_cast<gemm_kernel_desc*>(at(2048));
  const char* const n = "N";
  int entries = 0;
  EXPECT_EQ(zmt_blas_avx512_hc_xdgemm_par(n, n, w, w + 1, w + 2, d, d + 8, w + 3, d + 16, w + 4,
                                          d + 1, d + 24, w + 5, 32, desc, 1, 1),
            0);
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs_size(101, 107, w, w + 1, w + 2, desc), 0);
  zmt_blas_avx512_hc_dgemm_zero_desc(desc);
  zmt_blas_avx512_hc_dgemm_get_optimal_kernel(desc);
  zmt_blas_avx512_hc_dgemm_set_blks_size(64, 128, 256, desc);
  entries += 5;
  for (auto* gemm : {zmt_blas_avx512_hc_xdgemm_bdz, zmt_blas_avx512_hc_xdgemm_hi_thr_bdz,
                     zmt_blas_avx512_hc_xdgemm0_brc, zmt_blas_avx512_hc_xdgemm1_1_brc}) {
    gemm(n, n, w, w + 1, w + 2, d, d + 8, w + 3, d + 16, w + 4, d + 1, d + 24, w + 5, 1, 1);
    ++entries;
  }
  for (auto* blocks :
       {zmt_blas_avx512_hc_dgemm_blk_info_bdz, zmt_blas_avx512_hc_dgemm_blk_info_hi_thr_bdz,
        zmt_blas_avx512_hc_dgemm_blk_info_0_brc, zmt_blas_avx512_hc_dgemm_blk_info_1_brc}) {
    blocks(w, w + 1, w + 2, w + 3, w + 4, w + 5, w + 6, w + 7, w + 8);
    ++entries;
  }
  // The unbound names are called as a caller of their namesakes would call
  // them, with pointers to the guard bytes.
  using any_entry = void (*)(void*, void*, void*, void*, void*, void*);
#define HC_CALL(name)                                                                  \
  reinterpret_cast<any_entry>(&zmt_blas_avx512_hc_##name)(w, w + 1, w + 2, d, d + 8, desc); \
  ++entries;
  HC_UNBOUND(HC_CALL)
#undef HC_CALL
  EXPECT_EQ(entries, 49);
  EXPECT_EQ(std::memcmp(guard, before, sizeof guard), 0);
}
#endif

}  // namespace
