// DLASET and DLACPY with a threaded path for large matrices: a triangle's
// columns are cut in two halves and each thread takes one block of short
// columns in one half and one block of long columns in the other (the folded
// split), so every thread gets about as many elements.
#if ZMT_BITS == 64
#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lapack/lapack.h"
#include "offload/prev/lu/ao_fill_copy.h"
#include "service/base/numeric.h"
#include "service/threads/threads.h"

namespace {

// Writes v to x[0 .. len): one element first when x sits 8 bytes past a
// 16-byte boundary, then eight per step with aligned two-element stores,
// the rest one at a time.
void fill_segment(double* x, int64_t len, double v) {
  if (len <= 0) return;
  if ((reinterpret_cast<uintptr_t>(x) & 7) != 0) {
    for (int64_t i = 0; i < len; ++i) std::memcpy(x + i, &v, 8);
    return;
  }
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(x) & 15) != 0) x[i++] = v;
  const __m128d vv = _mm_set1_pd(v);
  if (len - i >= 8) {
    for (; i + 8 <= len; i += 8) {
      _mm_store_pd(x + i, vv);
      _mm_store_pd(x + i + 2, vv);
      _mm_store_pd(x + i + 4, vv);
      _mm_store_pd(x + i + 6, vv);
    }
  }
  for (; i < len; ++i) x[i] = v;
}

// Copies len elements from s to d: one block move when longer than 12 and
// the two do not overlap, else element by element.
void copy_segment(const double* s, double* d, int64_t len) {
  if (len <= 0) return;
  const auto sb = reinterpret_cast<uintptr_t>(s), db = reinterpret_cast<uintptr_t>(d);
  const uintptr_t bytes = static_cast<uintptr_t>(len) * 8;
  if (len > 12 && (sb + bytes <= db || db + bytes <= sb)) {
    std::memcpy(d, s, bytes);
    return;
  }
  if (db > sb)
    for (int64_t i = len - 1; i >= 0; --i) d[i] = s[i];
  else
    for (int64_t i = 0; i < len; ++i) d[i] = s[i];
}

enum class Shape { upper, lower, full };

Shape shape_of(const char* uplo) {
  if (zmt_serv_lsame(uplo, "U")) return Shape::upper;
  if (zmt_serv_lsame(uplo, "L")) return Shape::lower;
  return Shape::full;
}

// Rows [first, last) (0-based) of 0-based column j of the fill / copy.
struct Rows {
  int64_t first, last;
};
Rows fill_rows(Shape s, int64_t j, int64_t m) {
  if (s == Shape::upper) return {0, std::min(j, m)};
  if (s == Shape::lower) return {j + 1, m};
  return {0, m};
}
Rows copy_rows(Shape s, int64_t j, int64_t m) {
  if (s == Shape::upper) return {0, std::min(j + 1, m)};
  if (s == Shape::lower) return {j, m};
  return {0, m};
}

// The columns [first, first + count) of the calling thread's share: the
// folded split for the triangles, one contiguous block otherwise. body(j)
// is called for every 0-based column j of the share.
template <class Body>
void share(Shape s, int64_t col0, int64_t ncols, const Body& body) {
  const int64_t p = omp_get_num_threads(), t = omp_get_thread_num();
  if (s == Shape::full) {
    int64_t len = 0;
    const int64_t first = zmt_serv_divbythreads(&t, &p, &ncols, &len);
    for (int64_t j = first; j < first + len; ++j) body(col0 + j);
    return;
  }
  const int64_t step = p % 4 == 0 ? 4 : p;
  const int64_t q = (step * t) % p + (step * t) / p;
  const int64_t c1 = ncols / 2, c2 = ncols - c1;
  int64_t len = 0;
  int64_t first = zmt_serv_divbythreads(&q, &p, &c1, &len);
  for (int64_t j = first; j < first + len; ++j) body(col0 + j);
  const int64_t q2 = p - 1 - q;
  first = zmt_serv_divbythreads(&q2, &p, &c2, &len);
  for (int64_t j = first; j < first + len; ++j) body(col0 + c1 + j);
}

}  // namespace

