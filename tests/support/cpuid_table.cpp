/*
 * Collects register values into a list of CPUID leaves and hands that list, or a replacement
 * vendor string, to the platform layer until the scope object's destructor passes null.
 */
#include "support/cpuid_table.h"

#include <cstring>

namespace zmt_test {

CpuidTable& CpuidTable::vendor(const std::string& v, uint32_t max_leaf) {
  char s[12] = {};
  // Shorter names are padded with zeros and longer ones cut: "abcdefghijkl" puts abcd in EBX, efgh
  // in EDX and ijkl in ECX.
  std::memcpy(s, v.data(), v.size() < 12 ? v.size() : 12);
  uint32_t b, d, c;
  std::memcpy(&b, s, 4);
  std::memcpy(&d, s + 4, 4);
  std::memcpy(&c, s + 8, 4);
  return set(0, 0, max_leaf, b, c, d);
}

CpuidTable& CpuidTable::set(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx,
                            uint32_t ecx, uint32_t edx) {
  for (auto& e : leaves) {
    // An entry made by set_any is passed over, so it stays in the list beside the new one.
    if (e.leaf == leaf && e.subleaf == subleaf && !e.subleaf_any) {
      e = {leaf, subleaf, 0, eax, ebx, ecx, edx};
      return *this;
    }
  }
  leaves.push_back({leaf, subleaf, 0, eax, ebx, ecx, edx});
  return *this;
}

CpuidTable& CpuidTable::set_any(uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx,
                                uint32_t edx) {
  leaves.push_back({leaf, 0, 1, eax, ebx, ecx, edx});
  return *this;
}

ScopedCpuid::ScopedCpuid(const CpuidTable& t) {
  zmt_platform_set_cpuid_table(t.leaves.data(), t.leaves.size(), t.xcr0);
}
ScopedCpuid::~ScopedCpuid() { zmt_platform_set_cpuid_table(nullptr, 0, 0); }

ScopedVendor::ScopedVendor(const char* vendor) { zmt_platform_set_vendor(vendor); }
ScopedVendor::~ScopedVendor() { zmt_platform_set_vendor(nullptr); }

}  // namespace zmt_test
