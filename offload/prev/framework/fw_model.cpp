// Per-device settings that steer the split of an offloaded call (work
// division, memory limits, card threading) and the performance model the
// split is computed from (clock rate, peak rate, transfer time).
#if ZMT_BITS == 64
#include <cstdio>
#include <cstring>

#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "service/cpu/cpu_detect.h"
#include "service/base/timer.h"
#include "service/threads/core_counts.h"

extern "C" {

namespace {
// Slot 0 is the host and slots 1 ... 32 are cards; the fractions of a call context have the same
// 33 slots.
constexpr int kDevices = 33;

// -1.0 marks a device whose share is worked out automatically, 0.0 one without a share, and other
// values are fixed fractions of the work. The count and the sum below follow the automatic and the
// fixed entries, so changes go through zmt_aa_fw_set_workdivision.
double zmt_aa_offload_factors[kDevices];
int32_t zmt_aa_num_auto_devs = 0;
double zmt_aa_offload_factors_sum = 0.0;
int32_t zmt_aa_offload_factors_initialized = 0;

int64_t zmt_aa_max_memory[34];
int32_t zmt_aa_max_memory_initialized = 0;

// Negative means not counted yet.
int32_t device_count_cache = -1;
double freq_data[kDevices];
device_threading_params global_threading_params[kDevices];

// Transfer size in bytes against bandwidth in bytes per second. Sizes must rise strictly, because
// the interpolation divides by the difference of neighbours; the last one is the largest 64-bit
// value, so large transfers still have an upper neighbour.
constexpr struct {
  uint64_t size;
  double bw;
} bw_table[20] = {
    {0, 0.0},
    {1024, 1.0e7},
    {2048, 3.0e7},
    {4096, 4.0e7},
    {8192, 9.0e7},
    {16384, 1.7e8},
    {32768, 3.2e8},
    {65536, 5.9e8},
    {131072, 1.03e9},
    {262144, 1.65e9},
    {524288, 2.35e9},
    {1048576, 2.97e9},
    {2097152, 3.52e9},
    {4194304, 3.85e9},
    {8388608, 3.92e9},
    {16777216, 3.89e9},
    {33554432, 3.64e9},
    {67108864, 3.69e9},
    {134217728, 3.70e9},
    {~uint64_t{0}, 4.0e9},
};

// With two cards, slots 0 ... 2 become -1.0, the rest 0.0, and the automatic count is 3.
void init_factors() {
  if (zmt_aa_offload_factors_initialized) return;
  const int D = zmt_aa_fw_get_device_count();
  for (int i = 0; i < kDevices; ++i) zmt_aa_offload_factors[i] = i <= D ? -1.0 : 0.0;
  zmt_aa_num_auto_devs = D + 1;
  zmt_aa_offload_factors_sum = 0.0;
  zmt_aa_offload_factors_initialized = 1;
}

void init_max_memory() {
  if (zmt_aa_max_memory_initialized) return;
  const int D = zmt_aa_fw_get_device_count();
  for (int i = 0; i < 34; ++i) zmt_aa_max_memory[i] = i <= D ? -1 : 0;
  zmt_aa_max_memory_initialized = 1;
}

// Fills a card's threading defaults from its description; false when it
// cannot be read.
bool ensure_defaults(int d) {
  if (d < 1 || d >= kDevices) return false;
  device_threading_params& tp = global_threading_params[d];
  // Defaults are filled once, so values stored later by the setters are not overwritten.
  if (tp.ready) return true;
  ueaa_device_info info;
  if (zmt_ueaa_get_device_info(&info, d) != 0) return false;
  const int h = info.hw_threads;
  // With 244 hardware threads this gives 240 threads, and the affinity text below binds them to
  // processors 1 to 240.
  tp.num_threads = h - 4;
  std::snprintf(tp.affinity, sizeof tp.affinity,
                "KMP_AFFINITY=explicit,proclist=[%d-%d:1],granularity=fine", 1, h - 4);
  // Set last, after the description was read, so a failed read is tried again on the next call.
  tp.ready = 1;
  return true;
}

// Guards the two threading setters; the getters work in any status.
bool settings_open() {
  const int s = zmt_aa_fw_get_status();
  return s == 0 || s == 1;
}
}  // namespace

int32_t zmt_aa_fw_get_device_count(void) {
  // A negative result is not kept, so the next call asks the device layer again.
  if (device_count_cache < 0) device_count_cache = zmt_ueaa_get_device_count() - 1;
  return device_count_cache;
}

double zmt_aa_fw_get_workdivision(int32_t device) {
  init_factors();
  return device >= 0 && device < kDevices ? zmt_aa_offload_factors[device] : 0.0;
}

// An index outside 0 ... 32 changes nothing and still answers 0. Otherwise the old entry is taken
// out of the count or the sum, the new one is entered, and the host may be made automatic again.
int32_t zmt_aa_fw_set_workdivision(int32_t i, double x) {
  init_factors();
  if (i < 0 || i >= kDevices) return 0;
  // The old entry has to go before the limit check below: a card moving from 0.5 to 0.7 would
  // otherwise be cut to 0.5 by its own earlier share.
  if (zmt_aa_offload_factors[i] == -1.0) {
    --zmt_aa_num_auto_devs;
  } else {
    zmt_aa_offload_factors_sum -= zmt_aa_offload_factors[i];
  }
  if (x == -1.0) {
    ++zmt_aa_num_auto_devs;
  } else if (x == 1.0) {
    const int D = zmt_aa_fw_get_device_count();
    zmt_aa_num_auto_devs = 0;
    // One device taking the whole work cancels the other fixed shares: non-zero entries go back to
    // automatic, while devices set to 0.0 stay out.
    for (int j = 0; j <= D && j < kDevices; ++j) {
      if (zmt_aa_offload_factors[j] != 0.0) {
        zmt_aa_offload_factors[j] = -1.0;
        ++zmt_aa_num_auto_devs;
      }
    }
    --zmt_aa_num_auto_devs;
    zmt_aa_offload_factors_sum = 1.0;
  } else {
    // Fixed shares may not add up to more than 1: with 0.6 already given, a request for 0.7 is cut
    // to 0.4.
    if (x + zmt_aa_offload_factors_sum > 1.0) x = 1.0 - zmt_aa_offload_factors_sum;
    zmt_aa_offload_factors_sum += x;
  }
  zmt_aa_offload_factors[i] = x;
  // Some work would otherwise belong to nobody. With one card and the host at 0.0, setting the
  // card to 0.5 leaves no automatic device, so the host becomes automatic and the count 1.
  if (zmt_aa_num_auto_devs == 0 && zmt_aa_offload_factors_sum < 1.0) {
    zmt_aa_offload_factors[0] = -1.0;
    zmt_aa_num_auto_devs = 1;
  }
  return 0;
}

void zmt_aa_fw_commit_workdivision(ao_call_context* context, const double* fractions, int32_t n) {
  if (n < 0) n = 0;
  // Slots from n on are zeroed, so no fraction of an earlier division remains in the context.
  for (int i = 0; i < 33; ++i) context->fractions[i] = i < n ? fractions[i] : 0.0;
}

int64_t zmt_aa_fw_get_max_memory(int32_t device) {
  init_max_memory();
  zmt_aa_fw_process_env();
  if (device < 0 || device >= 34) return -1;
  // Answers the low 32 bits with their sign: -1 stays -1, and limits up to 2147483647 KiB come
  // back unchanged.
  return static_cast<int32_t>(static_cast<uint32_t>(zmt_aa_max_memory[device]));
}

int32_t zmt_aa_fw_set_max_memory(int64_t kib, int32_t device) {
  init_max_memory();
  if (device >= 0 && device < 34) zmt_aa_max_memory[device] = kib;
  return 0;
}

double zmt_aa_fw_get_device_freq(int32_t d) {
  if (d < 0 || d >= kDevices) return 0.0;
  if (freq_data[d] != 0.0) return freq_data[d];
  if (d == 0) {
    freq_data[0] = zmt_serv_get_max_cpu_frequency() * 1e9;
  } else {
    ueaa_device_info info;
    // A failed read leaves the cache at 0.0, so a later call tries again.
    if (zmt_ueaa_get_device_info(&info, d) != 0) return 0.0;
    freq_data[d] = info.clock_hz;
  }
  return freq_data[d];
}

int32_t zmt_aa_fw_get_device_num_threads(int32_t d) {
  if (d == 0) return zmt_serv_get_ncpus() * zmt_serv_get_ncorespercpu();
  if (!ensure_defaults(d)) return -1;
  return global_threading_params[d].num_threads;
}

// Clock rate times threads times operations per cycle; -1 for threads means the device's current
// setting. A card at 1.0e9 Hz with 240 threads and precision 0 gives 1.0e9 * 240 * 4 = 9.6e11.
double zmt_aa_fw_get_device_peak_flops(int32_t d, int32_t precision, int32_t threads) {
  if (precision != 0 && precision != 1) return 0.0;
  if (threads == -1) threads = zmt_aa_fw_get_device_num_threads(d);
  double per_cycle;
  if (d != 0) {
    per_cycle = precision == 0 ? 4 : 8;
  } else {
    const bool avx = zmt_serv_cpu_detect() == 4;
    per_cycle = precision == 0 ? (avx ? 8 : 4) : (avx ? 16 : 8);
  }
  return zmt_aa_fw_get_device_freq(d) * threads * per_cycle;
}

double zmt_aa_fw_get_device_trans_time(int32_t, uint64_t bytes, int32_t flag) {
  // Finds the first size above bytes and interpolates from its lower neighbour. For 1536 bytes
  // that is 2048, so t = 0.5, the bandwidth is 2.0e7 and the time 7.68e-5 seconds. The device
  // plays no part.
  int i = 1;
  while (i < 19 && !(bw_table[i].size > bytes)) ++i;
  const double t = static_cast<double>(bytes - bw_table[i - 1].size) /
                   static_cast<double>(bw_table[i].size - bw_table[i - 1].size);
  const double bw = (1 - t) * bw_table[i - 1].bw + t * bw_table[i].bw;
  double time = static_cast<double>(bytes) / bw;
  if (flag == 0) time += static_cast<double>(bytes) / 4e9;
  return time;
}

int32_t zmt_aa_fw_set_device_num_threads(int32_t threads, int32_t d) {
  // The defaults must be in place before the store; otherwise the next ensure_defaults would write
  // them over the new value.
  if (!settings_open() || !ensure_defaults(d)) return -1;
  global_threading_params[d].num_threads = threads;
  return 0;
}

int32_t zmt_aa_fw_get_device_tp(void* record, int32_t d) {
  if (!ensure_defaults(d)) return -1;
  // The caller's record needs 1028 bytes: 1024 of affinity text and the 4-byte thread count. The
  // ready byte lies behind them and is not copied.
  std::memcpy(record, &global_threading_params[d], 1028);
  return 0;
}

int32_t zmt_aa_fw_set_device_tp(const void* record, int32_t d) {
  if (!settings_open() || !ensure_defaults(d)) return -1;
  std::memmove(&global_threading_params[d], record, 1028);
  return 0;
}

int32_t zmt_aa_fw_configure_device_threading(int32_t d) {
  // A card whose description cannot be read has no settings to send.
  if (!ensure_defaults(d)) return -1;
  // The setters change only the host's copy; this call sends it to the card, and the sync below
  // waits for the worker.
  if (zmt_ueaa_invoke("configure_device_threading_worker", &global_threading_params[d], 1028,
                      nullptr, 0, d) != 0)
    return -1;
  return zmt_ueaa_sync(d) == 0 ? 0 : -1;
}

}  // extern "C"

namespace zmt_aa_fw {
// Clearing the two flags is enough for the division and memory tables, since their init functions
// refill them on next use. The other caches go back to their unread values, which also clears
// ready.
void reset_model_for_tests() {
  zmt_aa_offload_factors_initialized = 0;
  zmt_aa_max_memory_initialized = 0;
  device_count_cache = -1;
  for (int d = 0; d < kDevices; ++d) {
    freq_data[d] = 0.0;
    global_threading_params[d] = device_threading_params{};
  }
}
}  // namespace zmt_aa_fw
#endif
