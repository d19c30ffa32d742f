/*
 * Forwards three exported timer names to zmt_serv_dsecnd and returns its result unchanged.
 */
#include "service/base/prev/timer_entries.h"

#include "service/base/timer.h"

extern "C" {

double DSECND(void) { return zmt_serv_dsecnd(); }
double dsecnd(void) { return zmt_serv_dsecnd(); }
double dsecnd_(void) { return zmt_serv_dsecnd(); }

void zmt_serv_set_cpu_frequency(void) {}

}  // extern "C"
