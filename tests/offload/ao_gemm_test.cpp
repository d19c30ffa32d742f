// The offloaded DGEMM with the stand-in cards: the simple, one- and
// two-dimensional drivers called directly, the entry's split, injected card
// failures and refusals. Results are compared with a plain product; the
// stand-in counts conflicts and buffers left behind.
#include <cmath>
#include <random>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/gemm_threading.h"
#include "blas/blas.h"
#include "blas/kernel/common/gemm_gemv_entries.h"
#include "offload/prev/blas/ao_blas.h"
#include "offload/prev/dgemm_thresholds.h"
#include "offload_fixture.h"
#include "support/blas_values.h"
#include "support/guarded_block.h"

namespace {
using offload_test::OffloadTest;
using zmt_test::guarded_block;

constexpr double kGuard = -12345.5;

bool plain(char t) { return t == 'N' || t == 'n'; }

struct Problem {
  char ta, tb;
  zmt_int m, n, k;
  double alpha, beta;
  std::vector<double> a, b;
  zmt_int lda, ldb;
  guarded_block c;
  zmt_int ldc;
  std::vector<double> c0;  // C before the call

  Problem(char ta_, char tb_, zmt_int m_, zmt_int n_, zmt_int k_, double alpha_, double beta_,
          unsigned seed = 1)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_), alpha(alpha_), beta(beta_), c(m_, n_, kGuard), ldc(c.ldc) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const zmt_int ar = plain(ta) ? m : k, ac = plain(ta) ? k : m;
    const zmt_int br = plain(tb) ? k : n, bc = plain(tb) ? n : k;
    lda = ar + 2;
    ldb = br + 1;
    a.resize(static_cast<size_t>(lda * ac));
    b.resize(static_cast<size_t>(ldb * bc));
    for (double& x : a) x = u(gen);
    for (double& x : b) x = u(gen);
    c0.resize(static_cast<size_t>(m * n));
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) c.at(i, j) = c0[i + j * m] = std::isnan(beta) ? 0.0 : u(gen);
  }
  double A(zmt_int i, zmt_int l) const { return plain(ta) ? a[i + l * lda] : a[l + i * lda]; }
  double B(zmt_int l, zmt_int j) const { return plain(tb) ? b[l + j * ldb] : b[j + l * ldb]; }

  // Compares with a plain product; a doubly merged tile, a missing one or
  // a write outside C shows.
  void check() const {
    std::vector<double> col(static_cast<size_t>(m));
    for (zmt_int j = 0; j < n; ++j) {
      std::fill(col.begin(), col.end(), 0.0);
      for (zmt_int l = 0; l < k; ++l) {
        const double bl = B(l, j);
        for (zmt_int i = 0; i < m; ++i) col[i] += A(i, l) * bl;
      }
      for (zmt_int i = 0; i < m; ++i) {
        const double expect = alpha * col[i] + (beta == 0.0 ? 0.0 : beta * c0[i + j * m]);
        const double got = c.c[i + j * c.ldc];
        ASSERT_NEAR(got, expect, 1e-12 * (k + 4)) << "C(" << i << "," << j << ")";
      }
    }
    for (size_t x = 0; x < c.store.size(); ++x) {
      if (!c.inside(c.store.data() + x)) {
        ASSERT_EQ(c.store[x], kGuard) << "guard " << x;
      }
    }
  }
};

class AoGemm : public OffloadTest {
 protected:
  void SetUp() override {
    OffloadTest::SetUp();
    start_cards();
  }
  void TearDown() override {
    if (qvb_fixture_state* s = state()) {
      EXPECT_EQ(s->conflicts, 0);
      EXPECT_EQ(s->in_flight, 0);
    }
    OffloadTest::TearDown();
  }
  int named_calls() { return state()->calls[qvb_entry_QVBPipelineRunFunction]; }
  void inject(qvb_fixture_entry e, int call) {
    state()->fail_entry = e;
    state()->fail_call = call;
    state()->fail_seen = 0;
  }
};

