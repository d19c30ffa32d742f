// What the descriptor sets' DTRSM entries (sx, sx3) share before the
// recursion: letter tests and the handling of a refused buffer, which both
// releases answer by solving unpacked (the earlier release reports the
// refusal first).
#pragma once

#include "service/messages/error_handler.h"

namespace trsm_entry {

inline bool is(const char* letter, char c) { return (*letter & ~0x20) == c; }

// True when the buffer is missing; the earlier release reports it.
inline bool missing(const void* p) {
#if ZMT_PREV_RELEASE
  return zmt_serv_check_ptr(p, "xtrsm") != 0;
#else
  return zmt_serv_check_ptr_and_warn(p, "DTRSM") != 0;
#endif
}

// Without its buffers a call solves the whole system unpacked (alpha
// included), in both releases: leaving B unsolved would hand the caller
// (the LU among them) wrong data under a report it cannot see.
constexpr bool kSolveWithoutBuffers = true;

}  // namespace trsm_entry
