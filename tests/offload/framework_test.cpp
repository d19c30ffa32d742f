// The framework's enabling rules, the environment pass, the framework lock
// and the offload report, against the stand-in card library.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "offload_fixture.h"

namespace {
using offload_test::OffloadTest;

// Mirrors the record kept inside the worker library. It is reached through a cast pointer, so the
// order, types and array sizes of the fields must match the library's own definition.
struct ao_worker_fixture_state {
  int started_device;
  int started_count;
  int stops;
  int named_calls;
  char affinity[1024];
  int32_t num_threads;
  char last_name[256];
  int last_timer_command;
};

ao_worker_fixture_state* worker_state() {
  // RTLD_NOLOAD only finds a library that is already in the process, so the result is the record
  // of the running worker, or null while no worker is loaded.
  void* h = dlopen(offload_test::fixture_path("offload", "libzmt_ao_worker.so").c_str(),
                   RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  auto get = reinterpret_cast<ao_worker_fixture_state* (*)()>(dlsym(h, "ao_worker_fixture_state_record"));
  return get ? get() : nullptr;
}

class Framework : public OffloadTest {};

// The whole text has to be a number: "1x" is refused, while the hexadecimal "0x1" and the
// zero-padded "01" count as 1.
TEST_F(Framework, EnableValues) {
  const struct {
    const char* value;  // nullptr: unset
    bool granted;
  } cases[] = {{nullptr, false}, {"0", false}, {"abc", false}, {"1x", false},
               {"1", true},      {"0x1", true}, {"01", true}};
  for (const auto& c : cases) {
    zmt_aa_fw::reset_for_tests();
    if (c.value) {
      setenv("ZMT_HC_ENABLE", c.value, 1);
    } else {
      unsetenv("ZMT_HC_ENABLE");
    }
    ao_call_context ctx;
    testing::internal::CaptureStdout();
    const int rc = zmt_aa_fw_enter(&ctx, "DGEMM");
    // Only a granted enter is paired with a leave; a refused one holds nothing that could be given
    // back.
    if (rc == 0) EXPECT_EQ(zmt_aa_fw_leave(&ctx), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rc == 0, c.granted) << (c.value ? c.value : "(unset)");
    // Status 2 means the cards are started. A call that was never enabled leaves 0, which differs
    // from the 4 of a failed start.
    EXPECT_EQ(zmt_aa_fw_get_status(), c.granted ? 2 : 0);
    EXPECT_EQ(ctx.entered, c.granted ? 1 : 0);
  }
}

TEST_F(Framework, NameIsCutAt128AndFractionsOpen) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  std::string name(200, 'x');
  ao_call_context ctx;
  ASSERT_EQ(zmt_aa_fw_enter(&ctx, name.c_str()), 0);
  // The name field has 128 bytes including the terminator, so 127 of the 200 characters remain.
  EXPECT_EQ(std::string(ctx.function_name), std::string(127, 'x'));
  EXPECT_EQ(ctx.card_count, 0);  // no reservation library in use
  // -1.0 marks a share nobody has set, for the host at index 0 and the cards at 1 and 2. Index 3
  // is past the last card and stays 0.0.
  EXPECT_EQ(ctx.fractions[0], -1.0);
  EXPECT_EQ(ctx.fractions[1], -1.0);
  EXPECT_EQ(ctx.fractions[2], -1.0);
  EXPECT_EQ(ctx.fractions[3], 0.0);
  EXPECT_GT(ctx.start_time, 0.0);
  EXPECT_EQ(zmt_aa_fw_leave(&ctx), 0);
  EXPECT_EQ(ctx.start_time, -1.0);
}

TEST_F(Framework, RefusedSilentlyWithoutLibraryOrCards) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  for (const char* variant : {"offload_absent", "offload_nocopy", "offload_other"}) {
    zmt_aa_fw::reset_for_tests();
    use_library(variant);
    ao_call_context ctx;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1) << variant;
    EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1) << variant;  // failed for good
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(zmt_aa_fw_get_status(), 4) << variant;
    // Only the host is left to count when the library cannot be used.
    EXPECT_EQ(zmt_ueaa_get_device_count(), 1) << variant;
  }
  zmt_aa_fw::reset_for_tests();
  use_library("offload");
  // The library now loads but reports no cards, which ends in the same failed status. The count is
  // changed after use_library, so that it goes into the record of the library now in use.
  state()->card_count = 0;
  ao_call_context ctx;
  EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1);
  EXPECT_EQ(zmt_aa_fw_get_status(), 4);
}

