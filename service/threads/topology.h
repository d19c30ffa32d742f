// CPU topology: processor packages, physical cores and logical processors,
// counted (affinity probe of the initial APIC IDs, checked against
// /proc/cpuinfo). The thread policy's one-time initialisation runs the count;
// core_counts.h answers from it.
#pragma once

extern "C" {

// What the counting found.
enum {
  kCountProbeTried = -2,   // affinity calls failed, or the probe ran before
  kCountNoMemory = -1,     // the per-processor tables were refused
  kCountNothingBound = 0,  // no processor bound and no usable /proc/cpuinfo
  kCounted = 1,
};

// The counting itself (outputs: logical processors, physical cores,
// packages); returns one of the codes above. The outputs are 1, 1, 1 unless
// counted; with nothing bound, 0 logical processors and 1 core and package.
int count_cores_impl(int* logical, int* physical, int* packages);

#if ZMT_PREV_RELEASE
// Counts once per process and stores the counts under the service lock
// (the first store wins). A failed count stores nothing: the counts keep 1
// logical processor and -1 for the rest; refused tables are counted again
// on the next call.
void zmt_serv_get_N_Cores(void);
#endif

}  // extern "C"
