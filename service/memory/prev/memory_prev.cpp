// Memory manager of the earlier programs: a table of up to 1024 threads
// found by thread identity, each with a cache of five blocks taken straight
// from the allocation hooks; larger requests, and threads without an entry,
// use the aligned layer.
//
// A thread uses its own cache without a lock. Other threads reach it only
// under the service lock (a release of one of its blocks, the release of
// every cache), so every slot is claimed by compare-and-exchange of its
// in-use word before its block is taken, filled or given back, a cache
// grows only by a slot its thread has claimed, and a cache's slots are
// dropped only while every one of them is claimed. A cache record, once
// made, stays in place for the life of the process: a reset of the table
// clears the records and keeps them for the next registrations. A thread
// that found its record just before a reset may still take a block from it
// afterwards, while the record already serves another thread or none, so a
// release looks for a block in every record made, not only in the entries
// of the current table.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "service/base/env.h"
#include "service/memory/memory.h"
#include "service/memory/prev/memory_prev_internal.h"
#include "service/threads/service_lock.h"

extern "C" {
void* (*i_malloc)(size_t) = malloc;
void* (*i_calloc)(size_t, size_t) = calloc;
void* (*i_realloc)(void*, size_t) = realloc;
void (*i_free)(void*) = free;
}

namespace zmt_mm_prev {
namespace {

using ssize = intptr_t;
constexpr auto acq = std::memory_order_acquire;
constexpr auto rel = std::memory_order_release;
constexpr auto rlx = std::memory_order_relaxed;

struct cache_record {
  std::atomic<uintptr_t> raw[kSlots];
  std::atomic<uintptr_t> aligned[kSlots];
  std::atomic<size_t> requested[kSlots];
  std::atomic<size_t> capacity[kSlots];
  std::atomic<int> in_use[kSlots];
  std::atomic<int> count;
  int entry;
};

int mm_lock = 0;
std::atomic<int> env_readed{-1};
int disable_fast_mm = 0;

std::atomic<uintptr_t> thrid_mmct[kEntries + 1];
std::atomic<cache_record*> ptrs_mmct[kEntries + 1];
std::atomic<int> n_mmct{0};
int stat_mmct = 0;
std::atomic<ssize> mem_in_malloc[kEntries + 1];
std::atomic<int> mem_buff_in_malloc[kEntries + 1];

// -1 no entry yet, 0 entry unknown (search by identity), else the entry.
thread_local int thread_control_table_index = -1;

struct stat_pair {
  ssize bytes = 0;
  int blocks = 0;
};
stat_pair current_stat, max_stat;
std::atomic<int> enable_global_stat{-1};

void lock() { zmt_service::lock(&mm_lock); }
void unlock() { zmt_service::unlock(&mm_lock); }

uintptr_t self() { return static_cast<uintptr_t>(pthread_self()); }

void settings() {
  if (env_readed.load(acq) != -1) return;
  lock();
  if (env_readed.load(rlx) == -1) {
    char buf[32];
    disable_fast_mm = zmt_serv_getenv("ZMT_DISABLE_FAST_MM", buf, sizeof buf) > 0 ||
                              zmt_serv_getenv("ZMT_MM_DISABLE", buf, sizeof buf) > 0
                          ? 1
                          : 0;
    env_readed.store(1, rel);
  }
  unlock();
}

void global_stat_add(ssize bytes, int blocks) {
  if (enable_global_stat.load(acq) != 1 || (bytes == 0 && blocks == 0)) return;
  lock();
  if (enable_global_stat.load(rlx) == 1) {
    current_stat.bytes += bytes;
    current_stat.blocks += blocks;
    if (static_cast<size_t>(current_stat.bytes) > static_cast<size_t>(max_stat.bytes))
      max_stat = current_stat;
  }
  unlock();
}

int normalize_alignment(int a) { return a < 64 || (a & (a - 1)) != 0 ? 64 : a; }

uintptr_t round_up(uintptr_t v, int a) { return (v + uintptr_t(a) - 1) & ~(uintptr_t(a) - 1); }

// The calling thread's cache in the current table, or null.
cache_record* own_cache() {
  int& index = thread_control_table_index;
  if (index == -1) return nullptr;
  const uintptr_t me = self();
  if (index > 0) {
    if (thrid_mmct[index].load(acq) == me) return ptrs_mmct[index].load(acq);
    index = 0;
    return nullptr;
  }
  for (int k = n_mmct.load(acq); k >= 1; --k) {
    if (thrid_mmct[k].load(acq) == me) {
      index = k;
      return ptrs_mmct[k].load(acq);
    }
  }
  return nullptr;
}

// Records made so far: entries 1 to this, in the order of registration.
int records_made() {
  int k = 0;
  while (k < kEntries && ptrs_mmct[k + 1].load(acq) != nullptr) ++k;
  return k;
}

// Gives the calling thread an entry; null when the table is full or no
// record can be had.
cache_record* register_thread() {
  cache_record* c = nullptr;
  lock();
  const int n = n_mmct.load(rlx);
  if (n < kEntries) {
    c = ptrs_mmct[n + 1].load(rlx);
    if (c == nullptr) {
      void* mem = i_malloc(sizeof(cache_record));
      if (mem != nullptr) {
        c = new (mem) cache_record();
        for (int i = 0; i < kSlots; ++i) {
          c->raw[i].store(0, rlx);
          c->aligned[i].store(0, rlx);
          c->requested[i].store(0, rlx);
          c->capacity[i].store(0, rlx);
          c->in_use[i].store(0, rlx);
        }
        c->count.store(0, rlx);
      }
    }
    if (c != nullptr) {
      c->entry = n + 1;
      ptrs_mmct[n + 1].store(c, rel);
      thrid_mmct[n + 1].store(self(), rel);
      ++stat_mmct;
      n_mmct.store(n + 1, rel);
      thread_control_table_index = n + 1;
    }
  }
  unlock();
  return c;
}

// The calling thread's entry, registering it when it has none; 0 when
// refused.
int own_entry_registering() {
  if (own_cache() == nullptr && register_thread() == nullptr) return 0;
  return thread_control_table_index;
}

void count_uncached(ssize bytes, int blocks) {
  if (const int k = own_entry_registering()) {
    mem_in_malloc[k].fetch_add(bytes, rlx);
    mem_buff_in_malloc[k].fetch_add(blocks, rlx);
  }
  global_stat_add(bytes, blocks);
}

bool claim(cache_record* c, int i) {
  int free_word = 0;
  return c->in_use[i].compare_exchange_strong(free_word, 1, acq, rlx);
}

// Claims slot i of the calling thread's cache for a block to hand out, as
// long as the slot is still counted: the slots may have been dropped since
// the thread looked, and a block handed out from a slot past the count
// could never be found again. Once claimed and counted the slot stays so
// (dropping needs every counted slot claimed).
bool claim_counted(cache_record* c, int i) {
  if (!claim(c, i)) return false;
  if (i < c->count.load(acq)) return true;
  c->in_use[i].store(0, rel);
  return false;
}

// Empties slot i, claimed by the caller; the block it held (0 when none)
// is the caller's to give back. The slot is cleared first, so that no
// address of it stays while the block may be handed out again.
uintptr_t clear_slot(cache_record* c, int i) {
  const uintptr_t raw = c->raw[i].load(rlx);
  c->raw[i].store(0, rlx);
  c->aligned[i].store(0, rlx);
  c->requested[i].store(0, rlx);
  c->capacity[i].store(0, rlx);
  return raw;
}

// Gives back the free blocks of a cache (each claimed first) and, when
// every slot was free, drops the slots: the count goes to 0 while all of
// them are still claimed, so a slot added meanwhile keeps it (its thread
// claims the slot before it grows the count, and nobody can shrink the
// count without the claims held here). Adds what it released and reports
// whether a slot stays.
bool empty_cache(cache_record* c, ssize* bytes, int* blocks) {
  bool busy = false;
  int count = c->count.load(acq);
  unsigned held = 0;
  for (int i = 0; i < count; ++i) {
    if (!claim(c, i)) {
      busy = true;
      continue;
    }
    held |= 1u << i;
    const size_t capacity = c->capacity[i].load(rlx);
    if (const uintptr_t raw = clear_slot(c, i)) {
      *bytes += static_cast<ssize>(capacity);
      *blocks += 1;
      i_free(reinterpret_cast<void*>(raw));
    }
  }
  if (!busy && !c->count.compare_exchange_strong(count, 0, std::memory_order_acq_rel, rlx))
    busy = true;
  for (int i = 0; i < kSlots; ++i)
    if (held & (1u << i)) c->in_use[i].store(0, rel);
  return busy;
}

// Fills slot i, claimed by the caller, with a fresh block; the aligned
// address, or 0 when none came.
uintptr_t fill_slot(cache_record* c, int i, size_t n, size_t need, int a) {
  void* raw = i_malloc(need);
  if (raw == nullptr) return 0;
  const uintptr_t p = round_up(reinterpret_cast<uintptr_t>(raw), a);
  c->raw[i].store(reinterpret_cast<uintptr_t>(raw), rlx);
  c->requested[i].store(n, rlx);
  c->capacity[i].store(need, rlx);
  c->aligned[i].store(p, rel);
  return p;
}

uintptr_t* header(void* p) { return static_cast<uintptr_t*>(p) - 2; }

}  // namespace

int entries_in_use() { return n_mmct.load(); }
int registrations() { return stat_mmct; }

int own_entry() { return own_cache() != nullptr ? thread_control_table_index : 0; }

bool view_entry(int k, cache_view* out) {
  if (k < 1 || k > kEntries) return false;
  cache_record* c = ptrs_mmct[k].load();
  if (c == nullptr) return false;
  out->count = c->count.load();
  for (int i = 0; i < kSlots; ++i) {
    out->raw[i] = c->raw[i].load();
    out->aligned[i] = c->aligned[i].load();
    out->requested[i] = c->requested[i].load();
    out->capacity[i] = c->capacity[i].load();
    out->in_use[i] = c->in_use[i].load();
  }
  out->uncached_bytes = mem_in_malloc[k].load();
  out->uncached_blocks = mem_buff_in_malloc[k].load();
  return true;
}

void reset() {
  lock();
  for (int k = 1; k <= kEntries; ++k) {
    if (cache_record* c = ptrs_mmct[k].load()) {
      for (int i = 0; i < kSlots; ++i) {
        if (const uintptr_t raw = clear_slot(c, i)) i_free(reinterpret_cast<void*>(raw));
        c->in_use[i].store(0);
      }
      c->count.store(0);
    }
    thrid_mmct[k].store(0);
    mem_in_malloc[k].store(0);
    mem_buff_in_malloc[k].store(0);
  }
  n_mmct.store(0);
  stat_mmct = 0;
  current_stat = max_stat = stat_pair{};
  enable_global_stat.store(-1);
  disable_fast_mm = 0;
  env_readed.store(-1);
  unlock();
}

}  // namespace zmt_mm_prev

