// Test helpers for the platform CPUID layer: build tables of leaves that
// describe a processor, and install them for the scope of a test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/cpu/platform_cpu.h"

namespace zmt_test {

// A processor description built leaf by leaf.
struct CpuidTable {
  std::vector<zmt_cpuid_leaf> leaves;
  uint64_t xcr0 = 0;

  // Leaf 0: highest standard leaf and the 12-character vendor string.
  CpuidTable& vendor(const std::string& v, uint32_t max_leaf = 0xd);
  // Sets (or creates) one leaf/subleaf's registers.
  CpuidTable& set(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx,
                  uint32_t edx);
  // Same, answering every subleaf.
  CpuidTable& set_any(uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);
  CpuidTable& with_xcr0(uint64_t v) {
    xcr0 = v;
    return *this;
  }
};

// Installs a table for its lifetime and restores the processor afterwards.
class ScopedCpuid {
 public:
  explicit ScopedCpuid(const CpuidTable& t);
  ~ScopedCpuid();
  ScopedCpuid(const ScopedCpuid&) = delete;
  ScopedCpuid& operator=(const ScopedCpuid&) = delete;
};

// Keeps the real processor but presents another vendor string.
class ScopedVendor {
 public:
  explicit ScopedVendor(const char* vendor);
  ~ScopedVendor();
  ScopedVendor(const ScopedVendor&) = delete;
  ScopedVendor& operator=(const ScopedVendor&) = delete;
};

}  // namespace zmt_test
