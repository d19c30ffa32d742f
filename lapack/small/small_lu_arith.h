// Arithmetic of the small-matrix LU kernels, one policy per family of
// kernel sets.
//
// The factorisation and the solve are written once (dgetrf_small_impl.h,
// dgetrs_small_impl.h) over a policy that fixes how each operation rounds:
//   PlainArith     product and difference rounded separately, IEEE quotients
//                  (def, sx, sx3, avx)
//   FusedArith     every update one fused multiply-subtract (avx2, avx512)
//   ManyCoreArith  fused updates and quotients built from a 28-bit
//                  reciprocal estimate with refinement (avx512_hc)
// Everything lives in the per-set namespace, so each set's copy is compiled
// with that set's instruction flags and never shared with another set.
#pragma once

#include <cmath>
#include <cstring>

#include "blas/kernel/common/estimate_quotient.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace small_lu {

// Where a column of multipliers is formed; the sets differ only there.
enum class Site {
  general,       // general path, and the 7 x 7 matrix
  fixed_small,   // the square sizes 2 to 6
  single_below,  // column n-1 of the sizes 2 to 4: one entry below the pivot
};

// How the row updates of the transposed solve are grouped in the general
// loop (n >= 8). The unrolled sizes always apply them one at a time.
enum class RowBlock {
  one_at_a_time,  // every update in list order
  eight_way,      // eight running values once a row has 8 or more updates
  two_way,        // two running values over full groups of four products
  lanes_even,     // eight lanes, even lanes summed first
  lanes_odd,      // eight lanes, odd lanes 1 and 5 summed first
};

using quotients::finite_nonzero;

// One row of the transposed solve in the general loop: s minus the c
// products coef[k] * x[k], grouped as the policy's RowBlock says.
template <RowBlock Block, bool Fused>
inline double row_block(double s, const double* coef, const double* x, long c) {
  if (c <= 0) return s;
  if constexpr (Block == RowBlock::one_at_a_time) {
    for (long k = 0; k < c; ++k) {
      if constexpr (Fused)
        s = std::fma(-coef[k], x[k], s);
      else
        s = s - coef[k] * x[k];
    }
    return s;
  } else if constexpr (Block == RowBlock::eight_way) {
    long k = 0;
    if (c >= 8) {
      double acc[8] = {s, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      for (; k + 8 <= c; k += 8)
        for (int j = 0; j < 8; ++j) acc[j] = acc[j] - coef[k + j] * x[k + j];
      s = ((acc[0] + acc[2]) + (acc[4] + acc[6])) + ((acc[1] + acc[3]) + (acc[5] + acc[7]));
    }
    for (; k < c; ++k) s = s - coef[k] * x[k];
    return s;
  } else if constexpr (Block == RowBlock::two_way) {
    double s0 = s, s1 = 0.0;
    long k = 0;
    for (; k + 4 <= c; k += 4) {
      s0 = s0 - coef[k] * x[k];
      s1 = s1 - coef[k + 1] * x[k + 1];
      s0 = s0 - coef[k + 2] * x[k + 2];
      s1 = s1 - coef[k + 3] * x[k + 3];
    }
    s = s0 + s1;
    for (; k < c; ++k) s = s - coef[k] * x[k];
    return s;
  } else {
    // Products fill eight lanes in list order; a row longer than eight
    // folds further products into the same lanes.
    double t[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (long k = 0; k < c; ++k) {
      const double p = coef[k] * x[k];
      t[k % 8] = k < 8 ? p : t[k % 8] + p;
    }
    double sum;
    if constexpr (Block == RowBlock::lanes_even)
      sum = ((t[0] + t[4]) + (t[2] + t[6])) + ((t[1] + t[5]) + (t[3] + t[7]));
    else
      sum = ((t[1] + t[5]) + (t[2] + t[6])) + ((t[0] + t[4]) + (t[3] + t[7]));
    return s - sum;
  }
}

// Separately rounded products; the column n-1 of the sizes 2 to 4 either
// follows the reciprocal test like every column (def) or always divides.
template <bool Fused, bool SingleBelowDivides, RowBlock Block>
struct PlainArith {
  static constexpr bool fused = Fused;

  static double sub_product(double x, double l, double u) {
    if constexpr (Fused)
      return std::fma(-l, u, x);
    else
      return x - l * u;
  }

  static double quotient(double x, double d) { return x / d; }

  static double row(double s, const double* coef, const double* x, long c) {
    return row_block<Block, Fused>(s, coef, x, c);
  }

  static void multipliers(double* col, long count, double d, double sfmin, Site site) {
    if ((SingleBelowDivides && site == Site::single_below) || !(std::fabs(d) > sfmin)) {
#pragma omp simd
      for (long i = 0; i < count; ++i) col[i] = col[i] / d;
    } else {
      const double r = 1.0 / d;
#pragma omp simd
      for (long i = 0; i < count; ++i) col[i] = col[i] * r;
    }
  }
};

// Quotients without a division instruction: Estimate::reciprocal(y) returns
// an approximation of 1/y with relative error below 2^-28 (the processor's
// 28-bit estimate in the set itself; any such estimate gives results within
// the last bit of the true quotient).
template <class Estimate>
struct ManyCoreArith {
  static constexpr bool fused = true;

  static double sub_product(double x, double l, double u) { return std::fma(-l, u, x); }

  // x / y from the significands, one refinement of the reciprocal and one
  // correction of the quotient (blas/kernel/common/estimate_quotient.h).
  static double quotient(double x, double y) {
    return quotients::estimated_division<Estimate>::quotient(x, y);
  }

  static double row(double s, const double* coef, const double* x, long c) {
    return row_block<RowBlock::lanes_odd, true>(s, coef, x, c);
  }

  static void multipliers(double* col, long count, double d, double sfmin, Site site) {
    if (site == Site::single_below) {
      for (long i = 0; i < count; ++i) col[i] = quotient(col[i], d);
    } else if (std::fabs(d) > sfmin) {
      const double r = quotient(1.0, d);
#pragma omp simd
      for (long i = 0; i < count; ++i) col[i] = col[i] * r;
    } else if (site == Site::fixed_small) {
      for (long i = 0; i < count; ++i) col[i] = quotient(col[i], d);
    } else {
      // The estimate of d itself with one refinement; where that is
      // unusable (zero or NaN, as for a subnormal or NaN pivot) every entry
      // is divided exactly.
      const double y0 = Estimate::reciprocal(d);
      const double e = std::fma(-d, y0, 1.0);
      const double y1 = std::fma(e, y0, y0);
      if (y1 == 0.0 || std::isnan(y1)) {
#pragma omp simd
        for (long i = 0; i < count; ++i) col[i] = col[i] / d;
      } else {
#pragma omp simd
        for (long i = 0; i < count; ++i) col[i] = col[i] * y1;
      }
    }
  }
};

}  // namespace small_lu
}  // namespace ZMT_KSET_NS
