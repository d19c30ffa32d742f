// The one way a service unit takes its lock. Every lock site names its own
// word; the earlier programs take their single service lock instead, so no
// locking service may be reached while a lock is held.
#pragma once

#include "service/threads/spinlock.h"

namespace zmt_service {

#if ZMT_PREV_RELEASE
inline void lock(int*) { zmt_serv_lock(); }
inline void unlock(int*) { zmt_serv_unlock(); }
#else
inline void lock(int* word) { zmt_serv_lock(word); }
inline void unlock(int* word) { zmt_serv_unlock(word); }
#endif

}  // namespace zmt_service
