// Internals of the small-matrix LU dispatch stubs, shared with their tests;
// not part of the library's interface.
#pragma once

#include <atomic>

#include "lapack/small/members.h"

namespace zmt_small_lu_dispatch {

// The members one CPU type binds.
struct Members {
  const char* set;
  ZMT_KSET_FN_T(dgetrf_small) * dgetrf;
  ZMT_KSET_FN_T(dgetrs_small) * dgetrs;
};

// The binding table of this program: null for a type without a set. The
// reproducibility branch plays no part.
const Members* members_for_type(int cpu_type);

// Each stub's cached address, null until its first call.
extern std::atomic<ZMT_KSET_FN_T(dgetrf_small)*> dgetrf_slot;
extern std::atomic<ZMT_KSET_FN_T(dgetrs_small)*> dgetrs_slot;

// Forgets both bindings (tests only).
void reset();

}  // namespace zmt_small_lu_dispatch