using namespace zmt_mm_prev;

extern "C" {

void* zmt_serv_malloc(size_t n, int alignment) {
  settings();
  if (n == 0) return nullptr;
  const int a = normalize_alignment(alignment);
  size_t total;
  if (__builtin_add_overflow(n, size_t(a) + kHeader, &total)) return nullptr;
  void* block = i_malloc(total);
  if (block == nullptr) return nullptr;
  void* p = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + a + kHeader) &
                                    ~(uintptr_t(a) - 1));
  header(p)[0] = reinterpret_cast<uintptr_t>(block);
  header(p)[1] = total;
  count_uncached(static_cast<ssize>(total), 1);
  return p;
}

void zmt_serv_free(void* p) {
  if (p == nullptr || header(p)[0] == 0) return;
  const uintptr_t block = header(p)[0];
  count_uncached(-static_cast<ssize>(header(p)[1]), -1);
  i_free(reinterpret_cast<void*>(block));
}

void* zmt_serv_realloc(void* p, size_t n) {
  if (p == nullptr) return zmt_serv_malloc(n, 64);
  const uintptr_t block = header(p)[0];
  if (block == 0) return nullptr;
  const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - block;
  const size_t old_total = header(p)[1];
  size_t total;
  if (__builtin_add_overflow(n, offset, &total)) return nullptr;
  void* moved = i_realloc(reinterpret_cast<void*>(block), total);
  if (moved == nullptr) return nullptr;
  void* q = static_cast<char*>(moved) + offset;
  header(q)[0] = reinterpret_cast<uintptr_t>(moved);
  header(q)[1] = total;
  count_uncached(static_cast<ssize>(total) - static_cast<ssize>(old_total), 0);
  return q;
}

