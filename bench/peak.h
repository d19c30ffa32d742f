// Measured floating-point peak of this machine for one instruction level:
// independent chains of that level's multiply and add (or fused
// multiply-add) instructions, run on the requested number of threads at
// once; the sum of the threads' own rates. GFlops, counting a multiply, an add or half a fused multiply-add per
// vector lane as one operation.
#pragma once

#include <functional>

namespace zmt_bench {

enum class Level { sse2, avx, avx2_fma, avx512_fma };

const char* level_name(Level level);
double measure_peak_gflops(Level level, int threads);
double measure_sustained_gflops(Level level, int threads, double seconds);

// A kernel line timed the way the peak is: the best of `runs` runs of
// `calls` calls each (sized to some 40 ms, one peak sample's length), so both
// sides of a fraction have the same chance of a quiet moment. Seconds per call.
double best_call_seconds(int runs, int calls, const std::function<void()>& call);

}  // namespace zmt_bench
