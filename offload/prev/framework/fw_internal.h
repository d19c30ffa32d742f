// The offload framework inside the library: state, environment pass, lock,
// work division and performance model, offload report. Functions ending in
// _nt expect the framework lock to be held.
#pragma once
#include <cstdint>

#include "offload/prev/aa_fw.h"

extern "C" {

// Per-card threading settings; the first 1028 bytes go to the card.
struct device_threading_params {
  char affinity[1024];
  int32_t num_threads;
  unsigned char ready;
};

struct perf_info {
  int32_t device;
  double rate;
};

// --- state, environment, enter and leave ------------------------------------
int32_t zmt_aa_fw_init_nt(void);
void zmt_aa_fw_process_env(void);
int32_t zmt_aa_fw_status_ok(void);
int32_t zmt_aa_fw_get_status(void);
int zmt_aa_fw_global_lock(void);
int zmt_aa_fw_global_trylock(void);
int zmt_aa_fw_global_unlock(void);
void zmt_aa_fw_finalize(void);
void zmt_aa_fw_nt_finalize(void);
int32_t zmt_aa_fw_load_tavn_lite_lib(const char* path);
int32_t zmt_aa_fw_prv_TAVNReserve(int32_t count, int32_t* cards, tavn_reservation* r,
                                  const char* tag);
int32_t zmt_aa_fw_prv_TAVNRelease(int32_t count, int32_t* cards, tavn_reservation* r,
                                  const char* tag);
int32_t zmt_aa_fw_prv_TAVNReservePartial(int32_t count, int32_t* cards, tavn_reservation* r,
                                         const char* tag);
int32_t zmt_aa_fw_prv_TAVNTryReserve(int32_t count, int32_t* cards, tavn_reservation* r,
                                     const char* tag);

// --- work division and model ------------------------------------------------
int32_t zmt_aa_fw_get_device_count(void);
double zmt_aa_fw_get_workdivision(int32_t device);
int32_t zmt_aa_fw_set_workdivision(int32_t device, double value);
void zmt_aa_fw_calc_workdivision(int32_t nmax, const int32_t* flags, const double* rates,
                                 double* fractions, double work, double transfer_time);
int compare_perf_info(const void* a, const void* b);
void zmt_aa_fw_commit_workdivision(ao_call_context* context, const double* fractions, int32_t n);
int64_t zmt_aa_fw_get_max_memory(int32_t device);
int32_t zmt_aa_fw_set_max_memory(int64_t kib, int32_t device);
double zmt_aa_fw_get_device_freq(int32_t device);
double zmt_aa_fw_get_device_peak_flops(int32_t device, int32_t precision, int32_t threads);
double zmt_aa_fw_get_device_trans_time(int32_t device, uint64_t bytes, int32_t flag);
int32_t zmt_aa_fw_get_device_num_threads(int32_t device);
int32_t zmt_aa_fw_set_device_num_threads(int32_t threads, int32_t device);
int32_t zmt_aa_fw_get_device_tp(void* record, int32_t device);
int32_t zmt_aa_fw_set_device_tp(const void* record, int32_t device);
int32_t zmt_aa_fw_configure_device_threading(int32_t device);

// --- report -----------------------------------------------------------------
int32_t zmt_aa_fw_set_offload_report(int32_t level);
int32_t zmt_aa_fw_set_offload_report_enabled(int32_t flag);
int32_t zmt_aa_fw_offload_report_level(void);
void zmt_aa_fw_print_offload_report(const ao_call_context* context);

}  // extern "C"

namespace zmt_aa_fw {
// The reservation library's file name (tests point it at a stand-in).
extern const char* tavn_lib_name;
// Test-only: cards stopped, every framework and device-layer state as at load.
void reset_for_tests();
void reset_model_for_tests();
void reset_report_for_tests();
}  // namespace zmt_aa_fw
