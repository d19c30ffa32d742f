// Makes every request of the memory manager fail while an instance lives,
// so tests can see what a routine does without its work buffers.
#pragma once

#include <cstddef>

#include "service/memory/memory.h"
#if !ZMT_PREV_RELEASE
#include "service/memory/memory_internal.h"
#endif

namespace zmt_test {

#if ZMT_PREV_RELEASE
// The earlier programs take every block from the allocation hooks at the
// moment of the call.
class NoMemory {
 public:
  NoMemory() {
    zmt_serv_free_buffers();  // nothing cached to hand out
    saved_malloc_ = i_malloc;
    saved_realloc_ = i_realloc;
    i_malloc = [](std::size_t) -> void* { return nullptr; };
    i_realloc = [](void*, std::size_t) -> void* { return nullptr; };
  }
  ~NoMemory() {
    i_malloc = saved_malloc_;
    i_realloc = saved_realloc_;
  }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;

 private:
  void* (*saved_malloc_)(std::size_t);
  void* (*saved_realloc_)(void*, std::size_t);
};
#else
class NoMemory {
 public:
  NoMemory() {
    zmt_serv_deallocate(zmt_serv_allocate(64, 64));  // manager initialised
    zmt_serv_free_buffers();                          // nothing cached to hand out
    saved_alloc_ = zmt_mm::sys_alloc;
    saved_allocate_ = zmt_mm::sys_allocate;
    zmt_mm::sys_alloc = zmt_mm::sys_allocate = [](std::size_t) -> void* { return nullptr; };
  }
  ~NoMemory() {
    zmt_mm::sys_alloc = saved_alloc_;
    zmt_mm::sys_allocate = saved_allocate_;
  }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;

 private:
  void* (*saved_alloc_)(std::size_t);
  void* (*saved_allocate_)(std::size_t);
};
#endif

}  // namespace zmt_test
