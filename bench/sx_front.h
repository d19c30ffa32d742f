// The sx and sx3 sets in zmt_bench: presenting an SSSE3-level processor, binding the
// set's GEMM entries while its CPU type is not bound to it yet, and the
// small-shape table (64-bit builds).
#pragma once

#include "bench/peer.h"

namespace zmt_bench {

// Installs a CPUID table that presents this processor without SSE4.1 and
// anything above (the sx set's plain descriptor); before the first call.
void present_without_sse4_1();

// Binds the sx set's GEMM entries into the dispatch stubs for the life of
// the program (only while the set's own flag is off).
void bind_sx_gemm();

// Time per call of DGEMM NN for m, n in {2, 4, 8, 10} and k = 2 to 10 with
// beta 1: through zmt_blas_dgemm, through the road the set's front takes
// without the small-matrix kernels (of the sx3 front when sx3 is set,
// otherwise of the sx front), and through the peer.
void run_sx_small_table(int reps, const Peer* peer, bool sx3);

}  // namespace zmt_bench
