// The offload framework's permission calls. An offloading entry (DGEMM,
// DTRSM, the LU front end) asks zmt_aa_fw_enter before it sends anything to
// a card; 0 means the calling thread now holds the framework until
// zmt_aa_fw_leave, anything else means "compute on the host".
#pragma once
#include <cstdint>

extern "C" {

// Handed to the reservation library, one per card; it owns all but `kind`.
struct tavn_reservation {
  int32_t kind;  // 2 reserve the card whole, 0 not wanted
  char reserved[132];
};

// Kept on the offloading entry's stack from enter to leave.
struct ao_call_context {
  char function_name[128];
  double host_time;
  double start_time;
  int32_t entered;
  double fractions[33];
  int32_t card_count;
  int32_t card_list[32];
  tavn_reservation reservations[32];
};

int32_t zmt_aa_fw_enter(ao_call_context* context, const char* name);
int32_t zmt_aa_fw_leave(ao_call_context* context);

}  // extern "C"
