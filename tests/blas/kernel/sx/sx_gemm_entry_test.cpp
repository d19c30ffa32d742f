// zmt_blas_dgemm on a CPU type 2 processor with the sx set's GEMM entries
// bound into the dispatch stubs: shapes across every road and block edge,
// every transposition, the beta and alpha cases, one and eight threads,
// under the plain descriptor (no SSE4.1) and the qtw one, and with work
// buffers that cannot be had.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blas/blas.h"
#include "tests/blas/models/gemm_reference.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"

#include "blas/dispatch/dispatch_internal.h"
#include "blas/threading/gemm_threading.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "tests/service/cpu_detect_test.h"
#include "service/threads/threads.h"

ZMT_KSET_DECLARE_SET(sx)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::kNaN;

// Every GEMM entry the BLAS layer reaches, bound to the sx set's.
struct SxGemmBound {
  template <class Fn>
  using Bind = zmt_dispatch::ScopedBinding<Fn>;
  Bind<ZMT_KSET_FN_T(xdgemm)> b1{zmt_dispatch::slot_xdgemm, zmt_blas_sx_xdgemm};
  Bind<ZMT_KSET_FN_T(xdgemm_par)> b2{zmt_dispatch::slot_xdgemm_par, zmt_blas_sx_xdgemm_par};
  Bind<ZMT_KSET_FN_T(dgemm_api_support)> b3{zmt_dispatch::slot_dgemm_api_support,
                                            zmt_blas_sx_dgemm_api_support};
  Bind<ZMT_KSET_FN_T(dgemm_zero_desc)> b4{zmt_dispatch::slot_dgemm_zero_desc,
                                          zmt_blas_sx_dgemm_zero_desc};
  Bind<ZMT_KSET_FN_T(dgemm_get_optimal_kernel)> b5{zmt_dispatch::slot_dgemm_get_optimal_kernel,
                                                   zmt_blas_sx_dgemm_get_optimal_kernel};
  Bind<ZMT_KSET_FN_T(dgemm_set_blks_size)> b6{zmt_dispatch::slot_dgemm_set_blks_size,
                                              zmt_blas_sx_dgemm_set_blks_size};
  Bind<ZMT_KSET_FN_T(dgemm_get_bufs_size)> b7{zmt_dispatch::slot_dgemm_get_bufs_size,
                                              zmt_blas_sx_dgemm_get_bufs_size};
  Bind<ZMT_KSET_FN_T(dgemm_mscale)> b8{zmt_dispatch::slot_dgemm_mscale, zmt_blas_sx_dgemm_mscale};
#if !ZMT_PREV_RELEASE
  Bind<ZMT_KSET_FN_T(get_kernel_api_version)> b9{zmt_dispatch::slot_get_kernel_api_version,
                                                 zmt_blas_sx_get_kernel_api_version};
  Bind<ZMT_KSET_FN_T(xdgemmger)> b10{zmt_dispatch::slot_xdgemmger, zmt_blas_sx_xdgemmger};
#endif
};

using Threads = zmt_test::FixedThreads;

// A CPU type 2 processor without (plain descriptor) or with (qtw) SSE4.1.
class SxGemmEntry : public zmt_cpu_test::ProcessorTest {
 protected:
  void present(bool sse4_1) {
    bound_.reset();  // the old bindings go back before the new ones are made
    use(sse4_1 ? zmt_cpu_test::ssse3_sse4_1() : zmt_cpu_test::ssse3());
    env("ZMT_DEBUG_CPU_TYPE", "2");
    env("ZMT_CBWR", nullptr);
    zmt_dispatch::reset_all();
    bound_ = std::make_unique<SxGemmBound>();
  }
  void TearDown() override {
    bound_.reset();
    env("ZMT_DEBUG_CPU_TYPE", nullptr);
    zmt_dispatch::reset_all();
    ProcessorTest::TearDown();
  }
  std::unique_ptr<SxGemmBound> bound_;
};

// A prototype for the set's threaded blocks: block sizes from desc, the
// set's descriptor driver, the given copies, orientations and version.
gemm_prototype sx_prototype(const gemm_kernel_desc& desc, std::int32_t threads,
                            gemm_desc_copy_fn copy_a, gemm_desc_copy_fn copy_b, bool a_is_n,
                            bool b_is_n, int version) {
  gemm_prototype proto{};
  proto.threads = threads;
  proto.mb = desc.mb;
  proto.nb = desc.nb;
  proto.kb = desc.kb;
  proto.desc_block = zmt_blas_sx_xdgemm_par;
  proto.copy_a = copy_a;
  proto.copy_b = copy_b;
  proto.a_is_n = a_is_n;
  proto.b_is_n = b_is_n;
  proto.kernel_version = version;
  proto.api_support = 1;
  return proto;
}

