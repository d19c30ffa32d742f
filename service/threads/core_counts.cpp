/*
 * Runs the one-time initialisation before every read of the stored topology, so whichever getter
 * is called first triggers the counting and their order does not matter.
 */
#include "service/threads/core_counts.h"

#include "service/threads/threads_internal.h"
#include "service/threads/topology_internal.h"

namespace {

zmt_topology_counts counted() {
  zmt_threads_init_once();
  return zmt_topology_stored();
}

}  // namespace

extern "C" {

int zmt_serv_get_ncpus(void) { return counted().packages; }

int zmt_serv_get_ncorespercpu(void) { return counted().cores_per_package; }

int zmt_serv_get_ht(void) { return counted().ht; }

#if !ZMT_PREV_RELEASE
int zmt_serv_get_nlogicalcores(void) { return counted().logical; }
#endif

}  // extern "C"
