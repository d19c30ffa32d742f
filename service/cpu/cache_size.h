// Data-cache sizes: up to four data or unified cache levels, read once per
// process, or fixed sizes under a reproducibility branch so that
// reproducible runs choose the same blocks on every machine.
#pragma once
#include <cstdint>

extern "C" {

// One word of the sizes: the earlier programs keep and compute them in
// 32 bits.
#if ZMT_PREV_RELEASE
typedef int32_t zmt_cache_word;
#else
typedef int64_t zmt_cache_word;
#endif

// out[0] the number of levels found (0 to 4), out[1..4] their sizes in
// bytes in the order the processor lists them (0 for a level not found).
// A null out only fills the sizes.
void zmt_serv_cache_info(zmt_cache_word out[5]);

// Level 0: the last level found (0 when none); 1..count: that level's
// size; any other level: -1.
zmt_cache_word zmt_serv_get_cache_size(int level);
}
