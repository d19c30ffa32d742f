// The 32-bit program's private-copy splits of the threaded GEMM
// (zmt_blas_dgemm_1D_acopy, zmt_blas_dgemm_1D_bcopy) over the real sx and
// sx3 descriptors: every team size and prototype thread count gives the
// bits of one thread, which are within a plain-reference bound and, where
// the set's own unsplit driver packs too, its bits in the matching loop
// order; rows below m
// keep their bits, and threads with an empty share (or none at all) still
// meet the others at every barrier.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "tests/blas/models/gemm_reference.h"

#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "blas/threading/gemm_threading.h"
#include "tests/blas/kernel/common/desc/desc_run.h"

ZMT_KSET_DECLARE_SET(sx)
ZMT_KSET_DECLARE_SET(sx3)

namespace {

using gemm_reference::c_block;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::same_bits;

struct set_case {
  const char* name;
  const gemm_ker_entry* table;
  desc_run::par_fn par;
  bool needs_sse42;
  bool strict_minima;  // the driver's order 2 packs only above the minima
};
const set_case kSets[] = {
    {"sx", zmt_sx_d_all_gemm_ker, zmt_blas_sx_xdgemm_par, false, true},
    {"sx3", zmt_sx3_d_all_gemm_ker, zmt_blas_sx3_xdgemm_par, true, false},
};

// Whether the set's unsplit driver takes the packed road for this shape
// (below the minima it computes unpacked, in other bits).
bool whole_packs(const set_case& s, int version, zmt_int m, zmt_int n, zmt_int k) {
  const gemm_ker_entry& e = s.table[0];
  if (s.strict_minima && version != 4) return m > e.min_m && n > e.min_n && k > e.min_k;
  return m >= e.min_m && n >= e.min_n && k >= e.min_k;
}

struct split_case {
  const char* name;
  gemm_partition_fn* split;
  int version;       // the prototype's kernel version
  int whole_version;  // the unsplit driver's order with the same calls
};
const split_case kSplits[] = {
    {"acopy", zmt_blas_dgemm_1D_acopy, 16, 4},
    {"bcopy", zmt_blas_dgemm_1D_bcopy, 32, 2},
};

// Block sizes small enough for several row, column and depth blocks.
constexpr zmt_int kMb = 8, kNb = 8, kKb = 16;

gemm_kernel_desc blocked_desc(const set_case& s, zmt_int m, zmt_int n, zmt_int k) {
  gemm_kernel_desc d = desc_run::desc_of(s.table, 0);
  d.get_blks_size(&m, &n, &k, &d);
  d.mb = kMb, d.nb = kNb, d.kb = kKb;
  return d;
}

// One split on a team of `team` threads whose prototype counts `threads`
// (a thread beyond them only joins the barriers), C already holding beta·C.
void run_split(const set_case& s, const split_case& sp, int team, int threads, const char* ta,
               const char* tb, zmt_int m, zmt_int n, zmt_int k, double alpha, operand& a,
               operand& b, c_block& c) {
  gemm_kernel_desc d = blocked_desc(s, m, n, k);
  d.get_bufs_size(ZMT_GEMM_BUF_B, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &k, &d);
  d.get_bufs_size(ZMT_GEMM_BUF_A, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &k, &d);
  const bool acopy = sp.split == zmt_blas_dgemm_1D_acopy;
  const zmt_int slot = (acopy ? d.a_buffer_size : d.b_buffer_size) / 8;
  zmt_test::buffer area(static_cast<std::size_t>(threads * slot + 1024));
  gemm_prototype pr{};
  pr.threads = threads;
  pr.p = acopy ? threads : 1;
  pr.q = acopy ? 1 : threads;
  pr.mb = kMb, pr.nb = kNb, pr.kb = kKb;
  pr.a_is_n = !transposed(ta);
  pr.b_is_n = !transposed(tb);
  pr.copy_a = pr.a_is_n ? d.copyan : d.copyat;
  pr.copy_b = pr.b_is_n ? d.copybn : d.copybt;
  (acopy ? pr.shared_a : pr.shared_b) = area.at(0);
  (acopy ? pr.shared_a_count : pr.shared_b_count) = threads;
  pr.kernel_version = sp.version;
  pr.api_support = 1;
  pr.desc_block = s.par;
  const double one = 1.0;
  int ran = 0;
#pragma omp parallel num_threads(team) reduction(+ : ran)
  {
    gemm_kernel_desc dd = d;
    gemm_prototype pp = pr;
    sp.split(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &one, c.v.data(),
             &c.ld, &dd, &pp);
    ran = 1;
  }
  ASSERT_EQ(ran, team) << "the team was not formed";
}

TEST(CopySplit32, EveryTeamGivesTheBitsOfOneThread) {
  const int old_dynamic = omp_get_dynamic();
  omp_set_dynamic(0);
  // (team, prototype threads): the odd thread left over by an even count.
  const std::pair<int, int> teams[] = {{1, 1}, {2, 2}, {3, 2}, {3, 3}, {4, 4}};
  // Shapes with more blocks than threads, with ragged last blocks, and with
  // shares of 0 for all threads but the last (m or n below one unroll per
  // thread).
  const struct {
    zmt_int m, n, k;
  } shapes[] = {{37, 19, 40}, {5, 3, 9}, {3, 5, 17}, {64, 33, 16}};
  const char* const letters[][2] = {{"N", "N"}, {"T", "N"}, {"N", "T"}, {"T", "T"}};
  int salt = 0;
  for (const set_case& s : kSets) {
    if (s.needs_sse42 && !zmt_test::host_cpu().sse42) {
      std::printf("[ SKIPPED  ] %s: this processor lacks SSE4.2\n", s.name);
      continue;
    }
    for (const split_case& sp : kSplits)
      for (const auto& sh : shapes)
        for (const auto& l : letters) {
          const std::string what = std::string(s.name) + " " + sp.name + " " + l[0] + l[1] +
                                   " m" + std::to_string(sh.m) + " n" + std::to_string(sh.n) +
                                   " k" + std::to_string(sh.k);
          ++salt;
          operand a(sh.m, sh.k, transposed(l[0]), 2, salt);
          operand b(sh.k, sh.n, transposed(l[1]), 1, salt);
          gemm_reference::spread(a, salt);
          gemm_reference::spread(b, salt + 1);
          c_block in(sh.m, sh.n, salt);
          gemm_reference::spread(in, salt + 2);
          const double alpha = salt % 2 ? 1.5 : -0.625;
          // One thread, then the set's own driver on the whole product.
          c_block single = in;
          run_split(s, sp, 1, 1, l[0], l[1], sh.m, sh.n, sh.k, alpha, a, b, single);
          gemm_reference::expect_product(alpha, a, b, 1.0, in, single, what);
          if (whole_packs(s, sp.whole_version, sh.m, sh.n, sh.k)) {
            c_block whole = in;
            desc_run::run_version(blocked_desc(s, sh.m, sh.n, sh.k), s.par, nullptr,
                                  sp.whole_version, l[0], l[1], sh.m, sh.n, sh.k, alpha, a, b,
                                  1.0, whole);
            for (std::size_t e = 0; e < whole.v.size(); ++e)
              ASSERT_TRUE(same_bits(single.v[e], whole.v[e]))
                  << what << " whole driver, element " << e << ": " << single.v[e] << " vs "
                  << whole.v[e];
          }
          for (const auto& [team, threads] : teams) {
            c_block out = in;
            run_split(s, sp, team, threads, l[0], l[1], sh.m, sh.n, sh.k, alpha, a, b, out);
            const std::string run = what + " team " + std::to_string(team) + "/" +
                                    std::to_string(threads);
            out.expect_guards_kept(run);
            for (std::size_t e = 0; e < out.v.size(); ++e)
              ASSERT_TRUE(same_bits(out.v[e], single.v[e]))
                  << run << " element " << e << ": " << out.v[e] << " vs " << single.v[e];
          }
        }
  }
  omp_set_dynamic(old_dynamic);
}

}  // namespace

#endif  // ZMT_BITS == 32 && !ZMT_PREV_RELEASE