void simple(Problem& p, int card = 1) {
  zmt_blas_gemm_offload_simple(card, p.m, 128, p.k, &p.ta, &p.tb, &p.m, &p.n, &p.k, &p.alpha,
                               p.a.data(), &p.lda, p.b.data(), &p.ldb, &p.beta, p.c.c, &p.ldc);
}
void stream_1d(Problem& p, int card = 1) {
  zmt_blas_gemm_offload_stream_1d(card, p.m, 360, p.k, &p.ta, &p.tb, &p.m, &p.n, &p.k, &p.alpha,
                                  p.a.data(), &p.lda, p.b.data(), &p.ldb, &p.beta, p.c.c,
                                  &p.ldc);
}
// Small row and column tiles (64 x 48), the depth tile of the cards
// unless given.
void stream_2d(Problem& p, int card = 1, std::int64_t kb = 2640) {
  auto driver = p.ta == 'N' ? zmt_blas_gemm_offload_stream_2d_anbn
                            : zmt_blas_gemm_offload_stream_2d_atbn;
  driver(card, 64, 48, kb, &p.ta, &p.tb, &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda,
         p.b.data(), &p.ldb, &p.beta, p.c.c, &p.ldc);
}

// Depth slices of 256 (256, 256, 88) keep the failure cases quick.
void stream_2d_shallow(Problem& p, int card) { stream_2d(p, card, 256); }

TEST_F(AoGemm, SimpleDriverCoreOnCardEdgesAndDepthOnHost) {
  Problem p('N', 'N', 1001, 1000, 999, 0.75, -0.5);
  const int before = named_calls();
  simple(p);
  p.check();
  EXPECT_EQ(named_calls() - before, 1) << "one card call";
  // Every letter pair on a smaller share.
  for (char ta : {'N', 'T', 'c'})
    for (char tb : {'n', 'T', 'C'}) {
      Problem q(ta, tb, 77, 50, 40, -1.5, 1.0, 3);
      simple(q);
      q.check();
    }
}

TEST_F(AoGemm, OneDimensionalBlocksAndRemainder) {
  // 2160 columns: blocks of 720, no remainder; 2000: blocks of 360 and a
  // host remainder of 200.
  for (auto [n, calls] : {std::pair<zmt_int, int>{2160, 3}, {2000, 5}}) {
    const int before = named_calls();
    Problem p('N', 'N', 40, n, 24, 1.25, -0.5);
    stream_1d(p);
    p.check();
    EXPECT_EQ(named_calls() - before, calls) << n;
  }
  Problem t('T', 'N', 33, 1080, 20, 1.0, 0.0, 5);
  stream_1d(t);
  t.check();
}

TEST_F(AoGemm, TwoDimensionalSlicesAndTiles) {
  // Three row tiles (two of 64, one of 1 row) and three column tiles; depth
  // of one slice, two rebalanced slices (1408, 1332) and three (2640,
  // 2640, 300).
  for (zmt_int k : {2640, 2740, 5580})
    for (char ta : {'N', 'T'}) {
      Problem p(ta, ta == 'N' ? 'T' : 'N', 129, 101, k, 0.5, -0.5, static_cast<unsigned>(k));
      const int before = named_calls();
      stream_2d(p);
      p.check();
      const int slices = k == 2640 ? 1 : k == 2740 ? 2 : 3;
      EXPECT_EQ(named_calls() - before, 9 * slices) << k << ta;
    }
}

