// Internal hooks of the topology count; not part of the library's interface.
#pragma once

extern "C" {

// Reads the processor description from `path` instead of "/proc/cpuinfo"
// (null restores the default). Tests only.
void zmt_topology_set_cpuinfo_path(const char* path);
// Lets the next count run the affinity probe again. Tests only.
void zmt_topology_reset_for_tests(void);

}  // extern "C"
