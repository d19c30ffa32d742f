// Settings of the memory manager (buffer cache switch, high-bandwidth
// budget) and its statistics.
#include <cerrno>
#include <cstdlib>

#include "service/memory/memory_internal.h"

namespace zmt_mm {

// Keeps the memory manager's settings and its running counts of bytes and blocks. The cache switch
// is settled once: whichever of read_settings and zmt_serv_disable_fast_mm first moves
// env_has_been_cached away from -1 decides it, and later calls change nothing. Allocation changes
// reach current_stat and max_stat only while enable_global_stat is 1, whereas gc_stat collects
// regardless and is added to the live census on request.
std::atomic<ssize> mm_fast_memory_limit{-1};
int mm_fast_memory_update_limit_lock = 0;

namespace {

std::atomic<int> env_has_been_cached{-1};
int disable_fast_mm = -1;

int zmt_fast_mm_lock = 0;
int zmt_set_memory_limit_lock = 0;
int mem_stat_lock = 0;
int stats_gc_lock = 0;

// Bytes and blocks; read without a lock in a few places, hence atomic.
struct stat_pair {
  std::atomic<ssize> bytes{0};
  std::atomic<int> blocks{0};
  // Two separate stores: a reader without the lock can see the bytes of one update beside the
  // blocks of another.
  void set(ssize b, int n) {
    bytes.store(b, std::memory_order_relaxed);
    blocks.store(n, std::memory_order_relaxed);
  }
};
stat_pair current_stat, max_stat, gc_stat;
std::atomic<int> enable_global_stat{-1};

constexpr ssize kMaxBudget = INTPTR_MAX;

// MiB to bytes, saturating instead of wrapping.
ssize mib_to_bytes(unsigned long long mib) {
  // With a 32-bit ssize the limit is 2047 MiB: 2047 still shifts to 2146435072, while 2048 would
  // overflow and yields kMaxBudget.
  constexpr unsigned long long limit = static_cast<unsigned long long>(kMaxBudget) >> 20;
  if (mib > limit) return kMaxBudget;
  return static_cast<ssize>(mib << 20);
}

}  // namespace

void read_settings() {
  if (env_has_been_cached.load(std::memory_order_acquire) != -1) return;
  deps::lock(&zmt_fast_mm_lock);
  if (env_has_been_cached.load(std::memory_order_relaxed) == -1) {
    disable_fast_mm = 0;
    char buf[32];
    // Any value at all turns the cache off, "0" included.
    if (deps::getenv("ZMT_DISABLE_FAST_MM", buf, sizeof buf) > 0) disable_fast_mm = 1;
    if (deps::getenv("ZMT_FAST_MEMORY_LIMIT", buf, sizeof buf) > 0) {
      long mib = std::strtol(buf, nullptr, 10);
      // "16" gives 16777216 bytes, "-5" becomes -1 (unlimited), and text without leading digits
      // parses as 0, which means no budget.
      mm_fast_memory_limit.store(mib < 0 ? -1 : mib_to_bytes(static_cast<unsigned long long>(mib)),
                                 std::memory_order_release);
    }
    // Stored last with release, so a thread that passes the unlocked check above also sees the
    // switch and the budget.
    env_has_been_cached.store(1, std::memory_order_release);
  }
  deps::unlock(&zmt_fast_mm_lock);
}

void global_stat_add(ssize bytes, int blocks) {
  if (enable_global_stat.load(std::memory_order_acquire) != 1) return;
  deps::lock(&mem_stat_lock);
  // Checked again because zmt_serv_peak_mem_usage may have switched statistics off before the lock
  // was obtained.
  if (enable_global_stat.load(std::memory_order_relaxed) == 1) {
    ssize b = current_stat.bytes.load(std::memory_order_relaxed) + bytes;
    int n = current_stat.blocks.load(std::memory_order_relaxed) + blocks;
    current_stat.set(b, n);
    // Signed: a running total that dips below zero is never a peak.
    if (b > max_stat.bytes.load(std::memory_order_relaxed)) max_stat.set(b, n);
  }
  deps::unlock(&mem_stat_lock);
}

void gc_stat_add(ssize bytes, int blocks) {
  deps::lock(&stats_gc_lock);
  gc_stat.set(gc_stat.bytes.load(std::memory_order_relaxed) + bytes,
              gc_stat.blocks.load(std::memory_order_relaxed) + blocks);
  deps::unlock(&stats_gc_lock);
}

void count_uncached(ssize bytes, int blocks) {
  // The result is ignored: the global statistics are updated even when the thread's account cannot
  // be reached.
  account_add_uncached(bytes, blocks);
  global_stat_add(bytes, blocks);
}

bool reset_for_tests() {
  // Buffers go first, since a thread still registered afterwards makes the reset stop before any
  // state changes.
  zmt_serv_free_buffers();
  if (registry_thread_count() != 0) return false;
  env_has_been_cached.store(-1);
  disable_fast_mm = -1;
  mm_fast_memory_limit.store(-1);
  enable_global_stat.store(-1);
  current_stat.set(0, 0);
  max_stat.set(0, 0);
  gc_stat.set(0, 0);
  reset_init_for_tests();
  return true;
}

}  // namespace zmt_mm

