// The 32-bit program's prototype choice for the descriptor sets, written
// over the integer type so the 64-bit tests can run the same rules with
// 32-bit integers. Every product is taken in 64 bits, so large shapes and
// thread counts cannot wrap.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blas/threading/gemm_threading.h"

namespace zmt_gemm_threading {

// The even thread count at most t.
inline std::int64_t make_even(std::int64_t t) { return t - (t & 1); }

namespace choice32 {

// The partitions the rules hand out.
struct Partitions {
  gemm_partition_fn* row;
  gemm_partition_fn* col;
  gemm_partition_fn* acopy;
  gemm_partition_fn* bcopy;
  gemm_partition_fn* grid;
};

// Row or column split; for small products rows only when m exceeds n·T.
template <class I>
void plain_split(I m, I n, I k, gemm_prototype* pr, const Partitions& to) {
  const bool small = m <= 100 && n <= 100 && k <= 100;
  const std::int64_t n_eff = small ? std::int64_t{n} * pr->threads : n;
  pr->partition = m > n_eff ? to.row : to.col;
}

// Class 7: a grid of v x u cells over the threads whose cells are as nearly
// square as integer ratios tell; false when the shape asks for no grid.
template <class I>
bool grid_search(I m, I n, I k, gemm_prototype* pr, const Partitions& to) {
  if (m <= 100 && n <= 100 && k <= 100) return false;
  const std::int64_t P = pr->threads, M = m, N = n;
  if (!(k > 200 && m > n && M <= N * P && N <= M * P)) return false;
  const auto ratio = [](std::int64_t a, std::int64_t b) { return a > b ? a / b : b / a; };
  std::int64_t best = M * N * P + 1, v = 1, u = P;
  for (std::int64_t i = 1; i <= P / i; ++i) {
    const std::int64_t c = P / i;
    if (i * c != P) continue;
    std::int64_t candidate = best;
    const std::int64_t e = ratio(M * c, N * i);
    if (e < best) candidate = e, v = i, u = c;
    const std::int64_t f = ratio(M * i, N * c);
    if (f < candidate) {
      best = f, v = c, u = i;
    } else {
      best = candidate;
    }
  }
  if (!(v > 1 && v < P && u > 1 && u < P)) return false;
  pr->p = v;
  pr->q = u;
  pr->partition = to.grid;
  pr->kernel_version = 128;
  return true;
}

enum class Split { kRow, kCol, kACopy, kBCopy };

// Whether one thread's packed A panel, 8·min(m/P2, mb)·min(k, kb) bytes,
// stays within `limit`.
template <class I>
bool panel_fits(I m, I k, std::int64_t p2, I mb, I kb, std::int64_t limit) {
  const std::int64_t q = m / p2;
  return 8 * std::min<std::int64_t>(q, mb) * std::min<std::int64_t>(k, kb) <= limit;
}

// The outcome of a table; `line_grid` also writes the grid of the row and
// column splits.
inline void apply_split(Split s, std::int64_t p2, bool line_grid, std::int32_t line_version,
                        std::int32_t acopy_version, gemm_prototype* pr, const Partitions& to) {
  switch (s) {
    case Split::kRow:
      pr->partition = to.row;
      pr->kernel_version = line_version;
      if (line_grid) pr->p = p2, pr->q = 1;
      break;
    case Split::kCol:
      pr->partition = to.col;
      pr->kernel_version = line_version;
      if (line_grid) pr->p = 1, pr->q = p2;
      break;
    case Split::kACopy:
      pr->partition = to.acopy;
      pr->p = p2;
      pr->q = 1;
      pr->shared_a_count = static_cast<std::int32_t>(p2);
      pr->kernel_version = acopy_version;
      break;
    case Split::kBCopy:
      pr->partition = to.bcopy;
      pr->p = 1;
      pr->q = p2;
      pr->shared_b_count = static_cast<std::int32_t>(p2);
      pr->kernel_version = 32;
      break;
  }
}

// Classes 2 and 4: the type-2 processors with jqw.
template <class I>
void table_a(I m, I n, I k, I desc_kb, gemm_prototype* pr, const Partitions& to) {
  pr->threads = make_even(pr->threads);
  const std::int64_t p2 = pr->threads;
  bool panel_test = false;
  Split s;
  if (m > n) {
    if (m <= 100 && n <= 100 && n != 3)
      s = Split::kRow;
    else if (m <= 100 && n == 3 && k < 8000 && m / p2 < 4)
      s = Split::kRow;
    else
      panel_test = true;
  } else if (m < n) {
    s = Split::kCol;
  } else if (n == k) {
    s = k < 500 ? Split::kCol : Split::kACopy;
  } else if (m >= 100) {
    s = k >= 80 ? Split::kACopy : Split::kBCopy;
  } else {
    s = n / p2 == 3 && k >= 12000 ? Split::kACopy : Split::kCol;
  }
  if (panel_test) {
    s = panel_fits<I>(m, k, p2, pr->mb, pr->kb, 1572864) ? Split::kACopy : Split::kRow;
    if (s == Split::kACopy) pr->kb = desc_kb;
  }
  if (s == Split::kACopy || s == Split::kBCopy)
    pr->mb = pr->cpu_class == kClassType2JqwSmallL2 ? 448 : 512;
  apply_split(s, p2, false, 4, 16, pr, to);
}

// Classes 3 and 5: the maker's CPU types 3 and 4.
template <class I>
void table_b(I m, I n, I k, I desc_mb, I desc_kb, gemm_prototype* pr, const Partitions& to) {
  pr->threads = make_even(pr->threads);
  const std::int64_t p2 = pr->threads;
  pr->mb = desc_mb;
  pr->kb = desc_kb;
  const bool type4 = pr->cpu_class == kClassType4;
  Split s;
  if (m > n) {
    if (m / p2 >= 4 || n / p2 == 0) {
      const std::int64_t limit = p2 <= 8 ? 131072 : 524288 / (4 * (p2 / 8));
      s = panel_fits<I>(m, k, p2, pr->mb, pr->kb, limit) ? Split::kACopy : Split::kRow;
    } else {
      s = p2 > 8 && m < 100 && n < 100 ? Split::kCol : Split::kACopy;
    }
  } else if (m < n) {
    s = Split::kCol;
  } else if (n == k) {
    s = k < 500 ? Split::kCol : Split::kACopy;
  } else if (p2 > 8 && m < 100) {
    s = Split::kCol;
  } else {
    s = k >= 80 ? Split::kACopy : Split::kBCopy;
  }
  apply_split(s, p2, true, type4 ? 2 : 4, type4 ? 8 : 16, pr, to);
}

// The prototype of C := alpha·op(A)·op(B) + beta·C for the descriptor
// sets (kernel API 1), from the shape, the descriptor's mb and kb, and the
// prototype's class, thread count and block sizes; the descriptor's block
// sizes are the caller's to set.
template <class I>
void choose(I m, I n, I k, I desc_mb, I desc_kb, gemm_prototype* pr, const Partitions& to) {
  switch (pr->cpu_class) {
    case kClassType2NoJqw:
      pr->kernel_version = 4;
      plain_split(m, n, k, pr, to);
      break;
    case kClassType5:
      if (!grid_search(m, n, k, pr, to)) plain_split(m, n, k, pr, to);
      break;
    case kClassType2JqwBigL2:
    case kClassType2JqwSmallL2: table_a(m, n, k, desc_kb, pr, to); break;
    case kClassType3:
    case kClassType4: table_b(m, n, k, desc_mb, desc_kb, pr, to); break;
    default: plain_split(m, n, k, pr, to); break;
  }
}

}  // namespace choice32
}  // namespace zmt_gemm_threading
