// Kernel lines of the sx and sx3 sets' two descriptors (64-bit builds).
#pragma once

namespace zmt_bench {

void run_sx_kernels(int reps);
void run_sx3_kernels(int reps);

}  // namespace zmt_bench
