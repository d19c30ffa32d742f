// Row interchanges recorded by an LU factorisation, with every pivot entry
// checked, so no exchange ever leaves the columns. Forward interchanges
// whose entries all check out are made on several columns at once; any
// other call runs column by column.
#include <omp.h>

#include <algorithm>
#include <atomic>

#include "lapack/lapack.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"

namespace {

constexpr zmt_int kThreadedColumns = 128;  // wider ranges are split over threads

void report_bad_pivot() {
  const int32_t code = 6;
  zmt_serv_xerbla("DLASWP", &code, 6);
}

// Interchanges k1..k2 on one column; entries are fetched and checked four at
// a time before any of the four exchanges. False when an entry is outside
// 1..lda (the four exchanges of that group are not made). The rows a checked
// group exchanges are fetched ahead in the column two further on when there
// is one (one column ahead leaves too little time for the fetches to land):
// the pivot rows lie a leading dimension apart from column to column, where
// no hardware prefetcher follows them.
bool swap_column(double* col, zmt_int lda, zmt_int k1, zmt_int k2, const zmt_int* ipiv,
                 zmt_int incx, bool exchange, double* next = nullptr) {
  const zmt_int stride = incx > 0 ? incx : -incx;
  const zmt_int count = k2 - k1 + 1;
  // The entry for row i is ipiv(k1 + (i - k1)·|incx|). The earlier releases
  // count a negative increment's entries from ipiv(1) instead:
  // ipiv(1 + (i - 1)·|incx|), the same entry when k1 = 1 or |incx| = 1.
  const zmt_int origin = ZMT_PREV_RELEASE && incx < 0 ? 1 : k1;
  auto entry = [&](zmt_int i) { return ipiv[(origin - 1) + (i - origin) * stride]; };
  auto row_at = [&](zmt_int step) { return incx > 0 ? k1 + step : k2 - step; };
  zmt_int step = 0;
  for (; step + 4 <= count; step += 4) {
    zmt_int rows[4], piv[4];
    for (int q = 0; q < 4; ++q) {
      rows[q] = row_at(step + q);
      piv[q] = entry(rows[q]);
      if (piv[q] < 1 || piv[q] > lda) return false;
    }
    if (!exchange) continue;
    if (next != nullptr) {
      for (int q = 0; q < 4; ++q) {
        __builtin_prefetch(next + (rows[q] - 1), 1, 3);
        __builtin_prefetch(next + (piv[q] - 1), 1, 3);
      }
    }
    for (int q = 0; q < 4; ++q) {
      const double t = col[rows[q] - 1];
      col[rows[q] - 1] = col[piv[q] - 1];
      col[piv[q] - 1] = t;
    }
  }
  for (; step < count; ++step) {
    const zmt_int r = row_at(step), p = entry(r);
    if (p < 1 || p > lda) return false;
    if (!exchange) continue;
    if (next != nullptr) {
      __builtin_prefetch(next + (r - 1), 1, 3);
      __builtin_prefetch(next + (p - 1), 1, 3);
    }
    const double t = col[r - 1];
    col[r - 1] = col[p - 1];
    col[p - 1] = t;
  }
  return true;
}

// True when every entry of the forward interchanges k1..k2 lies in 1..lda.
bool entries_valid(zmt_int lda, zmt_int k1, zmt_int k2, const zmt_int* ipiv) {
  zmt_int bad = 0;
  for (zmt_int i = k1; i <= k2; ++i) bad |= zmt_int(ipiv[i - 1] < 1) | zmt_int(ipiv[i - 1] > lda);
  return bad == 0;
}

// Forward interchanges k1..k2 of valid entries on G columns at once: each
// pivot entry is read once for the G columns, and the pivot rows of the
// interchange kAhead further on (in the next group when this one runs out)
// are fetched for all of them. Rows of one column lie far apart and a
// leading dimension apart from column to column, where no hardware
// prefetcher follows them; fetched this way about G·kAhead lines are in
// flight, which the memory system serves, where fetching whole columns
// ahead asks for more lines than can be outstanding. Each column still
// sees its interchanges in order, so the result is that of the column-by-
// column loop.
constexpr zmt_int kAhead = 16;

template <int G>
void exchange_columns(double* a, zmt_int lda, zmt_int k1, zmt_int k2, const zmt_int* ipiv,
                      const double* next, int next_cols) {
  const zmt_int count = k2 - k1 + 1;
  const zmt_int* piv = ipiv + (k1 - 1);
  double* rows = a + (k1 - 1);
  for (zmt_int s = 0; s < count; ++s) {
    if (s + kAhead < count) {
      const double* p = a + (piv[s + kAhead] - 1);
      for (int g = 0; g < G; ++g) __builtin_prefetch(p + g * lda, 1, 3);
    } else if (next != nullptr && s + kAhead - count < count) {
      const double* p = next + (piv[s + kAhead - count] - 1);
      for (int g = 0; g < next_cols; ++g) __builtin_prefetch(p + g * lda, 1, 3);
    }
    double* p = a + (piv[s] - 1);
    double* r = rows + s;
    for (int g = 0; g < G; ++g) {
      const double t = r[g * lda];
      r[g * lda] = p[g * lda];
      p[g * lda] = t;
    }
  }
}

void exchange_valid(zmt_int n, double* a, zmt_int lda, zmt_int k1, zmt_int k2,
                    const zmt_int* ipiv) {
  constexpr int G = 8;
  zmt_int c = 0;
  for (; c + G <= n; c += G) {
    const zmt_int rest = n - c - G;
    const double* next = rest > 0 ? a + (c + G) * lda : nullptr;
    exchange_columns<G>(a + c * lda, lda, k1, k2, ipiv, next, int(std::min<zmt_int>(rest, G)));
  }
  if (n - c >= 4) {
    exchange_columns<4>(a + c * lda, lda, k1, k2, ipiv, nullptr, 0);
    c += 4;
  }
  if (n - c >= 2) {
    exchange_columns<2>(a + c * lda, lda, k1, k2, ipiv, nullptr, 0);
    c += 2;
  }
  if (n - c >= 1) exchange_columns<1>(a + c * lda, lda, k1, k2, ipiv, nullptr, 0);
}

void sequential(zmt_int n, double* a, zmt_int lda, zmt_int k1, zmt_int k2, const zmt_int* ipiv,
                zmt_int incx) {
  if (incx == 0 || n <= 0) return;
  if (incx == 1 && entries_valid(lda, k1, k2, ipiv)) {
    exchange_valid(n, a, lda, k1, k2, ipiv);
    return;
  }
  for (zmt_int c = 0; c < n; ++c) {
    double* next = c + 2 < n ? a + (c + 2) * lda : nullptr;
    if (!swap_column(a + c * lda, lda, k1, k2, ipiv, incx, true, next)) {
      report_bad_pivot();
      return;
    }
  }
}

}  // namespace