struct Shape {
  zmt_int m, n, k;
};

// Each listed m, n and k appears; the products stay small.
const Shape kShapes[] = {{1, 1, 0},     {2, 4, 1},      {3, 3, 2},     {7, 10, 4},
                         {10, 10, 10},  {11, 7, 11},    {513, 2, 128}, {1537, 7, 129},
                         {3, 5000, 256}, {11, 4992, 257}, {10, 3, 511}, {513, 10, 512}};

void run(const char* ta, const char* tb, const Shape& s, double alpha, double beta, unsigned salt,
         const std::string& what) {
  operand a(s.m, s.k, transposed(ta), 1, static_cast<int>(salt));
  operand b(s.k, s.n, transposed(tb), 2, static_cast<int>(salt + 1));
  c_block in(s.m, s.n, static_cast<int>(salt + 2));
  if (beta == 0.0) in.at(s.m - 1, 0) = kNaN;
  c_block out = in;
  zmt_blas_dgemm(ta, tb, &s.m, &s.n, &s.k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                 out.v.data(), &out.ld);
  const std::string full = what + " " + ta + tb + " m" + std::to_string(s.m) + " n" +
                           std::to_string(s.n) + " k" + std::to_string(s.k) + " alpha " +
                           std::to_string(alpha) + " beta " + std::to_string(beta);
  if (std::isnan(alpha)) {
    for (zmt_int j = 0; j < s.n; ++j)
      for (zmt_int i = 0; i < s.m; ++i)
        if (s.k > 0) {
          ASSERT_TRUE(std::isnan(out.at(i, j))) << full;
        }
    return;
  }
  expect_product(alpha, a, b, beta, in, out, full);
}

TEST_F(SxGemmEntry, AgreesWithTheReferenceOnBothDescriptorsAndThreadCounts) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  const char* const letters[][2] = {{"N", "N"}, {"N", "T"}, {"T", "N"}, {"T", "T"}};
  const double betas[] = {0.0, 1.0, -2.5};
  for (bool sse4_1 : {false, true}) {
    present(sse4_1);
    for (int threads : {1, 8}) {
      Threads t(threads);
      unsigned salt = 0;
      const std::string what =
          std::string(sse4_1 ? "qtw" : "plain") + " threads " + std::to_string(threads);
      for (const Shape& s : kShapes)
        for (const auto& l : letters) {
          ++salt;
          run(l[0], l[1], s, salt % 5 == 0 ? -0.5 : 1.25, betas[salt % 3], salt, what);
          if (HasFailure()) return;
        }
      // alpha 0 and NaN on a shape of each road.
      for (const Shape& s : {Shape{7, 10, 4}, Shape{513, 10, 512}, Shape{3, 40, 30}})
        for (double alpha : {0.0, kNaN})
          for (double beta : {0.0, 1.0, -2.5}) run("N", "T", s, alpha, beta, ++salt, what);
    }
  }
}

// On one thread the product is the set's own GEMM entry's, bit for bit:
// the BLAS layer reached the sx set and nothing else.
TEST_F(SxGemmEntry, OneThreadIsTheSetsGemmBitForBit) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  for (bool sse4_1 : {false, true}) {
    present(sse4_1);
    Threads t(1);
    for (const Shape& s : {Shape{10, 10, 10}, Shape{513, 10, 512}, Shape{3, 40, 30}}) {
      operand a(s.m, s.k, false, 1, 1), b(s.k, s.n, true, 1, 2);
      c_block in(s.m, s.n, 3);
      gemm_reference::spread(a, 1);
      gemm_reference::spread(b, 2);
      gemm_reference::spread(in, 3);
      c_block out = in, direct = in;
      const double alpha = 0.75, beta = 1.0;
      zmt_blas_dgemm("N", "T", &s.m, &s.n, &s.k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                     &beta, out.v.data(), &out.ld);
      zmt_blas_sx_xdgemm("N", "T", &s.m, &s.n, &s.k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                         &beta, direct.v.data(), &direct.ld, 1, 1);
      for (std::size_t i = 0; i < out.v.size(); ++i)
        ASSERT_TRUE(zmt_test::same_bits(out.v[i], direct.v[i]))
            << (sse4_1 ? "qtw" : "plain") << " m" << s.m << " n" << s.n << " k" << s.k;
    }
  }
}