// Each device operation failing at its first, a middle and its last use:
// the result stays right, no tile is merged twice, nothing is left behind.
TEST_F(AoGemm, FailuresEndOnTheHost) {
  struct Case {
    const char* name;
    void (*run)(Problem&, int);
    char ta, tb;
    zmt_int m, n, k;
  };
  const Case cases[] = {
      {"simple", simple, 'N', 'T', 70, 64, 40},
      {"1d", stream_1d, 'T', 'N', 40, 1800, 24},
      {"2d anbn", stream_2d_shallow, 'N', 'N', 129, 101, 600},
      {"2d atbn", stream_2d_shallow, 'T', 'T', 129, 101, 600},
  };
  const qvb_fixture_entry entries[] = {qvb_entry_QVBBufferCreate, qvb_entry_QVBBufferCopy,
                                       qvb_entry_QVBBufferWrite, qvb_entry_QVBPipelineRunFunction,
                                       qvb_entry_QVBEventWait, qvb_entry_QVBBufferRead};
  for (const Case& c : cases) {
    for (qvb_fixture_entry e : entries) {
      // A clean run counts the entry's uses.
      Problem clean(c.ta, c.tb, c.m, c.n, c.k, 1.5, -0.5);
      const int before = state()->calls[e];
      c.run(clean, 1);
      const int uses = state()->calls[e] - before;
      for (int call : {1, (uses + 1) / 2, uses}) {
        if (call < 1) continue;
        Problem p(c.ta, c.tb, c.m, c.n, c.k, 1.5, -0.5, static_cast<unsigned>(call));
        inject(e, call);
        c.run(p, 1);
        inject(e, 0);
        SCOPED_TRACE(std::string(c.name) + " entry " + std::to_string(e) + " call " +
                     std::to_string(call));
        p.check();
        EXPECT_EQ(state()->conflicts, 0);
        EXPECT_LE(state()->live_buffers, 4) << "only the staging buffers stay";
      }
    }
  }
}

TEST_F(AoGemm, SlowCardStillMergedOnce) {
  state()->delay_ms = 20;
  Problem p('N', 'N', 40, 1080, 24, 1.0, -0.5);
  stream_1d(p);
  p.check();
  state()->delay_ms = 0;
}

// Through the entry: the split between the host threads and the cards.
class AoGemmEntry : public AoGemm {
 protected:
  void SetUp() override {
    AoGemm::SetUp();
    setenv("ZMT_HC_THRESHOLDS_DGEMM", "always", 1);
    zmt_ao_gemm_forget();
  }
  void TearDown() override {
    unsetenv("ZMT_HC_THRESHOLDS_DGEMM");
    zmt_ao_gemm_forget();
    AoGemm::TearDown();
  }
  static void zmt_ao_gemm_forget() { zmt_ao_gemm::forget_threshold_mode(); }
  static void dgemm(Problem& p) {
    zmt_blas_dgemm(&p.ta, &p.tb, &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda, p.b.data(),
                   &p.ldb, &p.beta, p.c.c, &p.ldc);
  }
};


TEST_F(AoGemmEntry, SchemesSplitTheColumns) {
  // Fixed card shares: scheme 0 (small), 1 (n in 2049..4096, B plain),
  // 2 and 3 (m above 4096).
  struct Case {
    char ta, tb;
    zmt_int m, n, k;
    const char* share;
  };
  const Case cases[] = {{'N', 'N', 300, 600, 50, "0.2"},
                        {'T', 'T', 300, 600, 50, "0.2"},
                        {'N', 'N', 48, 2160, 30, "0.4"},
                        {'N', 'T', 48, 2160, 30, "0.4"},
                        {'N', 'N', 4100, 400, 20, "0.9"},
                        {'T', 'N', 4100, 400, 20, "0.9"}};
  for (const Case& c : cases) {
    zmt_aa_fw::reset_for_tests();
    setenv("ZMT_HC_ENABLE", "1", 1);
    setenv("ZMT_HC_WORKDIVISION", c.share, 1);
    const int before = named_calls();
    Problem p(c.ta, c.tb, c.m, c.n, c.k, 0.5, -0.5);
    dgemm(p);
    SCOPED_TRACE(std::string(1, c.ta) + c.tb + " m=" + std::to_string(c.m));
    p.check();
    EXPECT_GT(named_calls() - before, 0) << "the card took part";
    EXPECT_LE(state()->live_buffers, 4) << "only the staging buffers stay";
  }
}

TEST_F(AoGemmEntry, AlphaAndBetaValues) {
  setenv("ZMT_HC_WORKDIVISION", "0.3", 1);
  for (double alpha : {1.0, -0.0})
    for (double beta : {0.0, 1.0, -0.5}) {
      zmt_aa_fw::reset_for_tests();
      setenv("ZMT_HC_ENABLE", "1", 1);
      Problem p('N', 'T', 200, 300, 40, alpha, beta);
      if (beta == 0.0)  // beta 0 ignores a NaN in C
        for (zmt_int j = 0; j < p.n; ++j) p.c.at(0, j) = NAN;
      dgemm(p);
      p.check();
    }
}

