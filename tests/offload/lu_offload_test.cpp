// The hybrid DAG LU with the card stand-in: direct calls between the
// framework's enter and leave (as the hook makes them) against the host LU,
// failures that must end negative with A as it came in, and the scheduler's
// decisions on hand-built DAG records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "offload/prev/lu/ao_lu.h"
#include "offload_fixture.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"
#include "lapack/lu/lu_check.h"

namespace {

using offload_test::OffloadTest;

struct Case {
  int64_t n;
  int cards;
  int threads;
  const char* max_memory;  // per card, nullptr: the card's own
  bool unequal;            // card 2 twice as fast as card 1
};

class LuOffload : public OffloadTest {
 protected:
  void SetUp() override {
    OffloadTest::SetUp();
    old_threads_ = zmt_serv_get_max_threads();
    zmt_ao_lu::fail_at_for_tests = 0;
  }
  void TearDown() override {
    zmt_ao_lu::fail_at_for_tests = 0;
    zmt_serv_set_num_threads(old_threads_);
    OffloadTest::TearDown();
  }

  void cards(int count, const char* max_memory, bool unequal) {
    qvb_fixture_state* s = state();
    s->card_count = count;
    if (unequal) s->cards[1].mhz = 2 * s->cards[0].mhz;
    if (max_memory != nullptr) setenv("ZMT_HC_MAX_MEMORY", max_memory, 1);
    setenv("ZMT_HC_ENABLE", "1", 1);
  }

  // The offload as the hook runs it; answers its status.
  int64_t offload(int64_t n, std::vector<double>& a, std::vector<int64_t>& ipiv, int64_t& info,
                  void (*after_enter)() = nullptr) {
    ao_call_context ctx;
    if (zmt_aa_fw_enter(&ctx, "DGETRF") != 0) {
      ADD_FAILURE() << "the framework refused";
      return 1;
    }
    if (after_enter != nullptr) after_enter();
    ipiv.assign(n, 0);
    const int64_t status = zmt_lapack_hao_dag_dgetrf_offload(&n, &n, a.data(), &n, ipiv.data(),
                                                             &info);
    zmt_aa_fw_leave(&ctx);
    return status;
  }

  int old_threads_ = 1;
};

TEST_F(LuOffload, AgreesWithHostLu) {
  const Case cases[] = {
      {1000, 1, 2, nullptr, false},  // zebra from the start, one card
      {1200, 2, 4, nullptr, false},  // zebra over two cards
      {1500, 2, 8, "8M", false},     // contiguous ranges, then zebra
      {1500, 1, 8, "8M", false},     // one card, ranges one after another
      {1400, 2, 2, nullptr, true},   // unequal cards
      {1300, 3, 4, "6M", false},     // three cards, redistribution rotation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " cards=" + std::to_string(c.cards) +
                 " threads=" + std::to_string(c.threads));
    zmt_aa_fw::reset_for_tests();
    reset_card_state(state());
    unsetenv("ZMT_HC_MAX_MEMORY");
    cards(c.cards, c.max_memory, c.unequal);
    zmt_serv_set_num_threads(c.threads);
    const int64_t n = c.n;
    // Known pivots (the host LU's by construction); the first case also
    // against the host LU itself on a matrix of another kind.
    std::vector<int64_t> known;
    const bool first = &c == &cases[0];
    const std::vector<double> a0 =
        first ? lu_check::clear_pivot_matrix(n, n, n, 7)
              : lu_check::dominant_matrix(n, n, n, 7 + unsigned(n), known);
    if (first) {
      std::vector<double> host = a0;
      known.assign(n, 0);
      int64_t host_info = 0;
      zmt_lapack_dgetrf(&n, &n, host.data(), &n, known.data(), &host_info);
    }
    std::vector<double> a = a0;
    std::vector<int64_t> ipiv;
    int64_t info = -7;
    ASSERT_EQ(offload(n, a, ipiv, info), 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipiv, known);
    EXPECT_LT(lu_check::lu_residual_along(n, n, a0, a, n, ipiv), 16.0);
    EXPECT_GT(state()->calls[qvb_entry_QVBPipelineRunFunction], 0) << "the cards took part";
  }
}

TEST_F(LuOffload, ZeroColumnInLaterPanelIsInfo) {
  cards(2, nullptr, false);
  zmt_serv_set_num_threads(4);
  const int64_t n = 900;
  std::vector<int64_t> known;
  const std::vector<double> a0 = lu_check::dominant_matrix(n, n, n, 5, known, {300, 301});
  std::vector<double> a = a0;
  std::vector<int64_t> ipiv;
  int64_t info = 0;
  ASSERT_EQ(offload(n, a, ipiv, info), 0);
  EXPECT_EQ(info, 300);
  EXPECT_EQ(ipiv, known);
}

// Every failure ends negative with A bit for bit as it came in.
struct Failure {
  const char* what;
  int entry;       // stand-in entry to fail, -1 none
  int call;        // which call of it
  int fail_at;     // driver hook
  bool zero_share; // every card's share set to 0 after the enter
  int64_t status;  // expected, 0: any negative
};

