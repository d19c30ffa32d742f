// The avx blocked driver under the row-split strategy of the threaded GEMM
// (one shared packed A chunk per grid row, kernel version 8), at one and at
// four threads, with a short last depth block; and the same when the driver
// finds no buffer of its own, where the strategy computes the block itself;
// and the column pieces handed out on demand give the bits of fixed shares.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/blas/kernel/avx/avx_gemm_test.h"
#include "blas/threading/gemm_threading.h"
#include "tests/blas/models/gemm_reference.h"
#include "support/no_memory.h"

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::spread;
using gemm_reference::transposed;
using zmt_test::kNaN;

struct grid {
  int p, q;
};

// pieces: the threads take column pieces from counters instead of fixed
// shares; extra: threads beyond the grid that only help with pieces.
void run_row_split(grid g, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
                   double alpha, operand& a, operand& b, double beta, c_block& c,
                   bool pieces = false, int extra = 0) {
  gemm_kernel_desc desc = avx_gemm::fresh_desc();
  zmt_blas_avx_dgemm_set_blks_size(32, 16, 40, &desc);  // depth blocks 40, 40, 15 for k = 95
  desc.get_bufs_size(ZMT_GEMM_BUF_A, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &k, &desc);
  const zmt_int stride = (desc.a_buffer_size + 4095) / 4096 * 4096 / 8;
  zmt_test::buffer shared(static_cast<std::size_t>(g.p * stride + 512));
  gemm_prototype proto{};
  proto.threads = g.p * g.q;
  proto.p = g.p;
  proto.q = g.q;
  proto.mb = desc.mb;
  proto.nb = desc.nb;
  proto.kb = desc.kb;
  proto.desc_block = zmt_blas_avx_xdgemm_par;
  proto.copy_a = transposed(ta) ? desc.copyat : desc.copyan;
  proto.copy_b = transposed(tb) ? desc.copybt : desc.copybn;
  proto.shared_a = shared.at(0);
  proto.a_is_n = !transposed(ta);
  proto.b_is_n = !transposed(tb);
  proto.kernel_version = 8;
  proto.cpu_class = zmt_gemm_threading::kClassType4;
  proto.api_support = 1;
  proto.partition = zmt_blas_dgemm_2D_acopy_n;
  std::unique_ptr<gemm_work_counter[]> work(new gemm_work_counter[2 * g.p]());
  if (pieces) {
    proto.threads += extra;
    proto.work = work.get();
    proto.work_count = 2 * g.p;
  }
#pragma omp parallel num_threads(g.p * g.q + extra)
  {
    gemm_prototype pr = proto;
    gemm_kernel_desc dc = desc;
    zmt_blas_dgemm_2D_acopy_n(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                              &beta, c.v.data(), &c.ld, &dc, &pr);
  }
}

TEST(AvxThreadedRowSplit, SharedAChunksMeetTheAvxLayoutAtOneAndFourThreads) {
  AVX_OR_SKIP();
  int salt = 0;
  for (grid g : {grid{1, 1}, grid{2, 2}, grid{1, 4}, grid{4, 1}})
    for (const char* letters : {"NN", "TT", "TN"})
      for (double beta : {0.0, -2.5}) {
        const char ta[2] = {letters[0], 0}, tb[2] = {letters[1], 0};
        const zmt_int m = 70, n = 23, k = 95;
        ++salt;
        operand a(m, k, transposed(ta), 1, salt), b(k, n, transposed(tb), 2, salt + 1);
        c_block in(m, n, salt + 2);
        if (beta == 0.0) in.at(5, 5) = kNaN;
        c_block out = in;
        run_row_split(g, ta, tb, m, n, k, 0.75, a, b, beta, out);
        expect_product(0.75, a, b, beta, in, out,
                       std::string(letters) + " grid " + std::to_string(g.p) + "x" + std::to_string(g.q) +
                           " beta " + std::to_string(beta));
        if (HasFailure()) return;
      }
}

TEST(AvxThreadedRowSplit, ABlockWhoseDriverFindsNoBufferIsStillComputed) {
  AVX_OR_SKIP();
  // With pieces on demand the strategy's second set of chunks cannot be
  // had either: the steps then share the one set the driver gave.
  for (bool pieces : {false, true})
    for (double beta : {0.0, 1.0, -2.5}) {
      const zmt_int m = 40, n = 9, k = 95;
      operand a(m, k, false, 1, 3), b(k, n, true, 2, 4);
      c_block in(m, n, 5), out = in;
      testing::internal::CaptureStderr();
      {
        zmt_test::NoMemory no_memory;
        run_row_split({2, 2}, "N", "T", m, n, k, -1.0, a, b, beta, out, pieces);
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      expect_product(-1.0, a, b, beta, in, out,
                     std::string(pieces ? "pieces, " : "") + "no buffer, beta " + std::to_string(beta));
    }
}

TEST(AvxThreadedRowSplit, ColumnPiecesTakenOnDemandGiveTheBitsOfFixedShares) {
  AVX_OR_SKIP();
  struct Case {
    grid g;
    int extra;
    const char* letters;
    zmt_int m, n;
    double beta;
  };
  // n = 151 and 150: several pieces per thread, shrinking down to the
  // smallest size, and a last piece that is not a whole column unroll;
  // m = 70 leaves the last grid row a longer share.
  const Case cases[] = {{{2, 2}, 0, "NN", 70, 151, 0.0},  {{1, 4}, 1, "TN", 70, 150, -2.3},
                        {{4, 1}, 0, "NT", 70, 151, 1.0},  {{2, 2}, 2, "TT", 45, 151, 0.3},
                        {{1, 2}, 0, "NN", 33, 7, -1.0}};
  int salt = 40;
  for (const Case& cs : cases) {
    const char ta[2] = {cs.letters[0], 0}, tb[2] = {cs.letters[1], 0};
    const zmt_int k = 95;
    ++salt;
    // Values over many binades, so a piece summed in another order shows.
    operand a(cs.m, k, transposed(ta), 1, salt), b(k, cs.n, transposed(tb), 2, salt + 1);
    c_block in(cs.m, cs.n, salt + 2);
    spread(a, salt);
    spread(b, salt + 1);
    spread(in, salt + 2);
    if (cs.beta == 0.0) in.at(3, 4) = kNaN;
    c_block fixed = in, shared = in;
    run_row_split(cs.g, ta, tb, cs.m, cs.n, k, 0.7, a, b, cs.beta, fixed);
    run_row_split(cs.g, ta, tb, cs.m, cs.n, k, 0.7, a, b, cs.beta, shared, true, cs.extra);
    const std::string what = std::string(cs.letters) + " grid " + std::to_string(cs.g.p) + "x" +
                             std::to_string(cs.g.q) + " n " + std::to_string(cs.n);
    expect_product(0.7, a, b, cs.beta, in, shared, what);
    EXPECT_EQ(std::memcmp(fixed.v.data(), shared.v.data(), fixed.v.size() * sizeof(double)), 0)
        << what;
  }
}

}  // namespace
