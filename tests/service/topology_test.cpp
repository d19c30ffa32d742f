// CPU topology: the affinity probe over prepared processors (one CPUID table
// per processor) and the cross-check against a prepared /proc/cpuinfo.
#include "service/threads/topology.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "service/threads/core_counts.h"
#include "service/threads/threads_internal.h"
#include "service/threads/topology_internal.h"
#include "support/cpuid_table.h"
#include "support/no_memory.h"

namespace {

unsigned width(unsigned x) {
  unsigned bits = 0;
  while (x > 1u << bits) ++bits;
  return bits;
}

// A machine of packages x cores x threads, numbered package-major.
struct Machine {
  int packages, cores, threads;
  const char* vendor = "GenuineZolta";
  bool htt = true;
  int first_bindable = 0;  // processors below this cannot be bound
  int last_bindable = 1 << 20;
  bool affinity_fails = false;  // the affinity calls themselves fail

  int processors() const { return packages * cores * threads; }
  unsigned apic_id(int j) const {
    const int per_package = cores * threads;
    const unsigned pkg = unsigned(j / per_package), core = unsigned(j / threads % cores),
                   thread = unsigned(j % threads);
    return (pkg << width(unsigned(per_package))) | (core << width(unsigned(threads))) | thread;
  }
  zmt_test::CpuidTable table(int j) const {
    zmt_test::CpuidTable t;
    t.vendor(vendor, 0xb);
    t.set(1, 0, 0, (apic_id(j) << 24) | (unsigned(cores * threads) << 16), 0,
          htt ? 1u << 28 : 0u);
    t.set(4, 0, unsigned(cores - 1) << 26, 0, 0, 0);
    return t;
  }
};

const Machine* g_machine = nullptr;

void install(const zmt_test::CpuidTable& t) {
  zmt_platform_set_cpuid_table(t.leaves.data(), t.leaves.size(), t.xcr0);
}

int bind_to(int j) {
  if (j < g_machine->first_bindable || j > g_machine->last_bindable) return -1;
  install(g_machine->table(j));
  return 0;
}

// A /proc/cpuinfo listing `lines` processors (all of the machine's when 0).
std::string write_cpuinfo(int packages, int cores, int threads, int lines = 0) {
  char path[] = "/tmp/zmt_topology_cpuinfo_XXXXXX";
  FILE* f = fdopen(mkstemp(path), "w");
  const int total = lines ? lines : packages * cores * threads;
  for (int j = 0; j < total; ++j)
    std::fprintf(f,
                 "processor\t: %d\nvendor_id\t: GenuineZolta\ncpu MHz\t\t: 2100.000\n"
                 "physical id\t: %d\nsiblings\t: %d\ncore id\t\t: %d\ncpu cores\t: %d\n\n",
                 j, j / (cores * threads) % packages, cores * threads, j / threads % cores, cores);
  std::fclose(f);
  return path;
}

// The counts before any counting: a failed count of the earlier programs
// stores nothing; the current programs store 1 for every count.
#if ZMT_PREV_RELEASE
constexpr bool kPrev = true;
#else
constexpr bool kPrev = false;
#endif

struct Counts {
  int logical, cores_per_package, packages, ht;
  bool operator==(const Counts&) const = default;
};
// Nothing bound and no file: the earlier programs store nothing (physical
// cores / packages would be 0 / 0).
constexpr Counts kNothingBound = kPrev ? Counts{1, -1, -1, -1} : Counts{0, 1, 1, 1};
// The affinity calls or the tables failed.
constexpr Counts kFailed = kPrev ? Counts{1, -1, -1, -1} : Counts{1, 1, 1, 0};

void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{logical " << c.logical << ", cores/package " << c.cores_per_package << ", packages "
      << c.packages << ", ht " << c.ht << "}";
}

class Topology : public ::testing::Test {
 protected:
  void TearDown() override {
    zmt_platform_set_cpuid_table(nullptr, 0, 0);
    zmt_topology_set_probe(0, nullptr);
    zmt_topology_set_affinity_failure(0);
    zmt_topology_set_cpuinfo_path(nullptr);
    zmt_threads_reset_for_tests();
    if (!cpuinfo_.empty()) unlink(cpuinfo_.c_str());
  }

  // Counts `m` with the given /proc/cpuinfo (empty: none readable).
  Counts count(const Machine& m, const std::string& cpuinfo) {
    g_machine = &m;
    if (!cpuinfo_.empty()) unlink(cpuinfo_.c_str());
    cpuinfo_ = cpuinfo;
    zmt_topology_set_cpuinfo_path(cpuinfo.empty() ? "/nonexistent/cpuinfo" : cpuinfo.c_str());
    install(m.table(0));
    zmt_topology_set_probe(m.processors(), bind_to);
    zmt_topology_set_affinity_failure(m.affinity_fails);
    zmt_threads_reset_for_tests();
    const Counts c = query();
    zmt_platform_set_cpuid_table(nullptr, 0, 0);
    return c;
  }

  // The getters (the logical count has a getter in the current programs only).
  static Counts query() {
    Counts c{0, zmt_serv_get_ncorespercpu(), zmt_serv_get_ncpus(), zmt_serv_get_ht()};
    c.logical = zmt_topology_stored().logical;
    return c;
  }

