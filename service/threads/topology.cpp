/*
 * Counts packages, physical cores and logical processors by binding the calling thread to one
 * processor after another and splitting the APIC ID read there into package and core bits.
 * /proc/cpuinfo replaces these counts when its own figures agree with each other. count_cores_impl
 * only hands its results back; its callers store them in the file-level ints that the accessors
 * read. One thread gets to probe, until api_probe_is_called is put back to -1, which is why the
 * static buffers need no lock.
 */
#include "service/threads/topology.h"

#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/memory/memory.h"
#include "service/cpu/platform_cpu.h"
#include "service/threads/service_lock.h"
#include "service/threads/topology_internal.h"

static int __N_Logical_Cores = 1;
static int __N_Physical_Cores = -1;
static int __N_CPU_Packages = -1;
static int __N_Cores_per_Packages = -1;
static int __HT = -1;

static std::atomic<int> api_probe_is_called{-1};
static long zmtaff_len = 0;
#if ZMT_PREV_RELEASE
static std::atomic<int> __get_N_Cores_called{0};
static int counts_lock = 0;
#endif

namespace {

// Must stay kMaxProcessors / 8: processor 8191 sets a bit in byte 1023, the last one.
constexpr int kMaskBytes = 1024;
constexpr int kMaxProcessors = 8192;
constexpr int kMaxIds = 4096;

std::string g_cpuinfo_path = "/proc/cpuinfo";
int g_probe_procs = 0;
int (*g_probe_bind)(int cpu) = nullptr;
bool g_affinity_fails = false;

// A list of distinct values with a fixed capacity.
template <typename T>
struct DistinctList {
  T values[kMaxIds];
  int count = 0;
  void add(T v) {
    if (count >= kMaxIds) return;
    for (int i = 0; i < count; ++i)
      if (values[i] == v) return;
    values[count++] = v;
  }
};

// Bits needed to number x values (0 for x of 1 or less).
unsigned width(unsigned x) {
  // Counting the bits of x - 1 rounds up to whole bits: 8 gives 3, and so does 6.
  if (x <= 1) return 0;
  unsigned bits = 0;
  for (unsigned v = x - 1; v; v >>= 1) ++bits;
  return bits;
}

struct CpuConstants {
  unsigned logical_per_package = 1;  // T
  unsigned cores_per_package = 1;    // C
  unsigned logical_per_core = 1;     // S
};

CpuConstants read_constants() {
  CpuConstants k;
  uint32_t r[4];
  zmt_platform_cpuid(0, 0, r);
  const uint32_t max_leaf = r[0];
  char vendor[13];
  zmt_platform_vendor(vendor);
  // With the defaults of 1 every width is 0 and the whole APIC ID serves as package ID, so each
  // distinct ID counts as one package with one core.
  if (max_leaf < 1 || std::strcmp(vendor, "GenuineZolta") != 0) return k;
  zmt_platform_cpuid(1, 0, r);
  if (!((r[3] >> 28) & 1u)) return k;
  k.logical_per_package = (r[1] >> 16) & 0xffu;
  if (max_leaf >= 4) {
    zmt_platform_cpuid(4, 0, r);
    // The field holds the count less one, so the result is 1 to 64 and can divide below.
    k.cores_per_package = ((r[0] >> 26) & 0x3fu) + 1;
  }
  k.logical_per_core = k.logical_per_package / k.cores_per_package;
  return k;
}

unsigned initial_apic_id() {
  uint32_t r[4];
  zmt_platform_cpuid(1, 0, r);
  return (r[1] >> 24) & 0xffu;
}

// The raw call returns the number of mask bytes the kernel wrote, which the C library's wrapper
// does not; the probe uses that length for its later calls.
long raw_getaffinity(long len, unsigned char* mask) {
  if (g_affinity_fails) return -1;
  return syscall(SYS_sched_getaffinity, 0, len, mask);
}
long raw_setaffinity(long len, const unsigned char* mask) {
  return syscall(SYS_sched_setaffinity, 0, len, mask);
}

// Number after the line's colon; false when the line has no colon.
bool number_after_colon(const char* line, long* value) {
  const char* colon = std::strchr(line, ':');
  if (!colon) return false;
  *value = std::strtol(colon + 1, nullptr, 10);
  return true;
}

bool starts_with(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// Replaces the probe's counts with /proc/cpuinfo's when they agree with
// themselves.
void cross_check_cpuinfo(int* logical, int* physical, int* packages) {
  FILE* f = std::fopen(g_cpuinfo_path.c_str(), "r");
  if (!f) return;
  static DistinctList<long> physical_ids;
  physical_ids.count = 0;
  long processors = 0, cores = -1, siblings = -1;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    long v;
    if (starts_with(line, "processor")) {
      ++processors;
    } else if (starts_with(line, "physical id")) {
      if (number_after_colon(line, &v) && v != -1) physical_ids.add(v);
    } else if (processors == 1 && starts_with(line, "cpu cores")) {
      if (number_after_colon(line, &v)) cores = v;
    } else if (processors == 1 && starts_with(line, "siblings")) {
      if (number_after_colon(line, &v)) siblings = v;
    }
  }
  std::fclose(f);
  const long k = physical_ids.count;
  if (processors <= 0 || k <= 0 || cores <= 0 || siblings <= 0) return;
  // The file is taken only if it adds up in one of two ways. With 2 packages, 8 cores and 16
  // siblings, 32 processors match 2 * 16 and give 16 physical cores; 30 match neither, and the
  // probe's counts stay.
  const bool no_ht = k * cores == processors && cores == siblings;
  const bool ht = k * siblings == processors && cores != siblings;
  if (no_ht || ht) {
    *logical = int(processors);
    *physical = int(k * cores);
    *packages = int(k);
  }
}

}  // namespace

