// The offload framework's process-wide state: whether offload is enabled,
// whether the cards are started, the settings read from the environment,
// the one lock that lets a single offloaded call hold the cards, and the
// optional card reservation library.
#if ZMT_BITS == 64
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "service/base/env.h"
#include "service/base/numeric.h"
#include "service/base/timer.h"
#include "service/messages/messages.h"

namespace zmt_aa_fw {
// Drives the offload framework from off to started and brackets each offloaded call.
// zmt_aa_fw_enter takes the lock without waiting, starts the cards if needed through
// zmt_aa_fw_init_nt, which reads the environment first, and fills the context; zmt_aa_fw_leave
// closes the timing, prints the report, gives reservations back and unlocks. The lock stays held
// from a successful enter to its leave. A failure while starting sets status 4, after which enter
// turns calls away.
const char* tavn_lib_name = "liboffload.so.5";
}

extern "C" {

namespace {
int32_t zmt_aa_fw_status = 0;  // 0 off, 1 enabled, 2 started, 4 failed for good
int32_t zmt_aa_fw_host_fallback_disabled = 0;
int32_t zmt_aa_fw_enable_tavn = 0;
int32_t hc_enable_env = 0;
// Kept apart from env_processed, so the enable variable is read once even when
// zmt_aa_fw_process_env returns early and is run again.
int32_t hc_enable_read = 0;
uint32_t env_processed = 0;
pthread_mutex_t zmt_aa_fw_mutex = PTHREAD_MUTEX_INITIALIZER;
bool finalize_registered = false;

typedef int32_t (*tavn_fn)(int32_t, int32_t*, tavn_reservation*, const char*);
tavn_fn zmt_aa_fw_prv_fpTAVNReserve = nullptr;
tavn_fn zmt_aa_fw_prv_fpTAVNRelease = nullptr;
tavn_fn zmt_aa_fw_prv_fpTAVNReservePartial = nullptr;
tavn_fn zmt_aa_fw_prv_fpTAVNTryReserve = nullptr;
int tavn_status = 0;  // 0 not tried, 1 loaded, -1 failed for good

// Reads a variable into buf; false when unset, empty or too long.
bool read_var(const char* name, char* buf, int size) {
  return zmt_serv_getenv(name, buf, size) > 0;
}

// Base-0 integer that consumes the whole non-empty text; else 0.
long parse_int(const char* text, bool* valid = nullptr) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  // Trailing characters spoil the number: "0x10" gives 16, "010" gives 8 and "4x" gives 0.
  bool ok = *text != '\0' && end != text && *end == '\0';
  if (valid) *valid = ok;
  return ok ? v : 0;
}

long int_var(const char* name) {
  char buf[64];
  return read_var(name, buf, sizeof buf) ? parse_int(buf) : 0;
}

// A share from text: invalid -1 (automatic), negative -1, above 1 taken as 1.
double parse_share(const char* text) {
  char* end = nullptr;
  double x = std::strtod(text, &end);
  if (*text == '\0' || end == text || *end != '\0') return -1.0;
  if (x < 0) return -1.0;
  return x > 1.0 ? 1.0 : x;
}

// The per-card variable <prefix>_<n>_<suffix> when set, else the common
// <prefix>_<suffix>; answers whether either was set and which.
bool card_var(const char* prefix, int n, const char* suffix, char* buf, int size, bool* common) {
  // For prefix ZMT_HC, card 0 and suffix WORKDIVISION this tries ZMT_HC_0_WORKDIVISION, then
  // ZMT_HC_WORKDIVISION.
  char name[128];
  std::snprintf(name, sizeof name, "%s_%d_%s", prefix, n, suffix);
  *common = false;
  if (read_var(name, buf, size)) return true;
  std::snprintf(name, sizeof name, "%s_%s", prefix, suffix);
  *common = true;
  return read_var(name, buf, size);
}

// Answers bytes. A bare number counts megabytes, and only the first character after the digits is
// looked at: "512" gives 536870912, and "2GB" the same as "2G", 2147483648.
uint64_t parse_memory(const char* text) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text) return 0;  // no digits: not set
  uint64_t unit = uint64_t{1} << 20;
  switch (*end) {
    case 'K': case 'k': unit = 1024; break;
    case 'M': case 'm': unit = uint64_t{1} << 20; break;
    case 'G': case 'g': unit = uint64_t{1} << 30; break;
    case 'T': case 't': unit = uint64_t{1} << 40; break;
    default: break;
  }
  return static_cast<uint64_t>(v) * unit;
}
}  // namespace

