// The earlier programs' DGEMM and DTRSM entries in front of their host
// paths: which calls are offered to the offload framework (a counting
// stand-in of its entry, which refuses every call, and of the granted
// offload routines, which no call reaches), and the host DGEMM
// path's choice between one call of the set and a threaded region on every
// processor class, with alpha = 0.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/threading/gemm_threading.h"
#include "offload/prev/aa_fw.h"
#include "offload/prev/dgemm_thresholds.h"
#include "service/threads/threads.h"
#include "support/cpuid_table.h"
#include "support/blas_values.h"
#include "tests/service/cpu_detect_test.h"

#if ZMT_BITS == 64
namespace {
std::vector<std::string> g_asked;
}  // namespace

extern "C" std::int32_t zmt_aa_fw_enter(ao_call_context*, const char* name) {
  g_asked.emplace_back(name);
  return -1;
}

extern "C" std::int32_t zmt_aa_fw_leave(ao_call_context*) {
  ADD_FAILURE() << "the framework was left after a refusal";
  return -1;
}

// What a granted call would run; never reached, as every call is refused.
extern "C" int zmt_ao_dgemm_granted(ao_call_context*, const char*, const char*, const zmt_int*,
                                    const zmt_int*, const zmt_int*, const double*,
                                    const double*, const zmt_int*, const double*,
                                    const zmt_int*, const double*, double*, const zmt_int*) {
  ADD_FAILURE() << "a refused DGEMM ran the offload";
  return 1;
}
extern "C" int zmt_ao_dtrsm_granted(ao_call_context*, const char*, const char*, const char*,
                                    const char*, const zmt_int*, const zmt_int*, const double*,
                                    const double*, const zmt_int*, double*, const zmt_int*) {
  ADD_FAILURE() << "a refused DTRSM ran the offload";
  return 1;
}
#endif

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Threads = zmt_test::FixedThreads;

std::atomic<int> g_gemm_calls{0}, g_par_calls{0}, g_trsm_calls{0};

void counting_xdgemm(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                     const double*, const double*, const zmt_int*, const double*, const zmt_int*,
                     const double*, double*, const zmt_int*, zmt_strlen, zmt_strlen) {
  ++g_gemm_calls;
}
int counting_xdgemm_par(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                        const double*, const double*, const zmt_int*, const double*,
                        const zmt_int*, const double*, double*, const zmt_int*, int,
                        gemm_kernel_desc*, zmt_strlen, zmt_strlen) {
  ++g_par_calls;
  return 0;
}
void counting_xdtrsm(const char*, const char*, const char*, const char*, const zmt_int*,
                     const zmt_int*, const double*, const double*, const zmt_int*, double*,
                     const zmt_int*, zmt_strlen, zmt_strlen, zmt_strlen, zmt_strlen) {
  ++g_trsm_calls;
}

// A processor for the scope of a case: a forced CPU type, optionally
// another vendor's processor; the set's block routines count instead of
// computing.
class Processor {
 public:
  explicit Processor(const char* type, const zmt_cpu_test::Cpu* other = nullptr) {
    setenv("ZMT_DEBUG_CPU_TYPE", type, 1);
    zmt_cpu_test::reset_processor_services();
    if (other) cpuid_ = std::make_unique<zmt_test::ScopedCpuid>(other->table());
    zmt_cpu_test::reset_processor_services();
    zmt_dispatch::reset_all();
    gemm_ = std::make_unique<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm)>>(
        zmt_dispatch::slot_xdgemm, counting_xdgemm);
    par_ = std::make_unique<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm_par)>>(
        zmt_dispatch::slot_xdgemm_par, counting_xdgemm_par);
    trsm_ = std::make_unique<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdtrsm)>>(
        zmt_dispatch::slot_xdtrsm, counting_xdtrsm);
    g_gemm_calls = g_par_calls = g_trsm_calls = 0;
  }
  ~Processor() {
    trsm_.reset();
    par_.reset();
    gemm_.reset();
    cpuid_.reset();
    unsetenv("ZMT_DEBUG_CPU_TYPE");
    zmt_cpu_test::reset_processor_services();
    zmt_dispatch::reset_all();
  }

 private:
  std::unique_ptr<zmt_test::ScopedCpuid> cpuid_;
  std::unique_ptr<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm)>> gemm_;
  std::unique_ptr<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm_par)>> par_;
  std::unique_ptr<zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdtrsm)>> trsm_;
};

struct Operands {
  zmt_int m, n, k;
  std::vector<double> a, b, c;
  Operands(zmt_int m_, zmt_int n_, zmt_int k_)
      : m(m_), n(n_), k(k_), a(m * k + 1, 0.25), b(k * n + 1, -0.5), c(m * n + 1) {
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = 1.0 + 0.001 * static_cast<double>(i % 997);
  }
  void gemm(const char* ta, double alpha, double beta = 1.0) {
    const zmt_int lda = *ta == 'N' || *ta == 'n' ? m : k;
    zmt_blas_dgemm(ta, "N", &m, &n, &k, &alpha, a.data(), &lda, b.data(), &k, &beta, c.data(),
                   &m);
  }
};