TEST_F(LuOffload, FailuresPutABack) {
  const Failure failures[] = {
      {"host allocation", -1, 0, 1, false, -101},
      {"no card share", -1, 0, 0, true, -102},
      {"a thread fails", -1, 0, 2, false, -110},
      {"first factor write", qvb_entry_QVBBufferWrite, 1, 0, false, -105},
      {"a later write", qvb_entry_QVBBufferWrite, 6, 0, false, 0},
      {"card buffer", qvb_entry_QVBBufferCreate, 1, 0, false, -107},
      {"an invocation", qvb_entry_QVBPipelineRunFunction, 3, 0, false, -110},
      {"a read", qvb_entry_QVBBufferRead, 1, 0, false, -110},
      {"a card wait", qvb_entry_QVBEventWait, 2, 0, false, -110},
  };
  const int64_t n = 1000;
  const std::vector<double> a0 = lu_check::clear_pivot_matrix(n, n, n, 11);
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    zmt_aa_fw::reset_for_tests();
    reset_card_state(state());
    cards(2, "8M", false);
    zmt_serv_set_num_threads(4);
    std::vector<double> a = a0;
    std::vector<int64_t> ipiv;
    int64_t info = 0;
    static const Failure* current;
    static qvb_fixture_state* stand_in;
    current = &f;
    stand_in = state();
    zmt_ao_lu::fail_at_for_tests = f.fail_at;
    const int64_t status = offload(n, a, ipiv, info, [] {
      if (current->zero_share)
        for (int c = 1; c <= 2; ++c) zmt_aa_fw_set_workdivision(c, 0.0);
      if (current->entry >= 0) {
        qvb_fixture_state* s = stand_in;
        s->fail_entry = current->entry;
        s->fail_call = current->call;
        s->fail_seen = 0;
      }
    });
    zmt_ao_lu::fail_at_for_tests = 0;
    state()->fail_entry = -1;
    if (f.status != 0) {
      EXPECT_EQ(status, f.status);
    }
    EXPECT_LT(status, 0);
    EXPECT_EQ(std::memcmp(a.data(), a0.data(), a0.size() * 8), 0) << "A put back";
  }
}

TEST_F(LuOffload, SingularFirstPanelAndSmallCardZone) {
  cards(1, nullptr, false);
  zmt_serv_set_num_threads(8);
  {
    const int64_t n = 1000;
    std::vector<int64_t> known;
    const std::vector<double> a0 = lu_check::dominant_matrix(n, n, n, 3, known, {10});
    std::vector<double> a = a0;
    std::vector<int64_t> ipiv;
    int64_t info = 0;
    EXPECT_EQ(offload(n, a, ipiv, info), -110);
    EXPECT_EQ(std::memcmp(a.data(), a0.data(), a0.size() * 8), 0);
  }
  {
    // With 8 threads the host keeps tile columns 0-5 and the last 5: no card
    // zone at n = 704, and A is never touched.
    const int64_t n = 704;
    const std::vector<double> a0 = lu_check::clear_pivot_matrix(n, n, n, 4);
    std::vector<double> a = a0;
    std::vector<int64_t> ipiv;
    int64_t info = 0;
    EXPECT_LT(offload(n, a, ipiv, info), 0);
    EXPECT_EQ(std::memcmp(a.data(), a0.data(), a0.size() * 8), 0);
  }
}

std::atomic<int> progress_calls{0};
int progress_limit = 0;
int counting_progress(const int32_t*, const int32_t*, const char*, int) {
  return ++progress_calls > progress_limit ? 1 : 0;
}

TEST_F(LuOffload, CallbackStopInLaterPanelFails) {
  cards(2, nullptr, false);
  zmt_serv_set_num_threads(4);
  const int64_t n = 1000, nb = 64;
  const std::vector<double> a0 = lu_check::clear_pivot_matrix(n, n, n, 9);
  // How many progress calls the first panel makes.
  progress_limit = 1 << 30;
  progress_calls = 0;
  const zmt_progress_fn old = zmt_serv_set_progress(counting_progress);
  {
    std::vector<double> p = a0;
    std::vector<int64_t> piv(n);
    int64_t info = 0;
    zmt_lapack_xdgetrf(&n, &nb, p.data(), &n, piv.data(), &info);
  }
  progress_limit = progress_calls.load();
  progress_calls = 0;
  std::vector<double> a = a0;
  std::vector<int64_t> ipiv;
  int64_t info = 0;
  const int64_t status = offload(n, a, ipiv, info);
  zmt_serv_set_progress(old);
  ASSERT_GT(progress_limit, 0) << "the panel asks the callback";
  EXPECT_EQ(status, -110);
  EXPECT_EQ(std::memcmp(a.data(), a0.data(), a0.size() * 8), 0);
}

}  // namespace

extern "C" void zmt_lapack_ao_dgetrf(const int64_t* m, const int64_t* n, double* a,
                                     const int64_t* lda, int64_t* ipiv, int64_t* info);

namespace {

TEST_F(LuOffload, HookLeavesSmallMatricesToTheHost) {
  cards(2, nullptr, false);
  zmt_serv_set_num_threads(2);
  const int64_t n = 300;
  std::vector<int64_t> known;
  const std::vector<double> a0 = lu_check::dominant_matrix(n, n, n, 8, known);
  std::vector<double> a = a0, host = a0;
  std::vector<int64_t> ipiv(n), hp(n);
  int64_t info = -3, hinfo = -3;
  zmt_lapack_ao_dgetrf(&n, &n, a.data(), &n, ipiv.data(), &info);
  zmt_lapack_dgetrf(&n, &n, host.data(), &n, hp.data(), &hinfo);
  EXPECT_EQ(info, hinfo);
  EXPECT_EQ(ipiv, known);
  EXPECT_EQ(std::memcmp(a.data(), host.data(), a.size() * 8), 0);
  EXPECT_NE(zmt_aa_fw_get_status(), 2) << "the framework was not asked: no card started";
  EXPECT_EQ(state()->calls[qvb_entry_QVBProcessCreateFromFile], 0);
}

}  // namespace
