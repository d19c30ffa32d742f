// CPU topology: processor packages, physical cores and logical processors,
// counted (affinity probe of the initial APIC IDs, checked against
// /proc/cpuinfo). The thread policy's one-time initialisation runs the count;
// core_counts.h answers from it.
#pragma once

extern "C" {

// The counting itself (outputs: logical processors, physical cores, packages).
void count_cores_impl(int* logical, int* physical, int* packages);

}  // extern "C"
