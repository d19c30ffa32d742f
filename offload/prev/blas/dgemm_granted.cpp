// A DGEMM the framework has admitted: the columns of C are split between
// the cards and the host threads by the performance model, each card's share
// is driven from one thread of the region and the host threads compute the
// rest with the kernel set's DGEMM.
#if ZMT_BITS == 64
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "blas/dispatch/dispatch.h"
#include "offload/prev/blas/ao_blas.h"
#include "offload/prev/blas/gemm_host_blocks.h"
#include "offload/prev/framework/fw_internal.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

using zmt_ao_blas::gemm_args;

namespace {

// Plans and runs one admitted product in a single parallel region. The master thread turns the
// sizes into offload parameters, asks the performance model for each device's fraction of the
// columns of C, and fills one task record per thread. After a barrier every thread reads its own
// record and either drives a card, calls the host DGEMM or stays idle. Records cover disjoint
// parts of C, so beta is applied once to each element. The framework is left on both ways out, and
// a result of 1 means C was not touched.
struct ao_gemm_task {
  std::int32_t kind;  // -1 idle, 0 host, d >= 1 card d
  const double* a;
  const double* b;
  double* c;
  std::int64_t m, n, k;
};
static_assert(sizeof(ao_gemm_task) == 56, "a task record is 56 bytes");

bool plain(const char* t) { return *t == 'N' || *t == 'n'; }

// The row count is tested first, so n only matters once m is at most 4096. For m = 4000 and n =
// 5000 the second branch applies: block 360, a tiled scheme and efficiency 0.7 * 0.8 = 0.56.
ao_gemm_params parameters(const char* transa, const char* transb, std::int64_t m, std::int64_t n,
                          std::int64_t k, ao_call_context* context) {
  ao_gemm_params p{};
  p.m = m;
  p.k = k;
  p.tile_rows = 3840;
  p.tile_columns = 3600;
  p.tile_depth = 2640;
  p.context = context;
  const std::int32_t two_d = plain(transa) ? 2 : 3;
  p.block = 360;
  if (m > 4096) {
    p.efficiency = n < 10800 && m < 11520 ? 0.7 * 0.8 : 0.7;
    p.scheme = two_d;
  } else if (n > 4096) {
    p.efficiency = n < 10800 ? 0.7 * 0.8 : 0.7;
    p.scheme = two_d;
  } else if (n > 2048) {
    p.efficiency = 0.7 * 0.65;
    // Scheme 1 uploads B in blocks of consecutive stored columns, which are columns of the product
    // only when B is not transposed.
    p.scheme = plain(transb) ? 1 : 0;
  } else {
    p.block = 128;
    p.efficiency = 0.7 * 0.6;
    p.scheme = 0;
  }
  return p;
}

std::uint64_t truncated(double bytes) { return static_cast<std::uint64_t>(bytes); }

// Adds the estimated times of the three transfers; a size of zero adds nothing and is not asked
// about.
double transfer_time(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  double x = 0.0;
  for (std::uint64_t bytes : {a, b, c})
    if (bytes > 0) x += zmt_aa_fw_get_device_trans_time(1, bytes, 0);
  return x;
}

// Slot 0 is the host and slots 1 to D are the cards, so D may not exceed 32. All slots are cleared
// first because the caller runs this again before a second division. With 2 cards and 16 threads P
// is 3, and the host rate is asked for 13 threads.
void rates(int D, int T, int P, double efficiency, std::int32_t* flags, double* r,
           double* fractions) {
  for (int i = 0; i < 33; ++i) {
    flags[i] = 0;
    r[i] = 0.0;
    fractions[i] = 0.0;
  }
  for (int i = 0; i <= D; ++i) {
    r[i] = zmt_aa_fw_get_device_peak_flops(i, 0, i == 0 ? T - P : -1) * (i == 0 ? 0.9 : efficiency);
    // A device with a zero rate gets flag 0.
    flags[i] = r[i] != 0.0 ? 1 : 0;
  }
}

}  // namespace