TEST_F(SxGemmEntry, WithoutWorkBuffersTheSameProductWithinRounding) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  for (bool sse4_1 : {false, true}) {
    present(sse4_1);
    for (int threads : {1, 8}) {
      Threads t(threads);
      zmt_test::NoMemory no_memory;
      unsigned salt = 900;
      for (const Shape& s : {Shape{513, 10, 512}, Shape{1537, 7, 129}, Shape{11, 4992, 257}})
        for (double beta : {0.0, -2.5})
          run("T", "N", s, 0.75, beta, ++salt,
              std::string("no memory ") + (sse4_1 ? "qtw" : "plain") + " threads " +
                  std::to_string(threads));
    }
  }
}

// Kernel versions the threaded GEMM asked the sx driver for.
std::atomic<unsigned> g_versions_seen{0};
int recording_par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* desc, zmt_strlen la,
                  zmt_strlen lb) {
  if (version > 0 && version <= 256) g_versions_seen.fetch_or(static_cast<unsigned>(version));
  return zmt_blas_sx_xdgemm_par(ZMT_KSET_GEMM_ARGS, version, desc, la, lb);
}

// The tall shape the threaded GEMM gives version 32 on a processor without
// SSE4.1 (a shared packed B, each thread its rows): m >= 8000, n >= 3000,
// k <= 512, here with a short depth to stay cheap. C's first values are
// rebuilt from their hash rather than copied.
TEST_F(SxGemmEntry, TallShapeOfVersion32OnEightThreads) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  present(false);
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm_par)> record{zmt_dispatch::slot_xdgemm_par,
                                                                recording_par};
  g_versions_seen = 0;
  Threads t(8);
  const zmt_int m = 8000, n = 3000, k = 6;
  operand a(m, k, false, 0, 11), b(k, n, false, 0, 12);
  std::vector<double> c(static_cast<std::size_t>(m * n));
  const auto c0 = [](zmt_int i, zmt_int j) { return zmt_test::hashed_value(i + m * j, 13); };
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) c[static_cast<std::size_t>(i + j * m)] = c0(i, j);
  const double alpha = 0.5, beta = -1.5;
  zmt_blas_dgemm("N", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                 c.data(), &m);
  EXPECT_NE(g_versions_seen.load() & 32u, 0u) << "versions seen " << g_versions_seen.load();
  // Every 37th row and every column: rows of every thread's share.
  for (zmt_int i = 0; i < m; i += 37)
    for (zmt_int j = 0; j < n; ++j) {
      double s = 0.0, mag = 0.0;
      for (zmt_int l = 0; l < k; ++l) {
        s += a.at(i, l) * b.at(l, j);
        mag += std::fabs(a.at(i, l) * b.at(l, j));
      }
      const double want = alpha * s + beta * c0(i, j);
      const double got = c[static_cast<std::size_t>(i + j * m)];
      ASSERT_LE(std::fabs(got - want), 64 * 2.3e-16 * (mag + std::fabs(beta * c0(i, j))))
          << "(" << i << "," << j << ")";
    }
}

