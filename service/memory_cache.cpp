// Per-thread buffer cache.
#include "service/memory_internal.h"

namespace zmt_mm {

// Blocks come straight from zmt_serv_malloc, so cached_release can pass them to zmt_serv_free
// unchanged.
void* cached_allocate(size_t n, int alignment) { return zmt_serv_malloc(n, alignment); }
void cached_release(void* p) { zmt_serv_free(p); }
bool account_add_uncached(ssize, int) { return false; }

}  // namespace zmt_mm