extern "C" {

void zmt_lapack_xdlaset(const char* uplo, const int64_t* pm, const int64_t* pn,
                        const double* alpha, const double* beta, double* a, const int64_t* plda,
                        size_t) {
  const int64_t m = *pm, n = *pn, lda = *plda;
  if (m < 1 || n < 1) return;
  const Shape s = shape_of(uplo);
  for (int64_t j = 0; j < n; ++j) {
    const Rows r = fill_rows(s, j, m);
    fill_segment(a + r.first + j * lda, r.last - r.first, *alpha);
  }
  if (s == Shape::full && *alpha == *beta) return;
  for (int64_t i = 0; i < std::min(m, n); ++i) a[i + i * lda] = *beta;
}

void zmt_lapack_xdlacpy(const char* uplo, const int64_t* pm, const int64_t* pn, const double* a,
                        const int64_t* plda, double* b, const int64_t* pldb, size_t) {
  const int64_t m = *pm, n = *pn, lda = *plda, ldb = *pldb;
  if (m < 1 || n < 1) return;
  const Shape s = shape_of(uplo);
  const int64_t cols = s == Shape::lower ? std::min(m, n) : n;
  for (int64_t j = 0; j < cols; ++j) {
    const Rows r = copy_rows(s, j, m);
    copy_segment(a + r.first + j * lda, b + r.first + j * ldb, r.last - r.first);
  }
}

void zmt_lapack_dlaset(const char* uplo, const int64_t* pm, const int64_t* pn,
                       const double* alpha, const double* beta, double* a, const int64_t* plda) {
  const int64_t m = *pm, n = *pn, lda = *plda;
  if (m < 1 || n < 1) return;
  if (m * n <= 10000) {
    zmt_lapack_xdlaset(uplo, pm, pn, alpha, beta, a, plda, 1);
    return;
  }
  int64_t threads = std::max(1, zmt_serv_get_max_threads());
  const int64_t q19 = 19, q3 = 3, minus = -1;
  const int64_t type = zmt_lapack_ilaenv(&q19, "DLASET", uplo, pm, pn, &threads, &minus, 6, 1);
  const int64_t nx = zmt_lapack_ilaenv(&q3, "DLASET", uplo, pm, pn, &threads, &minus, 6, 1);
  if (threads <= 1 || type == 0 || n < nx) {
    zmt_lapack_xdlaset(uplo, pm, pn, alpha, beta, a, plda, 1);
    return;
  }
  const Shape s = shape_of(uplo);
  const double v = *alpha;
  // Columns of the off-diagonal part: "U" 2 .. n, "L" 1 .. min(m, n).
  const int64_t col0 = s == Shape::upper ? 1 : 0;
  const int64_t ncols = s == Shape::upper ? n - 1 : (s == Shape::lower ? std::min(m, n) : n);
#pragma omp parallel num_threads(static_cast<int>(threads))
  share(s, col0, ncols, [&](int64_t j) {
    const Rows r = fill_rows(s, j, m);
    fill_segment(a + r.first + j * lda, r.last - r.first, v);
  });
  if (s == Shape::full && *alpha == *beta) return;
  const int64_t k = std::min(m, n);
  int64_t i = 0;
  for (; i + 2 <= k; i += 2) {
    a[i + i * lda] = *beta;
    a[(i + 1) + (i + 1) * lda] = *beta;
  }
  if (i < k) a[i + i * lda] = *beta;
}

void zmt_lapack_dlacpy(const char* uplo, const int64_t* pm, const int64_t* pn, const double* a,
                       const int64_t* plda, double* b, const int64_t* pldb) {
  const int64_t m = *pm, n = *pn, lda = *plda, ldb = *pldb;
  if (m <= 0 || n <= 0) return;
  const int threads = zmt_serv_get_max_threads();
  if (m * n <= 10000 || threads <= 1) {
    zmt_lapack_xdlacpy(uplo, pm, pn, a, plda, b, pldb, 1);
    return;
  }
  const auto a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  const uintptr_t a1 = a0 + static_cast<uintptr_t>(8 * lda * n);
  const uintptr_t b1 = b0 + static_cast<uintptr_t>(8 * ldb * n);
  if (a0 < b1 && b0 < a1) {
    zmt_lapack_xdlacpy(uplo, pm, pn, a, plda, b, pldb, 1);
    return;
  }
  const Shape s = shape_of(uplo);
  const int64_t ncols = s == Shape::lower ? std::min(m, n) : n;
#pragma omp parallel num_threads(threads)
  share(s, 0, ncols, [&](int64_t j) {
    const Rows r = copy_rows(s, j, m);
    copy_segment(a + r.first + j * lda, b + r.first + j * ldb, r.last - r.first);
  });
}

}  // extern "C"
#endif