// The row-split strategy over the sx descriptor (caller-packed A, kernel
// version 8) on a 2 x 2 grid, with a short last depth block; without
// memory the driver returns 1 before it touches C, and the strategy computes
// the block from its plain operands through the set's GEMM entry.
TEST_F(SxGemmEntry, ThreadedBlocksWhoseDriverFindsNoBufferAreStillComputed) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  for (bool sse4_1 : {false, true}) {
    present(sse4_1);
    for (bool memory : {true, false})
      for (double beta : {0.0, 1.0, -2.5}) {
        zmt_int m = 40, n = 9, k = 95;
        operand a(m, k, false, 1, 3), b(k, n, true, 2, 4);
        c_block in(m, n, 5), out = in;
        if (beta == 0.0) in.at(1, 1) = out.at(1, 1) = kNaN;
        gemm_kernel_desc desc{};
        zmt_blas_sx_dgemm_zero_desc(&desc);
        zmt_blas_sx_dgemm_get_optimal_kernel(&desc);
        zmt_blas_sx_dgemm_set_blks_size(32, 16, 40, &desc);  // depth blocks 40, 40, 15
        desc.get_bufs_size(ZMT_GEMM_BUF_A, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &k, &desc);
        const zmt_int stride = (desc.a_buffer_size + 4095) / 4096 * 4096 / 8;
        zmt_test::buffer shared(static_cast<std::size_t>(2 * stride + 512));
        gemm_prototype proto = sx_prototype(desc, 4, desc.copyan, desc.copybt, true, false, 8);
        proto.p = 2;
        proto.q = 2;
        proto.shared_a = shared.at(0);
        proto.partition = zmt_blas_dgemm_2D_acopy_n;
        const double alpha = -1.0;
        {
          std::unique_ptr<zmt_test::NoMemory> no_memory;
          if (!memory) no_memory = std::make_unique<zmt_test::NoMemory>();
#pragma omp parallel num_threads(4)
          {
            gemm_prototype pr = proto;
            gemm_kernel_desc dc = desc;
            zmt_blas_dgemm_2D_acopy_n("N", "T", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(),
                                      &b.ld, &beta, out.v.data(), &out.ld, &dc, &pr);
          }
        }
        expect_product(alpha, a, b, beta, in, out,
                       std::string(sse4_1 ? "qtw" : "plain") + (memory ? "" : " no memory") +
                           " beta " + std::to_string(beta));
      }
  }
}

// The shared-B split (kernel version 32): for each depth block and column
// block every working thread (an even number of them: an odd team's last
// thread only meets the others at the barriers) packs its columns of op(B)
// into the one shared buffer, and each multiplies its rows by the whole
// block, the kernel walking the buffer's 4-column groups at the
// descriptor's panel distance. That distance comes from the first block's
// depth, so a depth of kb plus a short rest (32 + 13) has a last block
// whose groups are shorter than the distance; a depth below kb (19) has
// one block. n = 30 is no multiple of the working threads times 4, so the
// last share ends in a narrow group, and the second column block (8 of
// nb = 22) leaves some threads nothing to pack.
TEST_F(SxGemmEntry, SharedBCopyOverAShortLastDepthBlock) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  const char* const letters[][2] = {{"N", "N"}, {"T", "T"}};
  int salt = 40;
  for (bool sse4_1 : {false, true}) {
    present(sse4_1);
    for (zmt_int k : {45, 19})
      for (int threads : {2, 3, 4, 5}) {
        ++salt;
        const auto& l = letters[salt % 2];
        zmt_int m = 37, n = 30, kk = k;
        operand a(m, k, *l[0] == 'T', 1, salt), b(k, n, *l[1] == 'T', 2, salt + 1);
        const double alpha = 0.75, beta = salt % 3 == 0 ? 0.0 : -2.5;
        c_block in(m, n, salt + 2), out = in;
        if (beta == 0.0) in.at(m - 1, n - 1) = out.at(m - 1, n - 1) = kNaN;
        gemm_kernel_desc desc{};
        zmt_blas_sx_dgemm_zero_desc(&desc);
        zmt_blas_sx_dgemm_get_optimal_kernel(&desc);
        zmt_blas_sx_dgemm_set_blks_size(16, 22, 32, &desc);
        desc.get_bufs_size(ZMT_GEMM_BUF_B, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &kk, &desc);
        desc.get_bufs_size(ZMT_GEMM_BUF_A, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &kk, &desc);
        zmt_test::buffer shared(static_cast<std::size_t>(desc.b_buffer_size / 8));
        gemm_prototype proto = sx_prototype(desc, threads, *l[0] == 'N' ? desc.copyan : desc.copyat,
                                            *l[1] == 'N' ? desc.copybn : desc.copybt,
                                            *l[0] == 'N', *l[1] == 'N', 32);
        proto.shared_b = shared.at(0);
        proto.partition = zmt_blas_dgemm_1D_with_copy_0;
        int team = 0;
#pragma omp parallel num_threads(threads)
        {
#pragma omp single
          team = omp_get_num_threads();
          gemm_prototype pr = proto;
          gemm_kernel_desc dc = desc;
          zmt_blas_dgemm_1D_with_copy_0(l[0], l[1], &m, &n, &kk, &alpha, a.v.data(), &a.ld,
                                        b.v.data(), &b.ld, &beta, out.v.data(), &out.ld, &dc, &pr);
        }
        ASSERT_EQ(team, threads);
        expect_product(alpha, a, b, beta, in, out,
                       std::string(sse4_1 ? "qtw " : "plain ") + l[0] + l[1] + " k " +
                           std::to_string(k) + " threads " + std::to_string(threads));
        if (HasFatalFailure()) return;
      }
  }
}

