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
//   C := C*beta + d*alpha (d*alpha alone for beta 0). The earlier release
//   groups the rows outside the groups of four differently (choose_dot_form).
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
// into lane 0 so the pairs start on an aligned address. The pairs run in
// blocks of Step terms (sequential with fewer than Step after the start);
// the terms left after the blocks are added one at a time once the lanes
// are joined. Step 2 is the pair form, Step 8 the earlier release's pair-8.
template <int Step = 2, typename Term>
inline double sum_pair(gemm_int k, int h, Term u) {
  if (h < 0 || k - h < Step) return sum_sequential(k, u);
  double l0 = +0.0, l1 = +0.0;
  gemm_int p = 0;
  if (h == 1) {
    l0 = l0 + u(0);
    p = 1;
  }
  for (; p + Step <= k; p += Step) {
    for (int r = 0; r < Step; r += 2) {
      l0 = l0 + u(p + r);
      l1 = l1 + u(p + r + 1);
    }
  }
  double d = l0 + l1;
  for (; p < k; ++p) d = d + u(p);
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

// The earlier release's quad form for the first of two rows outside the
// groups of four: four partial sums over blocks of eight terms, two per
// step, d = (Xa + Ya) + (Xb + Yb) (sequential with fewer than eight).
template <typename Term>
inline double sum_quad(gemm_int k, int h, Term u) {
  if (h < 0 || k - h < 8) return sum_sequential(k, u);
  double xa = +0.0, xb = +0.0, ya = +0.0, yb = +0.0;
  gemm_int p = 0;
  if (h == 1) {
    xa = xa + u(0);
    p = 1;
  }
  for (; p + 8 <= k; p += 8) {
    xa = xa + u(p), xb = xb + u(p + 1), ya = ya + u(p + 2), yb = yb + u(p + 3);
    xa = xa + u(p + 4), xb = xb + u(p + 5), ya = ya + u(p + 6), yb = yb + u(p + 7);
  }
  double d = (xa + ya) + (xb + yb);
  for (; p < k; ++p) d = d + u(p);
  return d;
}

// Which form sums the dot product of row i (m rows in all): the current
// release takes the pair form for the groups of four rows with B's column
// shared and the octet form elsewhere. The earlier release pairs up what is
// left (quad for the first row of a pair, pair-8 for the second) and keeps
// the octet form for a last single row; with op(B) transposed it pairs every
// row that way, aligned to the pair's second row of op(A), and sums
// sequentially for beta 0.
enum class dot_form { sequential, pair, octet, quad, pair8 };

struct dot_choice {
  dot_form form;
  gemm_int h_row;  // the row of op(A) whose alignment counts (transb not plain)
};

inline dot_choice choose_dot_form(bool b_plain, gemm_int i, gemm_int m, bool beta_zero) {
  const gemm_int m4 = m / 4 * 4;
  if (b_plain && i < m4) return {dot_form::pair, i};
  if constexpr (ZMT_PREV_RELEASE) {
    if (!b_plain && beta_zero) return {dot_form::sequential, i};
    const gemm_int first = b_plain ? m4 : 0;   // where the pairs start
    const gemm_int paired = first + (m - first) / 2 * 2;
    if (i < paired) {
      const bool second = (i - first) % 2 == 1;
      return {second ? dot_form::pair8 : dot_form::quad, second ? i : i + 1};
    }
    return {dot_form::octet, i};
  } else {
    (void)beta_zero;
    return {dot_form::octet, i};
  }
}

template <typename Term>
inline double sum_dot(dot_form form, gemm_int k, int h, Term u) {
  switch (form) {
    case dot_form::sequential:
      return sum_sequential(k, u);
    case dot_form::pair:
      return sum_pair(k, h, u);
    case dot_form::quad:
      return sum_quad(k, h, u);
    case dot_form::pair8:
      return sum_pair<8>(k, h, u);
    case dot_form::octet:
      break;
  }
  return sum_octet(k, h, u);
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
  for (gemm_int j = 0; j < n; ++j) {
    for (gemm_int i = 0; i < m; ++i) {
      const double* ai = a + i * lda;  // row i of op(A), contiguous in p
      const dot_choice form = choose_dot_form(b_plain, i, m, beta == 0.0);
      double d;
      if (b_plain) {
        const double* bj = b + j * ldb;
        auto u = [=](gemm_int p) { return load(ai + p) * load(bj + p); };
        d = sum_dot(form.form, k, align_class(bj), u);
      } else {
        auto u = [=](gemm_int p) { return load(ai + p) * load(b + j + p * ldb); };
        d = sum_dot(form.form, k, align_class(a + form.h_row * lda), u);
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