#if ZMT_BITS == 64
// Which products are offered to the framework, under each form of
// ZMT_HC_THRESHOLDS_DGEMM (read once per process: the test forgets it).
TEST(OffloadDgemm, ThresholdsDecideWhatIsOffered) {
  const std::string too_long = "1,1,1" + std::string(195, ',');
  const struct {
    const char* env;  // null: unset
    char ta;
    zmt_int m, n, k;
    double alpha;
    bool offered;
  } cases[] = {
      {nullptr, 'N', 1281, 1281, 257, 1.0, true},
      {nullptr, 'N', 1280, 1281, 257, 1.0, false},
      {nullptr, 'N', 1281, 1280, 257, 1.0, false},
      {nullptr, 'n', 1281, 1281, 256, 1.0, false},
      {nullptr, 'T', 2048, 2048, 257, 1.0, false},
      {nullptr, 't', 2049, 2049, 257, 1.0, true},
      {nullptr, 'N', 1281, 1281, 257, -0.0, false},
      {nullptr, 'N', 1281, 1281, 257, kNaN, true},
      {nullptr, 'N', 1281, 1281, 0, 1.0, false},
      {"NEVER", 'N', 1281, 1281, 257, 1.0, false},
      {"Always", 'N', 1, 1, 1, 1.0, true},
      {"100,200,300", 'N', 101, 201, 301, 1.0, true},
      {"100,200,300", 'N', 100, 201, 301, 1.0, false},
      {"100,200,300", 'N', 101, 200, 301, 1.0, false},
      {"100,200,300", 'N', 101, 201, 300, 1.0, false},
      {"100,200", 'N', 101, 201, 301, 1.0, false},
      {"100,200", 'N', 1281, 1281, 257, 1.0, true},
      {too_long.c_str(), 'N', 101, 201, 301, 1.0, false},
      {too_long.c_str(), 'N', 1281, 1281, 257, 1.0, true},
  };
  const Processor def("0");
  for (const auto& c : cases) {
    if (c.env)
      setenv("ZMT_HC_THRESHOLDS_DGEMM", c.env, 1);
    else
      unsetenv("ZMT_HC_THRESHOLDS_DGEMM");
    zmt_ao_gemm::forget_threshold_mode();
    g_asked.clear();
    Operands o(c.m, c.n, c.k);
    const char ta[2] = {c.ta, 0};
    o.gemm(ta, c.alpha);
    const std::string what = std::string(c.env ? c.env : "(unset)").substr(0, 12) + " " + ta +
                             " " + std::to_string(c.m) + "x" + std::to_string(c.n) + "x" +
                             std::to_string(c.k);
    ASSERT_EQ(g_asked.size(), c.offered ? 1u : 0u) << what;
    if (c.offered) {
      EXPECT_EQ(g_asked[0], "DGEMM") << what;
    }
    // Refused or not offered, the host path ran.
    if (c.alpha != 0.0 && c.m > 1) {
      EXPECT_GT(g_gemm_calls.load() + g_par_calls.load(), 0) << what;
    }
    g_gemm_calls = g_par_calls = 0;
  }
  unsetenv("ZMT_HC_THRESHOLDS_DGEMM");
  zmt_ao_gemm::forget_threshold_mode();

  // Empty products return before any test: C untouched, nothing offered.
  g_asked.clear();
  setenv("ZMT_HC_THRESHOLDS_DGEMM", "always", 1);
  zmt_ao_gemm::forget_threshold_mode();
  for (zmt_int n : {0, -5}) {
    Operands o(4, 4, 4);
    const std::vector<double> before = o.c;
    o.n = n;
    o.gemm("N", 1.0, 2.0);
    EXPECT_EQ(o.c, before);
  }
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(g_gemm_calls.load() + g_par_calls.load(), 0);
  unsetenv("ZMT_HC_THRESHOLDS_DGEMM");
  zmt_ao_gemm::forget_threshold_mode();
}

// Solves are offered when both the order of A and the other dimension
// reach 3072; the set is never run on these sizes (it only counts).
TEST(OffloadDtrsm, OnlyLargeSolvesAreOffered) {
  const Processor def("0");
  const struct {
    char side;
    zmt_int m, n;
    bool offered;
  } cases[] = {{'L', 3072, 3071, false}, {'L', 3071, 3072, false}, {'L', 3072, 3072, true},
               {'R', 5000, 3072, true},  {'r', 3071, 5000, false}, {'L', 0, 5000, false}};
  std::vector<double> a(1), b(1);
  const double alpha = 1.0;
  for (const auto& c : cases) {
    g_asked.clear();
    g_trsm_calls = 0;
    const char side[2] = {c.side, 0};
    const zmt_int lda = 1, ldb = 1;
    Threads t(1);
    zmt_blas_dtrsm(side, "U", "N", "N", &c.m, &c.n, &alpha, a.data(), &lda, b.data(), &ldb);
    ASSERT_EQ(g_asked.size(), c.offered ? 1u : 0u) << c.side << c.m << "x" << c.n;
    if (c.offered) {
      EXPECT_EQ(g_asked[0], "DTRSM");
    }
    EXPECT_EQ(g_trsm_calls.load(), c.m > 0 ? 1 : 0) << c.side << c.m << "x" << c.n;
  }
}
#endif

