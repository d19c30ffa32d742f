// Internals of the memory manager shared by its source files (and by its
// tests). Not part of the library's interface.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "service/memory/memory.h"

namespace zmt_mm {

// In front of every block the built-in system layer hands out.
struct block_header {
  uintptr_t raw;        // the allocation's own start; 0 = never released
  int32_t hbw;          // 1 = from the high-bandwidth allocator
  uintptr_t total;      // bytes obtained: request + header
  uintptr_t page_size;  // 0x200000 for 2 MiB pages, else 4096
};
constexpr size_t kSysHeader = sizeof(block_header);
static_assert(kSysHeader == 4 * sizeof(void*), "block header is four words");

// In front of every pointer of the aligned layer.
struct aligned_block_header {
  uintptr_t block;  // system-layer pointer of the underlying block; 0 = ignore
  uintptr_t total;  // request + alignment + header
  int32_t reserved;
  int32_t alignment;
};
constexpr size_t kAlignedHeader = sizeof(aligned_block_header);
static_assert(kAlignedHeader == 2 * sizeof(void*) + 8, "aligned header layout");

// Largest request the per-thread cache serves.
constexpr size_t kCacheLimit = sizeof(void*) == 8 ? size_t{0x8000000} : size_t{0x2800000};

constexpr uint64_t kManyCoreGroup = 0x708000000ULL;
constexpr int kMinMemkindVersion = 1000999;  // must be exceeded

// Signed byte counts are pointer-sized (32-bit in the 32-bit build).
using ssize = intptr_t;

// A value below 64 or not a power of two becomes 64.
inline int normalize_alignment(int a) {
  if (a < 64 || (a & (a - 1)) != 0) return 64;
  return a;
}

// Overflow-checked a + b.
inline bool add_size(size_t a, size_t b, size_t* out) { return !__builtin_add_overflow(a, b, out); }

// ---- services of other parts of the library (memory_deps.cpp) ----
namespace deps {
void lock(int* word);
void unlock(int* word);
void suppress();    // opens an analysis-tool suppression bracket
void unsuppress();  // closes it
uint64_t feature_word();  // processor feature word, filled when still 0
bool libc_is_static();
bool verbose();
void print_line(const char* text);  // one line on standard output
// Value of an environment variable into buf; the length (> 0 when set and
// fitting).
int getenv(const char* name, char* buf, int len);
}  // namespace deps

// ---- initialisation and system layer (memory_system.cpp) ----
extern std::atomic<int> mm_init_done;
extern int mm_fast_memory_initialized;
extern const char* dll_memkind_name;
using hbw_psize_fn = int (*)(void** out, size_t alignment, size_t size, int page_kind);
using hbw_free_fn = void (*)(void* p);
extern hbw_psize_fn zmt_hbw_malloc_psize;
extern hbw_free_fn zmt_hbw_free;

extern void* (*sys_alloc)(size_t);
extern void* (*sys_realloc)(void*, size_t);
extern void (*sys_free)(void*);
extern void* (*sys_allocate)(size_t);
extern void (*sys_deallocate)(void*);

void mm_init();  // cheap once done
inline void ensure_init() {
  if (mm_init_done.load(std::memory_order_acquire) != 1) mm_init();
}
void* mm_internal_malloc(size_t n);
void* mm_internal_realloc(void* p, size_t n);
void mm_internal_free(void* p);
void reset_init_for_tests();

// ---- settings, budget and statistics (memory_settings.cpp) ----
extern std::atomic<ssize> mm_fast_memory_limit;  // -1 unlimited, 0 none, > 0 bytes left
extern int mm_fast_memory_update_limit_lock;
void read_settings();
// Global statistics: a change of bytes and blocks (only while enabled).
void global_stat_add(ssize bytes, int blocks);
// Counters taken over from retired or orphaned caches.
void gc_stat_add(ssize bytes, int blocks);
// Counts an uncached block (or a change of its size) in the calling
// thread's account and in the global statistics.
void count_uncached(ssize bytes, int blocks);

// ---- per-thread buffer cache (memory_cache.cpp) ----
void* cached_allocate(size_t n, int alignment);
void cached_release(void* p);
// Adds the calling thread's uncached counters; false when the thread's
// account cannot be reached.
bool account_add_uncached(ssize bytes, int blocks);
// Census of every registered thread's cache under the exclusive lock.
void census(ssize* bytes, int* blocks);

// ---- test seams ----
// Puts the memory manager back into its start state: settings unread,
// initialisation not run, statistics off and zero, registry empty. The caller
// must have released every block it holds; false (and nothing reset) when
// some cached block is still handed out.
bool reset_for_tests();
// Number of threads registered in the current generation, and the
// generation itself.
int registry_thread_count();
int registry_generation();
// Whether chunk j of the registry exists.
bool registry_chunk_present(int j);
// Thread number and generation of the calling thread's identity (0, 0 when
// it has none).
void thread_identity(int* number, int* generation);
// Snapshot of the calling thread's cache; false when it has none.
struct cache_view {
  int count;
  int orphaned;
  int uncached_blocks;
  ssize uncached_bytes;
  uintptr_t raw[5], aligned[5], requested[5], capacity[5], in_use[5];
};
bool view_own_cache(cache_view* out);
bool view_cache_of(int number, cache_view* out);
// Registers the calling thread under a given number (tests of high numbers).
void set_thread_count_for_tests(int count);
}  // namespace zmt_mm
