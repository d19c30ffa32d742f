// Kernel lines of the sx set's two descriptors (64-bit builds).
#pragma once

namespace zmt_bench {

void run_sx_kernels(int reps);

}  // namespace zmt_bench