// Every way the framework refuses a call leaves the product to the host
// path, which it equals bit for bit: offload switched off, the card
// reservation refused, the framework held by this thread.
TEST_F(AoGemmEntry, RefusedCallEqualsTheHostPathBitForBit) {
  struct tavn_state {
    int try_answer, try_calls, release_calls, last_count;
    int32_t last_kinds[32];
    char last_tag[16];
  };
  void* h = dlopen(tavn_path_.c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr);
  auto* ts = reinterpret_cast<tavn_state* (*)()>(dlsym(h, "tavn_fixture_state_record"))();
  for (const char* how : {"offload off", "reservation refused", "framework held"}) {
    SCOPED_TRACE(how);
    zmt_aa_fw::reset_for_tests();
    *ts = tavn_state{};
    const std::string way = how;
    setenv("ZMT_HC_ENABLE", way == "offload off" ? "0" : "1", 1);
    if (way == "reservation refused") {
      // The cards start (their set-up counts as card calls) on a granted
      // reservation; the next one is refused.
      setenv("OFFLOAD_ENABLE_TAVN", "1", 1);
      start_cards();
      ts->try_answer = 1;
    }
    Problem p('N', 'N', 300, 600, 50, 0.7, -0.5), q('N', 'N', 300, 600, 50, 0.7, -0.5);
    ao_call_context held;
    if (way == "framework held") {
      ASSERT_EQ(zmt_aa_fw_enter(&held, "DGEMM"), 0);
    }
    const int before = named_calls();
    dgemm(p);
    if (way == "framework held") zmt_aa_fw_leave(&held);
    EXPECT_EQ(named_calls(), before);
    if (way == "reservation refused") {
      EXPECT_EQ(ts->try_calls, 2);
    }
    zmt_blas_gemm_host(&q.ta, &q.tb, &q.m, &q.n, &q.k, &q.alpha, q.a.data(), &q.lda, q.b.data(),
                       &q.ldb, &q.beta, q.c.c, &q.ldc);
    for (zmt_int j = 0; j < p.n; ++j)
      for (zmt_int i = 0; i < p.m; ++i) ASSERT_EQ(p.c.at(i, j), q.c.at(i, j)) << i << "," << j;
    unsetenv("OFFLOAD_ENABLE_TAVN");
  }
  *ts = tavn_state{};
}

}  // namespace

#include "service/threads/threads.h"

