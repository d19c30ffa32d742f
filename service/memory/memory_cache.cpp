// Per-thread buffer cache: every thread keeps up to five blocks it obtained
// through zmt_serv_allocate, so the packing buffers of repeated BLAS and
// LAPACK calls are reused instead of being obtained from the system again.
//
// A registry gives each thread a number and an entry (one cache line) that
// points to its cache. A thread changes its own entry under its own lock
// word; walks over all entries (census, release of everything, thread exit)
// take the exclusive lock, which excludes every own-lock holder.
#include <cstdlib>
#include <cstring>
#include <new>

#include "service/memory/memory_internal.h"
#include "service/threads/threads.h"

namespace zmt_mm {
namespace {

constexpr int kSlots = 5;
// Chunks double in size, so the largest int thread number falls in chunk 21 (see locate) and 22
// chunks are enough to cover it.
constexpr int kChunks = sizeof(void*) == 8 ? 54 : 22;
constexpr int kOwnLocks = 1024;
constexpr size_t kEntryBytes = 64;
constexpr size_t kPage = 4096;

inline void cpu_pause() { __builtin_ia32_pause(); }

// Index i names one block across all the arrays, and slots from count on are unused. The capacity
// is the whole system block including alignment slack, while requested is what the caller asked
// for. The atomic fields may be touched by other threads; the plain ones need the entry's lock or
// the exclusive one.
struct buffer_cache {
  std::atomic<uintptr_t> raw[kSlots];
  // Read by other threads looking for a block they release.
  std::atomic<uintptr_t> aligned[kSlots];
  uintptr_t requested[kSlots];
  uintptr_t capacity[kSlots];
  // Cleared by whichever thread releases the block.
  std::atomic<uintptr_t> in_use[kSlots];
  std::atomic<int> count;
  int uncached_blocks;
  ssize uncached_bytes;
  // Set when the owning thread has ended with a block still handed out.
  std::atomic<int> orphaned;
};

struct alignas(64) mm_account {
  // The number whose lock the last lookup took. It can differ from the entry's own number, because
  // a thread registers while holding the lock of its previous number, or the shared word when it
  // had none.
  int lock_index;
  std::atomic<buffer_cache*> cache;
};
static_assert(sizeof(mm_account) == kEntryBytes, "one cache line per entry");

struct alignas(64) lock_line {
  std::atomic<int> word;
};

struct mm_book_t {
  ssize entry_size = kEntryBytes - sizeof(void*);
  // Raised when the registry is dropped, which makes the numbers that threads still remember
  // stale.
  std::atomic<int> generation{0};
  // Also the highest number given out; a thread's end does not lower it.
  std::atomic<int> thread_count{0};
  std::atomic<mm_account*> chunks[kChunks] = {};
  // Shared-mode holders add 2; bit 0 is the exclusive holder.
  alignas(64) std::atomic<int> shared_word{0};
  lock_line lock_words[kOwnLocks] = {};
};
mm_book_t mm_book;
// Serialises chunk creation, since threads holding different own locks can need the same chunk at
// once.
int mm_vector_lock = 0;

// A number of 0 means not registered yet.
struct mm_tid_value {
  int32_t number;
  int32_t generation;
};

void mm_cleanup_thread_cbk(void* value);
tls_key_record mm_tid = ZMT_TLS_KEY_RECORD_INIT(mm_cleanup_thread_cbk);

// ---- registry locks ----

void take_word(std::atomic<int>& w) {
  // A failed exchange overwrites expected with the current value, so it must be reset or the next
  // try would succeed on a taken lock. The lock does not nest: taking a word twice in one thread
  // spins forever.
  int expected = 0;
  while (!w.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    cpu_pause();
  }
}

// Threads 1 to 1024 have a word each; later ones, and number 0, use the shared word.
bool own_word(int number) { return number >= 1 && number <= kOwnLocks; }

void lock_own(int number) {
  deps::suppress();
  if (own_word(number)) {
    take_word(mm_book.lock_words[number - 1].word);
    return;
  }
  // The holder announces itself first and then waits. If the exclusive holder has the word at 1,
  // it becomes 3, and drops to 2 when that holder leaves; the exclusive side needs exactly 0 and
  // so cannot come back in between.
  mm_book.shared_word.fetch_add(2, std::memory_order_acquire);
  while (mm_book.shared_word.load(std::memory_order_acquire) & 1) cpu_pause();
}

void unlock_own(int number) {
  if (own_word(number))
    mm_book.lock_words[number - 1].word.store(0, std::memory_order_release);
  else
    mm_book.shared_word.fetch_sub(2, std::memory_order_release);
  deps::unsuppress();
}

void lock_exclusive() {
  deps::suppress();
  int expected = 0;
  // Winning the shared word first leaves a single thread collecting the own words, so two
  // exclusive requests cannot block each other halfway. The caller must not hold an own lock, as
  // this would wait for it forever.
  while (!mm_book.shared_word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    cpu_pause();
  }
  for (auto& l : mm_book.lock_words) take_word(l.word);
}

void unlock_exclusive() {
  for (auto& l : mm_book.lock_words) l.word.store(0, std::memory_order_release);
  // Subtracts instead of storing 0, which would wipe out the 2s of waiting shared holders.
  mm_book.shared_word.fetch_sub(1, std::memory_order_release);
  deps::unsuppress();
}

// Releases the lock that the lookup of this entry took.
void release_entry(mm_account* e) { unlock_own(e->lock_index); }

// ---- thread identity ----

// The calling thread's identity, created on first need; null when there is
// no memory for it.
mm_tid_value* identity() {
  auto* v = static_cast<mm_tid_value*>(zmt_tls_get_value(&mm_tid, 0));
  if (v != nullptr) return v;
  // Plain malloc, matched by the std::free in the thread-exit callback.
  v = static_cast<mm_tid_value*>(std::malloc(sizeof(mm_tid_value)));
  if (v == nullptr) return nullptr;
  v->number = 0;
  v->generation = 0;
  zmt_tls_set_value(&mm_tid, 0, v);
  return v;
}

// ---- chunks of entries ----

size_t chunk_entries(int j) { return j == 0 ? size_t{1024} : size_t{1024} << (j - 1); }

// Chunk and position of thread `number` (1-based).
void locate(int number, int* chunk, size_t* pos) {
  if (number <= 1024) {
    *chunk = 0;
    *pos = static_cast<size_t>(number - 1);
    return;
  }
  // The highest set bit of number - 1 picks the chunk and the remaining bits the position. Number
  // 1025 gives v = 1024, k = 10, chunk 1, position 0; number 3000 gives v = 2999, k = 11, chunk 2,
  // position 951. Chunks 0 and 1 both hold 1024 entries, chunk 2 holds 2048.
  unsigned v = static_cast<unsigned>(number - 1);
  int k = 31 - __builtin_clz(v);
  *chunk = k - 9;
  *pos = v - (1u << k);
}

mm_account* create_chunk(int j) {
  size_t bytes;
  if (__builtin_mul_overflow(chunk_entries(j), kEntryBytes, &bytes) || !add_size(bytes, kPage, &bytes))
    return nullptr;
  void* block = sys_alloc(bytes);
  if (block == nullptr) return nullptr;
  // Even a page-aligned block moves on by a whole page, which leaves room before the first entry
  // for the address that release_chunk needs.
  uintptr_t entries = (reinterpret_cast<uintptr_t>(block) + kPage) & ~uintptr_t{kPage - 1};
  reinterpret_cast<void**>(entries)[-1] = block;
  std::memset(reinterpret_cast<void*>(entries), 0, chunk_entries(j) * kEntryBytes);
  auto* first = reinterpret_cast<mm_account*>(entries);
  for (size_t i = 0; i < chunk_entries(j); ++i) new (&first[i]) mm_account{};
  return first;
}

void release_chunk(mm_account* entries) { sys_free(reinterpret_cast<void**>(entries)[-1]); }

// Entry of `number` when its chunk exists.
mm_account* existing_entry(int number) {
  // Takes no lock itself: the caller must hold one, or the chunk could be released while the entry
  // is in use.
  int chunk;
  size_t pos;
  locate(number, &chunk, &pos);
  mm_account* c = mm_book.chunks[chunk].load(std::memory_order_acquire);
  return c == nullptr ? nullptr : &c[pos];
}

// Null when there is no memory; the entry then has no cache and its thread is served uncached.
buffer_cache* new_cache() {
  void* mem = sys_alloc(sizeof(buffer_cache));
  if (mem == nullptr) return nullptr;
  std::memset(mem, 0, sizeof(buffer_cache));
  return new (mem) buffer_cache{};
}

constexpr int kRegister = 1;
constexpr int kExclusive = 2;
// Stops the creation of a missing chunk; numbers and caches are governed by kRegister.
constexpr int kNoCreate = 4;

// Finds (and with kRegister registers) the entry of the thread with the
// given identity. On success the lock stays held: the exclusive lock with
// kExclusive, else the lock named by the entry's lock index.
mm_account* mm_account_ptr_by_tid(int number, int generation, int flags, mm_tid_value* id) {
  // The number may change below, but the unlock must match the lock taken here.
  const int locked = number;
  if (flags & kExclusive)
    lock_exclusive();
  else
    lock_own(locked);
  auto fail = [&]() -> mm_account* {
    if (flags & kExclusive)
      unlock_exclusive();
    else
      unlock_own(locked);
    return nullptr;
  };
  // Covers a new thread and one whose number dates from before the registry was dropped. For
  // example, a thread that was number 5 locks word 5, may become number 1, and its entry records
  // lock index 5 for release_entry.
  if (number == 0 || generation != mm_book.generation.load(std::memory_order_relaxed)) {
    if (!(flags & kRegister) || id == nullptr) return fail();
    number = mm_book.thread_count.fetch_add(1) + 1;
    id->number = number;
    id->generation = mm_book.generation.load(std::memory_order_relaxed);
  }
  // A number beyond the count has no registered entry.
  if (number - 1 >= mm_book.thread_count.load()) return fail();
  int chunk;
  size_t pos;
  locate(number, &chunk, &pos);
  mm_account* entries = mm_book.chunks[chunk].load(std::memory_order_acquire);
  if (entries == nullptr) {
    if (flags & kNoCreate) return fail();
    deps::lock(&mm_vector_lock);
    // Looks again under the lock, because another thread may have created the chunk in the
    // meantime.
    entries = mm_book.chunks[chunk].load(std::memory_order_acquire);
    if (entries == nullptr) {
      entries = create_chunk(chunk);
      if (entries != nullptr) mm_book.chunks[chunk].store(entries, std::memory_order_release);
    }
    deps::unlock(&mm_vector_lock);
    if (entries == nullptr) return fail();
  }
  mm_account* e = &entries[pos];
  e->lock_index = locked;
  // The cache may still be null after this, so callers have to test for it.
  if (e->cache.load(std::memory_order_relaxed) == nullptr && (flags & kRegister))
    e->cache.store(new_cache(), std::memory_order_release);
  return e;
}

// Calls f(entry) for every registered thread whose chunk exists.
template <class F>
void for_each_entry(F&& f) {
  int n = mm_book.thread_count.load();
  for (int t = 1; t <= n; ++t) {
    // A number can exist without a chunk when the chunk's memory could not be obtained at
    // registration.
    mm_account* e = existing_entry(t);
    if (e != nullptr) f(e);
  }
}

uintptr_t round_up(uintptr_t v, int a) {
  // Needs a power of two: 0x1010 with a = 64 becomes 0x1040.
  uintptr_t m = static_cast<uintptr_t>(a) - 1;
  return (v + m) & ~m;
}

// Gives back every free block of the cache; true when a block is still
// handed out.
bool empty_cache(buffer_cache* c) {
  bool busy = false;
  ssize bytes = 0;
  int blocks = 0;
  int count = c->count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    uintptr_t raw = c->raw[i].load(std::memory_order_relaxed);
    // A slot without a block is skipped even when marked in use, so a slot taken out of play by a
    // failed refill does not make the cache busy.
    if (raw == 0) continue;
    if (c->in_use[i].load(std::memory_order_acquire) != 0) {
      busy = true;
      continue;
    }
    sys_deallocate(reinterpret_cast<void*>(raw));
    c->aligned[i].store(0, std::memory_order_relaxed);
    c->raw[i].store(0, std::memory_order_relaxed);
    bytes += static_cast<ssize>(c->capacity[i]);
    blocks += 1;
    c->capacity[i] = 0;
    c->requested[i] = 0;
  }
  // The slot count is left alone because busy slots may sit between emptied ones; callers reset it
  // when nothing is busy.
  if (blocks != 0) global_stat_add(-bytes, -blocks);
  return busy;
}

// Hands the uncached counters to the global record of discarded caches.
void move_uncached_to_gc(buffer_cache* c) {
  // Keeps the totals right after the cache that counted them is gone.
  gc_stat_add(c->uncached_bytes, c->uncached_blocks);
  c->uncached_bytes = 0;
  c->uncached_blocks = 0;
}

// Requires the exclusive lock and no block handed out: other threads search caches under their own
// locks and could otherwise read freed memory.
void retire_cache(mm_account* e) {
  buffer_cache* c = e->cache.load(std::memory_order_relaxed);
  c->count.store(0, std::memory_order_relaxed);
  move_uncached_to_gc(c);
  c->~buffer_cache();
  sys_free(c);
  e->cache.store(nullptr, std::memory_order_release);
}

// Marks the slot whose aligned address is p as free; -1 when none has it.
int lambda_unuse_ptr(buffer_cache* c, void* p) {
  uintptr_t want = reinterpret_cast<uintptr_t>(p);
  int count = c->count.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kSlots; ++i) {
    if (c->aligned[i].load(std::memory_order_acquire) == want) {
      // May run in a thread that does not own the cache. The release store pairs with the acquire
      // load in cached_allocate, so the releasing thread's writes are finished before the block is
      // reused.
      c->in_use[i].store(0, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

// Empties one cache for zmt_serv_free_buffers; clears *all_released when
// something has to stay.
void lambda_free_buffers(mm_account* e, int* all_released) {
  buffer_cache* c = e->cache.load(std::memory_order_relaxed);
  if (c == nullptr) return;
  // An orphaned cache is left to the thread that releases its last block.
  if (c->orphaned.load(std::memory_order_relaxed) != 0) {
    *all_released = 0;
    return;
  }
  if (empty_cache(c))
    *all_released = 0;
  else
    retire_cache(e);
}

void mm_count(mm_account* e, ssize* bytes, int* blocks) {
  buffer_cache* c = e->cache.load(std::memory_order_relaxed);
  if (c == nullptr) return;
  *bytes += c->uncached_bytes;
  *blocks += c->uncached_blocks;
  int count = c->count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    // Free and handed-out blocks count alike, at their full capacity.
    if (c->raw[i].load(std::memory_order_relaxed) == 0) continue;
    *bytes += static_cast<ssize>(c->capacity[i]);
    *blocks += 1;
  }
}

// Fills slot i with a fresh block of `need` bytes; false when none came.
bool fill_slot(buffer_cache* c, int i, size_t n, size_t need, int a) {
  void* raw = sys_allocate(need);
  if (raw == nullptr) return false;
  c->raw[i].store(reinterpret_cast<uintptr_t>(raw), std::memory_order_relaxed);
  c->requested[i] = n;
  c->capacity[i] = need;
  // The aligned address is what other threads search for, so it is published after the slot's
  // other block fields. If no memory came, the slot is unchanged.
  c->aligned[i].store(round_up(reinterpret_cast<uintptr_t>(raw), a), std::memory_order_release);
  c->in_use[i].store(1, std::memory_order_relaxed);
  global_stat_add(static_cast<ssize>(need), 1);
  return true;
}

void mm_cleanup_thread_cbk(void* value) {
  if (value == nullptr) return;
  auto* id = static_cast<mm_tid_value*>(value);
  read_settings();
  ensure_init();
  // Without kRegister, a thread that never registered or has a stale number gets null, and just
  // its identity is freed.
  mm_account* e = mm_account_ptr_by_tid(id->number, id->generation, kExclusive | kNoCreate, nullptr);
  if (e != nullptr) {
    buffer_cache* c = e->cache.load(std::memory_order_relaxed);
    if (c != nullptr) {
      if (!empty_cache(c)) {
        retire_cache(e);
      } else {
        // A block is still handed out: whoever releases it last retires the
        // cache.
        move_uncached_to_gc(c);
        c->orphaned.store(1, std::memory_order_release);
      }
    }
    unlock_exclusive();
  }
  std::free(value);
}

}  // namespace

void* cached_allocate(size_t n, int alignment) {
  mm_tid_value* id = identity();
  // Without an identity, entry or cache the request is still served, by the aligned layer.
  if (id == nullptr) return zmt_serv_malloc(n, alignment);
  mm_account* e = mm_account_ptr_by_tid(id->number, id->generation, kRegister, id);
  if (e == nullptr) return zmt_serv_malloc(n, alignment);
  buffer_cache* c = e->cache.load(std::memory_order_relaxed);
  if (c == nullptr) {
    // The entry is given up before the aligned layer runs, as a further lookup by this thread
    // would spin on its own lock.
    release_entry(e);
    return zmt_serv_malloc(n, alignment);
  }
  const int a = normalize_alignment(alignment);
  // Rounding up costs at most a - 1 bytes, so a block of this size fits n at any starting address.
  // The sum cannot overflow because the caller limits n.
  const size_t need = n + static_cast<size_t>(a);
  const int count = c->count.load(std::memory_order_relaxed);
  int exact = -1, larger = -1, smaller = -1;
  for (int i = 0; i < count; ++i) {
    if (c->in_use[i].load(std::memory_order_acquire) != 0) continue;
    size_t cap = c->capacity[i];
    if (cap == need) {
      exact = i;
      break;
    }
    if (cap > need) {
      // Best fit among the free blocks. With n = 2048 and a = 64, need is 2112, and free
      // capacities of 1064, 5000 and 3000 select 3000. The first smaller block is remembered only
      // as a candidate for replacement.
      if (larger < 0 || cap < c->capacity[larger]) larger = i;
    } else if (smaller < 0) {
      smaller = i;
    }
  }
  int slot = exact >= 0 ? exact : larger;
  if (slot >= 0) {
    c->requested[slot] = n;
    c->in_use[slot].store(1, std::memory_order_relaxed);
    // Rounded again from the raw address, because this request's alignment may differ from the
    // last one's.
    uintptr_t p = round_up(c->raw[slot].load(std::memory_order_relaxed), a);
    c->aligned[slot].store(p, std::memory_order_release);
    release_entry(e);
    return reinterpret_cast<void*>(p);
  }
  // An unused slot is filled before a smaller free block is given up.
  if (count < kSlots) {
    void* p = nullptr;
    if (fill_slot(c, count, n, need, a)) {
      // Raised after the slot is complete, so a thread searching this cache does not meet a
      // half-filled slot.
      c->count.store(count + 1, std::memory_order_release);
      p = reinterpret_cast<void*>(c->aligned[count].load(std::memory_order_relaxed));
    }
    release_entry(e);
    return p;
  }
  if (smaller >= 0) {
    uintptr_t old = c->raw[smaller].load(std::memory_order_relaxed);
    if (old != 0) {
      // The old block goes back before the new one is requested, so both are never held at once.
      global_stat_add(-static_cast<ssize>(c->capacity[smaller]), -1);
      sys_deallocate(reinterpret_cast<void*>(old));
    }
    // Cleared before the refill, so a failed one leaves no address that a release could match.
    c->raw[smaller].store(0, std::memory_order_relaxed);
    c->aligned[smaller].store(0, std::memory_order_release);
    c->requested[smaller] = 0;
    c->capacity[smaller] = 0;
    void* p = nullptr;
    if (fill_slot(c, smaller, n, need, a))
      p = reinterpret_cast<void*>(c->aligned[smaller].load(std::memory_order_relaxed));
    else
      c->in_use[smaller].store(1, std::memory_order_relaxed);  // out of play until emptied
    release_entry(e);
    return p;
  }
  // Every slot is handed out: this buffer is not cached.
  release_entry(e);
  return zmt_serv_malloc(n, alignment);
}

void cached_release(void* p) {
  mm_tid_value* id = identity();
  if (id == nullptr) return;
  // Registers even a thread that merely releases: holding its own lock keeps the exclusive lock
  // away, so no chunk or cache disappears during the search below.
  mm_account* own = mm_account_ptr_by_tid(id->number, id->generation, kRegister, id);
  if (own == nullptr) return;
  buffer_cache* c = own->cache.load(std::memory_order_relaxed);
  if (c != nullptr && lambda_unuse_ptr(c, p) >= 0) {
    release_entry(own);
    return;
  }
  // Released by another thread than the one that cached it.
  mm_account* holder = nullptr;
  bool orphaned = false;
  int n = mm_book.thread_count.load();
  for (int t = 1; t <= n && holder == nullptr; ++t) {
    mm_account* e = existing_entry(t);
    if (e == nullptr) continue;
    buffer_cache* fc = e->cache.load(std::memory_order_acquire);
    if (fc == nullptr || lambda_unuse_ptr(fc, p) < 0) continue;
    holder = e;
    orphaned = fc->orphaned.load(std::memory_order_acquire) != 0;
  }
  // Has to come before lock_exclusive, which waits for every own lock including this one.
  release_entry(own);
  // No cache knows the address, so it belongs to the aligned layer.
  if (holder == nullptr) {
    zmt_serv_free(p);
    return;
  }
  // The living owner finds the slot free at its next request.
  if (!orphaned) return;
  // The owner has ended: the last release retires its cache.
  lock_exclusive();
  // Looked up again because another releasing thread may have retired the cache before the lock
  // was obtained. If two blocks were out, the first release frees its block and leaves the cache,
  // and the second retires it.
  if (holder->cache.load(std::memory_order_relaxed) != nullptr) {
    if (!empty_cache(holder->cache.load(std::memory_order_relaxed))) retire_cache(holder);
  }
  unlock_exclusive();
}

// False means nothing was recorded, so the caller has to account for the block elsewhere.
bool account_add_uncached(ssize bytes, int blocks) {
  mm_tid_value* id = identity();
  if (id == nullptr) return false;
  mm_account* e = mm_account_ptr_by_tid(id->number, id->generation, kRegister, id);
  if (e == nullptr) return false;
  buffer_cache* c = e->cache.load(std::memory_order_relaxed);
  if (c != nullptr) {
    c->uncached_blocks += blocks;
    c->uncached_bytes += bytes;
  }
  release_entry(e);
  return c != nullptr;
}

void census(ssize* bytes, int* blocks) {
  // Adds to the caller's totals without clearing them. The exclusive lock is needed because
  // capacities and uncached counters are plain fields.
  lock_exclusive();
  for_each_entry([&](mm_account* e) { mm_count(e, bytes, blocks); });
  unlock_exclusive();
}

int registry_thread_count() { return mm_book.thread_count.load(); }
int registry_generation() { return mm_book.generation.load(); }
bool registry_chunk_present(int j) { return mm_book.chunks[j].load() != nullptr; }

void thread_identity(int* number, int* generation) {
  // Only looks: a thread without an identity gets zeros and none is created.
  auto* v = static_cast<mm_tid_value*>(zmt_tls_get_value(&mm_tid, 0));
  *number = v != nullptr ? v->number : 0;
  *generation = v != nullptr ? v->generation : 0;
}

namespace {
void copy_view(const buffer_cache* c, cache_view* out) {
  out->count = c->count.load();
  out->orphaned = c->orphaned.load();
  out->uncached_blocks = c->uncached_blocks;
  out->uncached_bytes = c->uncached_bytes;
  for (int i = 0; i < kSlots; ++i) {
    out->raw[i] = c->raw[i].load();
    out->aligned[i] = c->aligned[i].load();
    out->requested[i] = c->requested[i];
    out->capacity[i] = c->capacity[i];
    out->in_use[i] = c->in_use[i].load();
  }
}
}  // namespace

bool view_cache_of(int number, cache_view* out) {
  bool found = false;
  lock_exclusive();
  // Guards existing_entry, whose arithmetic needs a number of at least 1.
  if (number >= 1 && number <= mm_book.thread_count.load()) {
    mm_account* e = existing_entry(number);
    buffer_cache* c = e != nullptr ? e->cache.load() : nullptr;
    if (c != nullptr) {
      copy_view(c, out);
      found = true;
    }
  }
  unlock_exclusive();
  return found;
}

bool view_own_cache(cache_view* out) {
  int number, generation;
  thread_identity(&number, &generation);
  // A stale number could by now belong to another thread's cache.
  if (number == 0 || generation != mm_book.generation.load()) return false;
  return view_cache_of(number, out);
}

void set_thread_count_for_tests(int count) { mm_book.thread_count.store(count); }

}  // namespace zmt_mm

using namespace zmt_mm;

extern "C" {

void zmt_serv_free_buffers(void) {
  read_settings();
  ensure_init();
  lock_exclusive();
  int all_released = 1;
  for_each_entry([&](mm_account* e) { lambda_free_buffers(e, &all_released); });
  // One busy or orphaned cache keeps the whole registry, since its entry must stay reachable for
  // the later release.
  if (all_released) {
    for (auto& chunk : mm_book.chunks) {
      mm_account* entries = chunk.load(std::memory_order_relaxed);
      if (entries != nullptr) release_chunk(entries);
      chunk.store(nullptr, std::memory_order_relaxed);
    }
    // Makes every remembered number stale, so threads register again from 1 at their next request.
    mm_book.generation.fetch_add(1);
    mm_book.thread_count.store(0);
  }
  unlock_exclusive();
}

void zmt_serv_thread_free_buffers(void) {
  mm_tid_value* id = identity();
  if (id == nullptr) return;
  read_settings();
  ensure_init();
  // Without kRegister an unregistered thread stops here; it has nothing cached to release.
  mm_account* e = mm_account_ptr_by_tid(id->number, id->generation, kNoCreate, id);
  if (e == nullptr) return;
  buffer_cache* c = e->cache.load(std::memory_order_relaxed);
  // The count drops to 0 just when no block is out, because a release searches only the slots
  // below it. The empty cache itself is kept for reuse.
  if (c != nullptr && !empty_cache(c)) c->count.store(0, std::memory_order_release);
  release_entry(e);
}

}  // extern "C"
