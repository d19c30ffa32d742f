// Level-2 entries: DGEMV (threaded over rows, columns with partial vectors,
// or rows of a long thin transposed matrix), DGEMMGER (rank-one GEMM over
// column blocks; current release only) and DTRSV (forwarded to the kernel
// set).
#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "blas/blas.h"
#include "blas/letters.h"
#include "blas/level2_internal.h"
#include "blas/vector_part.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_model.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

namespace {

using zmt_vec::even_split;
using zmt_vec::Part;
using zmt_vec::part_address;

bool letter_n(const char* t) { return (*t & ~0x20) == 'N'; }

#if ZMT_BITS == 32
// Detected CPU types below this number run DGEMV, DGER and DGEMMGER on one thread.
constexpr int kFirstThreadedType = 4;
#else
constexpr int kFirstThreadedType = 2;
#endif

// Takes the sizes by value, so a thread can pass the count of its share directly. The final 1 is
// the length of the trans string.
void xdgemv(const char* trans, zmt_int m, zmt_int n, const double* alpha, const double* a,
            const zmt_int* lda, const double* x, const zmt_int* incx, const double* beta,
            double* y, const zmt_int* incy) {
  zmt_blas_xdgemv(trans, &m, &n, alpha, a, lda, x, incx, beta, y, incy, 1);
}

// Sum of the partial values P_j(i), j = 0 .. T-1 (stride `stride` between
// partial vectors), added to `start`: eight running sums over the first
// 8·(T div 8) partial vectors, the rest one by one.
double combine(const double* p, zmt_int stride, zmt_int T, double start) {
  double s = start;
  zmt_int j = 0;
  if (T >= 8) {
    // The start value enters only one of the eight sums, so it is counted once.
    double u[8] = {start, 0, 0, 0, 0, 0, 0, 0};
    const zmt_int full = T / 8 * 8;
    for (; j < full; j += 8)
      for (int r = 0; r < 8; ++r) u[r] += p[(j + r) * stride];
    // The pairing order fixes how the additions round, so changing it can change the last bits of
    // y. With T = 11, partial vectors 0 to 7 go through the eight sums and 8, 9 and 10 are then
    // added singly.
    s = ((u[0] + u[2]) + (u[4] + u[6])) + ((u[1] + u[3]) + (u[5] + u[7]));
  }
  for (; j < T; ++j) s += p[j * stride];
  return s;
}

// For a negative increment element 0 lies at the far end of the storage: with N = 5 and inc = -2,
// element 0 is at y + 8 and element 4 at y.
double* y_at(double* y, zmt_int inc, zmt_int N, zmt_int i) {
  return inc >= 0 ? y + i * inc : y + (N - 1 - i) * -inc;
}

#if ZMT_PREV_RELEASE
// The earlier programs thread a short wide product over columns, with
// partial vectors, and every other untransposed one over rows.
bool short_wide(zmt_int m, zmt_int n) { return n >= 10000 && m <= 100; }
#endif

// Who does which rows of y in the row split (no transposition).
Part row_part(zmt_int m, zmt_int T, zmt_int t, const double* y, zmt_int incy) {
#if ZMT_BITS == 32 || ZMT_PREV_RELEASE
  (void)y;
  (void)incy;
  // Each thread but the last gets a multiple of 8 rows and the last takes what remains: 100 rows
  // over 4 threads give 24, 24, 24 and 28. With fewer than 8 rows per thread the last does them
  // all, and the others get count 0.
  const zmt_int each = m / T / 8 * 8;
  if (t < T - 1) return {t * each, each};
  return {(T - 1) * each, m - (T - 1) * each};
#else
  if (incy != 1) return even_split(m, T, t);
  // Parts follow y's 64-byte lines so that no two threads write one line.
  const zmt_int off = static_cast<zmt_int>((reinterpret_cast<std::uintptr_t>(y) % 64) / 8);
  // The part size is rounded up to 8 doubles, counted from the line boundary before y. With off =
  // 3, m = 100 and T = 4 it is 32, and the parts are 29, 32, 32 and 7 rows, so each part after the
  // first begins on a line.
  const zmt_int c = ((m + off + T - 1) / T + 7) / 8 * 8;
  const zmt_int c0 = std::min(c, m + off);
  if (t == 0) return {0, c0 - off};
  // Rounding up can use up the rows before the last thread. Capping the start at m then gives
  // count 0 instead of a negative one.
  const zmt_int s = std::min(t * c0 - off, m);
  return {s, std::min(c0, m - s)};
#endif
}

}  // namespace

