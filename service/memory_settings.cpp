// Settings, high-bandwidth budget and statistics of the memory manager.
#include "service/memory_internal.h"

namespace zmt_mm {

std::atomic<ssize> mm_fast_memory_limit{-1};
int mm_fast_memory_update_limit_lock = 0;

void read_settings() {}
void global_stat_add(ssize, int) {}
void gc_stat_add(ssize, int) {}
void count_uncached(ssize bytes, int blocks) {
  account_add_uncached(bytes, blocks);
  global_stat_add(bytes, blocks);
}

}  // namespace zmt_mm

extern "C" int zmt_serv_get_fast_mm_status(void) { return 1; }