int32_t zmt_aa_fw_status_ok(void) { return zmt_aa_fw_status == 4 ? 0 : 1; }
int32_t zmt_aa_fw_get_status(void) { return zmt_aa_fw_status; }

// The mutex is not recursive, so a thread that holds it must use zmt_aa_fw_nt_finalize and not
// zmt_aa_fw_finalize, which locks again.
int zmt_aa_fw_global_lock(void) { return pthread_mutex_lock(&zmt_aa_fw_mutex); }
int zmt_aa_fw_global_trylock(void) { return pthread_mutex_trylock(&zmt_aa_fw_mutex); }
int zmt_aa_fw_global_unlock(void) { return pthread_mutex_unlock(&zmt_aa_fw_mutex); }

// Completes once; the early returns leave env_processed at 0. Status 0 becomes 1 only when
// ZMT_HC_ENABLE is a non-zero integer, and a card setting that is refused makes it 4.
void zmt_aa_fw_process_env(void) {
  if (env_processed) return;
  if (!hc_enable_read) {
    hc_enable_env = static_cast<int32_t>(int_var("ZMT_HC_ENABLE"));
    hc_enable_read = 1;
  }
  if (hc_enable_env != 0 && zmt_aa_fw_status == 0) {
    zmt_aa_fw_status = 1;
  } else if (zmt_aa_fw_status != 1 && zmt_aa_fw_status != 2) {
    return;
  }
  zmt_aa_fw_host_fallback_disabled =
      static_cast<int32_t>(int_var("ZMT_HC_DISABLE_HOST_FALLBACK"));
  const int d = zmt_aa_fw_get_device_count();
  if (d >= 1 && d <= 32) {
    char buf[64];
    bool common = false;
    zmt_aa_fw_set_workdivision(0, read_var("ZMT_HOST_WORKDIVISION", buf, sizeof buf)
                                      ? parse_share(buf) : -1.0);
    for (int c = 1; c <= d; ++c) {
      double x = -1.0;
      if (card_var("ZMT_HC", c - 1, "WORKDIVISION", buf, sizeof buf, &common)) {
        x = parse_share(buf);
        // A common positive share is the total for all cards: 0.6 with two cards gives each 0.3. 0
        // and -1 are markers and are not divided.
        if (common && x > 0) x /= d;
      }
      if (zmt_aa_fw_set_workdivision(c, x) != 0) {
        zmt_aa_fw_status = 4;
        return;
      }
    }
    for (int c = 1; c <= d; ++c) {
      if (!card_var("ZMT_HC", c - 1, "MAX_MEMORY", buf, sizeof buf, &common)) continue;
      uint64_t bytes = parse_memory(buf);
      // The limit is handed over in units of 1024 bytes, so "512" becomes 524288. A parsed 0
      // leaves the card's limit alone.
      if (bytes != 0 && zmt_aa_fw_set_max_memory(static_cast<int64_t>(bytes >> 10), c) != 0) {
        zmt_aa_fw_status = 4;
        return;
      }
    }
    for (int c = 1; c <= d; ++c) {
      device_threading_params tp;
      // Starts from the card's present parameters, so an unset variable or a thread count that is
      // no valid integer keeps the old value.
      if (zmt_aa_fw_get_device_tp(&tp, c) != 0) {
        zmt_aa_fw_status = 4;
        return;
      }
      if (card_var("HC", c - 1, "OMP_NUM_THREADS", buf, sizeof buf, &common)) {
        bool valid = false;
        long v = parse_int(buf, &valid);
        if (valid) tp.num_threads = static_cast<int32_t>(v);
      }
      static char affinity[1024];
      if (card_var("HC", c - 1, "KMP_AFFINITY", affinity, sizeof affinity, &common)) {
        char text[1024 + 16];
        std::snprintf(text, sizeof text, "KMP_AFFINITY=%s", affinity);
        // Copies the whole field, so tp.affinity must not be larger than text; the terminator
        // below cuts a longer setting short.
        std::memcpy(tp.affinity, text, sizeof tp.affinity);
        tp.affinity[sizeof tp.affinity - 1] = '\0';
      }
      if (zmt_aa_fw_set_device_tp(&tp, c) != 0) {
        zmt_aa_fw_status = 4;
        return;
      }
    }
  }
  zmt_aa_fw_set_offload_report(static_cast<int32_t>(int_var("OFFLOAD_REPORT")));
  zmt_aa_fw_enable_tavn = static_cast<int32_t>(int_var("OFFLOAD_ENABLE_TAVN"));
  env_processed = 1;
}