  std::string cpuinfo_;
};

TEST_F(Topology, ProbeCountsPackagesCoresAndThreads) {
  Machine ht{2, 8, 2}, no_ht{2, 8, 1}, single{1, 8, 1};
  Machine other_vendor{2, 8, 2}, no_htt{2, 4, 2};
  other_vendor.vendor = "AuthenticXYZ";
  no_htt.htt = false;
  Machine first_half{2, 8, 2}, none_bindable{2, 8, 2}, no_affinity{2, 8, 2};
  first_half.last_bindable = 7;
  none_bindable.first_bindable = 1 << 20;
  no_affinity.affinity_fails = true;

  struct Case {
    const char* what;
    const Machine& m;
    Counts expected;
  };
  const Case cases[] = {
      {"2 packages of 8 cores with 2 threads", ht, {32, 8, 2, 1}},
      {"2 packages of 8 cores", no_ht, {16, 8, 2, 0}},
      {"1 package of 8 cores", single, {8, 8, 1, 0}},
      // Without the maker's constants every processor is a package of its own.
      {"other vendor", other_vendor, {32, 1, 32, 0}},
      {"no HTT flag", no_htt, {16, 1, 16, 0}},
      {"only processors 0 to 7 bound", first_half, {8, 4, 1, 1}},
      {"no processor bound", none_bindable, kNothingBound},
      {"affinity calls failing", no_affinity, kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(count(c.m, ""), c.expected);
  }
}

TEST_F(Topology, ConsistentCpuinfoReplacesTheProbe) {
  Machine ht{2, 8, 2}, none_bindable{2, 8, 2}, other_vendor{2, 8, 2};
  none_bindable.first_bindable = 1 << 20;
  other_vendor.vendor = "AuthenticXYZ";
  struct Case {
    const char* what;
    const Machine& m;
    int packages, cores, threads, lines;
    Counts expected;
  };
  const Case cases[] = {
      {"agreeing file", ht, 2, 8, 2, 0, {32, 8, 2, 1}},
      {"file without hyper-threading", ht, 2, 8, 1, 0, {16, 8, 2, 0}},
      {"file of a smaller machine", ht, 1, 4, 1, 0, {4, 4, 1, 0}},
      {"no processor bound", none_bindable, 2, 8, 2, 0, {32, 8, 2, 1}},
      {"other vendor", other_vendor, 2, 8, 2, 0, {32, 8, 2, 1}},
      // Some processors offline: the file disagrees with itself.
      {"30 of 32 processors listed", ht, 2, 8, 2, 30, {32, 8, 2, 1}},
      {"30 processors, probe of none", none_bindable, 2, 8, 2, 30, kNothingBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(count(c.m, write_cpuinfo(c.packages, c.cores, c.threads, c.lines)), c.expected);
  }
}

TEST_F(Topology, MalformedCpuinfoLeavesTheProbe) {
  Machine none_bindable{2, 8, 2};
  none_bindable.first_bindable = 1 << 20;
  const char* texts[] = {
      "",
      "processor : 0\nphysical id : -1\nsiblings : 1\ncpu cores : 1\n",
      "processor : 0\nphysical id 0\nsiblings : 1\ncpu cores : 1\n",
      "processor : 0\nphysical id : 0\nsiblings : 1\ncpu cores\n",
      "processor : 0\nphysical id : 0\nsiblings : 2\ncpu cores : 1\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    char path[] = "/tmp/zmt_topology_cpuinfo_XXXXXX";
    FILE* f = fdopen(mkstemp(path), "w");
    std::fputs(text, f);
    std::fclose(f);
    EXPECT_EQ(count(none_bindable, path), kNothingBound);
  }
  // The first well-formed line of the list is enough.
  char path[] = "/tmp/zmt_topology_cpuinfo_XXXXXX";
  FILE* f = fdopen(mkstemp(path), "w");
  std::fputs("processor : 0\nphysical id : 0\nsiblings : 1\ncpu cores : 1\n", f);
  std::fclose(f);
  EXPECT_EQ(count(none_bindable, path), (Counts{1, 1, 1, 0}));
}

TEST_F(Topology, RefusedTablesStoreNothingInTheEarlierPrograms) {
  Machine ht{2, 8, 2};
  {
    zmt_test::NoMemory refused;
    EXPECT_EQ(count(ht, ""), kFailed);
  }
  // The earlier programs count again on the next query; the current ones
  // keep what they stored.
  install(ht.table(0));
  constexpr Counts kCounted{32, 8, 2, 1};
  EXPECT_EQ(query(), kPrev ? kCounted : kFailed);
}

TEST_F(Topology, ThisMachineIsCountedOnce) {
  // The real probe and /proc/cpuinfo: the answers are consistent with each
  // other and do not change on a second query.
  zmt_threads_reset_for_tests();
  const int packages = zmt_serv_get_ncpus();
  const int logical = zmt_topology_stored().logical;
  const int per_package = zmt_serv_get_ncorespercpu();
  const int ht = zmt_serv_get_ht();
  EXPECT_GE(logical, 1);
  EXPECT_GE(packages, 1);
  EXPECT_GE(per_package, 1);
  EXPECT_LE(packages * per_package, logical);
  EXPECT_EQ(ht, packages * per_package != logical ? 1 : 0);
  EXPECT_EQ(zmt_topology_stored().logical, logical);
  EXPECT_EQ(zmt_serv_get_ncpus(), packages);
}

}  // namespace
