// The framework's entry until the cards are driven: every call is refused,
// so the offload-aware entries run their host paths.
#include "offload/prev/aa_fw.h"

#if ZMT_BITS == 64
extern "C" std::int32_t zmt_aa_fw_enter(ao_call_context*, const char*) { return -1; }

extern "C" std::int32_t zmt_aa_fw_leave(ao_call_context* context) {
  return context->entered ? 0 : -1;
}
#endif
