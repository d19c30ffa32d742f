#include "service/cpu/platform_cpu.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr char kDefaultVendor[13] = "GenuineZolta";

struct Override {
  bool use_table = false;
  std::vector<zmt_cpuid_leaf> table;
  uint64_t xcr0 = 0;
  char vendor[13] = "GenuineZolta";
};

// Overrides are installed by tests before the code under test runs; readers
// take the mutex so a table is never seen half-written.
std::mutex g_mutex;
Override g_override;

void native_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

bool native_has_osxsave() {
  uint32_t r[4];
  native_cpuid(0, 0, r);
  if (r[0] < 1) return false;
  native_cpuid(1, 0, r);
  return (r[2] >> 27) & 1u;
}

uint64_t native_xgetbv(uint32_t index) {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return (uint64_t(hi) << 32) | lo;
}

void put_vendor(const char* v, uint32_t regs[4]) {
  // The vendor string is spread over ebx, edx, ecx in that order.
  std::memcpy(&regs[1], v, 4);
  std::memcpy(&regs[3], v + 4, 4);
  std::memcpy(&regs[2], v + 8, 4);
}

}  // namespace

extern "C" void zmt_platform_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_override.use_table) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    for (const auto& e : g_override.table) {
      if (e.leaf == leaf && (e.subleaf_any || e.subleaf == subleaf)) {
        regs[0] = e.eax;
        regs[1] = e.ebx;
        regs[2] = e.ecx;
        regs[3] = e.edx;
        return;
      }
    }
    return;
  }
  native_cpuid(leaf, subleaf, regs);
  if (leaf == 0) put_vendor(g_override.vendor, regs);
}

extern "C" void zmt_platform_vendor(char vendor[13]) {
  {
    // Without a table the vendor words of leaf 0 are always the presented
    // ones, so no CPUID is executed: under a hypervisor every CPUID traps,
    // and callers ask for the vendor on every small BLAS call.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_override.use_table) {
      std::memcpy(vendor, g_override.vendor, 12);
      vendor[12] = '\0';
      return;
    }
  }
  uint32_t r[4];
  zmt_platform_cpuid(0, 0, r);
  std::memcpy(vendor, &r[1], 4);
  std::memcpy(vendor + 4, &r[3], 4);
  std::memcpy(vendor + 8, &r[2], 4);
  vendor[12] = '\0';
}

extern "C" uint64_t zmt_platform_xgetbv(uint32_t index) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_override.use_table) return index == 0 ? g_override.xcr0 : 0;
  }
  return native_has_osxsave() ? native_xgetbv(index) : 0;
}

extern "C" void zmt_platform_set_cpuid_table(const zmt_cpuid_leaf* table, size_t count,
                                             uint64_t xcr0) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override.use_table = table != nullptr;
  g_override.table.assign(table, table ? table + count : table);
  g_override.xcr0 = xcr0;
  std::memcpy(g_override.vendor, kDefaultVendor, sizeof kDefaultVendor);
}

extern "C" void zmt_platform_set_vendor(const char* vendor) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override.use_table = false;
  g_override.table.clear();
  const char* v = vendor ? vendor : kDefaultVendor;
  std::memset(g_override.vendor, 0, sizeof g_override.vendor);
  std::memcpy(g_override.vendor, v, strnlen(v, 12));
}