void zmt_aa_fw_nt_finalize(void) {
  zmt_ueaa_finalize();
  // Back to enabled, so a later enter can start the cards again; status 4 stays.
  if (zmt_aa_fw_status == 2) zmt_aa_fw_status = 1;
}

void zmt_aa_fw_finalize(void) {
  zmt_aa_fw_global_lock();
  zmt_aa_fw_nt_finalize();
  zmt_aa_fw_global_unlock();
}

// Answers 0 when the cards are started. The caller must hold the lock, since status and settings
// change here without taking it.
int32_t zmt_aa_fw_init_nt(void) {
  if (zmt_aa_fw_status == 4) return -1;
  zmt_aa_fw_process_env();
  if (zmt_aa_fw_status == 1) {
    // Assumes failure until each step below has succeeded, so a step that fails leaves status 4
    // and later calls do not try again.
    zmt_aa_fw_status = 4;
    const int d = zmt_aa_fw_get_device_count();
    bool ok = zmt_serv_libc_is_static() == 0 && d != 0 && d < 33;
    if (ok && !finalize_registered) {
      ok = std::atexit(zmt_aa_fw_finalize) == 0;
      finalize_registered = ok;
    }
    ok = ok && zmt_ueaa_init("libzmt_ao_worker.so") == 0;
    for (int c = 1; ok && c <= d; ++c) ok = zmt_aa_fw_configure_device_threading(c) == 0;
    if (ok) {
      zmt_aa_fw_status = 2;
      // A failed load does not undo the start; a forwarder whose pointer stayed null answers 0.
      if (zmt_aa_fw_enable_tavn) zmt_aa_fw_load_tavn_lite_lib(zmt_aa_fw::tavn_lib_name);
    }
  }
  if (zmt_aa_fw_status == 2) return 0;
  if (zmt_aa_fw_status == 4) {
    if (zmt_aa_fw_host_fallback_disabled) {
      zmt_serv_print(0, 1399, 0);
      std::abort();
    }
    zmt_aa_fw_nt_finalize();
  }
  return -1;
}

// On 0 the lock stays held and zmt_aa_fw_leave must follow. On another answer this call does not
// hold the lock and leave must not run, because it unlocks without looking at entered.
int32_t zmt_aa_fw_enter(ao_call_context* context, const char* name) {
  const double t0 = 0.0;
  const double s = zmt_serv_dsecnd();
  std::strncpy(context->function_name, name != nullptr ? name : "", 128);
  context->function_name[127] = '\0';
  context->host_time = 0.0;
  context->start_time = -1.0;
  context->entered = 0;
  if (int busy = zmt_aa_fw_global_trylock(); busy != 0) return busy;
  if (int32_t rc = zmt_aa_fw_init_nt(); rc != 0) {
    zmt_aa_fw_global_unlock();
    return rc;
  }
  const int n = zmt_aa_fw_get_device_count();
  context->card_count = n;
  if (n <= 0) {
    zmt_aa_fw_global_unlock();
    return -1;
  }
  bool any = false;
  for (int i = 0; i < n; ++i) {
    context->card_list[i] = i;
    const double w = zmt_aa_fw_get_workdivision(i + 1);
    // A share of exactly 0 keeps the card out; -1 means automatic and counts as wanted. Card i is
    // device i + 1, as device 0 is the host.
    const bool wanted = !(w == 0.0);
    context->reservations[i].kind = wanted ? 2 : 0;
    any = any || wanted;
  }
  if (!any) {
    zmt_aa_fw_global_unlock();
    return -1;
  }
  if (zmt_aa_fw_enable_tavn == 0) {
    context->card_count = 0;
  } else if (zmt_aa_fw_prv_TAVNTryReserve(context->card_count, context->card_list,
                                          context->reservations, "ZMT") != 0) {
    zmt_aa_fw_global_unlock();
    return -1;
  }
  // Marks each device that may take part with -1, fixed shares too: 0.3 becomes -1 here, while 0
  // stays 0.
  for (int i = 0; i <= 32; ++i)
    context->fractions[i] = zmt_aa_fw_get_workdivision(i) != 0.0 ? -1.0 : 0.0;
  // Clears the cards' counters, so the report covers this call alone.
  for (int d = 1; d < zmt_ueaa_get_device_count(); ++d) {
    zmt_ueaa_reset_device_time(d);
    zmt_ueaa_reset_device_data(d);
  }
  context->entered = 1;
  const double t = zmt_serv_dsecnd();
  // Counts the setup as host time: with s = 10.0 and t = 10.2 it starts at 0.2, and a leave 5.0
  // after start_time makes it 5.2.
  context->host_time = s > 0 ? t0 + (t > s ? t - s : 0.0) : t0;
  context->start_time = zmt_serv_dsecnd();
  return 0;
}