TEST_F(Framework, NoFallbackMessageText) {
  // The message goes to standard output: run the abort in a child and read
  // its output through a pipe.
  setenv("ZMT_HC_ENABLE", "1", 1);
  setenv("ZMT_HC_DISABLE_HOST_FALLBACK", "1", 1);
  use_library("offload_absent");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The abort would end the test program, so it happens in a forked child whose standard output is
  // the pipe.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    ao_call_context ctx;
    zmt_aa_fw_enter(&ctx, "DGEMM");
    // Reached only if the abort did not happen. _exit skips the exit handlers inherited from the
    // test program, and the signal check below then fails.
    _exit(0);
  }
  // The parent must close its own write end, or read() would never report the end of the data once
  // the child is gone.
  close(fds[1]);
  std::string out;
  char buf[256];
  // The pipe is drained before waitpid, so the child cannot block on a full pipe while the parent
  // waits for it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  // A pipe makes standard output fully buffered and abort() need not flush it, so the text arrives
  // only if it is written out before the abort.
  EXPECT_EQ(out, "AO library failed to initialize!\n");
}

TEST_F(Framework, WorkDivisionFromEnvironment) {
  // Device numbers are one above card numbers: w0 is card 0 as device 1, w1 is card 1 as device 2,
  // and wh is the host as device 0. An expected -1.0 means that no share is set.
  const struct {
    const char* common;
    const char* card0;
    const char* host;
    double w0, w1, wh;
  } cases[] = {
      {"0.6", nullptr, nullptr, 0.3, 0.3, -1.0},
      {"0.6", "0.5", nullptr, 0.5, 0.3, -1.0},
      {nullptr, "1.5", nullptr, 1.0, -1.0, -1.0},
      {"1.5", nullptr, nullptr, 0.5, 0.5, -1.0},
      {"-2", "x", "0.2", -1.0, -1.0, 0.2},
  };
  // The common value is limited to 1 and split between the two cards: "0.6" gives 0.3 each, "1.5"
  // gives 0.5 each. A card's own value replaces its part without a split, so "0.5" leaves card 1
  // at 0.3, and "1.5" becomes 1.0. Negative or unreadable values count as not set.
  for (const auto& c : cases) {
    zmt_aa_fw::reset_for_tests();
    setenv("ZMT_HC_ENABLE", "1", 1);
    // A null value removes the variable, so a setting from the previous case cannot leak into this
    // one.
    auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
    set("ZMT_HC_WORKDIVISION", c.common);
    set("ZMT_HC_0_WORKDIVISION", c.card0);
    set("ZMT_HOST_WORKDIVISION", c.host);
    zmt_aa_fw_process_env();
    EXPECT_DOUBLE_EQ(zmt_aa_fw_get_workdivision(1), c.w0);
    EXPECT_DOUBLE_EQ(zmt_aa_fw_get_workdivision(2), c.w1);
    EXPECT_DOUBLE_EQ(zmt_aa_fw_get_workdivision(0), c.wh);
  }
}

TEST_F(Framework, AllCardsOffIsRefused) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  // Zero is a real setting, unlike the -1.0 of an unset share, and it switches both cards off.
  setenv("ZMT_HC_WORKDIVISION", "0", 1);
  ao_call_context ctx;
  EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1);
  // The lock is not recursive, so an answer of 0 shows that the refused enter has released it. The
  // test now holds it and has to unlock it.
  EXPECT_EQ(zmt_aa_fw_global_trylock(), 0) << "a refused enter keeps the lock";
  zmt_aa_fw_global_unlock();
}

