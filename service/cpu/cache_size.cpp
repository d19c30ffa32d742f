#include "service/cpu/cache_size.h"

#include <atomic>

#include "service/cpu/cache_size_internal.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/platform_cpu.h"
#include "service/threads/service_lock.h"

namespace {

constexpr bool k32 = ZMT_BITS == 32;

zmt_cache_word zmt_cache_sizes[5];
std::atomic<int> zmt_cache_sizes_read{0};
int detect_data_caches_lock = 0;

// A processor lists a handful of caches; a leaf 4 that never reports the
// end of its list (or lists only instruction caches forever) must not keep
// the walk going.
constexpr uint32_t kMaxSubleaves = 64;

// The earlier programs multiply in 32 bits (wrapping) and also end the
// walk at a subleaf whose EBX or ECX is 0.
#if ZMT_PREV_RELEASE
using size_math = uint32_t;
constexpr bool kEndAtZeroWord = true;
#else
using size_math = int64_t;
constexpr bool kEndAtZeroWord = false;
#endif

void read_caches_from_processor() {
  zmt_cache_word sizes[5] = {};
  int count = 0;
  uint32_t r[4];
  zmt_platform_cpuid(0, 0, r);
  const bool has_leaf4 = r[0] >= 4;
  for (uint32_t sub = 0; has_leaf4 && sub < kMaxSubleaves && count < 4; ++sub) {
    zmt_platform_cpuid(4, sub, r);
    const uint32_t type = r[0] & 0x1f;
    if (type == 0) break;
    if (kEndAtZeroWord && (r[1] == 0 || r[2] == 0)) break;
    if (type == 2) continue;  // instruction cache
    const size_math ways = (r[1] >> 22) + 1;
    const size_math partitions = ((r[1] >> 12) & 0x3ff) + 1;
    const size_math line = (r[1] & 0xfff) + 1;
    const size_math sets = size_math(r[2]) + 1;
    sizes[++count] = zmt_cache_word(ways * partitions * line * sets);
  }
  sizes[0] = count;
  for (int i = 0; i < 5; ++i) zmt_cache_sizes[i] = sizes[i];
}

// Reproducible runs choose their blocks from the same sizes everywhere.
void set_fixed_sizes(int branch) {
  int levels = 2;
  if (branch >= 8) {
    levels = 3;
  } else if (branch == 2) {
    levels = zmt_serv_cpu_detect() >= (k32 ? 5 : 3) ? 3 : 2;
  }
  zmt_cache_sizes[0] = levels;
  zmt_cache_sizes[1] = 32768;
  zmt_cache_sizes[2] = 262144;
  zmt_cache_sizes[3] = levels == 3 ? 4194304 : 0;
  zmt_cache_sizes[4] = 0;
}

void fill_sizes() {
  if (zmt_cache_sizes_read.load(std::memory_order_acquire)) return;
  const int branch = zmt_serv_cbwr_get(1);
  if (branch == 1) {
    zmt_service::lock(&detect_data_caches_lock);
    if (!zmt_cache_sizes_read.load(std::memory_order_acquire)) {
      read_caches_from_processor();
      zmt_cache_sizes_read.store(1, std::memory_order_release);
    }
    zmt_service::unlock(&detect_data_caches_lock);
  } else {
    set_fixed_sizes(branch);
    zmt_cache_sizes_read.store(1, std::memory_order_release);
  }
}

}  // namespace

extern "C" void zmt_serv_cache_info(zmt_cache_word out[5]) {
  fill_sizes();
  if (out == nullptr) return;
  for (int i = 0; i < 5; ++i) out[i] = zmt_cache_sizes[i];
}

extern "C" zmt_cache_word zmt_serv_get_cache_size(int level) {
  fill_sizes();
  const zmt_cache_word count = zmt_cache_sizes[0];
  if (level == 0) return zmt_cache_sizes[count];
  if (level >= 1 && level <= count) return zmt_cache_sizes[level];
  return -1;
}

extern "C" void zmt_serv_cache_size_reset(void) {
  zmt_cache_sizes_read.store(0);
  for (zmt_cache_word& s : zmt_cache_sizes) s = 0;
}
