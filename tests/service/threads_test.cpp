// Thread-count policy: environment variables, setters and their precedence.
#include "service/threads/threads.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service/threads/threads_internal.h"
#include "service/threads/topology_internal.h"
#include "tests/service/thread_policy_fixture.h"

namespace {

using zmt_test::EnvCase;
using zmt_test::ThreadPolicy;

// Checks a table of environments on the fixture's machine. With nothing set, the answer is the
// OpenMP maximum of 16 cut to the 8 cores; turning ZMT_DYNAMIC off removes that cut.
TEST_F(ThreadPolicy, EnvironmentGivesTheCount) {
  // 8 physical cores, OpenMP maximum 16.
  const std::string long_list = std::string(255 - 17, ' ') + "ZMT_DOMAIN_BLAS=3";
  // A count of 0 is treated as unset and leaves the OpenMP maximum, while text or a negative
  // number gives 1. ZMT_NUM_THREADS=3 beats ZMT_DOMAIN_ALL=5. Of two entries for one domain the
  // first stands, so FFT gives 3 and not 5; a domain without an entry, even the unknown 7, takes
  // the ALL count. The nameless entry "=3" keeps the ALL=2 behind it from counting, which leaves
  // 8.
  const EnvCase cases[] = {
      {{}, -1, 8},
      {{{"ZMT_NUM_THREADS", "4"}}, -1, 4},
      {{{"ZMT_NUM_THREADS", "16"}}, -1, 8},
      {{{"ZMT_NUM_THREADS", "16"}, {"ZMT_DYNAMIC", "FALSE"}}, -1, 16},
      {{{"ZMT_NUM_THREADS", "four"}}, -1, 1},
      {{{"ZMT_NUM_THREADS", "-3"}}, -1, 1},
      {{{"ZMT_NUM_THREADS", "0"}, {"ZMT_DYNAMIC", "false"}}, -1, 16},
      {{{"ZMT_NUM_THREADS", "3"}, {"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_ALL=5"}}, -1, 3},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_ALL=2, ZMT_DOMAIN_BLAS=4"}}, 1, 4},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_ALL=2, ZMT_DOMAIN_BLAS=4"}}, 3, 2},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_ALL=2, ZMT_DOMAIN_BLAS=4"}}, 7, 2},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_BLAS"}}, 1, 1},
      {{{"ZMT_DOMAIN_NUM_THREADS", "'ZMT_DOMAIN_FFT = 3';ZMT_DOMAIN_FFT=5"}}, 2, 3},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_VMATH=x"}}, 3, 1},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_SPARSE=6 ZMT_OTHER=2"}, {"ZMT_DYNAMIC", "false"}},
       4, 6},
      {{{"ZMT_DOMAIN_NUM_THREADS", "=3 ZMT_DOMAIN_ALL=2"}}, -1, 8},
      // A value that ends the text at the buffer's last character.
      {{{"ZMT_DOMAIN_NUM_THREADS", long_list}}, 1, 3},
      {{{"ZMT_DYNAMIC", "false"}}, -1, 16},
      {{{"ZMT_DYNAMIC", "\"FALSE\""}}, -1, 16},
      {{{"ZMT_DYNAMIC", "False"}}, -1, 8},
      {{{"ZMT_DYNAMIC", "0"}}, -1, 8},
      {{{"ZMT_DYNAMIC", "no"}}, -1, 8},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env) + " domain " + std::to_string(c.domain));
    set_env(c.env);
    // The policy keeps what it has read, so this must follow set_env for the row's variables to be
    // seen.
    zmt_threads_reset_for_tests();
    EXPECT_EQ(zmt_serv_domain_get_max_threads(c.domain), c.expected);
    for (auto& [k, v] : c.env) unsetenv(k.c_str());
  }
}

