// The offloaded DTRSM with the stand-in cards: the decomposition of B and
// the simple and stream drivers, all sixteen side/uplo/transa/diag cases,
// failed card operations (among them a read-back that moved half its bytes
// straight into B) and the entry's fallback.
#include <cmath>
#include <random>

#include "blas/blas.h"
#include "blas/dispatch/dispatch.h"
#include "offload/prev/blas/ao_blas.h"
#include "offload_fixture.h"

namespace {
using offload_test::OffloadTest;

struct Solve {
  char side, uplo, transa, diag;
  zmt_int m, n, order, lda, ldb;
  double alpha;
  std::vector<double> a, b, b0;

  Solve(char s, char u, char t, char d, zmt_int m_, zmt_int n_, zmt_int ldb_, unsigned seed = 1)
      : side(s), uplo(u), transa(t), diag(d), m(m_), n(n_), order(s == 'L' ? m_ : n_),
        lda(order + 3), ldb(ldb_), alpha(-1.25) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> x(-1.0, 1.0);
    a.resize(static_cast<size_t>(lda * order));
    for (double& v : a) v = x(gen) / order;
    for (zmt_int i = 0; i < order; ++i) a[i + i * lda] = 2.0 + x(gen);
    b.resize(static_cast<size_t>(ldb * n));
    for (double& v : b) v = x(gen);
    b0 = b;
  }
  double opA(zmt_int i, zmt_int k) const {
    const bool lower = uplo == 'L';
    const zmt_int r = transa == 'N' ? i : k, c = transa == 'N' ? k : i;
    if (r == c) return diag == 'U' ? 1.0 : a[r + c * lda];
    if ((r > c) != lower) return 0.0;
    return a[r + c * lda];
  }
  // op(A)*X (side L) or X*op(A) (side R) against alpha*B, and the cells
  // between the columns (rows m .. ldb-1) untouched.
  void check() const {
    for (zmt_int j = 0; j < n; ++j) {
      for (zmt_int i = 0; i < m; ++i) {
        double s = 0.0;
        for (zmt_int q = 0; q < order; ++q)
          s += side == 'L' ? opA(i, q) * b[q + j * ldb] : b[i + q * ldb] * opA(q, j);
        ASSERT_NEAR(s, alpha * b0[i + j * ldb], 1e-12 * order) << i << "," << j;
      }
      for (zmt_int i = m; i < ldb; ++i) ASSERT_EQ(b[i + j * ldb], b0[i + j * ldb]);
    }
  }
  dtrsm_ao_worker_args record() const {
    dtrsm_ao_worker_args r{};
    r.side = side;
    r.transa = transa;
    r.uplo = uplo;
    r.diag = diag;
    r.m = m;
    r.n = n;
    r.alpha = alpha;
    r.lda = lda;
    r.ldb = ldb;
    return r;
  }
};

class AoTrsm : public OffloadTest {
 protected:
  void SetUp() override {
    OffloadTest::SetUp();
    // Card 1 takes the given share, card 2 none.
    setenv("ZMT_HC_1_WORKDIVISION", "0", 1);
  }
  void TearDown() override {
    if (qvb_fixture_state* s = state()) {
      EXPECT_EQ(s->conflicts, 0);
    }
    OffloadTest::TearDown();
  }
  void share(const char* card_share) {
    setenv("ZMT_HC_0_WORKDIVISION", card_share, 1);
    start_cards();
  }
  // Builds the decomposition for T threads and runs every thread's part in
  // turn: card threads through the driver, the others on the host.
  void run(Solve& s, int T, bool stream) {
    dtrsm_ao_worker_args args = s.record();
    ao_blas_decomp_control control{};
    control.threads = T;
    control.stream = stream ? 1 : 0;
    control.efficiency = 0.125;
    control.matrix[0] = ao_blas_matrix_desc{2, 1, 0, s.order, s.order, s.lda, s.a.data()};
    control.matrix[1] =
        ao_blas_matrix_desc{s.side == 'L' ? 1 : 0, 0, 256, s.m, s.n, s.ldb, s.b.data()};
    control.matrix[2] = ao_blas_matrix_desc{3, 0, 0, 0, 0, 0, nullptr};
    ao_blas_decomp_data data{};
    ASSERT_EQ(zmt_blas_zmt_ao_blas_decomp_data_init(&args, &control, &data), 0);
    for (int t = 0; t < T; ++t) {
      if (data.map[t] >= 1) {
        (stream ? zmt_blas_trsm_stream_offload : zmt_blas_trsm_simple_offload)(&args, t, &control,
                                                                               &data);
      } else {
        const ao_blas_part& p = data.parts[1][t];
        const zmt_int r = p.rows, c = p.columns;
        if (r > 0 && c > 0)
          zmt_blas_xdtrsm(&s.side, &s.uplo, &s.transa, &s.diag, &r, &c, &s.alpha, s.a.data(),
                          &s.lda, p.data, &s.ldb, 1, 1, 1, 1);
      }
    }
    parts_ = data.parts[1][0];
    zmt_ao_blas_decomp_data_release(&control, &data);
  }
  int named_calls() { return state()->calls[qvb_entry_QVBPipelineRunFunction]; }
  ao_blas_part parts_{};
};

