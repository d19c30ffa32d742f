// Operands of the plain-reference GEMM checks filled with values over many
// binades, so that another order of summation shows in the bits (the hashed
// values are short dyadic numbers whose sums are exact in any order).
#pragma once

#include "tests/blas/models/gemm_reference.h"
#include "tests/blas/kernel/sx/sx_gemm_model.h"

namespace sx_test {

inline void spread(gemm_reference::operand& x, unsigned seed) {
  const auto v = sx_test::random_values(static_cast<std::size_t>(x.rows * x.cols), seed);
  for (zmt_int j = 0; j < x.cols; ++j)
    for (zmt_int i = 0; i < x.rows; ++i) x.at(i, j) = v[static_cast<std::size_t>(i + j * x.rows)];
}
inline void spread(gemm_reference::c_block& x, unsigned seed) {
  const auto v = sx_test::random_values(static_cast<std::size_t>(x.m * x.n), seed);
  for (zmt_int j = 0; j < x.n; ++j)
    for (zmt_int i = 0; i < x.m; ++i) x.at(i, j) = v[static_cast<std::size_t>(i + j * x.m)];
}

}  // namespace sx_test