// The private-copy strategy (kernel version 64) on two threads, rows cut
// into chunks of at most mb, depth blocks of 40 (40, 40, 15).
c_block private_copy_product(zmt_int mb, operand& a, operand& b, const c_block& in) {
  zmt_int m = in.m, n = in.n, k = a.cols;
  c_block out = in;
  gemm_kernel_desc desc{};
  zmt_blas_sx_dgemm_zero_desc(&desc);
  zmt_blas_sx_dgemm_get_optimal_kernel(&desc);
  zmt_blas_sx_dgemm_set_blks_size(mb, 8, 40, &desc);
  desc.get_bufs_size(ZMT_GEMM_BUF_B, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &k, &desc);
  desc.get_bufs_size(ZMT_GEMM_BUF_A, ZMT_GEMM_BUF_SIZE_MODE, &m, &n, &k, &desc);
  gemm_prototype proto = sx_prototype(desc, 2, desc.copyat, desc.copybn, false, true, 64);
  const double alpha = 0.5, beta = 1.0;  // the driver scales C first for this class
#pragma omp parallel num_threads(2)
  {
    gemm_prototype pr = proto;
    gemm_kernel_desc dc = desc;
    zmt_blas_dgemm_2D_abcopy_abx_m_km_par_p("T", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld,
                                            b.v.data(), &b.ld, &beta, out.v.data(), &out.ld,
                                            &dc, &pr);
  }
  expect_product(alpha, a, b, beta, in, out, "mb " + std::to_string(mb));
  return out;
}

// A cut at whole row unrolls only decides which rows share a packed A, so
// such an mb gives the bits of one chunk per thread; a cut inside a tile
// sends rows to the edge tiles, whose order differs (the product is still
// checked against the reference).
TEST_F(SxGemmEntry, PrivateCopyRowChunksGiveTheBitsOfOneChunk) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  present(true);
  operand a(95, 95, true, 1, 13), b(95, 21, false, 2, 14);
  c_block in(95, 21, 15);
  // Values over many binades: a different order of the additions shows.
  gemm_reference::spread(a, 13);
  gemm_reference::spread(b, 14);
  gemm_reference::spread(in, 15);
  const c_block whole = private_copy_product(64, a, b, in);
  for (zmt_int mb : {40, 16, 8, 6}) {
    const c_block cut = private_copy_product(mb, a, b, in);
    if (mb % 4 != 0) continue;
    EXPECT_EQ(std::memcmp(whole.v.data(), cut.v.data(), whole.v.size() * sizeof(double)), 0)
        << "mb " << mb;
  }
}

