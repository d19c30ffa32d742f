// Internal hooks of the timers; not part of the library's interface.
#pragma once
#include <cstdint>

extern "C" {

// Reads the processor description from `path` instead of "/proc/cpuinfo"
// (null restores the default). Tests only.
void zmt_timer_set_cpuinfo_path(const char* path);
// Replaces the time-stamp counter by `reader` (null restores the counter).
// Tests only.
void zmt_timer_set_counter_reader(uint64_t (*reader)(void));
// Forgets the measured counter rate. Tests only.
void zmt_timer_reset_for_tests(void);
// Nominal frequency in GHz from the 16 characters of the brand string's last
// third; 0 when they name none.
double zmt_timer_brand_frequency(const char tail[16]);

}  // extern "C"
