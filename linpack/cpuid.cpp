#include <cstdint>
#include <cstring>

#include "linpack/linpack.h"
#include "service/platform_cpu.h"

extern "C" int cpu_is_genuine_zolta(void) {
  uint32_t r[4];
  zmt_platform_cpuid(0, 0, r);
  // The vendor string is EBX, EDX, ECX, each register's bytes lowest first.
  char vendor[12];
  std::memcpy(vendor, &r[1], 4);
  std::memcpy(vendor + 4, &r[3], 4);
  std::memcpy(vendor + 8, &r[2], 4);
  return std::memcmp(vendor, "GenuineZolta", 12) == 0 ? 1 : 0;
}