TEST_F(AoTrsm, AllSixteenCasesSimpleAndStream) {
  share("0.5");
  for (bool stream : {false, true})
    for (char side : {'L', 'R'})
      for (char uplo : {'U', 'L'})
        for (char t : {'N', 'T'})
          for (char diag : {'N', 'U'}) {
            const zmt_int order = 24, other = 700;
            Solve s(side, uplo, t, diag, side == 'L' ? order : other,
                    side == 'L' ? other : order, (side == 'L' ? order : other) + 2);
            const int before = named_calls();
            run(s, 2, stream);
            SCOPED_TRACE((std::string{side, uplo, t, diag} + (stream ? " stream" : " simple")));
            s.check();
            // 0.5 of 700 is 350, rounded up to 512 = two blocks of 256.
            EXPECT_EQ(side == 'L' ? parts_.columns : parts_.rows, 512);
            EXPECT_EQ(named_calls() - before, stream ? 2 : 1);
          }
}

TEST_F(AoTrsm, WholeShareLeavesTheLastColumnsToTheHost) {
  // A share of 1.0: the card's part is every column (the rounding up to
  // blocks of 256 capped at the count); in stream mode the whole blocks go
  // to the card and the rest (188 of 700, 128 of 3200) is solved here.
  share("1.0");
  for (auto [columns, blocks] : {std::pair<zmt_int, int>{700, 2}, {3200, 12}}) {
    SCOPED_TRACE(columns);
    Solve s('L', 'L', 'N', 'N', 16, columns, 18);
    const int before = named_calls();
    run(s, 1, true);
    s.check();
    EXPECT_EQ(parts_.columns, columns);
    EXPECT_EQ(named_calls() - before, blocks);
  }
}

