// Unpacked GEMM of the baseline set: C := alpha*op(A)*op(B) + beta*C straight
// from the operands, for the shapes the packed path does not cover (a
// dimension below 2, the odd last row of a block, a missing work buffer).
//
// The order of every operation is fixed, and it depends on the alignment of
// the operands' columns the way the vector loops of this routine walk them:
// - transa "N": per column of C, scale by beta, then add the terms
//   A(i,p)*(B(p,j)*alpha) one at a time in increasing p. When the column of C
//   starts 8 bytes past a 16-byte boundary (and m >= 3) its first element is
//   peeled and takes each complete block of eight terms as four single adds
//   followed by the sum of the other four.
// - any other transa: dot products summed in two lanes (pair form) or eight
//   partial sums (octet form) from +0, aligned to the column they walk, then
//   C := C*beta + d*alpha (d*alpha alone for beta 0).
// The reproducible set takes every column as if it were 16-byte aligned: no
// peeled first element, lanes and partial sums from the first term.
#include <cstdint>
#include <cstring>

#include "blas/kernel/def/address_policy.h"
#include "blas/kernel/def/def_internal.h"

namespace ZMT_KSET_NS {
namespace {

// Alignment class: 0 at a multiple of 16, 1 at 8 modulo 16, -1 otherwise
// (always 0 in the reproducible set).
inline int align_class(const double* x) {
  const auto v = loop_offset16(x);
  return v == 0 ? 0 : (v == 8 ? 1 : -1);
}

inline bool is_plain(char t) { return t == 'N' || t == 'n'; }

// An operand may lie at an address that is not a multiple of 8: read its
// elements bytewise (the compiler still emits one load).
inline double load(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename Term>
inline double sum_sequential(gemm_int k, Term u) {
  double d = +0.0;
  for (gemm_int p = 0; p < k; ++p) d = d + u(p);
  return d;
}

// Two lane sums over pairs of terms; with h = 1 the first term goes alone
// into lane 0 so the pairs start on an aligned address.
template <typename Term>
inline double sum_pair(gemm_int k, int h, Term u) {
  if (h < 0 || k - h < 2) return sum_sequential(k, u);
  double l0 = +0.0, l1 = +0.0;
  gemm_int p = 0;
  if (h == 1) {
    l0 = l0 + u(0);
    p = 1;
  }
  for (; p + 1 < k; p += 2) {
    l0 = l0 + u(p);
    l1 = l1 + u(p + 1);
  }
  double d = l0 + l1;
  if (p < k) d = d + u(p);
  return d;
}

// Eight partial sums (four two-lane vectors) over blocks of eight terms.
template <typename Term>
inline double sum_octet(gemm_int k, int h, Term u) {
  if (h < 0 || k - h < 8) return sum_sequential(k, u);
  double v[8] = {+0.0, +0.0, +0.0, +0.0, +0.0, +0.0, +0.0, +0.0};
  gemm_int p = 0;
  if (h == 1) {
    v[0] = v[0] + u(0);
    p = 1;
  }
  for (; p + 8 <= k; p += 8) {
    for (int r = 0; r < 8; ++r) v[r] = v[r] + u(p + r);
  }
  const double wa = (v[0] + v[2]) + (v[4] + v[6]);
  const double wb = (v[1] + v[3]) + (v[5] + v[7]);
  double d = wa + wb;
  for (; p < k; ++p) d = d + u(p);
  return d;
}

void scheme_n(bool b_plain, gemm_int m, gemm_int n, gemm_int k, double alpha, const double* a,
              gemm_int lda, const double* b, gemm_int ldb, double beta, double* c, gemm_int ldc) {
  for (gemm_int j = 0; j < n; ++j) {
    double* cj = c + j * ldc;
    if (beta == 0.0) {
      for (gemm_int i = 0; i < m; ++i) cj[i] = +0.0;
    } else if (!(beta == 1.0)) {
      for (gemm_int i = 0; i < m; ++i) cj[i] = cj[i] * beta;
    }
    auto bval = [&](gemm_int p) { return b_plain ? b[p + j * ldb] : b[j + p * ldb]; };
    const bool peel = m >= 3 && align_class(cj) == 1;
    const gemm_int i0 = peel ? 1 : 0;
    for (gemm_int p = 0; p < k; ++p) {
      const double bp = bval(p) * alpha;
      const double* ap = a + p * lda;
      for (gemm_int i = i0; i < m; ++i) cj[i] = cj[i] + ap[i] * bp;
    }
    if (peel) {
      auto t = [&](gemm_int p) { return a[p * lda] * (bval(p) * alpha); };
      double s = cj[0];
      gemm_int p = 0;
      for (; p + 8 <= k; p += 8) {
        s = (((s + t(p)) + t(p + 1)) + t(p + 2)) + t(p + 3);
        s = s + (((t(p + 4) + t(p + 5)) + t(p + 6)) + t(p + 7));
      }
      for (; p < k; ++p) s = s + t(p);
      cj[0] = s;
    }
  }
}

void scheme_t(bool b_plain, gemm_int m, gemm_int n, gemm_int k, double alpha, const double* a,
              gemm_int lda, const double* b, gemm_int ldb, double beta, double* c, gemm_int ldc) {
  const gemm_int m4 = m / 4 * 4;
  for (gemm_int j = 0; j < n; ++j) {
    for (gemm_int i = 0; i < m; ++i) {
      const double* ai = a + i * lda;  // row i of op(A), contiguous in p
      double d;
      if (b_plain) {
        const double* bj = b + j * ldb;
        auto u = [=](gemm_int p) { return load(ai + p) * load(bj + p); };
        const int h = align_class(bj);
        d = i < m4 ? sum_pair(k, h, u) : sum_octet(k, h, u);
      } else {
        auto u = [=](gemm_int p) { return load(ai + p) * load(b + j + p * ldb); };
        d = sum_octet(k, align_class(ai), u);
      }
      double& cij = c[i + j * ldc];
      cij = beta == 0.0 ? d * alpha : cij * beta + d * alpha;
    }
  }
}

void pst(const char* transa, const char* transb, const gemm_int* m, const gemm_int* n,
         const gemm_int* k, const double* alpha, const double* a, const gemm_int* lda,
         const double* b, const gemm_int* ldb, const double* beta, double* c,
         const gemm_int* ldc) {
  if (*m <= 0 || *n <= 0) return;
  const bool b_plain = is_plain(*transb);
  if (is_plain(*transa)) {
    scheme_n(b_plain, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
  } else {
    scheme_t(b_plain, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;

extern "C" {

void ZMT_BLAS_KSET(dgemm_pst)(const char* transa, const char* transb, const gemm_int* m,
                              const gemm_int* n, const gemm_int* k, const double* alpha,
                              const double* a, const gemm_int* lda, const double* b,
                              const gemm_int* ldb, const double* beta, double* c,
                              const gemm_int* ldc) {
  ZMT_KSET_NS::pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void ZMT_BLAS_KSET(dgemm_pst_brc)(const char* transa, const char* transb, const gemm_int* m,
                                  const gemm_int* n, const gemm_int* k, const double* alpha,
                                  const double* a, const gemm_int* lda, const double* b,
                                  const gemm_int* ldb, const double* beta, double* c,
                                  const gemm_int* ldc) {
  ZMT_KSET_NS::pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