extern "C" int zmt_ao_dgemm_granted(ao_call_context* context, const char* transa,
                                    const char* transb, const zmt_int* mp, const zmt_int* np,
                                    const zmt_int* kp, const double* alpha, const double* a,
                                    const zmt_int* lda, const double* b, const zmt_int* ldb,
                                    const double* beta, double* c, const zmt_int* ldc) {
  const std::int64_t m = *mp, n = *np, k = *kp;
  const ao_gemm_params params = parameters(transa, transb, m, n, k, context);
  const int t_req = zmt_serv_domain_get_max_threads(1);
  // Sized by the requested thread count, since the team may turn out smaller but not larger.
  auto* tasks = static_cast<ao_gemm_task*>(
      zmt_serv_allocate(sizeof(ao_gemm_task) * static_cast<std::size_t>(std::max(t_req, 1)), 4096));
  if (tasks == nullptr) {
    zmt_aa_fw_leave(context);
    return 1;
  }
  const gemm_args g{transa, transb, *alpha, a, *lda, b, *ldb, *beta, c, *ldc};
  int fallback = 0;
  // Columns the card shares leave over when no thread is left for the host;
  // the last card thread computes them after its card work.
  std::int64_t leftover_first = n;
  int leftover_thread = -1;
#pragma omp parallel num_threads(std::max(t_req, 1))
  {
    const int t = omp_get_thread_num(), T = omp_get_num_threads();
#pragma omp master
    {
      // A master construct has no barrier of its own, so the explicit one after this block is what
      // lets the other threads read the records, the leftover fields and the fallback flag.
      const int D = zmt_aa_fw_get_device_count();
      const int P = std::min(D + 1, T);
      const double F = static_cast<double>(m) * 2.0 * static_cast<double>(n) * static_cast<double>(k);
      const std::int64_t bl = params.block;
      std::uint64_t sa, sb, sc;
      // Bytes the model should charge for. The simple scheme moves all of A and, as a first guess,
      // half of B and C; the streaming schemes count one column block or one tile.
      if (params.scheme == 0) {
        sa = static_cast<std::uint64_t>(m * k * 8);
        sb = truncated(static_cast<double>(n * k * 8) * 0.5);
        sc = truncated(static_cast<double>(m * n * 8) * 0.5);
      } else if (params.scheme == 1) {
        sa = static_cast<std::uint64_t>(m * k * 8);
        sb = static_cast<std::uint64_t>(k * 8 * bl);
        sc = static_cast<std::uint64_t>(m * 8 * bl);
      } else {
        sa = static_cast<std::uint64_t>(3840 * k * 8);
        sb = static_cast<std::uint64_t>(k * 8 * 3600);
        sc = std::uint64_t{3840} * 8 * 3600;
      }
      std::int32_t flags[33];
      double r[33], fractions[33];
      rates(D, T, P, params.efficiency, flags, r, fractions);
      zmt_aa_fw_calc_workdivision(P, flags, r, fractions, F, transfer_time(sa, sb, sc));
      // Second pass for the simple scheme, replacing the guessed half by the share the cards were
      // given: a host fraction of 0.2 charges 80% of B and C. The host fraction must be saved
      // first, because refilling the rates clears it.
      if (params.scheme == 0) {
        const double h0 = fractions[0];
        sa = static_cast<std::uint64_t>(m * k * 8);
        sb = truncated(static_cast<double>(k * n * 8) * (1.0 - h0));
        sc = truncated(static_cast<double>(m * n * 8) * (1.0 - h0));
        rates(D, T, P, params.efficiency, flags, r, fractions);
        zmt_aa_fw_calc_workdivision(P, flags, r, fractions, F, transfer_time(sa, sb, sc));
      }
      for (int i = 0; i < T; ++i) tasks[i] = ao_gemm_task{-1, nullptr, nullptr, nullptr, 0, 0, 0};
      std::int64_t off = 0;
      int u = 0;
      for (int d = 1; d <= D && u < T; ++d) {
        // Cards without a share take no thread, so the thread number u is not always d - 1.
        if (fractions[d] == 0.0) continue;
        const auto share = static_cast<std::int64_t>(fractions[d] * static_cast<double>(n));
        // Rounds the share up to whole blocks and clips it at n. With n = 10000, a fraction of 0.3
        // and block 360, the share 3000 becomes 9 blocks, or 3240 columns.
        const std::int64_t w = std::min(n, off + (share + bl - 1) / bl * bl) - off;
        tasks[u] = ao_gemm_task{d, a, g.b_at(0, off), c + off * *ldc, m, w, k};
        off += w;
        ++u;
      }
      const std::int64_t rest = n - off;
      if (rest > 0 && u == T) {
        leftover_first = off;
        leftover_thread = u - 1;
      } else if (rest > 0) {
        const std::int64_t h = T - u;
        // The host part is cut along its longer side, in pieces rounded up to a multiple of 4. For
        // m = 1000 rows and 7 threads, 143 becomes 144: six threads take 144 rows and the last
        // takes 136.
        if (m >= rest) {
          const std::int64_t rr = ((m + h - 1) / h + 3) / 4 * 4;
          for (std::int64_t j = 0; j < h; ++j) {
            // Both ends are clipped, so late threads may get an empty range: 10 rows over 4
            // threads give 4, 4, 2 and 0. Empty records are skipped when the tasks run.
            const std::int64_t i0 = std::min(j * rr, m), i1 = std::min((j + 1) * rr, m);
            tasks[u + j] = ao_gemm_task{0, g.a_at(i0, 0), g.b_at(0, off), c + i0 + off * *ldc,
                                        i1 - i0, rest, k};
          }
        } else {
          const std::int64_t cc = ((rest + h - 1) / h + 3) / 4 * 4;
          for (std::int64_t j = 0; j < h; ++j) {
            const std::int64_t j0 = std::min(j * cc, rest), j1 = std::min((j + 1) * cc, rest);
            tasks[u + j] = ao_gemm_task{0, a, g.b_at(0, off + j0), c + (off + j0) * *ldc, m,
                                        j1 - j0, k};
          }
        }
      }
      zmt_aa_fw_commit_workdivision(context, fractions, D + 1);
      // When the model gives the host everything, no thread runs its record and the caller
      // computes the product.
      fallback = fractions[0] >= 1.0 ? 1 : 0;
    }
#pragma omp barrier
    if (!fallback && t < T) {
      const ao_gemm_task& task = tasks[t];
      const zmt_int tm = task.m, tn = task.n, tk = task.k;
      if (task.kind == 0 && tm > 0 && tn > 0) {
        zmt_blas_xdgemm(transa, transb, &tm, &tn, &tk, alpha, task.a, lda, task.b, ldb, beta,
                        task.c, ldc, 1, 1);
      } else if (task.kind >= 1) {
        zmt_blas_gemm_offload(task.kind, transa, transb, &tm, &tn, &tk, params, alpha, task.a,
                              lda, task.b, ldb, beta, task.c, ldc);
      }
      if (t == leftover_thread) g.host_block(0, leftover_first, m, n - leftover_first, 0, k, *beta);
    }
  }
  // The end of the parallel region has waited for all threads, so no one still reads the records
  // or uses a card.
  zmt_serv_deallocate(tasks);
  zmt_aa_fw_leave(context);
  return fallback;
}
#endif