// A thread that falls behind leaves the rest of its chunk's column slices
// to the other thread; every element still gets its depth blocks in order
// from the same packed operands, so C keeps its bits.
// The hook counts thread 0's calls and holds it up at the first.
std::atomic<int> g_owner0_calls{0};
void hold_up_owner0(int owner) {
  if (owner != 0) return;
  if (g_owner0_calls.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST_F(SxGemmEntry, PrivateCopySlicesTakenOverGiveTheSameBits) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  present(true);
  operand a(95, 95, true, 1, 13), b(95, 21, false, 2, 14);
  c_block in(95, 21, 15);
  gemm_reference::spread(a, 13);
  gemm_reference::spread(b, 14);
  gemm_reference::spread(in, 15);
  const c_block plain = private_copy_product(64, a, b, in);
  g_owner0_calls = 0;
  zmt_gemm_threading::private_copy_slice_hook = hold_up_owner0;
  const c_block helped = private_copy_product(64, a, b, in);
  zmt_gemm_threading::private_copy_slice_hook = nullptr;
  EXPECT_EQ(std::memcmp(plain.v.data(), helped.v.data(), plain.v.size() * sizeof(double)), 0);
  // Thread 0 owns one chunk in each of the three depth blocks, three column
  // slices each (21 columns in slices of 8): the other thread took some.
  EXPECT_LT(g_owner0_calls.load(), 9);
}

// The two-dimensional grid strategy (kernel version 4) on a 2 x 2 grid of
// four threads, its cells' rows handed out in pieces of whole row unrolls
// (the least piece made small here); thread 0 is held up at its first
// piece, so the others take most of its cell. Every element still gets the
// calls one block call per cell makes: the bits of those calls, made here
// one cell after the other.

TEST_F(SxGemmEntry, GridCellsTakenInRowPiecesGiveTheBitsOfOneCallPerCell) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  struct Case {
    const char *ta, *tb;
    double beta;
  };
  for (bool sse4_1 : {false, true}) {
    present(sse4_1);
    for (const Case& cs : {Case{"N", "N", 1.0}, Case{"T", "T", -2.5}, Case{"N", "T", 0.0}}) {
      zmt_int m = 99, n = 23, k = 95;  // cells of 48 and 51 rows, 8 and 15 columns
      const zmt_int p = 2, q = 2;
      operand a(m, k, transposed(cs.ta), 1, 21), b(k, n, transposed(cs.tb), 2, 22);
      c_block in(m, n, 23);
      gemm_reference::spread(a, 21);
      gemm_reference::spread(b, 22);
      gemm_reference::spread(in, 23);
      gemm_kernel_desc desc{};
      zmt_blas_sx_dgemm_zero_desc(&desc);
      zmt_blas_sx_dgemm_get_optimal_kernel(&desc);
      zmt_blas_sx_dgemm_set_blks_size(16, 16, 40, &desc);  // depth blocks 40, 40, 15
      const double alpha = 0.75;
      const std::string what = std::string(sse4_1 ? "qtw " : "plain ") + cs.ta + cs.tb;

      c_block cells = in;
      const zmt_int rows_each = 4 * (m / p / 4), cols_each = n / q / 4 * 4;
      for (zmt_int u = 0; u < p * q; ++u) {
        const zmt_int r0 = u % p * rows_each, c0 = u / p * cols_each;
        zmt_int rows = u % p == p - 1 ? m - r0 : rows_each;
        zmt_int cols = u / p == q - 1 ? n - c0 : cols_each;
        gemm_kernel_desc dc = desc;
        const double* au = &a.at(r0, 0);
        const double* bu = &b.at(0, c0);
        zmt_blas_sx_xdgemm_par(cs.ta, cs.tb, &rows, &cols, &k, &alpha, au, &a.ld, bu, &b.ld,
                               &cs.beta, &cells.at(r0, c0), &cells.ld, 4, &dc, 1, 1);
      }
      expect_product(alpha, a, b, cs.beta, in, cells, what + " one call per cell");

      gemm_prototype proto =
          sx_prototype(desc, 4, transposed(cs.ta) ? desc.copyat : desc.copyan,
                       transposed(cs.tb) ? desc.copybt : desc.copybn, !transposed(cs.ta),
                       !transposed(cs.tb), 4);
      proto.p = p;
      proto.q = q;
      proto.cpu_class = sse4_1 ? zmt_gemm_threading::kClassType2JqwBigL2
                               : zmt_gemm_threading::kClassType2NoJqw;
      std::unique_ptr<gemm_work_counter[]> counters(new gemm_work_counter[2 * p * q]());
      proto.work = counters.get();
      proto.work_count = 2 * p * q;
      const std::int64_t old_least = zmt_gemm_threading::row_piece_least_work;
      zmt_gemm_threading::row_piece_least_work = 0;
      zmt_gemm_threading::row_piece_hook = hold_up_owner0;
      g_owner0_calls = 0;
      c_block pieces = in;
#pragma omp parallel num_threads(4)
      {
        gemm_prototype pr = proto;
        gemm_kernel_desc dc = desc;
        zmt_blas_dgemm_2D_bsrc(cs.ta, cs.tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(),
                               &b.ld, &cs.beta, pieces.v.data(), &pieces.ld, &dc, &pr);
      }
      zmt_gemm_threading::row_piece_hook = nullptr;
      zmt_gemm_threading::row_piece_least_work = old_least;
      pieces.expect_guards_kept(what);
      EXPECT_EQ(std::memcmp(cells.v.data(), pieces.v.data(), cells.v.size() * sizeof(double)), 0)
          << what;
      // Cell 0's 48 rows go out in five pieces (16, 16, 8, 4, 4 rows):
      // with its owner held up at the first, the others took the rest.
      EXPECT_LE(g_owner0_calls.load(), 2) << what;
    }
  }
}

}  // namespace