void* zmt_serv_calloc(size_t count, size_t size, int alignment) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes == 0) return nullptr;
  void* p = zmt_serv_malloc(bytes, alignment);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

void* zmt_serv_allocate(size_t n, int alignment) {
  settings();
  if (n == 0) return nullptr;
  if (disable_fast_mm || n > kCacheLimit) return zmt_serv_malloc(n, alignment);
  cache_record* c = own_cache();
  if (c == nullptr) c = register_thread();
  if (c == nullptr) return zmt_serv_malloc(n, alignment);
  const int a = normalize_alignment(alignment);
  const size_t need = n + size_t(a);
  for (;;) {
    const int count = c->count.load(acq);
    int exact = -1, larger = -1, smaller = -1;
    size_t larger_capacity = 0;
    for (int i = 0; i < count; ++i) {
      if (c->in_use[i].load(acq) != 0) continue;
      const size_t cap = c->capacity[i].load(rlx);
      if (cap == need) {
        exact = i;
        break;
      }
      if (cap > need) {
        if (larger < 0 || cap < larger_capacity) larger = i, larger_capacity = cap;
      } else if (smaller < 0) {
        smaller = i;
      }
    }
    if (const int slot = exact >= 0 ? exact : larger; slot >= 0) {
      const size_t cap = c->capacity[slot].load(rlx);
      if (!claim_counted(c, slot)) continue;
      // Emptied by a release of every cache since the scan: look again.
      if (c->capacity[slot].load(rlx) != cap || c->raw[slot].load(rlx) == 0) {
        c->in_use[slot].store(0, rel);
        continue;
      }
      c->requested[slot].store(n, rlx);
      const uintptr_t p = round_up(c->raw[slot].load(rlx), a);
      c->aligned[slot].store(p, rel);
      return reinterpret_cast<void*>(p);
    }
    if (count < kSlots) {
      // The slot is claimed before the count takes it in: once counted it is
      // never seen free, and a drop of the slots meanwhile fails the growth.
      if (!claim(c, count)) continue;
      int expected = count;
      if (!c->count.compare_exchange_strong(expected, count + 1, std::memory_order_acq_rel, rlx)) {
        c->in_use[count].store(0, rel);
        continue;
      }
      // The new slot counts (and stays in use) whether or not its block comes.
      const uintptr_t p = fill_slot(c, count, n, need, a);
      if (p != 0) global_stat_add(static_cast<ssize>(need), 1);
      return reinterpret_cast<void*>(p);
    }
    if (smaller >= 0) {
      if (!claim_counted(c, smaller)) continue;
      const size_t capacity = c->capacity[smaller].load(rlx);
      const uintptr_t old = clear_slot(c, smaller);
      const size_t old_capacity = old != 0 ? capacity : 0;
      if (old != 0) i_free(reinterpret_cast<void*>(old));
      const uintptr_t p = fill_slot(c, smaller, n, need, a);
      global_stat_add(static_cast<ssize>(p != 0 ? need : 0) - static_cast<ssize>(old_capacity),
                      (p != 0 ? 1 : 0) - (old != 0 ? 1 : 0));
      return reinterpret_cast<void*>(p);
    }
    // Every slot is handed out: this buffer is not cached.
    return zmt_serv_malloc(n, alignment);
  }
}