extern "C" void zmt_lapack_xdlaswp(const zmt_int* n, double* a, const zmt_int* lda,
                                   const zmt_int* k1, const zmt_int* k2, const zmt_int* ipiv,
                                   const zmt_int* incx) {
  sequential(*n, a, *lda, *k1, *k2, ipiv, *incx);
}

extern "C" void zmt_lapack_dlaswp(const zmt_int* n_, double* a, const zmt_int* lda_,
                                  const zmt_int* k1_, const zmt_int* k2_, const zmt_int* ipiv,
                                  const zmt_int* incx_) {
  const zmt_int n = *n_, lda = *lda_, k1 = *k1_, k2 = *k2_, incx = *incx_;
  const int threads = zmt_serv_get_max_threads();
  if (threads == 1 || n <= kThreadedColumns) {
    zmt_lapack_xdlaswp(n_, a, lda_, k1_, k2_, ipiv, incx_);
    return;
  }
  if (incx != 1) {
    sequential(n, a, lda, k1, k2, ipiv, incx);
    return;
  }
  if (entries_valid(lda, k1, k2, ipiv)) {
    // Nothing can fail: each thread its static share of whole columns.
#pragma omp parallel
    {
      const zmt_int t = omp_get_thread_num(), p = omp_get_num_threads();
      const zmt_int first = n * t / p, last = n * (t + 1) / p;
      if (last > first) exchange_valid(last - first, a + first * lda, lda, k1, k2, ipiv);
    }
    return;
  }
  // A thread that finds a bad entry stops exchanging; one report follows the
  // region. Threads read the shared word once, at their start.
  std::atomic<zmt_int> error{0};
#pragma omp parallel
  {
    bool failed = error.load(std::memory_order_relaxed) != 0;
#pragma omp for schedule(static)
    for (zmt_int c = 0; c < n; ++c) {
      double* next = c + 2 < n ? a + (c + 2) * lda : nullptr;
      if (!swap_column(a + c * lda, lda, k1, k2, ipiv, 1, !failed, next)) {
        error.store(6, std::memory_order_relaxed);
        failed = true;
      }
    }
  }
  if (error.load() != 0) report_bad_pivot();
}
