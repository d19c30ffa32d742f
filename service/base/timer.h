// Timers and clock rates (all rates in GHz).
#pragma once
#include <cstdint>

extern "C" {

// Serialises the instruction stream, then reads the time-stamp counter into
// *count (when count is not null).
void zmt_serv_get_cpu_clocks(uint64_t* count);
// The time-stamp counter's rate, measured on the first call (which can take
// up to a second).
double zmt_serv_get_clocks_frequency(void);
// Wall time in seconds; only differences of two readings are meaningful.
double zmt_serv_dsecnd(void);
float zmt_serv_second(void);
// Nominal maximum frequency (brand string, else /proc/cpuinfo, else measured).
double zmt_serv_get_max_cpu_frequency(void);
// Frequency measured with a fixed chain of dependent instructions.
double zmt_serv_get_cpu_frequency(void);
// One million dependent single-cycle operations.
void fixedloop(void);

}  // extern "C"
