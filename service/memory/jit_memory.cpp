// Executable memory for generated code: whole pages from the system, either
// writable or executable, never both.
#include <sys/mman.h>

#include "service/memory/memory_internal.h"

using namespace zmt_mm;

namespace {

constexpr size_t kPage = 4096;

// Size rounded up to whole pages; false when that does not fit.
bool page_length(size_t size, size_t* length) {
  if (!add_size(size, kPage - 1, length)) return false;
  *length &= ~(kPage - 1);
  return true;
}

}  // namespace

extern "C" {

void* zmt_serv_jit_alloc(size_t size) {
  if (size == 0) return nullptr;
  ensure_init();
  size_t length;
  if (!page_length(size, &length)) return nullptr;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  count_uncached(static_cast<ssize>(length), 1);
  return p;
}

int zmt_serv_jit_set_exec(void* ptr, size_t length, int executable) {
  int prot = executable != 0 ? (PROT_READ | PROT_EXEC) : (PROT_READ | PROT_WRITE);
  return mprotect(ptr, length, prot) == 0 ? 1 : 0;
}

void zmt_serv_jit_free(void* ptr, size_t size) {
  if (ptr == nullptr) return;
  ensure_init();
  size_t length;
  if (!page_length(size, &length)) return;
  count_uncached(-static_cast<ssize>(length), -1);
  munmap(ptr, length);
}

}  // extern "C"
