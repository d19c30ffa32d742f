// Internal hooks of the topology count; not part of the library's interface.
#pragma once

extern "C" {

// Counts the cores and stores the results; run by the thread policy's
// one-time initialisation under its lock.
void zmt_topology_count_and_store(void);
// Physical cores as stored (-1 before the count).
int zmt_topology_physical_cores(void);

// Every count as stored (before the count: 1 logical processor, -1 for the
// others).
struct zmt_topology_counts {
  int logical;            // logical processors
  int packages;           // processor packages
  int cores_per_package;  // physical cores per package
  int ht;                 // 1 when physical cores and logical processors differ
};
zmt_topology_counts zmt_topology_stored(void);

// Reads the processor description from `path` instead of "/proc/cpuinfo"
// (null restores the default). Tests only.
void zmt_topology_set_cpuinfo_path(const char* path);
// Replaces the processor count and the binding of the calling thread to one
// processor (0 on success) during the count; a null `bind` restores the
// system's. The saved affinity mask is still read and restored. Tests only.
void zmt_topology_set_probe(int num_procs, int (*bind)(int cpu));
// Makes the affinity calls fail (nonzero) or work again. Tests only.
void zmt_topology_set_affinity_failure(int fails);
// Restores the starting values and lets the next count run the affinity
// probe again. Tests only.
void zmt_topology_reset_for_tests(void);

}  // extern "C"
