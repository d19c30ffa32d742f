/*
 * Checks the processor's vendor string.
 */
#include <cstring>

#include "linpack/linpack.h"
#include "service/cpu/platform_cpu.h"

extern "C" int cpu_is_genuine_zolta(void) {
  char vendor[13];
  zmt_platform_vendor(vendor);
  // Compares the twelve letters, not the terminator.
  return std::memcmp(vendor, "GenuineZolta", 12) == 0 ? 1 : 0;
}
