// The packed micro-kernel of an API-2 set on private, cache-sized blocks,
// run by every thread at once, beside the peak loop held for the same time.
#pragma once

#include <string>

namespace zmt_bench {

// Prints the line for the set named (avx512 or avx2) at `threads` threads;
// returns false (nothing printed) for a set without such a kernel.
bool run_kernel_ceiling(const std::string& set, int threads, double peak);

}  // namespace zmt_bench
