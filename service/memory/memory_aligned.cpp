// The aligned layer (never cached) and the routing of the cached entries.
#include <cstring>

#include "service/memory/memory_internal.h"

using namespace zmt_mm;

namespace {

// Valid just for addresses made by place(), which leaves the header directly in front of them.
aligned_block_header* header_of(void* p) {
  return reinterpret_cast<aligned_block_header*>(static_cast<char*>(p) - kAlignedHeader);
}

// The aligned address inside a block of the aligned layer.
char* place(void* block, int a) {
  // Adding a plus the header and then rounding down by at most a - 1 lands more than a header past
  // the block's start and at most a + header past it. That upper bound is exactly the extra that
  // the callers add to the size.
  uintptr_t end = reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(a) + kAlignedHeader;
  return reinterpret_cast<char*>(end & ~static_cast<uintptr_t>(a - 1));
}

}  // namespace

extern "C" {

void* zmt_serv_malloc(size_t size, int alignment) {
  if (size == 0) return nullptr;
  ensure_init();
  int a = normalize_alignment(alignment);
  size_t total;
  if (!add_size(size, static_cast<size_t>(a) + kAlignedHeader, &total)) return nullptr;
  void* block = sys_alloc(total);
  if (block == nullptr) return nullptr;
  char* p = place(block, a);
  aligned_block_header* h = header_of(p);
  h->block = reinterpret_cast<uintptr_t>(block);
  h->total = total;
  h->reserved = 0;
  h->alignment = a;
  count_uncached(static_cast<ssize>(total), 1);
  return p;
}

void zmt_serv_free(void* ptr) {
  if (ptr == nullptr) return;
  ensure_init();
  aligned_block_header* h = header_of(ptr);
  if (h->block == 0) return;
  // The total is read before the release because the header lies inside the block.
  count_uncached(-static_cast<ssize>(h->total), -1);
  sys_free(reinterpret_cast<void*>(h->block));
}

void* zmt_serv_realloc(void* ptr, size_t size) {
  ensure_init();
  if (ptr == nullptr) return zmt_serv_malloc(size, 64);
  aligned_block_header* h = header_of(ptr);
  if (h->block == 0) return nullptr;
  uintptr_t block = h->block;
  size_t old_total = h->total;
  size_t offset = reinterpret_cast<uintptr_t>(ptr) - block;
  size_t room = old_total - offset;
  // Room runs from ptr to the end of the block, slack included, so shrinking and small growth keep
  // the address.
  if (room >= size) return ptr;
  int a = normalize_alignment(h->alignment);
  size_t new_total;
  if (!add_size(size, static_cast<size_t>(a) + kAlignedHeader, &new_total)) return nullptr;
  size_t keep = room < size ? room : size;
  void* nb = sys_realloc(reinterpret_cast<void*>(block), new_total);
  if (nb == nullptr) return nullptr;
  char* result = static_cast<char*>(ptr);
  // The system copied the data to the same offset in the new block, but the aligned address there
  // may differ. The two ranges can overlap, hence memmove, and the header follows the move because
  // its place may still hold old data.
  if (reinterpret_cast<uintptr_t>(nb) != block) {
    result = place(nb, a);
    std::memmove(result, static_cast<char*>(nb) + offset, keep);
    h = header_of(result);
    h->block = reinterpret_cast<uintptr_t>(nb);
    h->alignment = a;
  }
  // The block count stays the same; just the byte difference is recorded.
  count_uncached(static_cast<ssize>(new_total) - static_cast<ssize>(old_total), 0);
  h->reserved = 0;
  h->total = new_total;
  return result;
}

void* zmt_serv_calloc(size_t count, size_t size, int alignment) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  void* p = zmt_serv_malloc(bytes, alignment);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

void* zmt_serv_allocate(size_t size, int alignment) {
  if (size == 0) return nullptr;
  ensure_init();
  if (zmt_serv_get_fast_mm_status() < 1 && size <= kCacheLimit) return cached_allocate(size, alignment);
  return zmt_serv_malloc(size, alignment);
}

void zmt_serv_deallocate(void* ptr) {
  if (ptr == nullptr) return;
  ensure_init();
  if (zmt_serv_get_fast_mm_status() > 0) {
    zmt_serv_free(ptr);
    return;
  }
  // A pointer that no cache holds, such as one above the cache limit, ends up in zmt_serv_free.
  cached_release(ptr);
}

void zmt_serv_hc_register_memory(void) {}

}  // extern "C"