namespace {

// Two threads and two equally fast cards: the host is offered no thread,
// each card gets 1440 of 2881 columns and the last column is computed by
// the second card's thread after its card work.
TEST_F(AoGemmEntry, ColumnLeftOverByTheCardsIsComputed) {
  const int saved = zmt_serv_domain_get_max_threads(1);
  zmt_serv_domain_set_num_threads(2, 1);
  zmt_aa_fw::reset_for_tests();
  setenv("ZMT_DYNAMIC", "FALSE", 1);
  start_cards();
  const int before = named_calls();
  Problem p('N', 'N', 40, 2881, 20, 1.5, -0.5);
  dgemm(p);
  zmt_serv_domain_set_num_threads(saved, 1);
  unsetenv("ZMT_DYNAMIC");
  p.check();
  EXPECT_EQ(named_calls() - before, 4) << "two blocks of 720 on each card";
}

// The report of a call through the simple driver: the card moved op(A)'s
// and op(B)'s aligned cores up and the core of C down.
TEST_F(AoGemmEntry, ReportCountsTheCoresBytes) {
  zmt_aa_fw::reset_for_tests();
  setenv("ZMT_HC_ENABLE", "1", 1);
  setenv("OFFLOAD_REPORT", "2", 1);
  setenv("ZMT_HC_0_WORKDIVISION", "0.2", 1);
  setenv("ZMT_HC_1_WORKDIVISION", "0", 1);
  // 0.2 of 600 columns rounds up to one block of 128; the core is
  // 296 x 128 with depth 48.
  Problem p('N', 'N', 300, 600, 50, 0.5, 1.0);
  testing::internal::CaptureStdout();
  dgemm(p);
  const std::string out = testing::internal::GetCapturedStdout();
  p.check();
  EXPECT_NE(out.find("[ZMT] [HC --] [AO Function]\tDGEMM\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[ZMT] [HC --] [AO DGEMM Workdivision]\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\t" + std::to_string(8 * (296 * 48 + 48 * 128)) + " bytes\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("\t" + std::to_string(8 * 296 * 128) + " bytes\n"), std::string::npos)
      << out;
}

}  // namespace

namespace {

// A share narrower than one column block stays on the host; a wide one with
// a transposed B goes to the simple driver (one card call).
TEST_F(AoGemm, CardTaskChoosesHostOrDriver) {
  ao_gemm_params params{};
  params.scheme = 1;
  params.block = 360;
  params.tile_rows = 3840;
  params.tile_columns = 3600;
  params.tile_depth = 2640;
  for (auto [n, tb, calls] : {std::tuple<zmt_int, char, int>{300, 'N', 0}, {720, 'T', 1}}) {
    Problem p('N', tb, 40, n, 30, 1.5, -0.5);
    const int before = named_calls();
    zmt_blas_gemm_offload(1, &p.ta, &p.tb, &p.m, &p.n, &p.k, params, &p.alpha, p.a.data(),
                          &p.lda, p.b.data(), &p.ldb, &p.beta, p.c.c, &p.ldc);
    p.check();
    EXPECT_EQ(named_calls() - before, calls) << n;
  }
}

}  // namespace

namespace {

// One, two and three cards sharing a product with the host threads (the
// three cards of the 1-D case take every column). Each card is driven from a
// thread of its own, so the team is fixed at four whatever the cores.
TEST_F(AoGemmEntry, OneToThreeCards) {
  zmt_test::FixedThreads threads(4);
  for (int cards : {1, 2, 3}) {
    for (zmt_int n : {600, 2160}) {
      zmt_aa_fw::reset_for_tests();
      state()->card_count = cards;
      setenv("ZMT_HC_WORKDIVISION", "0.2", 1);
      start_cards();
      const int before = named_calls();
      Problem p('N', 'N', n == 600 ? 300 : 48, n, 30, -0.75, -0.5, static_cast<unsigned>(cards));
      dgemm(p);
      SCOPED_TRACE(std::to_string(cards) + " cards, n=" + std::to_string(n));
      p.check();
      EXPECT_GE(named_calls() - before, cards);
    }
  }
  state()->card_count = 2;
}

}  // namespace

namespace {

// A NaN alpha is not zero: the offload is tried and every element of C
// becomes a NaN, the card's columns as well as the host's.
TEST_F(AoGemmEntry, NanAlphaIsOffloaded) {
  setenv("ZMT_HC_WORKDIVISION", "0.4", 1);
  zmt_aa_fw::reset_for_tests();
  start_cards();
  const int before = named_calls();
  Problem p('N', 'N', 300, 600, 50, NAN, 0.5);
  dgemm(p);
  EXPECT_GT(named_calls() - before, 0) << "the cards took part";
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) ASSERT_TRUE(std::isnan(p.c.at(i, j))) << i << "," << j;
}

// m = 3840 * 2 + 1 with op(A) transposed: the card's share goes through the
// transposed-A streaming driver in chunks of rows that fit the card memory
// (a limit from ZMT_HC_MAX_MEMORY); every chunk's row tiles are one card
// call each (one column tile, one depth slice). Too little memory leaves
// the share on the host.
TEST_F(AoGemmEntry, TallTransposedProductInRowChunks) {
  struct Case {
    const char* memory;
    int calls;
  };
  // 1G and more: one chunk of three row tiles (3840, 3840, 1). 450M: chunks
  // of 1317 rows, six of them. 400M: not even the fixed tiles fit.
  const Case cases[] = {{nullptr, 3}, {"1G", 3}, {"450M", 6}, {"400M", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memory ? c.memory : "no limit");
    zmt_aa_fw::reset_for_tests();
    setenv("ZMT_HC_0_WORKDIVISION", "0.5", 1);
    setenv("ZMT_HC_1_WORKDIVISION", "0", 1);
    if (c.memory)
      setenv("ZMT_HC_MAX_MEMORY", c.memory, 1);
    else
      unsetenv("ZMT_HC_MAX_MEMORY");
    start_cards();
    const int before = named_calls();
    Problem p('T', 'N', 7681, 720, 8, 0.75, -0.5);
    dgemm(p);
    p.check();
    EXPECT_EQ(named_calls() - before, c.calls);
  }
}

// ZMT_HC_WORKDIVISION is the cards' total: 0.05 with two cards gives each
// 0.025 (printed 0.03). With threads for the host it takes the rest; a
// region of one thread drives one card and the host is offered no thread
// (its columns are computed by that thread after the card's work, and
// its printed share stays 0).
TEST_F(AoGemmEntry, ReportShowsTheCommonShareSplitBetweenTheCards) {
  const int saved = zmt_serv_domain_get_max_threads(1);
  setenv("ZMT_DYNAMIC", "FALSE", 1);
  for (int threads : {4, 1}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    zmt_serv_domain_set_num_threads(threads, 1);
    zmt_aa_fw::reset_for_tests();
    setenv("ZMT_HC_WORKDIVISION", "0.05", 1);
    setenv("OFFLOAD_REPORT", "1", 1);
    start_cards();
    Problem p('N', 'N', 300, 600, 50, 0.5, 1.0);
    testing::internal::CaptureStdout();
    dgemm(p);
    const std::string out = testing::internal::GetCapturedStdout();
    p.check();
    const std::string line = "[ZMT] [HC --] [AO DGEMM Workdivision]\t";
    if (threads == 4) {
      EXPECT_NE(out.find(line + "0.95 0.03 0.03\n"), std::string::npos) << out;
    } else {
      // Equal rates: which card the model picks is not fixed.
      EXPECT_TRUE(out.find(line + "0.00 0.03 0.00\n") != std::string::npos ||
                  out.find(line + "0.00 0.00 0.03\n") != std::string::npos)
          << out;
    }
  }
  zmt_serv_domain_set_num_threads(saved, 1);
  unsetenv("ZMT_DYNAMIC");
}

// The automatic division (nothing set) at the sizes of a factorisation of
// order 2000: an update called from inside the LU's regions runs in a region
// of one thread, which drives the one card the model picks (equal rates:
// either) with the whole product; the host is offered no thread. A product
// of the first panel, called at the top level with host threads, stays on
// the host: the cards' transfer time outweighs its work, so nothing is
// reported.
TEST_F(AoGemmEntry, AutomaticDivisionOfTheLuProducts) {
  const int saved = zmt_serv_domain_get_max_threads(1);
  setenv("ZMT_DYNAMIC", "FALSE", 1);
  zmt_aa_fw::reset_for_tests();
  setenv("OFFLOAD_REPORT", "1", 1);
  start_cards();
  const std::string line = "[ZMT] [HC --] [AO DGEMM Workdivision]\t";
  zmt_serv_domain_set_num_threads(1, 1);
  Problem update('N', 'N', 1872, 128, 128, -1.0, 1.0);
  testing::internal::CaptureStdout();
  dgemm(update);
  std::string out = testing::internal::GetCapturedStdout();
  update.check();
  EXPECT_TRUE(out.find(line + "0.00 1.00 0.00\n") != std::string::npos ||
              out.find(line + "0.00 0.00 1.00\n") != std::string::npos)
      << out;
  zmt_serv_domain_set_num_threads(4, 1);
  const int before = named_calls();
  Problem panel('N', 'N', 1992, 24, 8, -1.0, 1.0);
  testing::internal::CaptureStdout();
  dgemm(panel);
  out = testing::internal::GetCapturedStdout();
  panel.check();
  EXPECT_EQ(out, "");
  EXPECT_EQ(named_calls(), before);
  zmt_serv_domain_set_num_threads(saved, 1);
  unsetenv("ZMT_DYNAMIC");
}

}  // namespace