TEST_F(Framework, MaxMemoryUnits) {
  const struct {
    const char* value;
    int64_t kib;
  } cases[] = {{"2G", 2097152}, {"512", 524288}, {"0", -1}, {"G", -1},
               {"", -1},        {"4Kb", 4},      {"0x10m", 16384}};
  // The limit is kept in KiB, and a number without a unit is in MiB: "512" becomes 512 * 1024 =
  // 524288, "2G" becomes 2097152 and "0x10m" becomes 16 * 1024 = 16384. Zero, a missing number or
  // an empty text means no limit, shown as -1.
  for (const auto& c : cases) {
    zmt_aa_fw::reset_for_tests();
    setenv("ZMT_HC_ENABLE", "1", 1);
    setenv("ZMT_HC_MAX_MEMORY", c.value, 1);
    EXPECT_EQ(zmt_aa_fw_get_max_memory(1), c.kib) << c.value;
    // Unlike the work division, the common memory limit applies to each card in full.
    EXPECT_EQ(zmt_aa_fw_get_max_memory(2), c.kib) << c.value;
  }
}

TEST_F(Framework, CardThreadingReachesTheCard) {
  state()->cards[1].hw_threads = 32;
  // The variable for card 1 sets device 2. The common variable cannot be read as a number, so card
  // 0 falls back to 60 threads.
  setenv("HC_1_OMP_NUM_THREADS", "8", 1);
  setenv("HC_OMP_NUM_THREADS", "junk", 1);  // card 0 keeps its default
  setenv("HC_KMP_AFFINITY", "compact", 1);
  setenv("ZMT_HC_ENABLE", "1", 1);
  ao_call_context ctx;
  ASSERT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), 0);
  EXPECT_EQ(zmt_aa_fw_get_device_num_threads(1), 60);
  EXPECT_EQ(zmt_aa_fw_get_device_num_threads(2), 8);
  device_threading_params tp;
  ASSERT_EQ(zmt_aa_fw_get_device_tp(&tp, 2), 0);
  // The text sent to the card is a complete assignment, with the variable's name put in front of
  // the value from the environment.
  EXPECT_STREQ(tp.affinity, "KMP_AFFINITY=compact");
  // Settings are closed once the cards are configured.
  EXPECT_EQ(zmt_aa_fw_set_device_num_threads(4, 1), -1);
  ao_worker_fixture_state* w = worker_state();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->last_name, "configure_device_threading_worker");
  // Both cards write to the same worker record, so it shows the 8 threads of device 2 and not the
  // 60 of device 1.
  EXPECT_EQ(w->num_threads, 8);  // the last card configured
  EXPECT_STREQ(w->affinity, "KMP_AFFINITY=compact");
  EXPECT_EQ(w->started_count, 3);
  EXPECT_EQ(zmt_aa_fw_leave(&ctx), 0);
}

TEST_F(Framework, DefaultAffinityText) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  // Reading the environment is enough to fill in the defaults; no enter is needed.
  zmt_aa_fw_process_env();
  device_threading_params tp;
  ASSERT_EQ(zmt_aa_fw_get_device_tp(&tp, 1), 0);
  // The 60 default threads are bound to processors 1 to 60, which leaves processor 0 out.
  EXPECT_STREQ(tp.affinity, "KMP_AFFINITY=explicit,proclist=[1-60:1],granularity=fine");
  EXPECT_EQ(tp.num_threads, 60);
}

TEST_F(Framework, SecondCallIsRefusedAtOnce) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  ao_call_context held;
  ASSERT_EQ(zmt_aa_fw_enter(&held, "DGETRF"), 0);
  // Nested on the same thread, and from another thread: busy, no wait.
  ao_call_context nested;
  // EBUSY tells a call in progress apart from a refusal, which is -1. If enter waited for the lock
  // instead, this nested call would hang the test.
  EXPECT_EQ(zmt_aa_fw_enter(&nested, "DGEMM"), EBUSY);
  int other = 0;
  std::thread t([&] {
    ao_call_context c;
    other = zmt_aa_fw_enter(&c, "DTRSM");
  });
  t.join();
  EXPECT_EQ(other, EBUSY);
  EXPECT_EQ(zmt_aa_fw_leave(&held), 0);
  std::thread t2([&] {
    ao_call_context c;
    // After the leave another thread can enter, and it releases the lock itself before it ends.
    other = zmt_aa_fw_enter(&c, "DTRSM");
    if (other == 0) zmt_aa_fw_leave(&c);
  });
  t2.join();
  EXPECT_EQ(other, 0);
}

