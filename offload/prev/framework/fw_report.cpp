// The offload report printed at the end of every offloaded call when
// OFFLOAD_REPORT asks for it: function, work division, and per card the
// host's and the card's time and (level 2) the bytes moved each way.
#if ZMT_BITS == 64
#include <cstdio>
#include <cstring>

#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "service/messages/messages.h"

extern "C" {

namespace {
// Keeps the process's report level and an on/off flag, and prints the report of one offloaded
// call. The level in force is the stored one while the flag is set and 0 otherwise; storing a
// level also switches the cards' time measurement on or off. Printing depends on that measurement:
// when no card shows a time above 0, nothing is printed.
int32_t g_offload_report_level = 0;
unsigned char g_offload_report_enabled = 1;
}  // namespace

int32_t zmt_aa_fw_set_offload_report(int32_t level) {
  if (level < 0 || level > 2) return -1;
  zmt_ueaa_set_device_time_enabled(level == 0 ? 0 : 1);
  g_offload_report_level = level;
  return 0;
}

int32_t zmt_aa_fw_set_offload_report_enabled(int32_t flag) {
  const int32_t previous = g_offload_report_enabled;
  g_offload_report_enabled = flag != 0;
  return previous;
}

int32_t zmt_aa_fw_offload_report_level(void) {
  return g_offload_report_enabled ? g_offload_report_level : 0;
}

void zmt_aa_fw_print_offload_report(const ao_call_context* context) {
  const int L = zmt_aa_fw_offload_report_level();
  if (L == 0) return;
  const int n = zmt_ueaa_get_device_count();
  if (n < 2) return;
  // Index 0 is the host, so entries 1 to 32 hold the cards' times and n must not exceed 33.
  double time[33];
  bool worked = false;
  for (int k = 1; k < n; ++k) {
    time[k] = -1.0;
    if (zmt_ueaa_query_device_time(&time[k], k) == 0 && time[k] > 0) worked = true;
  }
  if (!worked) return;
  const char* name = context->function_name;
  zmt_serv_print(0, 1400, 1, name);
  char text[33 * 10 + 1];
  size_t at = 0;
  for (int j = 0; j < n; ++j) {
    at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, j + 1 < n ? "%1.2f " : "%1.2f",
                                            context->fractions[j]));
    // snprintf answers the length it wanted, not what fitted, so at can pass the end; without this
    // stop, sizeof text - at would wrap to a huge size.
    if (at >= sizeof text) break;
  }
  zmt_serv_print(0, 1403, 2, name, text);
  for (int k = 1; k < n; ++k) {
    // Device k is printed as card k - 1, and the one host time is repeated for each card.
    zmt_serv_print(0, 1401, 4, k - 1, name, "CPU", context->host_time);
    zmt_serv_print(0, 1401, 4, k - 1, name, "HC", time[k]);
    if (L >= 2) {
      zmt_serv_print(0, 1402, 5, k - 1, name, "CPU", "HC",
                     static_cast<unsigned long long>(zmt_ueaa_get_device_data(k, 0)));
      zmt_serv_print(0, 1402, 5, k - 1, name, "HC", "CPU",
                     static_cast<unsigned long long>(zmt_ueaa_get_device_data(k, 1)));
    }
  }
}

}  // extern "C"

namespace zmt_aa_fw {
void reset_report_for_tests() {
  g_offload_report_level = 0;
  g_offload_report_enabled = 1;
}
}  // namespace zmt_aa_fw
#endif
