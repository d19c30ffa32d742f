// Large-page hint for big anonymous blocks (packing buffers, test matrices).
#pragma once
#include <cstddef>

namespace zmt_serv {

// Blocks of at least this many bytes are worth the hint: they hold at least
// one whole 2 MiB page.
constexpr std::size_t kLargePageHintBytes = std::size_t(4) << 20;

// Asks the kernel to back the whole pages of [p, p + bytes) with large pages
// where it can. Only a hint: the pages stay ordinary when it is refused.
void advise_large_pages(void* p, std::size_t bytes);

}  // namespace zmt_serv