void zmt_serv_deallocate(void* p) {
  if (p == nullptr) return;
  settings();
  if (disable_fast_mm) return zmt_serv_free(p);
  const uintptr_t want = reinterpret_cast<uintptr_t>(p);
  if (cache_record* c = own_cache()) {
    const int count = c->count.load(acq);
    for (int i = 0; i < count; ++i) {
      if (c->aligned[i].load(acq) == want) {
        c->in_use[i].store(0, rel);
        return;
      }
    }
  }
  bool found = false;
  lock();
  for (int k = 1, n = records_made(); k <= n && !found; ++k) {
    cache_record* c = ptrs_mmct[k].load(rlx);
    if (c == nullptr) continue;
    const int count = c->count.load(acq);
    for (int i = 0; i < count; ++i) {
      if (c->raw[i].load(rlx) != 0 && c->aligned[i].load(acq) == want) {
        c->in_use[i].store(0, rel);
        found = true;
        break;
      }
    }
  }
  unlock();
  if (!found) zmt_serv_free(p);
}

void zmt_serv_free_buffers(void) {
  settings();
  if (disable_fast_mm) return;
  ssize bytes = 0;
  int blocks = 0;
  bool busy = false;
  lock();
  for (int k = records_made(); k >= 1; --k) busy |= empty_cache(ptrs_mmct[k].load(rlx), &bytes, &blocks);
  if (!busy) {
    // Nothing handed out anywhere: the table starts again. Threads find
    // their entry gone and register anew; the records stay for them.
    for (int k = n_mmct.load(rlx); k >= 1; --k) thrid_mmct[k].store(0, rel);
    n_mmct.store(0, rel);
  }
  unlock();
  global_stat_add(-bytes, -blocks);
}