TEST_F(Framework, ReservationRefusedOrMissing) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  setenv("OFFLOAD_ENABLE_TAVN", "1", 1);
  setenv("ZMT_HC_1_WORKDIVISION", "0", 1);
  // Has to match the record inside the reservation library field by field, because the pointer
  // below is only cast to it.
  struct tavn_state {
    int try_answer, try_calls, release_calls, last_count;
    int32_t last_kinds[32];
    char last_tag[16];
  };
  // Opening the same path again gives the library instance already in the process, so this record
  // is the one that the framework's calls change.
  void* h = dlopen(tavn_path_.c_str(), RTLD_NOW);
  ASSERT_NE(h, nullptr);
  auto* ts = reinterpret_cast<tavn_state* (*)()>(dlsym(h, "tavn_fixture_state_record"))();
  *ts = tavn_state{};
  ao_call_context ctx;
  ASSERT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), 0);
  // With the reservation library in use the context counts both cards, including the one switched
  // off; without it the count is 0.
  EXPECT_EQ(ctx.card_count, 2);
  EXPECT_EQ(ts->try_calls, 1);
  EXPECT_EQ(ts->last_kinds[0], 2);
  EXPECT_EQ(ts->last_kinds[1], 0);  // card 1 is off
  EXPECT_STREQ(ts->last_tag, "ZMT");
  EXPECT_EQ(zmt_aa_fw_leave(&ctx), 0);
  EXPECT_EQ(ts->release_calls, 1);
  // A nonzero answer from the library refuses the reservation. Enter then fails and must release
  // the lock, which the trylock below checks.
  ts->try_answer = 1;
  EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1);
  EXPECT_EQ(zmt_aa_fw_global_trylock(), 0);
  zmt_aa_fw_global_unlock();
  // Without TryReserve the library is not used: every reservation succeeds.
  zmt_aa_fw::reset_for_tests();
  reset_card_state(state());
  tavn_path_ = offload_test::fixture_path("offload_notry", "liboffload.so.5");
  // Assigning a new path can invalidate the pointer handed out earlier, so the framework gets a
  // fresh one. The string must live as long as the framework may read the name.
  zmt_aa_fw::tavn_lib_name = tavn_path_.c_str();
  ASSERT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), 0);
  EXPECT_EQ(zmt_aa_fw_load_tavn_lite_lib("ignored"), -1);
  EXPECT_EQ(zmt_aa_fw_leave(&ctx), 0);
}

TEST_F(Framework, FinalizeStopsCardsAndNextEnterRestarts) {
  start_cards();
  zmt_aa_fw_finalize();
  // Status 1 is enabled but not started. Unlike the failed status 4 it is not final, so the next
  // enter starts both cards again.
  EXPECT_EQ(zmt_aa_fw_get_status(), 1);
  EXPECT_EQ(state()->live_processes, 0);
  ao_call_context ctx;
  ASSERT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), 0);
  EXPECT_EQ(state()->live_processes, 2);
  EXPECT_EQ(zmt_aa_fw_leave(&ctx), 0);
}

// --- report -------------------------------------------------------------------

