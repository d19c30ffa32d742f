// zmt_blas_dgemm on a CPU type 2 processor with the sx set's GEMM entries
// bound into the dispatch stubs: shapes across every road and block edge,
// every transposition, the beta and alpha cases, one and eight threads,
// under the plain descriptor (no SSE4.1) and the qtw one, and with work
// buffers that cannot be had.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "gemm_reference.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"

#if ZMT_BITS == 64
#include "blas/dispatch_internal.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "service/cpu_detect_test.h"
#include "service/threads.h"

// A test first has present() choose the processor and bind the stubs, then holds a Threads scope
// while run() builds operands from a salt, calls the public entry and compares C with the
// reference. The bindings and the thread settings are state outside the test, so each is held by
// an object whose destructor ends it.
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
  Bind<ZMT_KSET_FN_T(get_kernel_api_version)> b9{zmt_dispatch::slot_get_kernel_api_version,
                                                 zmt_blas_sx_get_kernel_api_version};
  Bind<ZMT_KSET_FN_T(xdgemmger)> b10{zmt_dispatch::slot_xdgemmger, zmt_blas_sx_xdgemmger};
};

// Fixes the calling thread's team size for one scope and puts both earlier settings back at its
// end.
class Threads {
 public:
  // The dynamic setting is read in the initializer list, before the body overwrites it; the thread
  // setter hands back the previous local count, which is kept for the destructor.
  explicit Threads(int n) : old_dynamic_(zmt_serv_get_dynamic()) {
    zmt_serv_set_dynamic(0);
    old_ = zmt_serv_set_num_threads_local(n);
  }
  ~Threads() {
    zmt_serv_set_num_threads_local(old_);
    zmt_serv_set_dynamic(old_dynamic_);
  }

 private:
  int old_, old_dynamic_;
};

// A CPU type 2 processor without (plain descriptor) or with (qtw) SSE4.1.
class SxGemmEntry : public zmt_cpu_test::ProcessorTest {
 protected:
  // The processor and the environment are set before the reset, so that the dispatch afterwards
  // selects from them; the bindings come last because they go over what the reset leaves in the
  // slots.
  void present(bool sse4_1) {
    use(sse4_1 ? zmt_cpu_test::ssse3_sse4_1() : zmt_cpu_test::ssse3());
    env("ZMT_DEBUG_CPU_TYPE", "2");
    env("ZMT_CBWR", nullptr);
    zmt_dispatch::reset_all();
    bound_ = std::make_unique<SxGemmBound>();
  }
  // The bindings end before the reset, so nothing they do on destruction can touch the slots after
  // it.
  void TearDown() override {
    bound_.reset();
    env("ZMT_DEBUG_CPU_TYPE", nullptr);
    zmt_dispatch::reset_all();
    ProcessorTest::TearDown();
  }
  // Held by pointer because the binding starts in the middle of a test, after the reset, and must
  // end before the one in TearDown.
  std::unique_ptr<SxGemmBound> bound_;
};

// Sizes of op(A) (m by k), op(B) (k by n) and C (m by n). With k 0 the product is empty and C
// becomes beta C.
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
  // With beta 0 the old C must not be read: scaling it would keep this NaN, since 0 times NaN is
  // NaN.
  if (beta == 0.0) in.at(s.m - 1, 0) = kNaN;
  // The input stays untouched because the reference needs the old C for its beta term.
  c_block out = in;
  zmt_blas_dgemm(ta, tb, &s.m, &s.n, &s.k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                 out.v.data(), &out.ld, 1, 1);
  const std::string full = what + " " + ta + tb + " m" + std::to_string(s.m) + " n" +
                           std::to_string(s.n) + " k" + std::to_string(s.k) + " alpha " +
                           std::to_string(alpha) + " beta " + std::to_string(beta);
  // A NaN alpha makes every element NaN once k is positive, and no rounding bound can be checked
  // against NaN, so only the NaN itself is tested.
  if (std::isnan(alpha)) {
    for (zmt_int j = 0; j < s.n; ++j)
      for (zmt_int i = 0; i < s.m; ++i)
        if (s.k > 0) ASSERT_TRUE(std::isnan(out.at(i, j))) << full;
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
          // Four letter pairs against three betas: NN has salts 1, 5 and 9 on the first three
          // shapes, so betas 1, -2.5 and 0. Salt 5 also takes alpha -0.5.
          run(l[0], l[1], s, salt % 5 == 0 ? -0.5 : 1.25, betas[salt % 3], salt, what);
          // A fatal assertion in run() leaves only run(), so the test has to stop itself here.
          if (HasFailure()) return;
        }
      // alpha 0 and NaN on a shape of each road.
      for (const Shape& s : {Shape{7, 10, 4}, Shape{513, 10, 512}, Shape{3, 40, 30}})
        for (double alpha : {0.0, kNaN})
          for (double beta : {0.0, 1.0, -2.5}) run("N", "T", s, alpha, beta, ++salt, what);
    }
  }
}

TEST_F(SxGemmEntry, WithoutWorkBuffersTheSameProductWithinRounding) {
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3";
  for (bool sse4_1 : {false, true}) {
    present(sse4_1);
    for (int threads : {1, 8}) {
      Threads t(threads);
      // Starts after present() has made its bindings. run() still allocates its operands and C
      // inside this scope.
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

}  // namespace

#else
// A plain TEST can use the suite name here because the fixture class of that name exists only in
// the 64-bit branch.
TEST(SxGemmEntry, SixtyFourBitOnly) {
  GTEST_SKIP() << "the 32-bit sx set's GEMM is bound with its 32-bit kernels";
}
#endif