void zmt_serv_thread_free_buffers(void) {
  settings();
  if (disable_fast_mm) return;
  cache_record* c = own_cache();
  if (c == nullptr) return;
  ssize bytes = 0;
  int blocks = 0;
  empty_cache(c, &bytes, &blocks);
  global_stat_add(-bytes, -blocks);
}

intptr_t zmt_serv_mem_stat(int* nblocks) {
  ssize bytes = 0;
  int blocks = 0;
  lock();
  const int n = n_mmct.load(rlx);
  const int last = stat_mmct < kEntries ? stat_mmct : kEntries;
  for (int k = 1; k <= last; ++k) {
    if (cache_record* c = k <= n ? ptrs_mmct[k].load(rlx) : nullptr) {
      const int count = c->count.load(acq);
      blocks += count;
      for (int i = 0; i < count; ++i)
        if (c->raw[i].load(rlx) != 0) bytes += static_cast<ssize>(c->capacity[i].load(rlx));
    }
    blocks += mem_buff_in_malloc[k].load(rlx);
    bytes += mem_in_malloc[k].load(rlx);
  }
  unlock();
  if (nblocks != nullptr) *nblocks = blocks;
  return bytes;
}

intptr_t zmt_serv_peak_mem_usage(int mode) {
  intptr_t result = -1;
  switch (mode) {
    case 1:
      lock();
      enable_global_stat.store(1, rel);
      max_stat = stat_pair{};
      unlock();
      return 0;
    case 0:
      lock();
      enable_global_stat.store(-1, rel);
      unlock();
      return 0;
    case 2:
      lock();
      if (enable_global_stat.load(rlx) == 1) result = max_stat.bytes;
      unlock();
      return result;
    case -1:
      lock();
      if (enable_global_stat.load(rlx) == 1) {
        result = max_stat.bytes;
        max_stat = current_stat;
      }
      unlock();
      return result;
    default:
      return -1;
  }
}

int zmt_serv_get_fast_mm_status(void) {
  settings();
  return disable_fast_mm;
}

int zmt_serv_disable_fast_mm(void) {
  if (env_readed.load(acq) != -1) return 0;
  int done = 0;
  lock();
  if (env_readed.load(rlx) == -1) {
    disable_fast_mm = 1;
    env_readed.store(1, rel);
    done = 1;
  }
  unlock();
  return done;
}

}  // extern "C"
