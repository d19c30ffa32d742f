// Level-1 entries DCOPY, DSCAL, IDAMAX and DGER: long vectors are split
// over OpenMP threads, each thread calling the kernel set's routine on its
// share.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "blas/blas.h"
#include "blas/level2_internal.h"
#include "blas/vector_part.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_model.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

namespace {

using zmt_vec::part_address;

// The work record one call hands to its threads.
struct level1_work {
  std::int64_t n;
  std::int64_t incx;
  std::int64_t incy;
  const double* x;
  double* y;
  // One slot per thread for IDAMAX, holding a 1-based index into the whole vector or 0 for an
  // empty share. DCOPY and DSCAL leave it null.
  std::int64_t* results;
  const double* alpha;
  std::int32_t max_threads;
  // Holds the requested count until fork replaces it with the size of the team that actually ran.
  // IDAMAX reads it afterwards to know how many result slots were filled.
  std::int32_t threads;
  std::int32_t cpu_type;
};

// Share of thread t of T: the first n mod T threads (at least one element
// each) take one more; shares never run past n.
struct Share {
  std::int64_t first, count;
};
// For n = 10 and T = 4, q is 2 and r is 2, so the shares start at 0, 3, 6 and 8 with counts 3, 3,
// 2 and 2.
Share level1_share(std::int64_t n, std::int64_t T, std::int64_t t) {
  const std::int64_t q = std::max<std::int64_t>(1, n / T);
  const std::int64_t r = std::max<std::int64_t>(0, n - T * q);
  std::int64_t first, count;
  if (t < r) {
    first = t * (q + 1);
    count = q + 1;
  } else {
    first = r + t * q;
    count = q;
  }
  // With fewer elements than threads q is forced to 1, so late threads would start past the end.
  // For n = 3 and T = 5, threads 3 and 4 get count 0, which every thread routine must test before
  // calling the kernel.
  if (first >= n) return {0, 0};
  return {first, std::min(count, n - first)};
}

using WorkFn = void (*)(std::int64_t t, std::int64_t T, level1_work* w);

void copy_thread(std::int64_t t, std::int64_t T, level1_work* w) {
  const Share s = level1_share(w->n, T, t);
  if (s.count <= 0) return;
  const zmt_int count = s.count, incx = w->incx, incy = w->incy;
  zmt_blas_xdcopy(&count, part_address(w->x, incx, w->n, s.first, s.count), &incx,
                  part_address(w->y, incy, w->n, s.first, s.count), &incy);
}

void scal_thread(std::int64_t t, std::int64_t T, level1_work* w) {
  const Share s = level1_share(w->n, T, t);
  if (s.count <= 0) return;
  const zmt_int count = s.count, incx = w->incx;
  zmt_blas_xdscal(&count, w->alpha, part_address(const_cast<double*>(w->x), incx, w->n, s.first, s.count), &incx);
}

void idamax_thread(std::int64_t t, std::int64_t T, level1_work* w) {
  // The start is plain first * incx, without part_address, because the entry returns before
  // forking when incx is below 1.
  const Share s = level1_share(w->n, T, t);
  if (s.count <= 0) {
    w->results[t] = 0;  // an empty share names no element
    return;
  }
  const zmt_int count = s.count, incx = w->incx;
  // The kernel counts from 1 within the share, so adding the share's start gives a 1-based index
  // into the whole vector: result 5 in a share starting at 4096 becomes 4101.
  w->results[t] = s.first + zmt_blas_xidamax(&count, w->x + s.first * incx, &incx);
}

// Runs fn on p threads; the record's thread count becomes the team size.
void fork(WorkFn fn, level1_work* w, int p) {
  std::int32_t team = 1;
#pragma omp parallel num_threads(p)
  {
    // OpenMP may grant fewer threads than requested. Shares must be cut by the real team size, or
    // the elements meant for absent threads would be left out.
    const std::int64_t T = omp_get_num_threads();
    fn(omp_get_thread_num(), T, w);
#pragma omp single nowait
    // One thread writes the shared count, and the barrier at the end of the parallel region
    // completes that write before it is copied to the record.
    team = static_cast<std::int32_t>(T);
  }
  w->threads = team;
}

// Rounds up, so 4097 elements at 2048 each give 3 threads. It expects a positive d and n not below
// zero.
int ceil_div(std::int64_t n, std::int64_t d) { return static_cast<int>((n + d - 1) / d); }


}  // namespace

