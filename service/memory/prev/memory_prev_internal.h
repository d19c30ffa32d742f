// Test seams of the earlier programs' memory manager; not part of the
// library's interface.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zmt_mm_prev {

constexpr int kEntries = 1024;  // threads with a cache between resets
constexpr int kSlots = 5;       // blocks per cache
// Largest request the caches serve (inclusive).
constexpr size_t kCacheLimit = ZMT_BITS == 64 ? size_t{0x8000000} : size_t{0x2800000};
// The two words in front of every block of the aligned layer.
constexpr size_t kHeader = 2 * sizeof(void*);

// One thread entry's cache as it stands.
struct cache_view {
  int count;
  uintptr_t raw[kSlots], aligned[kSlots], requested[kSlots], capacity[kSlots];
  int in_use[kSlots];
  intptr_t uncached_bytes;
  int uncached_blocks;
};

// Entries in use, and registrations ever made.
int entries_in_use();
int registrations();
// The calling thread's entry (0 when it has none in the current table).
int own_entry();
// Entry k's cache; false when the entry has none.
bool view_entry(int k, cache_view* out);
// Settings unread, statistics off and zero, the table empty and every
// counter zero; every cached block is given back, handed out or not.
void reset();

}  // namespace zmt_mm_prev