// Runs one granted call in which each card with a positive entry of
// shares does a task; answers the report printed.
std::string report_of_call(const double* shares) {
  ao_call_context ctx;
  EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), 0);
  // Index 0 is the host's share, followed by the two cards.
  double committed[3] = {0.4, shares[0], shares[1]};
  zmt_aa_fw_commit_workdivision(&ctx, committed, 3);
  for (int d = 1; d <= 2; ++d) {
    if (shares[d - 1] <= 0) continue;
    uint64_t a = 0;
    EXPECT_EQ(zmt_ueaa_alloc(&a, 8, 64, d), 0);
    std::vector<double> x(64, 1.0);
    // 64 doubles go to the card and 32 come back further down, which gives the 512 and 256 bytes
    // that the report has to show.
    EXPECT_EQ(zmt_ueaa_write(64, 1, x.data(), 64, a, 64, 8, d), 0);
    struct {
      double factor;
      int64_t count;
    } args{2.0, 64};
    EXPECT_EQ(zmt_ueaa_invoke("fixture_scale", &args, sizeof args, &a, 1, d), 0);
    // The call runs asynchronously, so its result may only be read after the sync.
    EXPECT_EQ(zmt_ueaa_sync(d), 0);
    EXPECT_EQ(zmt_ueaa_read(32, 1, a, 64, x.data(), 32, 8, d), 0);
    EXPECT_EQ(zmt_ueaa_free(a, d), 0);
  }
  // The report is printed by the leave, so capturing starts just before it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(zmt_aa_fw_leave(&ctx), 0);
  return testing::internal::GetCapturedStdout();
}

TEST_F(Framework, ReportLevels) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  setenv("OFFLOAD_REPORT", "2", 1);
  const double both[2] = {0.3, 0.3};
  std::string out = report_of_call(both);
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out.substr(at, nl - at));
  // Two lines for the call and four for each of the two cards: two times and two amounts of data.
  ASSERT_EQ(lines.size(), 10u) << out;
  EXPECT_EQ(lines[0], "[ZMT] [HC --] [AO Function]\tDGEMM");
  EXPECT_EQ(lines[1], "[ZMT] [HC --] [AO DGEMM Workdivision]\t0.40 0.30 0.30");
  // The measured times vary from run to run, so only the start of these lines is compared.
  EXPECT_EQ(lines[2].rfind("[ZMT] [HC 00] [AO DGEMM CPU Time]\t", 0), 0u);
  EXPECT_EQ(lines[3].rfind("[ZMT] [HC 00] [AO DGEMM HC Time]\t", 0), 0u);
  EXPECT_EQ(lines[4], "[ZMT] [HC 00] [AO DGEMM CPU->HC Data]\t512 bytes");
  EXPECT_EQ(lines[5], "[ZMT] [HC 00] [AO DGEMM HC->CPU Data]\t256 bytes");
  EXPECT_EQ(lines[6].rfind("[ZMT] [HC 01] [AO DGEMM CPU Time]\t", 0), 0u);
  EXPECT_NE(lines[3].find(" seconds"), std::string::npos);
  // Printing switched off: nothing, the timers keep running.
  zmt_aa_fw_set_offload_report_enabled(0);
  EXPECT_EQ(report_of_call(both), "");
  EXPECT_EQ(zmt_ueaa_device_time_enabled(), 1);
  zmt_aa_fw_set_offload_report_enabled(1);
  // A call the cards took no part in prints nothing.
  const double none[2] = {0.0, 0.0};
  EXPECT_EQ(report_of_call(none), "");
}

TEST_F(Framework, ReportLevelOneAndInvalid) {
  setenv("ZMT_HC_ENABLE", "1", 1);
  setenv("OFFLOAD_REPORT", "1", 1);
  const double both[2] = {0.3, 0.3};
  std::string out = report_of_call(both);
  // Level 1 leaves out the data lines: two lines for the call and two times for each card make 6.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
  EXPECT_EQ(out.find("Data"), std::string::npos);
  for (const char* v : {"3", "abc"}) {
    zmt_aa_fw::reset_for_tests();
    reset_card_state(state());
    setenv("OFFLOAD_REPORT", v, 1);
    EXPECT_EQ(report_of_call(both), "");
    // An unknown level works like no report at all, so the timers stay off too, unlike when only
    // the printing is disabled.
    EXPECT_EQ(zmt_ueaa_device_time_enabled(), 0);
  }
}

}  // namespace
