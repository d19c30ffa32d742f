// The panel solvers of the recursive triangular solve of the AVX-level sets
// and the copies that pack a diagonal block for the four-row micro-kernels
// (trsm_a4.h, which also describes the packed triangle). The set's file
// declares its unpacked GEMM and triangular solve (dgemm_pst, dtrsm_pst)
// before including this and instantiates the exported names with
// ZMT_TRSM_A4_PANEL_DEFINE().
//
// A non-unit triangle with a subnormal diagonal element (found by its bits,
// so a flush-to-zero mode does not hide it) is packed with its diagonal as
// it is and solved by the dividing kernels; any other non-unit triangle with
// reciprocals and the multiplying kernels. Rows (left) or columns (right)
// that do not fill a group of four, and right-hand sides that do not fill
// one of four, go to the set's unpacked routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_a4_entries.h"

// Solves one diagonal block of the recursion in place, overwriting B with X. A panel solver splits
// the block into a part for the vector kernels and leftovers, then picks a kernel form from the
// diagonal. It packs the triangle once into the band's buffer and runs the eight-wide and then the
// four-wide kernel over that same packed copy, with the band's scratch holding solved values. The
// copy and the kernel must agree on solve order, diagonal form and order of the triangle, because
// the packed stream carries no description of itself.
#define ZMT_TRSM_A4_DECLARE_KSET_(set) ZMT_TRSM_A4_DECLARE(set)
// The extra macro layer expands ZMT_KSET to the set's name first; passed directly, the ## in the
// declaring macros would paste the unexpanded token.
ZMT_TRSM_A4_DECLARE_KSET_(ZMT_KSET)

