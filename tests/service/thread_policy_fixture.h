// Thread-count policy tests: a clean environment and a machine of known
// size for every case.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "service/threads/threads.h"
#include "service/threads/threads_internal.h"
#include "service/threads/topology_internal.h"

namespace zmt_test {

inline const char* const kVars[] = {"ZMT_NUM_THREADS",
                             "ZMT_DOMAIN_NUM_THREADS",
                             "ZMT_DYNAMIC",
                             "ZMT_NUM_STRIPES",
                             "OMP_NUM_THREADS",
                             "ZMT_MPI_PPN",
                             "Z_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE",
                             "Z_MPI_PIN_MAPPING",
                             "OMPI_COMM_WORLD_LOCAL_SIZE",
                             "MPI_LOCALNRANKS",
                             "Z_MPI_THREAD_LEVEL"};

// A /proc/cpuinfo of one package with `cores` cores and no hyper-threading,
// so the physical core count does not depend on the test machine.
inline std::string write_cpuinfo(int cores) {
  char path[] = "/tmp/zmt_threads_cpuinfo_XXXXXX";
  const int fd = mkstemp(path);
  FILE* f = fdopen(fd, "w");
  for (int i = 0; i < cores; ++i)
    std::fprintf(f,
                 "processor\t: %d\nphysical id\t: 0\nsiblings\t: %d\ncore id\t\t: %d\n"
                 "cpu cores\t: %d\n\n",
                 i, cores, i, cores);
  std::fclose(f);
  return path;
}

// Clears the threading variables and the policy's cached state; the machine
// looks like `cores` physical cores and the OpenMP maximum is `omp_max`.
class ThreadPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* old = std::getenv(v)) saved_[v] = old;
      unsetenv(v);
    }
    saved_omp_ = omp_get_max_threads();
    use_machine(8, 16);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    for (auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    zmt_serv_set_num_threads_local(0);
    omp_set_num_threads(saved_omp_);
    zmt_topology_set_cpuinfo_path(nullptr);
    zmt_threads_reset_for_tests();
    if (!cpuinfo_.empty()) unlink(cpuinfo_.c_str());
  }
  void use_machine(int cores, int omp_max) {
    if (!cpuinfo_.empty()) unlink(cpuinfo_.c_str());
    cpuinfo_ = write_cpuinfo(cores);
    zmt_topology_set_cpuinfo_path(cpuinfo_.c_str());
    omp_set_num_threads(omp_max);
    zmt_threads_reset_for_tests();
  }
  static void set_env(const std::map<std::string, std::string>& env) {
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  }

  std::map<std::string, std::string> saved_;
  std::string cpuinfo_;
  int saved_omp_ = 1;
};

struct EnvCase {
  std::map<std::string, std::string> env;
  int domain;
  int expected;
};

}  // namespace zmt_test