namespace zmt_level2 {

#if !ZMT_PREV_RELEASE
zmt_int rank_one_threads(zmt_int n) {
  if (n < 128 || !zmt_serv_zolta_cpu() || zmt_serv_cpu_detect() < kFirstThreadedType) return 1;
  // Reproducible modes up to SSE4.1 keep the sequential order.
  const int b = zmt_serv_cbwr_get(1);
  // Setting 2 is not decided here but by the branch queried below, where 4 to 7 also stay
  // sequential.
  if (b >= 3 && b <= 7) return 1;
  if (b == 2) {
    const int a = zmt_serv_cbwr_get_auto_branch();
    if (a >= 4 && a <= 7) return 1;
  }
  zmt_int p = zmt_serv_domain_get_max_threads(1);
  if (p <= 1) return 1;
  // For 200 columns and 16 threads the limit becomes 200 / 32 = 6 threads.
  if (n <= 32 * p) p = std::max<zmt_int>(1, n / 32);  // at least 32 columns a thread
  return p;
}
#endif

// The answer is one of three: the full thread limit, a reduced team, or 1. The tests weigh the
// matrix elements each thread would handle, and zmt_blas_dgemv_omp later picks the split from the
// same shape.
zmt_int dgemv_threads(bool trans, zmt_int m, zmt_int n) {
  if (m < 64 && n < 64) return 1;
  const int type = zmt_serv_cpu_detect();
  if (!zmt_serv_zolta_cpu() || type < kFirstThreadedType) return 1;
  const zmt_int p = zmt_serv_domain_get_max_threads(1);
  if (p <= 1) return 1;
  // One thread per 3072 matrix elements, at least 1 and at most p: a 100 by 100 matrix gives 3. It
  // is used only when dynamic adjustment is on; otherwise the same shapes run on one thread.
  const zmt_int reduced = std::min(p, std::max<zmt_int>(1, (m * n) / 3072));
  const bool dynamic = zmt_serv_get_dynamic() == 1;
  if (!trans) {
    const zmt_int q = m / p, q8 = q / 8 * 8;
    // Shares of 64 rows or more need 3072 elements per thread, shorter ones 1536. With m = 200 and
    // p = 4, q8 is 48, so threading begins at n = 32. Fewer than 8 rows per thread make q8 zero
    // and always give 1.
    auto small_team = [&]() -> zmt_int {
      if (q8 >= 64) return q8 * n < 3072 ? 1 : p;
      return q8 * n >= 1536 ? p : 1;
    };
#if ZMT_PREV_RELEASE
    if (short_wide(m, n)) return p;
#else
    if (q > 500) {
      if (p > 12) return q * n >= 4096 ? p : (dynamic ? reduced : 1);
      return small_team();
    }
    // Enough columns for a split by columns. The limit of 64 per thread is also the one in the
    // driver's row_split test, so the two should change together.
    if (n >= 64 * p) return p;
#endif
    if (p <= 12) return small_team();
    if (n * q >= 4096) return p;
    // Fewer rows than threads, and too few columns for the test above: even a reduced team is not
    // tried.
    if (q == 0) return 1;
    return dynamic ? reduced : 1;
  }
  // These bounds match the last branch of zmt_blas_dgemv_omp, which divides the rows and sums
  // partial vectors.
  if (m >= 10000 && n <= 100) return p;
  // Transposed, y has n elements, so q is the number of y elements, and of columns, per thread.
  const zmt_int q = n / p;
  if (p > 12) {
    if (m * q >= 4096) return p;
    if (q == 0) return 1;
    return dynamic ? reduced : 1;
  }
  if (q >= 64) return m * q < 4096 ? 1 : p;
  return m * q >= 2048 ? p : 1;
}
}  // namespace zmt_level2

