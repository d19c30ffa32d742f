// Data-cache sizes: up to four data or unified cache levels, read once per
// process, or fixed sizes under a reproducibility branch so that
// reproducible runs choose the same blocks on every machine.
#pragma once
#include <cstdint>

extern "C" {

// out[0] the number of levels found (0 to 4), out[1..4] their sizes in
// bytes in the order the processor lists them (0 for a level not found).
void zmt_serv_cache_info(int64_t out[5]);

// Level 0: the last level found (0 when none); 1..count: that level's
// size; any other level: -1.
int64_t zmt_serv_get_cache_size(int level);
}