// Step by step over the processor classes: a product the threading test
// turns down (40 x 40 x 6 on 4 threads) is one call of the set except on
// classes 0 and 6, which always thread; a large one (400 x 300 x 200) is a
// region everywhere.
TEST(HostDgemm, DirectCallOrRegionOnEveryClass) {
  using namespace zmt_gemm_threading;
#if ZMT_BITS == 64
  const char* const types[] = {"0", "2", "3", "4", "5"};
#else
  const char* const types[] = {"2", "4", "5", "6", "7"};
#endif
  const zmt_cpu_test::Cpu brc =
      zmt_cpu_test::amd(zmt_cpu_test::sse4_2()).with_signature(0x00100f42);
  const zmt_cpu_test::Cpu bdz = zmt_cpu_test::amd(zmt_cpu_test::avx())
                                    .ext(zmt_cpu_test::bit::FMA4)
                                    .with_signature(0x00600f12);
  struct Run {
    const char* type;
    const zmt_cpu_test::Cpu* other;
  };
  std::vector<Run> runs;
  for (const char* t : types) runs.push_back({t, nullptr});
  runs.push_back({ZMT_BITS == 64 ? "0" : "2", &brc});
  runs.push_back({ZMT_BITS == 64 ? "0" : "2", &bdz});
  std::vector<std::int32_t> seen;
  const Threads threads(4);
  for (const Run& r : runs) {
    const Processor p(r.type, r.other);
    const std::int32_t cls = processor_class();
    seen.push_back(cls);
#if ZMT_BITS == 32
    if (cls == kClassOtherBarcelona) continue;  // not a class of the 32-bit programs
#endif
    Operands small(40, 40, 6);
    small.gemm("N", 1.0);
    const int small_calls = g_gemm_calls + g_par_calls;
    const bool always = cls == kClassDefault || cls == kClassOtherBarcelona;
    if (cls == kClassOtherBarcelona) {
      EXPECT_EQ(small_calls, 0) << "its own block routines run in the region";
    } else {
#if ZMT_BITS == 64
      EXPECT_EQ(small_calls, always ? 4 : 1) << "class " << cls;
#else
      // The 32-bit programs decide before the class: 40 x 40 x 6 is a
      // small-product region of four column blocks everywhere.
      EXPECT_EQ(small_calls, 4) << "class " << cls;
#endif
    }
    if (cls == kClassOtherBarcelona || cls == kClassOtherBulldozer) continue;
    g_gemm_calls = g_par_calls = 0;
    Operands large(400, 300, 200);
    large.gemm("N", 1.0);
    EXPECT_GT(g_gemm_calls + g_par_calls, 1) << "class " << cls;
  }
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // 0, one of 1, 2, 4 (by this processor's jqw and level-2 cache), 3, 5,
  // 6 (64-bit only), 7 and 8.
  EXPECT_EQ(seen.size(), ZMT_BITS == 64 ? 7u : 6u);
}

// alpha = 0: beta = 1 leaves C alone bit for bit, beta = 0.5 scales it;
// no product is computed, whether the class scales first (7) or not (0).
TEST(HostDgemm, AlphaZeroOnlyScales) {
  for (const char* type : {ZMT_BITS == 64 ? "0" : "2", ZMT_BITS == 64 ? "5" : "7"})
    for (int t : {2, 8}) {
      const Processor p(type);
      EXPECT_EQ(zmt_gemm_threading::prescales(zmt_gemm_threading::processor_class()),
                *type != '0' && *type != '2');
      const Threads threads(t);
      Operands o(300, 200, 100);
      o.c[5] = kNaN;
      const std::vector<double> before = o.c;
      o.gemm("N", 0.0, 1.0);
      EXPECT_EQ(std::memcmp(o.c.data(), before.data(), 8 * before.size()), 0);
      o.gemm("T", 0.0, 0.5);
      for (std::size_t i = 0; i + 1 < before.size(); ++i)
        if (i != 5) {
          ASSERT_EQ(o.c[i], 0.5 * before[i]) << type << " " << t << " " << i;
        }
      EXPECT_EQ(o.c.back(), before.back());  // past C
      EXPECT_EQ(g_gemm_calls + g_par_calls, 0);
    }
}

}  // namespace