extern "C" {

void zmt_blas_dcopy(const zmt_int* n, const double* x, const zmt_int* incx, double* y,
                    const zmt_int* incy) {
  if (*n <= 0) return;
  // A zero increment stays in one kernel call: with incy 0 all writes land on one element, and
  // threads would race for it.
  if (*n < 4096 || *incx * *incy == 0) {
    zmt_blas_xdcopy(n, x, incx, y, incy);
    return;
  }
  int p = zmt_serv_domain_get_max_threads(1);
  if (p <= 1) {
    zmt_blas_xdcopy(n, x, incx, y, incy);
    return;
  }
  level1_work w{*n, *incx, *incy, x, y, nullptr, nullptr, p, 0, zmt_serv_cpu_detect()};
  // Roughly one thread per 2048 elements, rounded up: 5000 elements use at most 3 threads, with
  // shares of 1667, 1667 and 1666.
  p = std::min(p, ceil_div(*n, 2048));
  w.threads = p;
  if (p == 1) {
    zmt_blas_xdcopy(n, x, incx, y, incy);
    return;
  }
  fork(copy_thread, &w, p);
}

void zmt_blas_dscal(const zmt_int* n, const double* alpha, double* x, const zmt_int* incx) {
  if (*n <= 0) return;
  // With incx 0 the same element would be scaled by several threads at once, so that case is never
  // split.
  if (*n < 8192 || *incx == 0) {
    zmt_blas_xdscal(n, alpha, x, incx);
    return;
  }
  int p = zmt_serv_domain_get_max_threads(1);
  if (p <= 1) {
    zmt_blas_xdscal(n, alpha, x, incx);
    return;
  }
  level1_work w{*n, *incx, 0, x, nullptr, nullptr, alpha, p, 0, zmt_serv_cpu_detect()};
  p = std::min(p, ceil_div(*n, 4096));
  w.threads = p;
  if (p == 1) {
    zmt_blas_xdscal(n, alpha, x, incx);
    return;
  }
  fork(scal_thread, &w, p);
}

std::int64_t zmt_blas_idamax(const zmt_int* n, const double* x, const zmt_int* incx) {
  // Results are 1-based, which leaves 0 free to mean that no element was found.
  if (*n < 1 || *incx < 1) return 0;
  if (*n == 1) return 1;
  if (*n < 8192) return zmt_blas_xidamax(n, x, incx);
  int p = zmt_serv_domain_get_max_threads(1);
  if (p <= 1) return zmt_blas_xidamax(n, x, incx);
  p = std::min(p, ceil_div(*n, 4096));
  std::int64_t stack_results[512];
  std::int64_t* results = stack_results;
  void* heap = nullptr;
  // The stack array covers up to 512 threads, and larger teams need a heap block. If that cannot
  // be had, a single kernel call still gives the answer.
  if (p > 512) {
    heap = zmt_serv_allocate(8 * static_cast<std::size_t>(p), 128);
    if (zmt_serv_check_ptr_and_warn(heap, "zmt_blas_idamax")) return zmt_blas_xidamax(n, x, incx);
    results = static_cast<std::int64_t*>(heap);
  }
  // The results array has p slots. That is enough because num_threads(p) is an upper limit on the
  // team.
  level1_work w{*n, *incx, 0, x, nullptr, results, nullptr, p, p, zmt_serv_cpu_detect()};
  if (p == 1) {
    results[0] = zmt_blas_xidamax(n, x, incx);
    w.threads = 1;
  } else {
    fork(idamax_thread, &w, p);
  }
  // The earliest share wins a tie, so the lowest index is kept.
  std::int64_t best = results[0];
  // Share 0 holds at least one element for the lengths that reach this point, so its result can
  // serve as the starting maximum without a test for 0.
  double max = std::fabs(x[(best - 1) * *incx]);
  // Only slots below w.threads were written; going up to p would read unset values when the team
  // came out smaller.
  for (std::int32_t j = 1; j < w.threads; ++j) {
    const std::int64_t r = results[j];
    if (r < 1) continue;
    const double v = std::fabs(x[(r - 1) * *incx]);
    if (v > max) {
      best = r;
      max = v;
    }
  }
  if (heap) zmt_serv_deallocate(heap);
  return best;
}

#if ZMT_BITS != 32
void zmt_blas_dger(const zmt_int* m, const zmt_int* n, const double* alpha, const double* x,
                   const zmt_int* incx, const double* y, const zmt_int* incy, double* a,
                   const zmt_int* lda) {
  if (*n <= 0) return;
  const zmt_int p = zmt_level2::rank_one_threads(*n);
  if (p <= 1) {
    zmt_blas_xdger(m, n, alpha, x, incx, y, incy, a, lda);
    return;
  }
  zmt_blas_dger_omp(p, m, n, alpha, x, incx, y, incy, a, lda);
}

// Only the columns are divided. Each share takes its columns of a and the matching part of y,
// while x and m go to every kernel call whole.
void zmt_blas_dger_omp(zmt_int p, const zmt_int* m, const zmt_int* n, const double* alpha,
                       const double* x, const zmt_int* incx, const double* y,
                       const zmt_int* incy, double* a, const zmt_int* lda) {
  if (p == 1) {
    zmt_blas_xdger(m, n, alpha, x, incx, y, incy, a, lda);
    return;
  }
  const zmt_int N = *n;
  zmt_level2::for_column_shares(p, N, [&](zmt_int first, zmt_int count) {
    zmt_blas_xdger(m, &count, alpha, x, incx, part_address(y, *incy, N, first, count), incy,
                   a + first * *lda, lda);
  });
}
#endif

}  // extern "C"
