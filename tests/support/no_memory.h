// Makes every request of the memory manager fail while an instance lives,
// so tests can see what a routine does without its work buffers.
#pragma once

#include <cstddef>

#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"

namespace zmt_test {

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

}  // namespace zmt_test
