// The one way a service unit takes its lock. Every lock site names its own
// word; how the word is used is the program's choice (spinlock.h).
#pragma once

#include "service/threads/spinlock.h"

namespace zmt_service {

inline void lock(int* word) { zmt_serv_lock(word); }
inline void unlock(int* word) { zmt_serv_unlock(word); }

}  // namespace zmt_service
