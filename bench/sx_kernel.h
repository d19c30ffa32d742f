// Kernel lines of the sx and sx3 sets' two descriptors (64-bit builds) and
// of the tx set's full-depth kernel (earlier program).
#pragma once

namespace zmt_bench {

void run_sx_kernels(int reps);
void run_sx3_kernels(int reps);
#if ZMT_PREV_RELEASE
void run_tx_kernel(int reps);
#endif

}  // namespace zmt_bench
