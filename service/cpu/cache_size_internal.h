// Test seam of the cache sizes.
#pragma once

extern "C" {
// Forgets the sizes, so the next query reads them again.
void zmt_serv_cache_size_reset(void);
}
