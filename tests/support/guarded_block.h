// A column-major block of m x n doubles inside guard cells (ldc = m + 3, a
// column of guards before and after), at an address that is not 16-byte
// aligned, or at a chosen byte offset modulo 32: kernels that write it must
// leave every guard's bits alone.
#pragma once

#include <cstdint>
#include <vector>

namespace zmt_test {

struct guarded_block {
  long long m, n, ldc;
  std::vector<double> store;
  double* c;
  // mod32: the byte offset of c modulo 32 (a multiple of 8), or -1 for any
  // offset that is not a multiple of 16.
  guarded_block(long long m_, long long n_, double guard, int mod32 = -1)
      : m(m_), n(n_), ldc(m_ + 3) {
    store.assign(static_cast<std::size_t>(ldc * (n + 2) + 16), guard);
    c = store.data() + ldc + 1;
    if (mod32 < 0) {
      if ((reinterpret_cast<std::uintptr_t>(c) & 15) == 0) ++c;
    } else {
      while ((reinterpret_cast<std::uintptr_t>(c) & 31) != static_cast<std::uintptr_t>(mod32)) ++c;
    }
  }
  double& at(long long i, long long j) { return c[i + j * ldc]; }
  bool inside(const double* p) const {
    const long long off = p - c;
    return off >= 0 && off % ldc < m && off / ldc < n;
  }
};

}  // namespace zmt_test