namespace ZMT_KSET_NS {
namespace trsm_a4 {

using idx = std::ptrdiff_t;

// ---------------------------------------------------------------------------
// Triangle copies and panel solvers.

inline bool is(const char* letter, char c) { return (*letter & ~0x20) == c; }

// The sign bit is masked out by both tests. Zero has an empty fraction and so returns false, as do
// infinities and NaNs, whose exponent field is full.
inline bool subnormal(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u & 0x7ff0000000000000ULL) == 0 && (u & 0x000fffffffffffffULL) != 0;
}

// Stops at the first hit; an order of zero gives false without reading A.
inline bool any_subnormal_diagonal(const double* a, idx lda, idx n) {
  for (idx i = 0; i < n; ++i)
    if (subnormal(a[i + i * lda])) return true;
  return false;
}

// Forward solve order for this side, stored triangle and transposition.
inline bool forward(bool left, bool lower, bool trans) {
  // Forward means op(A) is lower for the left side or upper for the right. For example, left,
  // lower, transposed gives true != true, so backward: op(A) is upper there and its last row is
  // solved first.
  return lower ? left != trans : left == trans;
}

// Writes n(n+1)/2 doubles for a non-unit triangle and n(n-1)/2 for a unit one: 36 or 28 for n = 8.
// The buffer must have room for them.
template <bool Recip>
void copy_a4(const char* side, const char* uplo, const char* transa, const char* diag,
             const zmt_int* porder, const double* a, const zmt_int* plda, double* out) {
  const idx n = *porder, lda = *plda;
  const bool left = is(side, 'L'), lower = is(uplo, 'L'), trans = is(transa, 'T');
  const bool nonunit = is(diag, 'N');
  const bool fwd = forward(left, lower, trans);
  // Maps a solve position to a matrix index: with n = 6 backward, position 0 is index 5.
  auto s = [&](idx k) { return fwd ? k : n - 1 - k; };
  // Orders the index pair so that only the stored triangle is read, which is why transposition
  // matters here only through the solve direction. With lower storage, T(1, 3) reads row 3, column
  // 1.
  auto T = [&](idx x, idx y) {
    const idx hi = x > y ? x : y, lo = x > y ? y : x;
    return lower ? a[hi + lo * lda] : a[lo + hi * lda];
  };
  auto d = [&](idx x) { return Recip ? 1.0 / a[x + x * lda] : a[x + x * lda]; };
  const idx groups = n / 4;
  for (idx g = 0; g < groups; ++g) {
    // Four values per earlier index, matching the kernel's step of 4 through the stream. Group 1
    // starts with 16 such values.
    for (idx j = 0; j < 4 * g; ++j)
      for (idx i = 0; i < 4; ++i) *out++ = T(s(4 * g + i), s(j));
    for (idx i = 0; i < 4; ++i) {
      for (idx j = 0; j < i; ++j) *out++ = T(s(4 * g + i), s(4 * g + j));
      // The diagonal follows its row's coefficients, so a group's own block takes 10 values, or 6
      // when unit; the kernel advances by the same amounts.
      if (nonunit) *out++ = d(s(4 * g + i));
    }
  }
  // Runs only when n is not a multiple of four. The right solver passes its full order and can get
  // here; the left one passes a multiple of four.
  for (idx t = 4 * groups; t < n; ++t) {
    for (idx j = 0; j < t; ++j) *out++ = T(s(t), s(j));
    if (nonunit) *out++ = d(s(t));
  }
}

using a4_kernel = void (*)(const zmt_int*, const zmt_int*, const double*, double*, double*,
                           const zmt_int*);
using copy_routine = void (*)(const char*, const char*, const char*, const char*,
                              const zmt_int*, const double*, const zmt_int*, double*);

// [left][forward][form: 0 multiply, 1 divide, 2 unit][8-wide, 4-wide]
#define ZMT_K(name) ZMT_BLAS_KSET(dtrsm_ker_##name)
// The letters name the triangle of op(A), not the stored one, so each direction fixes them:
// backward is rl or lu, forward is ru or ll. The order of the entries must follow the indexing,
// since all share one function type and a swap would still compile.
constexpr a4_kernel kernels[2][2][3][2] = {
    {{{ZMT_K(rln_a4_b8), ZMT_K(rln_a4_b4)},
      {ZMT_K(rln_a4_b8_rf), ZMT_K(rln_a4_b4_rf)},
      {ZMT_K(rlu_a4_b8), ZMT_K(rlu_a4_b4)}},
     {{ZMT_K(run_a4_b8), ZMT_K(run_a4_b4)},
      {ZMT_K(run_a4_b8_rf), ZMT_K(run_a4_b4_rf)},
      {ZMT_K(ruu_a4_b8), ZMT_K(ruu_a4_b4)}}},
    {{{ZMT_K(lun_a4_b8), ZMT_K(lun_a4_b4)},
      {ZMT_K(lun_a4_b8_rf), ZMT_K(lun_a4_b4_rf)},
      {ZMT_K(luu_a4_b8), ZMT_K(luu_a4_b4)}},
     {{ZMT_K(lln_a4_b8), ZMT_K(lln_a4_b4)},
      {ZMT_K(lln_a4_b8_rf), ZMT_K(lln_a4_b4_rf)},
      {ZMT_K(llu_a4_b8), ZMT_K(llu_a4_b4)}}}};
#undef ZMT_K

// Keeps kernel and copy paired: a multiplying kernel fed a plain diagonal, or a dividing one fed
// reciprocals, would give wrong results.
struct form {
  int code;  // 0 multiply, 1 divide, 2 unit
  copy_routine copy;
};
// The unit case is decided first, so its diagonal is never read, neither here nor by the copy.
inline form choose_form(const char* diag, const double* a, idx lda, idx order) {
  if (!is(diag, 'N')) return {2, ZMT_BLAS_KSET(dtrsm_copya_a4)};
  if (any_subnormal_diagonal(a, lda, order)) return {1, ZMT_BLAS_KSET(dtrsm_copya_a4_rf)};
  return {0, ZMT_BLAS_KSET(dtrsm_copya_a4)};
}

// Words 3 and 5 of the band record.
inline double* packed_buffer(const std::int64_t* table, zmt_int level) {
  // Records are nine words apart, so level 2 finds its address in word 21.
  return reinterpret_cast<double*>(static_cast<std::uintptr_t>(table[9 * level + 3]));
}
// The kernels store W doubles per index here, so the eight-wide one needs 8 times the order: 64
// doubles for order 8.
inline double* scratch_buffer(const std::int64_t* table, zmt_int level) {
  return reinterpret_cast<double*>(static_cast<std::uintptr_t>(table[9 * level + 5]));
}

// Works in up to three steps: kernels on the first c4 columns and m4 rows, GEMM plus a small solve
// for the r remaining rows of those columns, then the unpacked solve for the last cr columns.
inline void left_panel(const unsigned char* upper, const unsigned char* notrans,
                       const char* diag, const zmt_int* pm, const zmt_int* pn, const double* a,
                       const zmt_int* plda, double* b, const zmt_int* pldb, zmt_int level,
                       const std::int64_t* table) {
  const zmt_int m = *pm, n = *pn, lda = *plda, ldb = *pldb;
  if (m < 1 || n < 1) return;
  const char* const uplo = *upper ? "U" : "L";
  const char* const t = *notrans ? "N" : "T";
  const bool fwd = forward(true, !*upper, !*notrans);
  // For m = 11, m4 = 8 and r = 3.
  const zmt_int m4 = m & ~zmt_int{3}, r = m - m4;
  // For n = 15, c8 = 8, c4 = 12 and cr = 3; c4 - c8 is either 0 or 4.
  const zmt_int c8 = n & ~zmt_int{7}, c4 = n & ~zmt_int{3}, cr = n - c4;
  const double one = 1.0, minus_one = -1.0;
  if (c4 > 0 && m4 > 0) {
    // Scans all m diagonal elements, so a subnormal one in the remainder rows also selects the
    // dividing form.
    const form f = choose_form(diag, a, lda, m);
    // The packed block is the part solved first, so backward it sits at the bottom: with m = 11 it
    // covers rows 3 to 10 and leaves rows 0 to 2.
    const zmt_int first = fwd ? 0 : r;  // the packed block's first row
    double* const packed = packed_buffer(table, level);
    double* const scratch = scratch_buffer(table, level);
    f.copy("L", uplo, t, diag, &m4, a + first + first * lda, &lda, packed);
    const a4_kernel* k = kernels[1][fwd][f.code];
    // The kernel takes whole passes of eight while its offset is below the count, so a count that
    // is not a multiple of eight would run past the panel.
    if (c8 > 0) k[0](&m4, &c8, packed, scratch, b + first, &ldb);
    if (c4 > c8) {
      const zmt_int four = 4;
      k[1](&m4, &four, packed, scratch, b + first + c8 * ldb, &ldb);
    }
    if (r > 0) {
      // The remainder rows: minus the solved block's contribution, then
      // solved on their own.
      const double* ga;
      const double* gb;
      // ga is the coefficient block linking remainder to solved rows, gb the solved rows, gc the
      // remainder rows of B and sa their own triangle.
      double* gc;
      const double* sa;
      if (fwd) {
        // The block op(A)(m4.., 0..m4-1) lies below the diagonal as stored, or, when transposed,
        // to its right starting at column m4.
        ga = *notrans ? a + m4 : a + m4 * lda;
        gb = b;
        gc = b + m4;
        sa = a + m4 + m4 * lda;
      } else {
        // Backward, the remainder rows 0 to r-1 depend on columns r onward, stored at column r or,
        // transposed, at row r.
        ga = *notrans ? a + r * lda : a + r;
        gb = b + r;
        gc = b;
        sa = a;
      }
      // Must follow the kernels, because gb has to hold X already, and precede the solve below,
      // which expects the updated right-hand side.
      ZMT_BLAS_KSET(dgemm_pst)(t, "N", &r, &c4, &m4, &minus_one, ga, &lda, gb, &ldb, &one, gc,
                               &ldb);
      ZMT_BLAS_KSET(dtrsm_pst)("L", uplo, t, diag, &r, &c4, &one, sa, &lda, gc, &ldb);
    }
  } else if (c4 > 0) {
    // Fewer than four rows: no group to pack, so the unpacked solve takes these columns whole.
    ZMT_BLAS_KSET(dtrsm_pst)("L", uplo, t, diag, &m, &c4, &one, a, &lda, b, &ldb);
  }
  if (cr > 0)
    ZMT_BLAS_KSET(dtrsm_pst)("L", uplo, t, diag, &m, &cr, &one, a, &lda, b + c4 * ldb, &ldb);
}

// Here the rows of B are the right-hand sides and the triangle has order n. The right kernels
// finish the n mod 4 columns themselves, so the whole triangle is packed and no GEMM step is
// needed.
inline void right_panel(const unsigned char* upper, const unsigned char* notrans,
                        const char* diag, const zmt_int* pm, const zmt_int* pn, const double* a,
                        const zmt_int* plda, double* b, const zmt_int* pldb, zmt_int level,
                        const std::int64_t* table) {
  const zmt_int m = *pm, n = *pn, lda = *plda, ldb = *pldb;
  if (m < 1 || n < 1) return;
  const char* const uplo = *upper ? "U" : "L";
  const char* const t = *notrans ? "N" : "T";
  const bool fwd = forward(false, !*upper, !*notrans);
  // For m = 15, m8 = 8, m4 = 12 and r = 3.
  const zmt_int m8 = m & ~zmt_int{7}, m4 = m & ~zmt_int{3}, r = m - m4;
  const double one = 1.0;
  if (m4 > 0) {
    const form f = choose_form(diag, a, lda, n);
    double* const packed = packed_buffer(table, level);
    double* const scratch = scratch_buffer(table, level);
    f.copy("R", uplo, t, diag, &n, a, &lda, packed);
    const a4_kernel* k = kernels[0][fwd][f.code];
    if (m8 > 0) k[0](&n, &m8, packed, scratch, b, &ldb);
    if (m4 > m8) {
      const zmt_int four = 4;
      k[1](&n, &four, packed, scratch, b + m8, &ldb);
    }
  }
  // Rows are independent right-hand sides, so these last ones need nothing from the kernels'
  // results, only the original A.
  if (r > 0) ZMT_BLAS_KSET(dtrsm_pst)("R", uplo, t, diag, &r, &n, &one, a, &lda, b + m4, &ldb);
}

}  // namespace trsm_a4
}  // namespace ZMT_KSET_NS

