/*
 * Times out-of-place, in-place and adding matrix transpositions and prints each against a memcpy
 * of equal size, a plain loop and the peer. Three large buffers are filled once and reused for
 * every thread count and matrix order, so results of one case become input of the next; the values
 * stay bounded enough for that not to matter. For each order the memcpy is timed first, because
 * the lines that follow are expressed as fractions of it. The whole benchmark exists in one build
 * configuration, and elsewhere the entry point does nothing.
 */
#include "bench/trans_bench.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "service/threads/threads.h"
#include "trans/trans.h"

namespace zmt_bench {

#if ZMT_PREV_RELEASE && ZMT_BITS == 64

namespace {

using u64 = std::uint64_t;

// The storage comes from aligned_alloc, so it must go back through free; the default delete[] of
// unique_ptr would not match.
struct Freer {
  void operator()(double* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double[], Freer>;

// n doubles on large pages where possible, filled with values in [-1, 1].
Buffer make(u64 n, unsigned seed) {
  constexpr u64 large = u64(2) << 20;
  // Rounded up to whole 2 MiB units, since aligned_alloc expects a size that is a multiple of the
  // alignment. 8000 x 8000 doubles are 512,000,000 bytes, which become 245 units or 513,802,240
  // bytes.
  const u64 bytes = (n * sizeof(double) + large - 1) / large * large;
  auto* p = static_cast<double*>(std::aligned_alloc(large, bytes));
  if (!p) std::abort();
  // Advised before the first write, so that the page faults of the fill below can already be
  // served with large pages. The result is ignored because ordinary pages work too, just with more
  // TLB misses.
  madvise(p, bytes, MADV_HUGEPAGE);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (u64 i = 0; i < n; ++i) p[i] = d(gen);
  return Buffer(p);
}

// Runs the work reps + 1 times and drops run 0, which absorbs page faults, cold caches and thread
// start-up. With reps = 5 there are six runs and five count, so work that changes its operands
// must tolerate the repetition.
double best(int reps, const std::function<void()>& run) {
  double b = 1e300;
  for (int r = 0; r <= reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r > 0) b = std::min(b, s);
  }
  return b;
}

// A memcpy of `bytes` split evenly over t threads (t = 1: one call).
void copy_bytes(double* to, const double* from, u64 count, int t) {
  // The count is in doubles, not bytes; the sizes are multiplied out here.
  if (t == 1) {
    std::memcpy(to, from, count * sizeof(double));
    return;
  }
#pragma omp parallel num_threads(t)
  {
    // The team size is asked for inside the region because the runtime may grant fewer than t
    // threads; splitting by t would then leave a part uncopied.
    const u64 p = static_cast<u64>(omp_get_num_threads()), i = static_cast<u64>(omp_get_thread_num());
    // Each thread's end is the next one's start, so there are no gaps or overlaps even when the
    // division is uneven: 10 elements on 4 threads split at 0, 2, 5, 7 and 10.
    const u64 lo = count * i / p, hi = count * (i + 1) / p;
    std::memcpy(to + lo, from + lo, (hi - lo) * sizeof(double));
  }
}

struct Line {
  const char* routine;
  std::string shape;
  double ours, plain, peer;  // seconds; 0 when not run
};

void print_header(int t, double memcpy_gbs) {
  std::printf("\nthreads %d: transposition family, d, alpha 1 (memcpy of the same bytes %.2f GB/s)\n",
              t, memcpy_gbs);
  std::printf("%-9s %-16s %9s %7s %8s %7s %9s %7s\n", "routine", "shape", "ms", "memcpy", "plain",
              "ratio", "OpenBLAS", "ratio");
}

// Fractions: the memcpy's time over each routine's time (1.0 = as fast as
// copying the same bytes); ratios: ours over plain loop and over OpenBLAS.
void print_line(const Line& l, double memcpy_s) {
  // With a memcpy of 16 ms, our 20 ms prints as 0.800. A plain loop of 80 ms then prints 0.200 and
  // the ratio 4.00, meaning ours is four times as fast.
  std::printf("%-9s %-16s %9.2f %7.3f", l.routine, l.shape.c_str(), 1e3 * l.ours, memcpy_s / l.ours);
  if (l.plain > 0) std::printf(" %8.3f %7.2f", memcpy_s / l.plain, l.plain / l.ours);
  else std::printf(" %8s %7s", "-", "-");
  if (l.peer > 0) std::printf(" %9.3f %7.2f\n", memcpy_s / l.peer, l.peer / l.ours);
  else std::printf(" %9s %7s\n", "-", "-");
  std::fflush(stdout);
}

}  // namespace

void run_trans_lines(const std::vector<std::string>& routines, const std::vector<int>& threads,
                     int reps, const Peer* peer) {
  auto wanted = [&](const char* r) {
    return std::find(routines.begin(), routines.end(), r) != routines.end();
  };
  // Leaves before the three buffers are allocated, which together take about 1.5 GB.
  if (!wanted("omatcopy") && !wanted("imatcopy") && !wanted("omatadd")) return;
  reps = std::max(reps, 5);
  const u64 big = 8000;
  // Sized for the largest order. The complex case at 4000 needs 2 x 16,000,000 doubles, which fits
  // in these 64,000,000.
  Buffer a = make(big * big, 1), b = make(big * big, 2), c = make(big * big, 3);
  const double one = 1.0;
  const char col = 'C', tr = 'T';

  for (const int t : threads) {
    // Both libraries get the same count before anything is timed, so a line never mixes thread
    // counts.
    zmt_serv_set_num_threads(t);
    if (peer) peer->set_threads(t);
    // omatcopy at 8000 only with more than one thread and once on one
    // thread, the pair the threaded driver is judged by.
    std::vector<u64> sizes = {4000, 4096, 8000};
    double memcpy_4000 = 0;
    bool header = false;
    // 4000 must stay first, because the header printed in the first pass uses its memcpy time. At
    // 4096 the columns lie a power of two apart, so the elements of a row compete for few cache
    // sets, a hard case for transposing.
    for (const u64 n : sizes) {
      const u64 count = n * n;
      const int ni = static_cast<int>(n);
      const double memcpy_s = best(reps, [&] { copy_bytes(b.get(), a.get(), count, t); });
      if (n == 4000) memcpy_4000 = memcpy_s;
      // The factor 2 counts bytes read plus bytes written: 2 x 16,000,000 x 8 is 256 MB, so 16 ms
      // gives 16 GB/s.
      if (!header) print_header(t, 2.0 * count * sizeof(double) / memcpy_4000 / 1e9), header = true;
      const std::string shape = std::to_string(n) + "x" + std::to_string(n);

      if (wanted("omatcopy")) {
        Line l{"omatcopy", "C T " + shape, 0, 0, 0};
        l.ours = best(reps, [&] { zmt_trans_zmt_domatcopy('C', 'T', n, n, 1.0, a.get(), n, b.get(), n); });
        // The plain loop has no threads, so it is compared at one thread only; otherwise the field
        // stays 0 and prints as a dash.
        if (t == 1)
          l.plain = best(reps, [&] {
            const double* x = a.get();
            double* y = b.get();
            for (u64 j = 0; j < n; ++j)
              for (u64 i = 0; i < n; ++i) y[j + i * n] = one * x[i + j * n];
          });
        if (peer && peer->domatcopy)
          l.peer = best(reps, [&] { peer->domatcopy(&col, &tr, &ni, &ni, &one, a.get(), &ni, b.get(), &ni); });
        print_line(l, memcpy_s);
      }
      if (wanted("omatcopy") && n == 4000) {
        // The double complex copy of the same order (twice the bytes).
        const double memcpy_z = best(reps, [&] { copy_bytes(b.get(), a.get(), 2 * count, t); });
        const auto* az = reinterpret_cast<const zmt_trans_z16*>(a.get());
        auto* bz = reinterpret_cast<zmt_trans_z16*>(b.get());
        Line l{"zomatcopy", "C T " + shape, 0, 0, 0};
        l.ours = best(reps, [&] { zmt_trans_zmt_zomatcopy('C', 'T', n, n, zmt_trans_z16{1, 0}, az, n, bz, n); });
        if (t == 1)
          l.plain = best(reps, [&] {
            for (u64 j = 0; j < n; ++j)
              for (u64 i = 0; i < n; ++i) bz[j + i * n] = az[i + j * n];
          });
        print_line(l, memcpy_z);
      }
      if (n == big) continue;  // only the copy at 8000
      if (wanted("imatcopy")) {
        Line l{"imatcopy", "C T " + shape, 0, 0, 0};
        // Every run transposes the result of the one before. The matrix is square, so the work and
        // both leading dimensions stay the same.
        l.ours = best(reps, [&] { zmt_trans_zmt_dimatcopy('C', 'T', n, n, 1.0, b.get(), n, n); });
        if (t == 1)
          l.plain = best(reps, [&] {
            double* y = b.get();
            for (u64 j = 0; j < n; ++j)
              for (u64 i = j + 1; i < n; ++i) std::swap(y[i + j * n], y[j + i * n]);
          });
        if (peer && peer->dimatcopy)
          l.peer = best(reps, [&] { peer->dimatcopy(&col, &tr, &ni, &ni, &one, b.get(), &ni, &ni); });
        print_line(l, memcpy_s);
      }
      if (wanted("omatadd")) {
        // In place NT: C := C + B^T (A is C); beside the plain loop.
        Line l{"omatadd", "C NT inpl " + shape, 0, 0, 0};
        // C is both input and output and is not reset between runs. B holds values within [-1, 1],
        // so an entry grows by at most 1 per run and stays far from overflow.
        l.ours = best(reps, [&] {
          zmt_trans_zmt_domatadd('C', 'N', 'T', n, n, 1.0, c.get(), n, 1.0, b.get(), n, c.get(), n);
        });
        if (t == 1)
          l.plain = best(reps, [&] {
            const double* y = b.get();
            double* z = c.get();
            for (u64 j = 0; j < n; ++j)
              for (u64 i = 0; i < n; ++i) z[i + j * n] = one * z[i + j * n] + one * y[j + i * n];
          });
        print_line(l, memcpy_s);
        // NN with B = C: C := A + C, the operation of OpenBLAS's dgeadd_.
        Line m{"omatadd", "C NN B=C " + shape, 0, 0, 0};
        // Here B is the output matrix itself, so each run adds A to C once more. No plain loop is
        // timed for this form, which leaves dashes in those columns.
        m.ours = best(reps, [&] {
          zmt_trans_zmt_domatadd('C', 'N', 'N', n, n, 1.0, a.get(), n, 1.0, c.get(), n, c.get(), n);
        });
        if (peer && peer->dgeadd)
          m.peer = best(reps, [&] { peer->dgeadd(&ni, &ni, &one, a.get(), &ni, &one, c.get(), &ni); });
        print_line(m, memcpy_s);
      }
    }
  }
}

#else

// Keeps the same signature so that callers link unchanged in the other configurations.
void run_trans_lines(const std::vector<std::string>&, const std::vector<int>&, int, const Peer*) {}

#endif

}  // namespace zmt_bench
