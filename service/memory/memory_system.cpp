// One-time initialisation of the memory manager and its system layer: raw
// blocks from the C library or, on many-core processors with the memkind
// library present, from high-bandwidth memory.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include <limits>

#include "service/memory/large_pages.h"
#include "service/memory/memory_internal.h"

extern "C" {
void* (*i_malloc)(size_t) = malloc;
void* (*i_calloc)(size_t, size_t) = calloc;
void* (*i_realloc)(void*, size_t) = realloc;
void (*i_free)(void*) = free;
}

namespace zmt_mm {

std::atomic<int> mm_init_done{-1};
int mm_fast_memory_initialized = 0;
const char* dll_memkind_name = "libmemkind.so";
hbw_psize_fn zmt_hbw_malloc_psize = nullptr;
hbw_free_fn zmt_hbw_free = nullptr;

void* (*sys_alloc)(size_t) = nullptr;
void* (*sys_realloc)(void*, size_t) = nullptr;
void (*sys_free)(void*) = nullptr;
void* (*sys_allocate)(size_t) = nullptr;
void (*sys_deallocate)(void*) = nullptr;

namespace {

int zmt_init_lock = 0;

constexpr size_t kHugePage = 0x200000;
constexpr size_t kSmallPage = 4096;
constexpr int kHugePageKind = 2;
constexpr int kSmallPageKind = 1;

// Loads memkind and resolves its allocator; true when it can be used.
bool load_memkind() {
  uint64_t features = deps::feature_word();
  if ((features & kManyCoreGroup) != kManyCoreGroup || deps::libc_is_static()) return false;
  void* lib = dlopen(dll_memkind_name, RTLD_LAZY | RTLD_GLOBAL);
  if (lib == nullptr) {
    dlerror();
    return false;
  }
  // The handle stays open for the life of the process.
  auto version = reinterpret_cast<int (*)()>(dlsym(lib, "memkind_get_version"));
  if (version == nullptr || version() <= kMinMemkindVersion) {
    if (deps::verbose()) deps::print_line("Minimal supported version of the memkind library is 1.1.0");
    return false;
  }
  zmt_hbw_malloc_psize = reinterpret_cast<hbw_psize_fn>(dlsym(lib, "hbw_posix_memalign_psize"));
  zmt_hbw_free = reinterpret_cast<hbw_free_fn>(dlsym(lib, "hbw_free"));
  return zmt_hbw_malloc_psize != nullptr && zmt_hbw_free != nullptr;
}

bool hooks_untouched() {
  return i_malloc == malloc && i_free == free && i_realloc == realloc && i_calloc == calloc;
}

// Whether a block of `total` bytes may come from high-bandwidth memory.
// A positive budget is checked (and later consumed) under its lock, which
// stays held until finish_budget(); *locked tells whether it was taken.
bool may_use_hbw(size_t total, bool* locked) {
  *locked = false;
  if (mm_fast_memory_initialized == 0) return false;
  ssize budget = mm_fast_memory_limit.load(std::memory_order_acquire);
  if (budget == -1) return true;
  if (budget == 0) return false;
  deps::lock(&mm_fast_memory_update_limit_lock);
  *locked = true;
  budget = mm_fast_memory_limit.load(std::memory_order_relaxed);
  return budget > 0 && total < static_cast<size_t>(budget);
}

void finish_budget(bool locked, bool from_hbw, size_t total) {
  if (!locked) return;
  ssize budget = mm_fast_memory_limit.load(std::memory_order_relaxed);
  if (from_hbw && budget > 0) mm_fast_memory_limit.store(budget - static_cast<ssize>(total), std::memory_order_release);
  deps::unlock(&mm_fast_memory_update_limit_lock);
}

// Obtains `total` bytes (header included) and fills the header.
void* obtain_block(size_t total) {
  bool locked = false;
  void* raw = nullptr;
  int hbw = 0;
  size_t page = kSmallPage;
  if (may_use_hbw(total, &locked)) {
    if (zmt_hbw_malloc_psize(&raw, kHugePage, total, kHugePageKind) == 0 && raw != nullptr) {
      hbw = 1;
      page = kHugePage;
    } else if (raw = nullptr, zmt_hbw_malloc_psize(&raw, kSmallPage, total, kSmallPageKind) == 0 &&
                                  raw != nullptr) {
      hbw = 1;
    } else {
      raw = malloc(total);
    }
  } else {
    raw = malloc(total);
  }
  finish_budget(locked, hbw == 1, total);
  if (raw == nullptr) return nullptr;
  // Packing buffers are swept strip by strip by every thread: large pages
  // spare them a translation miss every 4 KiB.
  if (hbw == 0 && total >= zmt_serv::kLargePageHintBytes) zmt_serv::advise_large_pages(raw, total);
  auto* h = static_cast<block_header*>(raw);
  h->raw = reinterpret_cast<uintptr_t>(raw);
  h->hbw = hbw;
  h->total = total;
  h->page_size = page;
  return static_cast<char*>(raw) + kSysHeader;
}

}  // namespace

void mm_init() {
  if (mm_init_done.load(std::memory_order_acquire) != -1) return;
  deps::lock(&zmt_init_lock);
  if (mm_init_done.load(std::memory_order_relaxed) == -1) {
    read_settings();
    mm_fast_memory_initialized = load_memkind() ? 1 : 0;
    if (hooks_untouched()) {
      sys_alloc = sys_allocate = mm_internal_malloc;
      sys_realloc = mm_internal_realloc;
      sys_free = sys_deallocate = mm_internal_free;
    } else {
      sys_alloc = sys_allocate = i_malloc;
      sys_realloc = i_realloc;
      sys_free = sys_deallocate = i_free;
    }
    mm_init_done.store(1, std::memory_order_release);
  }
  deps::unlock(&zmt_init_lock);
}

void reset_init_for_tests() {
  mm_init_done.store(-1);
  mm_fast_memory_initialized = 0;
  zmt_hbw_malloc_psize = nullptr;
  zmt_hbw_free = nullptr;
  sys_alloc = sys_allocate = nullptr;
  sys_realloc = nullptr;
  sys_free = sys_deallocate = nullptr;
}

void* mm_internal_malloc(size_t n) {
  size_t total;
  if (!add_size(n, kSysHeader, &total)) return nullptr;
  return obtain_block(total);
}

void mm_internal_free(void* p) {
  auto* h = reinterpret_cast<block_header*>(static_cast<char*>(p) - kSysHeader);
  if (h->raw == 0) return;
  void* raw = reinterpret_cast<void*>(h->raw);
  if (h->hbw == 1) {
    if (mm_fast_memory_initialized != 0 && mm_fast_memory_limit.load(std::memory_order_acquire) > 0) {
      deps::lock(&mm_fast_memory_update_limit_lock);
      ssize budget = mm_fast_memory_limit.load(std::memory_order_relaxed);
      if (budget > 0) {
        // A saturated budget stays saturated instead of wrapping.
        const ssize give_back = static_cast<ssize>(h->total);
        const ssize room = std::numeric_limits<ssize>::max() - budget;
        mm_fast_memory_limit.store(give_back > room ? std::numeric_limits<ssize>::max() : budget + give_back,
                                   std::memory_order_release);
      }
      deps::unlock(&mm_fast_memory_update_limit_lock);
    }
    zmt_hbw_free(raw);
  } else {
    free(raw);
  }
}

void* mm_internal_realloc(void* p, size_t n) {
  if (p == nullptr) return n > 0 ? mm_internal_malloc(n) : nullptr;
  if (n == 0) {
    mm_internal_free(p);
    return nullptr;
  }
  void* q = mm_internal_malloc(n);
  if (q == nullptr) return nullptr;
  auto* h = reinterpret_cast<block_header*>(static_cast<char*>(p) - kSysHeader);
  size_t old = h->total - kSysHeader;
  std::memcpy(q, p, old < n ? old : n);
  mm_internal_free(p);
  return q;
}

}  // namespace zmt_mm
