// The offload framework's entry and exit as the offload-aware entries see
// them: a call asks for the cards with zmt_aa_fw_enter and, when granted,
// gives them back with zmt_aa_fw_leave.
#pragma once

#include <cstdint>

extern "C" {

// A card reservation exchanged with the reservation library: the kind (2
// whole card, 0 not wanted), the rest the library's own.
struct tavn_reservation {
  std::int32_t kind;
  unsigned char library_words[132];
};
static_assert(sizeof(tavn_reservation) == 136, "reservation record is 136 bytes");

// What an offloading entry keeps on its stack from enter to leave.
struct ao_call_context {
  char function_name[128];
  double host_time;
  double start_time;
  std::int32_t entered;
  double fractions[33];
  std::int32_t card_count;
  std::int32_t card_list[32];
  tavn_reservation reservations[32];
};

// 0: the call may offload and holds the framework until zmt_aa_fw_leave;
// anything else: run on the host (the framework is not held).
std::int32_t zmt_aa_fw_enter(ao_call_context* context, const char* name);

// Closes a granted call: 0 when the context had been entered, else -1.
std::int32_t zmt_aa_fw_leave(ao_call_context* context);

}  // extern "C"
