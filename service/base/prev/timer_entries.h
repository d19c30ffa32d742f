// The timer under its Fortran names, and the clock-rate setter the earlier
// programs export for compatibility.
#pragma once

extern "C" {

// Wall time in seconds (zmt_serv_dsecnd).
double DSECND(void);
double dsecnd(void);
double dsecnd_(void);
// Does nothing.
void zmt_serv_set_cpu_frequency(void);

}  // extern "C"