extern "C" {

void zmt_blas_dgemv(const char* trans, const zmt_int* m, const zmt_int* n, const double* alpha,
                    const double* a, const zmt_int* lda, const double* x, const zmt_int* incx,
                    const double* beta, double* y, const zmt_int* incy) {
  // An empty matrix returns before beta is applied, so y stays unchanged.
  if (*m <= 0 || *n <= 0) return;
  trans = zmt_letters::trans(trans);  // every path reads it as given here
  const zmt_int p = zmt_level2::dgemv_threads(!letter_n(trans), *m, *n);
  if (p <= 1) {
    zmt_blas_xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, 1);
    return;
  }
  zmt_blas_dgemv_omp(p, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void zmt_blas_dgemv_omp(zmt_int nthr, const char* trans, const zmt_int* pm, const zmt_int* pn,
                        const double* alpha, const double* a, const zmt_int* lda,
                        const double* x, const zmt_int* incx, const double* beta, double* y,
                        const zmt_int* incy) {
  const zmt_int m = *pm, n = *pn;
  const bool notrans = letter_n(trans);
#if ZMT_PREV_RELEASE
  const bool row_split = !short_wide(m, n);
#else
  // A band of shapes that is split by rows even with many columns. For m = 64, n = 600 and 8
  // threads the other two tests fail, and this one avoids the partial vectors.
  const bool window = m > 40 && m < 70 && n > 150 && n < 1000;
  const bool row_split = m / nthr > 500 || n < 64 * nthr || window;
#endif
  static const double zero = 0.0;
  static const zmt_int one = 1;
  double* buffer = nullptr;
#pragma omp parallel num_threads(static_cast<int>(nthr)) shared(buffer)
  {
    // All splits below use the actual team size T, which may be smaller than nthr.
    const zmt_int T = omp_get_num_threads(), t = omp_get_thread_num();
    if (T == 1) {
      xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
    } else if (notrans && row_split) {
      // Each thread owns its rows of y and applies beta to them itself, so nothing has to be
      // combined afterwards.
      const Part r = row_part(m, T, t, y, *incy);
      if (r.count > 0)
        xdgemv(trans, r.count, n, alpha, a + r.first, lda, x, incx, beta,
               part_address(y, *incy, m, r.first, r.count), incy);
    } else if (notrans) {
#pragma omp master
      {
        // One partial vector of m doubles per thread. If the allocation fails, the master computes
        // the whole product here while the others wait at the barrier, and the null pointer then
        // makes the team skip the rest.
        buffer = static_cast<double*>(zmt_serv_allocate(8 * static_cast<std::size_t>(m * T), 64));
        if (!buffer) xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
      }
#pragma omp barrier
      double* const buf = buffer;  // one answer for the whole team
      if (buf) {
        const Part cols = even_split(n, T, t);
        double* mine = buf + t * m;
        // The buffer is not initialised: beta 0 makes the kernel overwrite its vector without
        // reading it. A thread without columns must clear its own, because combine reads all T of
        // them.
        if (cols.count > 0)
          xdgemv(trans, m, cols.count, alpha, a + cols.first * *lda, lda,
                 part_address(x, *incx, n, cols.first, cols.count), incx, &zero, mine, &one);
        else
          std::fill(mine, mine + m, 0.0);
#pragma omp barrier
        // The barrier above ensures that all partial vectors are finished. The team then divides
        // the rows of y afresh, the last thread taking the remainder: 70 rows over 8 threads give
        // seven slices of 8 and one of 14.
        const zmt_int each = m / T;
        const zmt_int first = t * each, last = t == T - 1 ? m : first + each;
        const double b = *beta;
        for (zmt_int i = first; i < last; ++i) {
          const double s = combine(buf + i, m, T, 0.0);
          // With beta 0 the old y is not read, so a NaN or an unset value there cannot reach the
          // result.
          double* yi = y_at(y, *incy, m, i);
          *yi = b == 0.0 ? s : (b == 1.0 ? *yi + s : b * *yi + s);
        }
#pragma omp barrier
#pragma omp master
        // Freed only after the barrier, once no thread can still be reading the partial vectors.
        zmt_serv_deallocate(buf);
      }
    } else if (m < 10000 || n > 100) {
      // Each column yields one element of y, so threads with separate columns write separate
      // elements and can apply beta directly. All of them read the whole of x.
      const Part cols = even_split(n, T, t);
      if (cols.count > 0)
        xdgemv(trans, m, cols.count, alpha, a + cols.first * *lda, lda, x, incx, beta,
               part_address(y, *incy, n, cols.first, cols.count), incy);
    } else {
#pragma omp master
      {
        // Here the partial vectors have n elements and the master clears them all at once, so a
        // thread without rows needs no clearing step of its own.
        buffer = static_cast<double*>(zmt_serv_allocate(8 * static_cast<std::size_t>(n * T), 64));
        if (buffer)
          std::fill(buffer, buffer + n * T, 0.0);
        else
          xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
      }
#pragma omp barrier
      double* const buf = buffer;
      if (buf) {
        const Part rows = even_split(m, T, t);
        if (rows.count > 0)
          xdgemv(trans, rows.count, n, alpha, a + rows.first, lda,
                 part_address(x, *incx, m, rows.first, rows.count), incx, &zero, buf + t * n,
                 &one);
#pragma omp barrier
#pragma omp master
        {
          // The master alone combines, since this branch has at most 100 elements of y. The others
          // are done with the buffer after the barrier, so it can be freed without another one.
          const double b = *beta;
          for (zmt_int i = 0; i < n; ++i) {
            double* yi = y_at(y, *incy, n, i);
            // The scaled old y is the start value of the sum here, unlike in the column split
            // above, which adds it after combining. The rounding can therefore differ between the
            // two.
            const double start = b == 0.0 ? 0.0 : (b == 1.0 ? *yi : b * *yi);
            *yi = combine(buf + i, n, T, start);
          }
          zmt_serv_deallocate(buf);
        }
      }
    }
  }
}

#if !ZMT_PREV_RELEASE
void zmt_blas_dgemmger(const char* transa, const char* transb, const zmt_int* m,
                       const zmt_int* n, const double* alpha, const double* x,
                       const zmt_int* incx, const double* y, const zmt_int* incy,
                       const double* beta, double* c, const zmt_int* ldc, zmt_strlen transa_len,
                       zmt_strlen transb_len) {
  if (*n <= 0) return;
  // Only n decides the threading, by the same rule as DGER; m is passed on untested.
  const zmt_int p = zmt_level2::rank_one_threads(*n);
  if (p <= 1) {
    zmt_blas_xdgemmger(transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc, transa_len,
                       transb_len);
    return;
  }
  zmt_blas_dgemmger_omp(p, transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

void zmt_blas_dgemmger_omp(zmt_int p, const char* transa, const char* transb, const zmt_int* m,
                           const zmt_int* n, const double* alpha, const double* x,
                           const zmt_int* incx, const double* y, const zmt_int* incy,
                           const double* beta, double* c, const zmt_int* ldc) {
  if (p == 1) {
    zmt_blas_xdgemmger(transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc, 1, 1);
    return;
  }
  const zmt_int N = *n;
  // Beta goes to every share, but each share covers only its own columns of c, so a column is
  // scaled once. The vector x is passed whole and y by the matching part.
  zmt_level2::for_column_shares(p, N, [&](zmt_int first, zmt_int count) {
    zmt_blas_xdgemmger(transa, transb, m, &count, alpha, x, incx,
                       part_address(y, *incy, N, first, count), incy, beta, c + first * *ldc,
                       ldc, 1, 1);
  });
}
#endif

void zmt_blas_dtrsv(const char* uplo, const char* trans, const char* diag, const zmt_int* n,
                    const double* a, const zmt_int* lda, double* x, const zmt_int* incx) {
  if (*n <= 0) return;
  // The letters are normalised before the kernel sees them, so lower case and unlisted letters
  // arrive as one of the standard ones. The three trailing 1s are the lengths of these strings.
  zmt_blas_xdtrsv(zmt_letters::uplo(uplo), zmt_letters::trans(trans), zmt_letters::diag(diag), n,
                  a, lda, x, incx, 1, 1, 1);
}

}  // extern "C"
