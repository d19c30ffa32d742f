// Thread-count policy of the earlier programs: the short domain names, the
// one variable for the processes per node, each process's share of the
// cores under MPI, and the thread's own count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "service/threads/threads.h"
#include "service/threads/threads_internal.h"
#include "tests/service/thread_policy_fixture.h"

namespace {

using zmt_test::EnvCase;

class EarlierThreadPolicy : public zmt_test::ThreadPolicy {
 protected:
  void expect_cases(const EnvCase* begin, const EnvCase* end) {
    for (const EnvCase* c = begin; c != end; ++c) {
      SCOPED_TRACE(::testing::PrintToString(c->env) + " domain " + std::to_string(c->domain));
      set_env(c->env);
      zmt_threads_reset_for_tests();
      EXPECT_EQ(zmt_serv_domain_get_max_threads(c->domain), c->expected);
      for (auto& [k, v] : c->env) unsetenv(k.c_str());
    }
  }
};

TEST_F(EarlierThreadPolicy, DomainListTakesShortAndLongNames) {
  // 8 physical cores, OpenMP maximum 16.
  const EnvCase cases[] = {
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_BLAS=3"}}, ZMT_DOMAIN_BLAS, 3},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_ALL=2, ZMT_BLAS=4"}}, ZMT_DOMAIN_FFT, 2},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_ALL=2, ZMT_BLAS=4"}}, ZMT_DOMAIN_BLAS, 4},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_FFT=5"}}, ZMT_DOMAIN_FFT, 5},
      {{{"ZMT_DOMAIN_NUM_THREADS", "'ZMT_VMATH = 6'"}}, ZMT_DOMAIN_VMATH, 6},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_SPARSE=7"}}, ZMT_DOMAIN_SPARSE, 7},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_SPARSE=7"}}, ZMT_DOMAIN_BLAS, 8},
      // The first of a short and a long name for one domain wins.
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_BLAS=2;ZMT_DOMAIN_BLAS=5"}}, ZMT_DOMAIN_BLAS, 2},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_DOMAIN_BLAS=5 ZMT_BLAS=2"}}, ZMT_DOMAIN_BLAS, 5},
      // Names are matched whole: neither a prefix nor a longer name counts.
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_BLA=3 ZMT_BLASX=4"}}, ZMT_DOMAIN_BLAS, 8},
      {{{"ZMT_DOMAIN_NUM_THREADS", "ZMT_BLAS=x"}}, ZMT_DOMAIN_BLAS, 1},
      // An explicit count for all domains beats the list's.
      {{{"ZMT_NUM_THREADS", "3"}, {"ZMT_DOMAIN_NUM_THREADS", "ZMT_ALL=5"}}, -1, 3},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// The earlier programs do not export the processes per node: they show in
// the count under MPI, 16 cores / processes per node (6, the OpenMP
// maximum, when none is found).
TEST_F(EarlierThreadPolicy, ProcessesPerNodeFromOneVariable) {
  use_machine(16, 6);
  const char* kPpn = "Z_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE";
  const char* kLevel = "Z_MPI_THREAD_LEVEL";
  const EnvCase cases[] = {
      {{{kLevel, "2"}}, -1, 6},
      {{{kPpn, "4"}, {kLevel, "2"}}, -1, 4},
      {{{kPpn, "0"}, {kLevel, "2"}}, -1, 6},
      {{{kPpn, " 4"}, {kLevel, "2"}}, -1, 6},
      {{{kPpn, "+4"}, {kLevel, "2"}}, -1, 6},
      {{{kPpn, "4 "}, {kLevel, "2"}}, -1, 6},
      {{{kPpn, "-2"}, {kLevel, "2"}}, -1, 6},
      {{{kPpn, ""}, {kLevel, "2"}}, -1, 6},
      // The current programs' other sources are not read.
      {{{"ZMT_MPI_PPN", "4"}, {kLevel, "2"}}, -1, 6},
      {{{"Z_MPI_PIN_MAPPING", "4:0-3"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "5"},
        {"MPI_LOCALNRANKS", "7"}, {kLevel, "2"}},
       -1, 6},
      {{{"ZMT_MPI_PPN", "4"}, {kPpn, "8"}, {kLevel, "2"}}, -1, 2},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST_F(EarlierThreadPolicy, MpiShareOfTheCores) {
  use_machine(16, 6);  // 16 physical cores, OpenMP maximum 6
  const char* kPpn = "Z_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE";
  const EnvCase cases[] = {
      // The share of the cores, not limited by the OpenMP maximum.
      {{{kPpn, "2"}, {"Z_MPI_THREAD_LEVEL", "2"}}, -1, 8},
      {{{kPpn, "4"}, {"Z_MPI_THREAD_LEVEL", "1"}}, -1, 4},
      {{{kPpn, "5"}, {"Z_MPI_THREAD_LEVEL", "3"}}, -1, 3},
      {{{kPpn, "64"}, {"Z_MPI_THREAD_LEVEL", "3"}}, -1, 1},
      // Thread level 0, unset or out of range: one thread.
      {{{kPpn, "2"}}, -1, 1},
      {{{kPpn, "2"}, {"Z_MPI_THREAD_LEVEL", "0"}}, -1, 1},
      {{{kPpn, "2"}, {"Z_MPI_THREAD_LEVEL", "7"}}, -1, 1},
      // An explicit count, OMP_NUM_THREADS or dynamic adjustment off leave
      // the rule out.
      {{{kPpn, "2"}, {"Z_MPI_THREAD_LEVEL", "2"}, {"ZMT_NUM_THREADS", "3"}}, -1, 3},
      {{{kPpn, "2"}, {"Z_MPI_THREAD_LEVEL", "2"}, {"OMP_NUM_THREADS", "6"}}, -1, 6},
      {{{kPpn, "2"}, {"Z_MPI_THREAD_LEVEL", "2"}, {"ZMT_DYNAMIC", "FALSE"}}, -1, 6},
      // Without the earlier programs' variable there is no rule.
      {{{"ZMT_MPI_PPN", "4"}, {"Z_MPI_THREAD_LEVEL", "2"}}, -1, 6},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST_F(EarlierThreadPolicy, OwnCountIsPlainPerThreadAndIgnoresNegatives) {
  struct Step {
    int set, previous, count;  // count: zmt_serv_get_max_threads afterwards
  };
  const Step steps[] = {
      {5, 0, 5}, {-3, 5, 5}, {0, 5, 8}, {-1, 0, 8}, {24, 0, 24}, {0, 24, 8},
  };
  std::thread([&] {
    omp_set_num_threads(16);
    for (const Step& s : steps) {
      SCOPED_TRACE(s.set);
      EXPECT_EQ(zmt_serv_set_num_threads_local(s.set), s.previous);
      EXPECT_EQ(zmt_serv_get_max_threads(), s.count);
    }
    zmt_serv_set_num_threads_local(2);
  }).join();
  // A new thread starts without a count of its own.
  std::thread([] { EXPECT_EQ(zmt_serv_set_num_threads_local(0), 0); }).join();
  EXPECT_EQ(zmt_serv_get_max_threads(), 8);
}

}  // namespace
