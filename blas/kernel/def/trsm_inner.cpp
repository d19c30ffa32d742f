// Unblocked triangular solves of the baseline set and the subnormal test.
//
// dtrsm_pst solves a whole problem dividing by the diagonal at every step; the
// blocked solve hands it every call whose non-unit diagonal holds a subnormal
// value, where a reciprocal would overflow. dtrsm_i is the same algorithm for
// one diagonal block, multiplying by the reciprocal of the diagonal for side R.
#include <cstdint>
#include <cstring>

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsm_sums.h"
#include "blas/kernel/kset.h"
#include "service/numeric.h"

namespace ZMT_KSET_NS {
namespace trsm {
namespace {

struct unblocked {
  bool left, upper, notrans, nonunit;
  bool right_reciprocal;  // side R applies the diagonal as 1/d times
  idx m, n;
  double alpha;
  const double* a;
  idx lda;
  double* b;
  idx ldb;

  double A(idx i, idx j) const { return a[i + j * lda]; }
  double* col(idx j) const { return b + j * ldb; }

  void scale_col(idx j) const {
    if (alpha == 1.0) return;
    double* c = col(j);
    for (idx i = 0; i < m; ++i) c[i] = c[i] * alpha;
  }
  // column j -= column k · s
  void axpy_col(idx j, idx k, double s) const {
    double* c = col(j);
    const double* src = col(k);
    for (idx i = 0; i < m; ++i) c[i] = c[i] - src[i] * s;
  }
  void diag_col(idx j) const {
    if (!nonunit) return;
    double* c = col(j);
    const double d = A(j, j);
    if (right_reciprocal) {
      const double r = 1.0 / d;
      for (idx i = 0; i < m; ++i) c[i] = c[i] * r;
    } else {
      for (idx i = 0; i < m; ++i) c[i] = c[i] / d;
    }
  }

  void run() const {
    if (left) {
      for (idx j = 0; j < n; ++j) solve_left_col(j);
    } else if (upper && notrans) {
      for (idx j = 0; j < n; ++j) {
        scale_col(j);
        for (idx k = 0; k < j; ++k) axpy_col(j, k, A(k, j));
        diag_col(j);
      }
    } else if (!upper && notrans) {
      for (idx j = n - 1; j >= 0; --j) {
        scale_col(j);
        for (idx k = j + 1; k < n; ++k) axpy_col(j, k, A(k, j));
        diag_col(j);
      }
    } else if (upper) {
      for (idx k = n - 1; k >= 0; --k) {
        diag_col(k);
        for (idx j = 0; j < k; ++j) axpy_col(j, k, A(j, k));
        scale_col(k);
      }
    } else {
      for (idx k = 0; k < n; ++k) {
        diag_col(k);
        for (idx j = k + 1; j < n; ++j) axpy_col(j, k, A(j, k));
        scale_col(k);
      }
    }
  }

  void solve_left_col(idx j) const {
    double* c = col(j);
    if (notrans) {
      scale_col(j);
      if (upper) {
        for (idx k = m - 1; k >= 0; --k) {
          if (nonunit) c[k] = c[k] / A(k, k);
          const double t = c[k];
          const double* ak = a + k * lda;
          for (idx i = 0; i < k; ++i) c[i] = c[i] - ak[i] * t;
        }
      } else {
        for (idx k = 0; k < m; ++k) {
          if (nonunit) c[k] = c[k] / A(k, k);
          const double t = c[k];
          const double* ak = a + k * lda;
          for (idx i = k + 1; i < m; ++i) c[i] = c[i] - ak[i] * t;
        }
      }
      return;
    }
    // Transposed: dot products with column i of A, ordered by the single
    // eight-term scheme with the start taken from the B operand.
    if (upper) {
      const int e = align_start(c);
      for (idx i = 0; i < m; ++i) {
        double v = c[i] * alpha;
        v = single_eight(v, a + i * lda, c, i, e);
        if (nonunit) v = v / A(i, i);
        c[i] = v;
      }
    } else {
      for (idx i = m - 1; i >= 0; --i) {
        double v = c[i] * alpha;
        const double* bk = c + i + 1;
        v = single_eight(v, a + (i + 1) + i * lda, bk, m - 1 - i, align_start(bk));
        if (nonunit) v = v / A(i, i);
        c[i] = v;
      }
    }
  }
};

// Subnormal: exponent field zero and a nonzero fraction; the sign is ignored.
bool is_subnormal(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const auto hi = static_cast<std::uint32_t>(bits >> 32);
  const auto lo = static_cast<std::uint32_t>(bits);
  return (hi & 0x7FF00000u) == 0 && (lo != 0 || (hi & 0x000FFFFFu) != 0);
}

bool is_letter(const char* c, char upper) { return *c == upper || *c == upper + ('a' - 'A'); }

}  // namespace
}  // namespace trsm
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsm;

extern "C" {

int ZMT_BLAS_KSET(dtrsm_has_denormal)(const zmt_def_int* n, const double* x,
                                      const zmt_def_int* stride) {
  int found = 0;
  const idx count = *n;
  if (count <= 0) return 0;
  const idx s = *stride;
  for (idx i = 0; i < count; ++i) found |= is_subnormal(x[i * s]) ? 1 : 0;
  return found;
}

void ZMT_BLAS_KSET(dtrsm_pst)(ZMT_DEF_TRSM_ARGS) {
  const idx mm = *m, nn = *n;
  if (mm == 0 || nn == 0) return;
  if (*alpha == 0.0) {
    clear_block(mm, nn, b, *ldb);
    return;
  }
  if (mm < 0 || nn < 0) return;
  unblocked s{is_letter(side, 'L'),
              is_letter(uplo, 'U'),
              is_letter(transa, 'N'),
              is_letter(diag, 'N'),
              false,
              mm,
              nn,
              *alpha,
              a,
              *lda,
              b,
              *ldb};
  s.run();
}

void ZMT_BLAS_KSET(dtrsm_i)(ZMT_DEF_TRSM_ARGS) {
  const idx mm = *m, nn = *n;
  if (nn == 0) return;
  if (mm <= 0 || nn < 0) return;
  unblocked s{zmt_serv_lsame(side, "L") != 0,
              zmt_serv_lsame(uplo, "U") != 0,
              zmt_serv_lsame(transa, "N") != 0,
              zmt_serv_lsame(diag, "N") != 0,
              true,
              mm,
              nn,
              *alpha,
              a,
              *lda,
              b,
              *ldb};
  s.run();
}

}  // extern "C"
