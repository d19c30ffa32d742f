// Small helpers shared by the kernel-set tests: special values, bitwise
// comparison, aligned scratch and the BLAS vector rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "service/threads/threads.h"

namespace zmt_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A 64-byte aligned buffer; at(off) is a view that starts off elements in.
struct buffer {
  explicit buffer(std::size_t n) : raw(n + 16) {}
  double* at(std::size_t off) {
    auto p = reinterpret_cast<std::uintptr_t>(raw.data());
    p = (p + 63) & ~std::uintptr_t{63};
    return reinterpret_cast<double*>(p) + off;
  }
  std::vector<double> raw;
};

// Offset of logical element i (0-based) of an n-vector walked with inc: for a
// negative increment the vector starts at its last element.
inline zmt_int pos(zmt_int i, zmt_int n, zmt_int inc) {
  return inc >= 0 ? i * inc : (i - (n - 1)) * inc;
}
// Elements an n-vector with increment inc spans.
inline zmt_int span(zmt_int n, zmt_int inc) {
  return n <= 0 ? 0 : (n - 1) * (inc < 0 ? -inc : inc) + 1;
}

// Sets the calling thread's BLAS thread count for a scope.
class ScopedThreads {
 public:
  explicit ScopedThreads(int n) : prev_(zmt_serv_set_num_threads_local(n)) {}
  ~ScopedThreads() { zmt_serv_set_num_threads_local(prev_); }
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;

 private:
  int prev_;
};

// The same with dynamic adjustment off (unless asked), so the count holds
// even when it exceeds the free cores.
class FixedThreads {
 public:
  explicit FixedThreads(int n, int dynamic = 0) : dynamic_(zmt_serv_get_dynamic()) {
    zmt_serv_set_dynamic(dynamic);
    prev_ = zmt_serv_set_num_threads_local(n);
  }
  ~FixedThreads() {
    zmt_serv_set_num_threads_local(prev_);
    zmt_serv_set_dynamic(dynamic_);
  }
  FixedThreads(const FixedThreads&) = delete;
  FixedThreads& operator=(const FixedThreads&) = delete;

 private:
  int prev_, dynamic_;
};

#ifdef ZMT_TEST_EMULATOR
// True in the 32-bit build, whose tests run under an emulator.
inline bool under_emulator() { return std::string(ZMT_TEST_EMULATOR).size() > 0; }
#endif

// The accumulator of the plain references' sums. Natively the 80-bit x87
// type, whose rounding error vanishes against the bounds; in the 32-bit
// build, whose tests run under an emulator that does every x87 operation in
// software (ten times slower than a double's), a double: the references'
// bounds (a few (k + 2) eps of the sum of magnitudes) stay far above its
// k eps.
#if ZMT_BITS == 32
using ref_real = double;
#else
using ref_real = long double;
#endif

// Cheap pseudo-random values in [-0.5, 0.5), a pure function of (i, salt):
// the emulated 32-bit runs pay for every math-library call.
inline double hashed_value(zmt_int i, int salt) {
  std::uint32_t h =
      static_cast<std::uint32_t>(i) * 2654435761u ^ static_cast<std::uint32_t>(salt) * 40503u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<double>(h & 0xFFFFFu) / 1048576.0 - 0.5;
}

// One of the 16 option combinations of a triangular solve.
struct trsm_case {
  bool left, upper, notrans, nonunit;
  const char* side() const { return left ? "L" : "R"; }
  const char* uplo() const { return upper ? "U" : "L"; }
  const char* trans() const { return notrans ? "N" : "T"; }
  const char* diag() const { return nonunit ? "N" : "U"; }
  std::string name() const { return std::string(side()) + uplo() + trans() + diag(); }
};

}  // namespace zmt_test
