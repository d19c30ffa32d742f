// What the offload report prints of each card: the card's compute time (the
// card's worker measures it; every named call carries a timer command) and
// the bytes moved each way.
#if ZMT_BITS == 64
#include "offload/prev/device/ueaa.h"

extern "C" {

namespace {
constexpr int kMaxDevices = 33;
unsigned char g_timers_enabled = 0;
// A set entry means that a reset is still owed to the card; it is delivered with the next named
// call that is timed.
unsigned char g_timers_need_reset[kMaxDevices] = {1};
// The second index is the direction: movement.cpp posts 0 for host to card and 1 for card to host.
uint64_t g_device_data[kMaxDevices][2];
bool in_range(int d) { return d >= 0 && d < kMaxDevices; }
}  // namespace

int zmt_ueaa_device_time_enabled(void) { return g_timers_enabled; }

int zmt_ueaa_set_device_time_enabled(int flag) {
  int previous = g_timers_enabled;
  g_timers_enabled = static_cast<unsigned char>(flag);
  return previous;
}

void zmt_ueaa_reset_device_time(int d) {
  if (in_range(d)) g_timers_need_reset[d] = 1;
}

// Answers the timer command for a named call: 0 for no timing, 1 to time, 2 to reset first. Asking
// for it uses up the pending reset, so it should be asked once per call.
int zmt_ueaa_prv_retrieve_device_time_state(int d) {
  if (!g_timers_enabled || !in_range(d)) return 0;
  if (g_timers_need_reset[d]) {
    g_timers_need_reset[d] = 0;
    return 2;
  }
  return 1;
}

int zmt_ueaa_query_device_time(double* time, int d) {
  if (!zmt_ueaa_prv_is_card(d) || time == nullptr) return -1;
  // The card has not seen the reset yet and would still answer the old total, so zero is given
  // without asking it.
  if (g_timers_need_reset[d]) {
    *time = 0.0;
    return 0;
  }
  // The query is a task of its own: it waits for the card's running task, then for its own answer,
  // which is read from the card's record.
  if (zmt_ueaa_prv_control_task(kTaskTimeQuery, d) != 0) return -1;
  *time = zmt_ueaa_prv_task_time_answer(d);
  return 0;
}

void zmt_ueaa_reset_device_data(int d) {
  if (in_range(d)) g_device_data[d][0] = g_device_data[d][1] = 0;
}

uint64_t zmt_ueaa_get_device_data(int d, int direction) {
  return in_range(d) && (direction == 0 || direction == 1) ? g_device_data[d][direction] : 0;
}

void zmt_ueaa_prv_post_device_data(uint64_t bytes, int d, int direction) {
  if (in_range(d) && (direction == 0 || direction == 1)) g_device_data[d][direction] += bytes;
}

}  // extern "C"

namespace zmt_ueaa {
void reset_timing_for_tests() {
  g_timers_enabled = 0;
  for (int d = 0; d < kMaxDevices; ++d) {
    // Restores the starting values of the table, where only entry 0 is set.
    g_timers_need_reset[d] = d == 0 ? 1 : 0;
    g_device_data[d][0] = g_device_data[d][1] = 0;
  }
}
}  // namespace zmt_ueaa
#endif
