// Processor counts as the thread policy's one-time initialisation found
// them: each getter runs that initialisation first (which counts the cores
// once per process, topology.h) and answers from the stored count.
#pragma once

extern "C" {

// Processor packages.
int zmt_serv_get_ncpus(void);
// Physical cores per package.
int zmt_serv_get_ncorespercpu(void);
// 1 when physical cores and logical processors differ, else 0.
int zmt_serv_get_ht(void);
#if !ZMT_PREV_RELEASE
// Logical processors.
int zmt_serv_get_nlogicalcores(void);
#endif

}  // extern "C"
