// Measured floating-point peak of this machine for one instruction level:
// independent chains of that level's multiply and add (or fused
// multiply-add) instructions, run on the requested number of threads at
// once; the sum of the threads' own rates. GFlops, counting a multiply, an add or half a fused multiply-add per
// vector lane as one operation.
#pragma once

namespace zmt_bench {

enum class Level { sse2, avx, avx2_fma, avx512_fma };

const char* level_name(Level level);
double measure_peak_gflops(Level level, int threads);
double measure_sustained_gflops(Level level, int threads, double seconds);

}  // namespace zmt_bench
