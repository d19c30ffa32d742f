// Large-page hint: blocks that kernels sweep column by column or strip by
// strip (packed panels, matrices) cost an address-translation miss every
// 4 KiB on small pages.
#include "service/memory/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zmt_serv {

void advise_large_pages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t page = 4096;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace zmt_serv