// Expand once per set, since it defines external C functions. The unnamed parameters are ignored
// but keep the signature shared with the recursive solves, which lets both be called through one
// function type.
#define ZMT_TRSM_A4_PANEL_DEFINE()                                                                \
  extern "C" {                                                                                    \
  void ZMT_BLAS_KSET(dtrsm_copya_a4)(const char* side, const char* uplo, const char* transa,     \
                                     const char* diag, const zmt_int* order, const double* a,    \
                                     const zmt_int* lda, double* buffer) {                       \
    ZMT_KSET_NS::trsm_a4::copy_a4<true>(side, uplo, transa, diag, order, a, lda, buffer);        \
  }                                                                                               \
  void ZMT_BLAS_KSET(dtrsm_copya_a4_rf)(const char* side, const char* uplo, const char* transa,  \
                                        const char* diag, const zmt_int* order, const double* a, \
                                        const zmt_int* lda, double* buffer) {                    \
    ZMT_KSET_NS::trsm_a4::copy_a4<false>(side, uplo, transa, diag, order, a, lda, buffer);       \
  }                                                                                               \
  void ZMT_BLAS_KSET(dtrsm_left_ker)(const unsigned char* upper, const unsigned char* notrans,   \
                                     const unsigned char*, const char* diag, const zmt_int* m,   \
                                     const zmt_int* n, const double*, const double* a,           \
                                     const zmt_int* lda, double* b, const zmt_int* ldb,          \
                                     zmt_int level, const zmt_int*, const std::int64_t* table,   \
                                     gemm_kernel_desc*) {                                        \
    ZMT_KSET_NS::trsm_a4::left_panel(upper, notrans, diag, m, n, a, lda, b, ldb, level, table);  \
  }                                                                                               \
  void ZMT_BLAS_KSET(dtrsm_right_ker)(const unsigned char* upper, const unsigned char* notrans,  \
                                      const unsigned char*, const char* diag, const zmt_int* m,  \
                                      const zmt_int* n, const double*, const double* a,          \
                                      const zmt_int* lda, double* b, const zmt_int* ldb,         \
                                      zmt_int level, const zmt_int*, const std::int64_t* table,  \
                                      gemm_kernel_desc*) {                                       \
    ZMT_KSET_NS::trsm_a4::right_panel(upper, notrans, diag, m, n, a, lda, b, ldb, level, table); \
  }                                                                                               \
  }
