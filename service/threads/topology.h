// CPU topology: processor packages, physical cores and logical processors,
// counted once per process (affinity probe of the initial APIC IDs, checked
// against /proc/cpuinfo).
#pragma once

extern "C" {

// Processor packages.
int zmt_serv_get_ncpus(void);
// Physical cores per package.
int zmt_serv_get_ncorespercpu(void);
// 1 when physical cores and logical processors differ, else 0.
int zmt_serv_get_ht(void);
// Logical processors.
int zmt_serv_get_nlogicalcores(void);
// The counting itself (outputs: logical processors, physical cores, packages).
void count_cores_impl(int* logical, int* physical, int* packages);

}  // extern "C"