int32_t zmt_aa_fw_leave(ao_call_context* context) {
  int32_t answer = -1;
  if (context->entered) {
    const double t = zmt_serv_dsecnd();
    if (context->start_time > 0) {
      context->host_time += t > context->start_time ? t - context->start_time : 0.0;
      context->start_time = -1.0;
    }
    // Needs the host time closed above, and must come before the unlock, as the next call resets
    // the same counters.
    zmt_aa_fw_print_offload_report(context);
    answer = 0;
  }
  if (zmt_aa_fw_enable_tavn != 0 && context->card_count > 0)
    zmt_aa_fw_prv_TAVNRelease(context->card_count, context->card_list, context->reservations,
                              "ZMT");
  zmt_aa_fw_global_unlock();
  return answer;
}

int32_t zmt_aa_fw_load_tavn_lite_lib(const char* path) {
  if (tavn_status != 0) return tavn_status == 1 ? 0 : -1;
  // Set before trying, so an early return below makes the failure final.
  tavn_status = -1;
  if (zmt_serv_libc_is_static() || path == nullptr) return -1;
  void* lib = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  if (lib == nullptr) return -1;
  tavn_fn* slots[] = {&zmt_aa_fw_prv_fpTAVNReserve, &zmt_aa_fw_prv_fpTAVNRelease,
                      &zmt_aa_fw_prv_fpTAVNReservePartial, &zmt_aa_fw_prv_fpTAVNTryReserve};
  const char* names[] = {"TAVNReserve", "TAVNRelease", "TAVNReservePartial", "TAVNTryReserve"};
  for (int i = 0; i < 4; ++i) {
    *slots[i] = reinterpret_cast<tavn_fn>(dlsym(lib, names[i]));
    if (*slots[i] == nullptr) return -1;
  }
  tavn_status = 1;
  return 0;
}

// A null pointer gives 0, which zmt_aa_fw_enter takes as a granted reservation.
#define ZMT_TAVN_FORWARD(name)                                                              \
  int32_t zmt_aa_fw_prv_##name(int32_t count, int32_t* cards, tavn_reservation* r,          \
                               const char* tag) {                                           \
    return zmt_aa_fw_prv_fp##name != nullptr ? zmt_aa_fw_prv_fp##name(count, cards, r, tag) \
                                             : 0;                                           \
  }
ZMT_TAVN_FORWARD(TAVNReserve)
ZMT_TAVN_FORWARD(TAVNRelease)
ZMT_TAVN_FORWARD(TAVNReservePartial)
ZMT_TAVN_FORWARD(TAVNTryReserve)
#undef ZMT_TAVN_FORWARD

}  // extern "C"

namespace zmt_aa_fw {
// finalize_registered keeps its value, because an atexit handler cannot be withdrawn and would
// otherwise be added a second time.
void reset_for_tests() {
  zmt_ueaa::reset_for_tests();
  zmt_aa_fw_status = 0;
  zmt_aa_fw_host_fallback_disabled = 0;
  zmt_aa_fw_enable_tavn = 0;
  hc_enable_env = 0;
  hc_enable_read = 0;
  env_processed = 0;
  zmt_aa_fw_prv_fpTAVNReserve = zmt_aa_fw_prv_fpTAVNRelease = nullptr;
  zmt_aa_fw_prv_fpTAVNReservePartial = zmt_aa_fw_prv_fpTAVNTryReserve = nullptr;
  tavn_status = 0;
  reset_model_for_tests();
  reset_report_for_tests();
}
}  // namespace zmt_aa_fw

#else  // The 32-bit earlier program has no cards: every call runs on the host.
#include "offload/prev/aa_fw.h"
extern "C" {
int32_t zmt_aa_fw_enter(ao_call_context* context, const char*) {
  context->entered = 0;
  return -1;
}
int32_t zmt_aa_fw_leave(ao_call_context*) { return -1; }
}
#endif