using namespace zmt_mm;

extern "C" {

int zmt_serv_get_fast_mm_status(void) {
  read_settings();
  return disable_fast_mm;
}

// Works only before the settings are read; returns 1 if this call made the decision. Environment
// variables are then not read at all, so the budget keeps its value.
int zmt_serv_disable_fast_mm(void) {
  if (env_has_been_cached.load(std::memory_order_acquire) != -1) return 0;
  int done = 0;
  deps::lock(&zmt_fast_mm_lock);
  if (env_has_been_cached.load(std::memory_order_relaxed) == -1) {
    disable_fast_mm = 1;
    env_has_been_cached.store(1, std::memory_order_release);
    done = 1;
  }
  deps::unlock(&zmt_fast_mm_lock);
  return done;
}

int zmt_serv_set_memory_limit(int kind, size_t limit_mib) {
  ensure_init();
  if (kind != 1 || mm_fast_memory_initialized == 0) return 0;
  if (mm_fast_memory_limit.load(std::memory_order_acquire) != -1) return 1;
  deps::lock(&zmt_set_memory_limit_lock);
  ssize expected = -1;
  // Replaces only -1, so a limit already set, by the environment or an earlier call, stays, and
  // the caller still gets 1.
  mm_fast_memory_limit.compare_exchange_strong(expected, mib_to_bytes(limit_mib));
  deps::unlock(&zmt_set_memory_limit_lock);
  return 1;
}

size_t zmt_serv_check_fast_memory_size(void) {
  // Unlimited (-1) comes out as the largest size_t.
  return static_cast<size_t>(mm_fast_memory_limit.load(std::memory_order_acquire));
}

intptr_t zmt_serv_peak_mem_usage(int mode) {
  switch (mode) {
    case 1:
      deps::lock(&mem_stat_lock);
      enable_global_stat.store(1, std::memory_order_release);
      // Clears the peak only; current_stat carries on from its earlier total.
      max_stat.set(0, 0);
      deps::unlock(&mem_stat_lock);
      return 0;
    case 0:
      deps::lock(&mem_stat_lock);
      enable_global_stat.store(-1, std::memory_order_release);
      deps::unlock(&mem_stat_lock);
      return 0;
    case 2:
      if (enable_global_stat.load(std::memory_order_acquire) != 1) return -1;
      return max_stat.bytes.load(std::memory_order_relaxed);
    case -1: {
      if (enable_global_stat.load(std::memory_order_acquire) != 1) return -1;
      deps::lock(&mem_stat_lock);
      ssize peak = max_stat.bytes.load(std::memory_order_relaxed);
      // The next peak starts from what is in use now: after +150 and -120 this returns 150 and
      // leaves 30.
      max_stat.set(current_stat.bytes.load(std::memory_order_relaxed),
                   current_stat.blocks.load(std::memory_order_relaxed));
      deps::unlock(&mem_stat_lock);
      return peak;
    }
    default:
      return -1;
  }
}

intptr_t zmt_serv_mem_stat(int* nblocks) {
  ssize bytes = 0;
  int blocks = 0;
  census(&bytes, &blocks);
  if (nblocks == nullptr) return 0;
  *nblocks = blocks + gc_stat.blocks.load(std::memory_order_relaxed);
  return bytes + gc_stat.bytes.load(std::memory_order_relaxed);
}

}  // extern "C"