TEST_F(ThreadPolicy, DynamicFlagAndStripes) {
  struct Case {
    std::map<std::string, std::string> env;
    int dynamic, stripes;
  };
  // Blanks around FALSE are skipped, and an empty value leaves the flag at 1. For stripes -1 means
  // no setting: an explicit 0 is kept, but x3 reads as unset.
  const Case cases[] = {
      {{}, 1, -1},
      {{{"ZMT_DYNAMIC", "false"}, {"ZMT_NUM_STRIPES", "3"}}, 0, 3},
      {{{"ZMT_DYNAMIC", ""}, {"ZMT_NUM_STRIPES", "0"}}, 1, 0},
      {{{"ZMT_DYNAMIC", "  FALSE  "}, {"ZMT_NUM_STRIPES", "x3"}}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    set_env(c.env);
    zmt_threads_reset_for_tests();
    EXPECT_EQ(zmt_serv_get_dynamic(), c.dynamic);
#if !ZMT_PREV_RELEASE  // the earlier programs have no stripe setting
    EXPECT_EQ(zmt_serv_get_num_stripes(), c.stripes);
#endif
    for (auto& [k, v] : c.env) unsetenv(k.c_str());
  }
}

#if !ZMT_PREV_RELEASE  // the earlier programs' processes per node: service/prev/threads_prev_test
TEST_F(ThreadPolicy, MpiProcessesPerNodeReduceTheCount) {
  // Six OpenMP threads stay below the 16 cores, so a result of 6 shows that the cores were not
  // divided among processes.
  use_machine(16, 6);
  // The share is cores divided by processes per node, at least 1: 16 / 8 = 2, and 16 / 64 = 0 is
  // raised to 1. A missing or unknown thread level gives 1. An explicit thread count, or
  // ZMT_DYNAMIC off, skips the division and leaves 6.
  const EnvCase cases[] = {
      {{{"ZMT_MPI_PPN", "4"}, {"Z_MPI_THREAD_LEVEL", "2"}}, -1, 4},
      {{{"ZMT_MPI_PPN", "4"}}, -1, 1},
      {{{"ZMT_MPI_PPN", "4"}, {"Z_MPI_THREAD_LEVEL", "7"}}, -1, 1},
      {{{"ZMT_MPI_PPN", "4"}, {"Z_MPI_THREAD_LEVEL", "2"}, {"OMP_NUM_THREADS", "6"}}, -1, 6},
      {{{"ZMT_MPI_PPN", "4"}, {"Z_MPI_THREAD_LEVEL", "2"}, {"ZMT_NUM_THREADS", "6"}}, -1, 6},
      {{{"ZMT_MPI_PPN", "8"}, {"Z_MPI_THREAD_LEVEL", "1"}}, -1, 2},
      {{{"ZMT_MPI_PPN", "64"}, {"Z_MPI_THREAD_LEVEL", "3"}}, -1, 1},
      {{{"ZMT_MPI_PPN", "4"}, {"Z_MPI_THREAD_LEVEL", "2"}, {"ZMT_DYNAMIC", "FALSE"}}, -1, 6},
      {{{"Z_MPI_PIN_MAPPING", "4:0-3,4-7"}, {"Z_MPI_THREAD_LEVEL", "2"}}, -1, 4},
      {{{"Z_MPI_PIN_MAPPING", "4"}, {"Z_MPI_THREAD_LEVEL", "2"}}, -1, 6},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    set_env(c.env);
    zmt_threads_reset_for_tests();
    EXPECT_EQ(zmt_serv_domain_get_max_threads(c.domain), c.expected);
    for (auto& [k, v] : c.env) unsetenv(k.c_str());
  }
}
#endif

#if !ZMT_PREV_RELEASE  // the earlier programs' processes per node: service/prev/threads_prev_test
TEST_F(ThreadPolicy, ProcessesPerNodeSourcesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    int expected;
  };
  // A source without a positive whole number is passed over for the next; -1 means that none gave
  // one. The trailing blank spoils "3 ", so that row gives 5. A pin mapping needs its colon:
  // "4:0,1,2,3" gives 4, but a bare "4" gives way to 9.
  const Case cases[] = {
      {{}, -1},
      {{{"ZMT_MPI_PPN", " +3"}}, 3},
      {{{"ZMT_MPI_PPN", "3 "}, {"MPI_LOCALNRANKS", "5"}}, 5},
      {{{"ZMT_MPI_PPN", "-2"}, {"Z_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"}}, 6},
      {{{"Z_MPI_PIN_MAPPING", "4:0,1,2,3"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "9"}}, 4},
      {{{"Z_MPI_PIN_MAPPING", "4"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "9"}}, 9},
      {{{"Z_MPI_PIN_MAPPING", "4"}}, -1},
      {{{"ZMT_MPI_PPN", "0"}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    set_env(c.env);
    zmt_threads_reset_for_tests();
    EXPECT_EQ(zmt_serv_mpi_get_ppn(), c.expected);
    for (auto& [k, v] : c.env) unsetenv(k.c_str());
  }
}
#endif

TEST_F(ThreadPolicy, SettersBeforeTheEnvironmentWin) {
  setenv("ZMT_NUM_THREADS", "4", 1);
  setenv("ZMT_DYNAMIC", "FALSE", 1);
  // Nothing has queried the policy since the reset, so the first query must not load the variables
  // over these values.
  zmt_serv_set_num_threads(2);
  zmt_serv_set_dynamic(7);
#if !ZMT_PREV_RELEASE
  setenv("ZMT_NUM_STRIPES", "5", 1);
  zmt_serv_set_num_stripes(1);
#endif
  EXPECT_EQ(zmt_serv_get_max_threads(), 2);
  EXPECT_EQ(zmt_serv_get_dynamic(), 1);
#if !ZMT_PREV_RELEASE
  EXPECT_EQ(zmt_serv_get_num_stripes(), 1);
#endif

  // Later calls overwrite what the environment gave.
  zmt_serv_set_num_threads(12);
  // The setter stores 12 and the cut to 8 is made at query time, so switching the flag off below
  // brings 12 back.
  EXPECT_EQ(zmt_serv_get_max_threads(), 8);
  zmt_serv_set_dynamic(0);
  EXPECT_EQ(zmt_serv_get_max_threads(), 12);
  zmt_serv_set_num_threads(0);  // ignored
  EXPECT_EQ(zmt_serv_get_max_threads(), 12);
#if !ZMT_PREV_RELEASE
  zmt_serv_set_num_stripes(-1);  // ignored
  EXPECT_EQ(zmt_serv_get_num_stripes(), 1);
#endif
}

TEST_F(ThreadPolicy, DomainSetterRangesAndPrecedence) {
  zmt_serv_set_dynamic(0);
  // The setter returns 1 for a value it takes and 0 for one it refuses; refused calls must leave
  // the 16 below unchanged.
  EXPECT_EQ(zmt_serv_domain_set_num_threads(3, 5), 0);
  EXPECT_EQ(zmt_serv_domain_set_num_threads(-1, 1), 0);
  EXPECT_EQ(zmt_serv_domain_set_num_threads(3, -1), 0);
  EXPECT_EQ(zmt_serv_get_max_threads(), 16);
  EXPECT_EQ(zmt_serv_domain_set_num_threads(3, 1), 1);
  EXPECT_EQ(zmt_serv_domain_set_num_threads(5, 0), 1);
  EXPECT_EQ(zmt_serv_domain_get_max_threads(ZMT_DOMAIN_BLAS), 3);
  // FFT has no count of its own and takes the 5 stored for domain 0, meaning all domains.
  EXPECT_EQ(zmt_serv_domain_get_max_threads(ZMT_DOMAIN_FFT), 5);
  EXPECT_EQ(zmt_serv_get_max_threads(), 5);
  // A domain count of 0 falls back to the count for all domains.
  EXPECT_EQ(zmt_serv_domain_set_num_threads(0, 1), 1);
  EXPECT_EQ(zmt_serv_domain_get_max_threads(ZMT_DOMAIN_BLAS), 5);
}

TEST_F(ThreadPolicy, MpiSafetyOffGivesOneThread) {
  zmt_serv_mpi_safe(2);
  // The other settings survive while one thread is reported, so passing 1 below restores min(16,
  // 8) = 8 without a reset.
  EXPECT_EQ(zmt_serv_get_max_threads(), 1);
  zmt_serv_mpi_safe(1);
  EXPECT_EQ(zmt_serv_get_max_threads(), 8);
}

TEST_F(ThreadPolicy, ThreadLocalCountWins) {
  // The own count lives in a separate thread and ends with it, so it cannot leak into later tests.
  std::thread([] {
    omp_set_num_threads(16);  // the OpenMP maximum is per thread
    EXPECT_EQ(zmt_serv_set_num_threads_local(1), 0);
    EXPECT_EQ(zmt_serv_domain_get_max_threads(ZMT_DOMAIN_BLAS), 1);
    EXPECT_EQ(zmt_serv_set_num_threads_local(0), 1);
    EXPECT_EQ(zmt_serv_set_num_threads_local(-4), 0);
    // A negative count does not act as an own count, so min(16, 8) = 8 applies.
    EXPECT_EQ(zmt_serv_domain_get_max_threads(ZMT_DOMAIN_BLAS), 8);
    // The earlier programs ignore a negative count.
    EXPECT_EQ(zmt_serv_set_num_threads_local(24), ZMT_PREV_RELEASE ? 0 : -4);
    // An own count is not capped at the cores.
    EXPECT_EQ(zmt_serv_get_max_threads(), 24);
  }).join();
  // Another thread's own count is not seen here.
  EXPECT_EQ(zmt_serv_get_max_threads(), 8);
}

TEST_F(ThreadPolicy, OneThreadInsideAParallelRegion) {
  // On a single processor the runtime could otherwise shrink the team to one thread. Such a region
  // is not active, and the expected 1 would not come out.
  if (omp_get_num_procs() < 2) omp_set_dynamic(0);
  std::vector<int> plain(4, -1), own(4, -1), off(4, -1);
#pragma omp parallel num_threads(4)
  {
    const int t = omp_get_thread_num();
    plain[t] = zmt_serv_domain_get_max_threads(ZMT_DOMAIN_BLAS);
    zmt_serv_set_num_threads_local(3);
    own[t] = zmt_serv_domain_get_max_threads(ZMT_DOMAIN_BLAS);
    // OpenMP runtimes reuse worker threads, so a count left at 3 would appear in the second region
    // instead of 16.
    zmt_serv_set_num_threads_local(0);
  }
  // With the flag off the one-thread rule inside a region is dropped too, and the OpenMP maximum
  // comes through.
  zmt_serv_set_dynamic(0);
#pragma omp parallel num_threads(4)
  off[omp_get_thread_num()] = zmt_serv_domain_get_max_threads(ZMT_DOMAIN_BLAS);
  for (int t = 0; t < 4; ++t) {
    if (plain[t] == -1) continue;  // the runtime gave fewer threads
    EXPECT_EQ(plain[t], 1) << t;
    EXPECT_EQ(own[t], 3) << t;
    EXPECT_EQ(off[t], 16) << t;
  }
}

TEST_F(ThreadPolicy, SimpleEntries) {
  EXPECT_EQ(zmt_serv_get_thread_layer(), 0);
  EXPECT_EQ(zmt_serv_omp_in_parallel(), 0);
}

TEST_F(ThreadPolicy, KeyRecordCreatesOnceAndDestroys) {
  tls_key_record rec = ZMT_TLS_KEY_RECORD_INIT(nullptr);
  EXPECT_EQ(zmt_tls_get_value(&rec, 0), nullptr);
  EXPECT_EQ(rec.flags & ZMT_TLS_KEY_CREATED, ZMT_TLS_KEY_CREATED);
  const unsigned key = rec.key;
  int value = 0;
  zmt_tls_set_value(&rec, 0, &value);
  // The existing key must come back; a new one would lose the value stored under the first.
  EXPECT_EQ(zmt_tls_key_ensure(&rec, 0), key);
  EXPECT_EQ(zmt_tls_get_value(&rec, 0), &value);
  std::thread([&] { EXPECT_EQ(zmt_tls_get_value(&rec, 0), nullptr); }).join();
  EXPECT_EQ(zmt_tls_destroy(&rec), 0);
  EXPECT_EQ(rec.flags, 0u);
  EXPECT_EQ(zmt_tls_destroy(&rec), 0);  // a second call does nothing
}

}  // namespace