extern "C" {

int count_cores_impl(int* logical_out, int* physical_out, int* packages_out) {
  int logical = 1, physical = 1, packages = 1;
  const int n = std::min(g_probe_bind ? g_probe_procs : omp_get_num_procs(), kMaxProcessors);

  auto finish = [&](int status) {
    *logical_out = logical;
    *physical_out = physical;
    *packages_out = packages;
    return status;
  };

  // One thread probes; any other finds the probe tried.
  static unsigned char saved_mask[kMaskBytes];
  int untried = -1;
  // The flag stays at 1 even when a step below fails, so later calls return here with 1, 1, 1.
  if (!api_probe_is_called.compare_exchange_strong(untried, 1)) return finish(kCountProbeTried);
  std::memset(saved_mask, 0, sizeof saved_mask);
  long len = raw_getaffinity(kMaskBytes, saved_mask);
  if (len < 0) return finish(kCountProbeTried);
  if (len == 0) len = kMaskBytes;
  // Setting the mask just read changes nothing, but shows whether binding is permitted before any
  // table is allocated.
  if (raw_setaffinity(len, saved_mask) < 0) return finish(kCountProbeTried);
  zmtaff_len = len;

  CpuConstants k = read_constants();

  auto* package_ids = static_cast<unsigned char*>(zmt_serv_malloc(size_t(n), 0));
  auto* core_ids = static_cast<unsigned char*>(zmt_serv_malloc(size_t(n), 0));
  auto* combined_ids = static_cast<unsigned char*>(zmt_serv_malloc(size_t(n), 0));
  if (!package_ids || !core_ids || !combined_ids) {
    zmt_serv_free(package_ids);
    zmt_serv_free(core_ids);
    zmt_serv_free(combined_ids);
    return finish(kCountNoMemory);
  }

  static DistinctList<unsigned char> package_list;
  package_list.count = 0;
  int bound = 0;
  for (int j = 0; j < n; ++j) {
    if (g_probe_bind) {
      if (g_probe_bind(j) != 0) continue;
    } else {
      unsigned char mask[kMaskBytes] = {};
      mask[j / 8] = static_cast<unsigned char>(1u << (j % 8));
      if (raw_setaffinity(zmtaff_len, mask) < 0) continue;
    }
    sleep(0);
    const unsigned apic = initial_apic_id();
    k = read_constants();
    const unsigned s = width(k.logical_per_core);
    const unsigned c = width(k.cores_per_package);
    const unsigned p = width(k.logical_per_package);
    // With 16 logical processors and 8 cores per package, and so 2 per core, s = 1, c = 3 and p =
    // 4. ID 0x1B then has core bits 0x0A and package bits 0x10, combined 0x1A; its sibling 0x1A
    // gives the same. Mask bits above the eighth have no effect on an eight-bit ID.
    const unsigned core_mask = (0xffu << s) ^ (0xffu << (s + c));
    const auto core_id = static_cast<unsigned char>(apic & core_mask);
    const auto package_id = static_cast<unsigned char>(apic & (0xffu << p));
    package_ids[bound] = package_id;
    core_ids[bound] = core_id;
    // Core bits repeat from package to package, so cores are told apart by both parts together.
    combined_ids[bound] = static_cast<unsigned char>(package_id | core_id);
    ++bound;
    package_list.add(package_id);
  }
  // Gives the calling thread back the processors it had; without this it would stay bound to the
  // last one.
  raw_setaffinity(zmtaff_len, saved_mask);
  sleep(0);

  DistinctList<unsigned char> distinct_cores;
  for (int i = 0; i < bound; ++i) distinct_cores.add(combined_ids[i]);
  zmt_serv_free(package_ids);
  zmt_serv_free(core_ids);
  zmt_serv_free(combined_ids);

  logical = bound;
  physical = std::max(distinct_cores.count, 1);
  packages = package_list.count;

  cross_check_cpuinfo(&logical, &physical, &packages);
  // No package: nothing was bound and the file was not taken.
  const int status = packages == 0 ? kCountNothingBound : kCounted;
  // Comes after the status, which is chosen by the 0; from here on packages can divide.
  if (packages == 0) packages = physical;
  return finish(status);
}

#if ZMT_PREV_RELEASE
void zmt_serv_get_N_Cores(void) {
  if (__get_N_Cores_called.load(std::memory_order_acquire) ||
      api_probe_is_called.load() != -1)
    return;
  int logical, physical, packages;
  const int status = count_cores_impl(&logical, &physical, &packages);
  // Tables refused: the next query counts again.
  if (status == kCountNoMemory) api_probe_is_called.store(-1);
  if (status != kCounted) return;
  zmt_service::lock(&counts_lock);
  if (!__get_N_Cores_called.load(std::memory_order_relaxed)) {
    __N_Logical_Cores = logical;
    __N_Physical_Cores = physical;
    __N_CPU_Packages = packages;
    __N_Cores_per_Packages = physical / packages;
    __HT = physical != logical ? 1 : 0;
    __get_N_Cores_called.store(1, std::memory_order_release);
  }
  zmt_service::unlock(&counts_lock);
}
#endif

// Takes no lock and relies on the caller's. A failed count is stored too, as 1, 1, 1, so the core
// cap under dynamic adjustment is then one thread.
void zmt_topology_count_and_store(void) {
  int logical, physical, packages;
  count_cores_impl(&logical, &physical, &packages);
  __N_Logical_Cores = logical;
  __N_Physical_Cores = physical;
  __N_CPU_Packages = packages;
  __N_Cores_per_Packages = packages ? physical / packages : physical;
  __HT = physical != logical ? 1 : 0;
}

int zmt_topology_physical_cores(void) { return __N_Physical_Cores; }

zmt_topology_counts zmt_topology_stored(void) {
  return {__N_Logical_Cores, __N_CPU_Packages, __N_Cores_per_Packages, __HT};
}

void zmt_topology_set_cpuinfo_path(const char* path) {
  g_cpuinfo_path = path ? path : "/proc/cpuinfo";
}

// Only reading the mask is made to fail; the count returns at that point, before any binding.
void zmt_topology_set_affinity_failure(int fails) { g_affinity_fails = fails != 0; }

void zmt_topology_set_probe(int num_procs, int (*bind)(int cpu)) {
  g_probe_procs = num_procs;
  g_probe_bind = bind;
}

void zmt_topology_reset_for_tests(void) {
  __N_Logical_Cores = 1;
  __N_Physical_Cores = -1;
  __N_CPU_Packages = -1;
  __N_Cores_per_Packages = -1;
  __HT = -1;
  // Lets the probe run again; the test path, the replaced probe and the failure switch keep their
  // values.
  api_probe_is_called.store(-1);
  zmtaff_len = 0;
#if ZMT_PREV_RELEASE
  __get_N_Cores_called.store(0);
#endif
}

}  // extern "C"