// The decomposition alone (no solve): which card each thread drives and
// the right-hand sides of each thread's part.
TEST_F(AoTrsm, DecompositionOfTheRightHandSides) {
  struct Case {
    const char* card0;  // nullptr: automatic
    const char* card1;
    int threads;
    zmt_int m, n;
    std::vector<int> map;
    std::vector<zmt_int> columns;
  };
  const Case cases[] = {
      // 0.6 of 4000 is 2400, rounded up to 2560; the two host threads
      // share the other 1440.
      {"0.6", "0", 3, 16, 4000, {1, 0, 0}, {2560, 720, 720}},
      // Two threads and two equally fast cards: the host is offered no
      // thread, each card gets 1536 of 3073 (the entry solves the last
      // column after the second card's work).
      {nullptr, nullptr, 2, 16, 3073, {1, 2}, {1536, 1536}},
      // A tiny solve: the cards' transfer time exceeds the whole work, so no
      // card gets a share and every thread solves a host chunk.
      {nullptr, nullptr, 3, 16, 8, {0, 0, 0}, {4, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, n=" + std::to_string(c.n));
    zmt_aa_fw::reset_for_tests();
    unsetenv("ZMT_HC_0_WORKDIVISION");
    unsetenv("ZMT_HC_1_WORKDIVISION");
    if (c.card0) setenv("ZMT_HC_0_WORKDIVISION", c.card0, 1);
    if (c.card1) setenv("ZMT_HC_1_WORKDIVISION", c.card1, 1);
    start_cards();
    Solve s('L', 'L', 'N', 'N', c.m, c.n, c.m + 2);
    dtrsm_ao_worker_args args = s.record();
    ao_blas_decomp_control control{};
    control.threads = c.threads;
    control.efficiency = 0.125;
    control.matrix[0] = ao_blas_matrix_desc{2, 1, 0, s.order, s.order, s.lda, s.a.data()};
    control.matrix[1] = ao_blas_matrix_desc{1, 0, 256, s.m, s.n, s.ldb, s.b.data()};
    control.matrix[2] = ao_blas_matrix_desc{3, 0, 0, 0, 0, 0, nullptr};
    ao_blas_decomp_data data{};
    ASSERT_EQ(zmt_blas_zmt_ao_blas_decomp_data_init(&args, &control, &data), 0);
    zmt_int first = 0;
    for (int t = 0; t < c.threads; ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(data.map[t], c.map[static_cast<size_t>(t)]);
      const ao_blas_part& p = data.parts[1][t];
      EXPECT_EQ(p.rows, c.m);
      EXPECT_EQ(p.columns, c.columns[static_cast<size_t>(t)]);
      if (p.columns > 0) {
        EXPECT_EQ(p.data, s.b.data() + first * s.ldb) << "parts in order";
      }
      first += p.columns;
    }
    zmt_ao_blas_decomp_data_release(&control, &data);
  }
}

// A read-back failing after moving half its bytes straight into B (rows =
// ldb = card leading dimension = 192) must not leave card data in B that
// the host then solves again.
TEST_F(AoTrsm, FailedReadBackLeavesBUntouched) {
  share("0.5");
  for (bool stream : {false, true})
    for (int call : {1, 2}) {
      if (!stream && call == 2) continue;
      Solve s('L', 'U', 'N', 'N', 192, 600, 192, 7);
      state()->fail_entry = qvb_entry_QVBBufferRead;
      state()->fail_call = call;
      state()->fail_seen = 0;
      run(s, 2, stream);
      state()->fail_entry = -1;
      SCOPED_TRACE(std::string(stream ? "stream" : "simple") + " read " + std::to_string(call));
      EXPECT_GE(state()->fail_seen, call);
      s.check();
    }
}

TEST_F(AoTrsm, FailuresEndOnTheHost) {
  share("0.5");
  const qvb_fixture_entry entries[] = {qvb_entry_QVBBufferCreate, qvb_entry_QVBBufferCopy,
                                       qvb_entry_QVBPipelineRunFunction, qvb_entry_QVBEventWait,
                                       qvb_entry_QVBBufferRead};
  for (bool stream : {false, true})
    for (qvb_fixture_entry e : entries)
      for (int call : {1, 2}) {
        Solve s('R', 'L', 'T', 'N', 700, 20, 701, static_cast<unsigned>(call));
        state()->fail_entry = e;
        state()->fail_call = call;
        state()->fail_seen = 0;
        const int before = named_calls();
        run(s, 2, stream);
        state()->fail_entry = -1;
        SCOPED_TRACE(std::to_string(e) + (stream ? " stream " : " simple ") + std::to_string(call));
        s.check();
        if (e == qvb_entry_QVBBufferCopy && call == 1) {
          EXPECT_EQ(named_calls(), before) << "a failed first upload leaves the part to the host";
        }
        EXPECT_LE(state()->live_buffers, 4) << "only the staging buffers stay";
      }
}

}  // namespace

namespace {

// Through the entry at the smallest offloaded order (the host's share of
// it takes seconds here, so one case): the card's columns first, the host
// threads' after them; with card memory for a block but not for the whole
// part, the stream driver.
class AoTrsmEntry : public AoTrsm {
 protected:
  void solve_and_check(const char* card_share, int expected_calls) {
    share(card_share);
    const int before = named_calls();
    Solve s('L', 'L', 'N', 'N', 3072, 3072, 3072, 11);
    zmt_blas_dtrsm(&s.side, &s.uplo, &s.transa, &s.diag, &s.m, &s.n, &s.alpha, s.a.data(),
                   &s.lda, s.b.data(), &s.ldb);
    EXPECT_EQ(named_calls() - before, expected_calls);
    // Columns of the card's part, at its end, and of the host's.
    for (zmt_int j : {0, 255, 256, 767, 768, 2000, 3071}) {
      for (zmt_int i = 0; i < s.m; i += 7) {
        double sum = 0.0;
        for (zmt_int q = 0; q <= i; ++q) sum += s.opA(i, q) * s.b[q + j * s.ldb];
        ASSERT_NEAR(sum, s.alpha * s.b0[i + j * s.ldb], 1e-11) << i << "," << j;
      }
    }
  }
};

TEST_F(AoTrsmEntry, TooLittleCardMemorySwitchesToStreamMode) {
  // The card's 768 columns and the triangle need 94.4 MB; the card offers
  // 89 MiB, enough for the triangle and two blocks of 256.
  setenv("ZMT_HC_0_MAX_MEMORY", "89M", 1);
  solve_and_check("0.25", 3);
}

}  // namespace

#include "service/threads/threads.h"

namespace {

// The granted solve itself at a small order (the entry's size rule keeps
// such solves on the host, so the framework is entered here): two threads
// and two equally fast cards leave one of 3073 columns over, which the
// second card's thread solves after its card work.
TEST_F(AoTrsm, ColumnLeftOverByTheCardsIsSolved) {
  const int saved = zmt_serv_domain_get_max_threads(1);
  zmt_serv_domain_set_num_threads(2, 1);
  setenv("ZMT_DYNAMIC", "FALSE", 1);
  zmt_aa_fw::reset_for_tests();
  unsetenv("ZMT_HC_1_WORKDIVISION");
  start_cards();
  Solve s('L', 'U', 'T', 'N', 16, 3073, 18, 5);
  const int before = named_calls();
  ao_call_context ctx;
  ASSERT_EQ(zmt_aa_fw_enter(&ctx, "DTRSM"), 0);
  const int fallback = zmt_ao_dtrsm_granted(&ctx, &s.side, &s.uplo, &s.transa, &s.diag, &s.m,
                                            &s.n, &s.alpha, s.a.data(), &s.lda, s.b.data(),
                                            &s.ldb);
  zmt_serv_domain_set_num_threads(saved, 1);
  unsetenv("ZMT_DYNAMIC");
  EXPECT_EQ(fallback, 0);
  EXPECT_EQ(named_calls() - before, 2) << "one call on each card";
  s.check();
}

}  // namespace
