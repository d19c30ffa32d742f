// A column-major block of m x n doubles inside guard cells (ldc = m + 3, a
// column of guards before and after), at an address that is not 16-byte
// aligned: kernels that write it must leave every guard's bits alone.
#pragma once

#include <cstdint>
#include <vector>

namespace zmt_test {

struct guarded_block {
  long long m, n, ldc;
  std::vector<double> store;
  double* c;
  guarded_block(long long m_, long long n_, double guard) : m(m_), n(n_), ldc(m_ + 3) {
    store.assign(static_cast<std::size_t>(ldc * (n + 2) + 16), guard);
    c = store.data() + ldc + 1;
    if ((reinterpret_cast<std::uintptr_t>(c) & 15) == 0) ++c;
  }
  double& at(long long i, long long j) { return c[i + j * ldc]; }
  bool inside(const double* p) const {
    const long long off = p - c;
    return off >= 0 && off % ldc < m && off / ldc < n;
  }
};

}  // namespace zmt_test
