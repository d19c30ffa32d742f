// Partition strategies of the kernel-API-1 GEMM region. Every thread of the
// region runs the strategy with its own copies of the prototype and the
// descriptor. Strategies with barriers make every thread, working or not,
// pass the same number of barriers: the loop counts are taken from values
// the whole team shares, never from a thread's own share.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/gemm_threading.h"
#include "blas/threading/spin_wait.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"
#include "service/threads/threads.h"

namespace {

struct Gemm {
  const char* transa;
  const char* transb;
  zmt_int m, n, k;
  const double* alpha;
  const double* a;
  const zmt_int* lda;
  const double* b;
  const zmt_int* ldb;
  const double* beta;
  double* c;
  const zmt_int* ldc;
  gemm_kernel_desc* desc;
  gemm_prototype* pr;

  // Element (i, l) of op(A), (l, j) of op(B), (i, j) of C.
  const double* a_at(zmt_int i, zmt_int l) const {
    return pr->a_is_n ? a + i + l * *lda : a + l + i * *lda;
  }
  const double* b_at(zmt_int l, zmt_int j) const {
    return pr->b_is_n ? b + l + j * *ldb : b + j + l * *ldb;
  }
  double* c_at(zmt_int i, zmt_int j) const { return c + i + j * *ldc; }

  // A block of the orders that take caller-packed operands: the driver
  // returns 1, having computed nothing, when it found no buffer of its own;
  // the block is then computed from the plain operands by the set's GEMM.
  void packed_block(int status, zmt_int i, zmt_int j, zmt_int l, zmt_int rows, zmt_int cols,
                    zmt_int depth, const double* bta) const {
    if (status != 1) return;
    zmt_blas_xdgemm(transa, transb, &rows, &cols, &depth, alpha, a_at(i, l), lda, b_at(l, j), ldb,
                    bta, c_at(i, j), ldc, 1, 1);
  }

  // One block call on rows x cols x depth starting at (i, j) with depth offset l.
  void block(zmt_int i, zmt_int j, zmt_int l, zmt_int rows, zmt_int cols, zmt_int depth,
             const double* bta) const {
    if (rows <= 0 || cols <= 0) return;
    if (pr->api_support == 1) {
      pr->desc_block(transa, transb, &rows, &cols, &depth, alpha, a_at(i, l), lda, b_at(l, j),
                     ldb, bta, c_at(i, j), ldc, pr->kernel_version, desc, 1, 1);
    } else {
      pr->block(transa, transb, &rows, &cols, &depth, alpha, a_at(i, l), lda, b_at(l, j), ldb,
                bta, c_at(i, j), ldc, 1, 1);
    }
  }
};

Gemm make(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
          const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
          const double* b, const zmt_int* ldb, const double* beta, double* c,
          const zmt_int* ldc, gemm_kernel_desc* desc, gemm_prototype* pr) {
  return Gemm{transa, transb, *m, *n, *k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr};
}

zmt_int unroll(zmt_int u) { return u > 0 ? u : 1; }

// The share of part `index` of `parts` when every part but the last has
// `each` items and the last the rest (never negative).
struct Share {
  zmt_int first, count;
};
Share even_with_rest(zmt_int total, zmt_int parts, zmt_int index, zmt_int each) {
  const zmt_int first = index * each;
  if (index == parts - 1) return {first, std::max<zmt_int>(0, total - first)};
  return {first, std::max<zmt_int>(0, std::min(each, total - first))};
}

// Rows (or columns) of thread t in the one-dimensional split of e items.
Share one_dim_share(zmt_int e, zmt_int P, zmt_int t) {
  if (t >= P) return {0, 0};
  const zmt_int h = e / P;
  if (e - h * (P - 1) > h + 1) {
    if (zmt_serv_get_dynamic() == 1) {
      const zmt_int parts = (e + h) / (h + 1);
      if (t >= parts) return {0, 0};
      const zmt_int first = t * (h + 1);
      return {first, std::min(h + 1, e - first)};
    }
    const zmt_int r = e - P * h;
    if (t < r) return {t * (h + 1), h + 1};
    const zmt_int first = r * (h + 1) + (t - r) * h;
    return {first, t == P - 1 ? e - first : h};
  }
  return even_with_rest(e, P, t, h);
}

double* align_up(void* p, zmt_int shift) {
  const std::uintptr_t a = std::uintptr_t{1} << shift;
  return reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(p) + a - 1) & ~(a - 1));
}

zmt_int round_up(zmt_int v, zmt_int u) { return (v + u - 1) / u * u; }

// times·bytes + 2^(shift+1) bytes, 128-byte aligned; null when the size
// does not fit in the address space.
void* private_buffer(int times, zmt_int bytes, zmt_int shift) {
  std::size_t scaled, total;
  if (bytes < 0 || shift < 0 || shift >= static_cast<zmt_int>(8 * sizeof(std::size_t)) - 2 ||
      __builtin_mul_overflow(static_cast<std::size_t>(bytes), static_cast<std::size_t>(times),
                             &scaled) ||
      __builtin_add_overflow(scaled, std::size_t{2} << shift, &total))
    return nullptr;
  return zmt_serv_allocate(total, 128);
}

const double kOne = 1.0;

// Column pieces of a grid row in the order they are handed out: each takes
// about a (2q)-th of the columns still left, in whole column unrolls and
// never less than a sixty-fourth of a thread's share, the last one the
// rest. Pieces shrink as a step runs out, so the last ones are short and a
// thread that runs slower keeps the others waiting only briefly.
struct ColumnPieces {
  static constexpr int kMost = 256;
  zmt_int start[kMost + 1];  // piece u: columns [start[u], start[u + 1])
  int count;
};

void guided_pieces(zmt_int n, zmt_int q, zmt_int un, ColumnPieces* ps) {
  const zmt_int least = un * std::max<zmt_int>(1, n / q / 64 / un);
  zmt_int j = 0;
  int c = 0;
  while (j < n && c < ColumnPieces::kMost) {
    ps->start[c++] = j;
    j = std::min(n, j + std::max(least, (n - j) / (2 * q) / un * un));
  }
  ps->start[c] = n;
  ps->count = c;
}

// Whether zmt_blas_dgemm_2D_bsrc hands out its cells' rows piece by piece:
// for the processor classes of the 64-bit sx set (its kernels give every
// element of C the same bits whatever row of a block it sits in), when the
// driver gave a counter for every cell. Every thread decides alike.
bool rows_on_demand(const gemm_prototype* pr, zmt_int cells) {
#if ZMT_BITS == 64
  using namespace zmt_gemm_threading;
  const bool sx_class = pr->cpu_class == kClassType2NoJqw || pr->cpu_class == kClassType2JqwBigL2 ||
                        pr->cpu_class == kClassType2JqwSmallL2;
  return pr->api_support == 1 && sx_class && pr->work != nullptr && pr->work_count >= cells;
#else
  (void)pr;
  (void)cells;
  return false;
#endif
}

// The next row piece of a cell of `rows` x `cols` with depth k whose
// counter holds the rows handed out so far: half the rows left,
// in whole unrolls, at most `most` (the row block) and at least enough rows
// for a worthwhile call; a piece that would leave less than that takes the
// rest. {0, 0} when the cell is done.
Share take_row_piece(std::atomic<std::int64_t>& next, zmt_int rows, zmt_int cols, zmt_int k,
                     zmt_int um, zmt_int most) {
  const zmt_int work = std::max<zmt_int>(1, cols) * std::max<zmt_int>(1, k);
  const zmt_int least = round_up(zmt_gemm_threading::row_piece_least_work / work + 1, um);
  const zmt_int cap = std::max(least, most / um * um);
  std::int64_t cur = next.load(std::memory_order_relaxed);
  for (;;) {
    const zmt_int left = rows - zmt_int(cur);
    if (left <= 0) return {0, 0};
    zmt_int size = std::min(cap, std::max(least, round_up(left / 2, um)));
    if (left - size < least) size = left;
    if (next.compare_exchange_weak(cur, cur + size, std::memory_order_relaxed))
      return {zmt_int(cur), size};
  }
}

}  // namespace

namespace zmt_gemm_threading {
void (*private_copy_slice_hook)(int owner) = nullptr;
void (*row_piece_hook)(int owner) = nullptr;
std::int64_t row_piece_least_work = std::int64_t{1} << 27;

// Exposed for the tests of the one-dimensional split.
Range one_dimensional_share(zmt_int extent, zmt_int parts, zmt_int t) {
  const Share s = one_dim_share(extent, parts, t);
  return {s.first, s.count};
}
}  // namespace zmt_gemm_threading

extern "C" {

void zmt_blas_dgemm_1D_row(const char* transa, const char* transb, const zmt_int* m,
                           const zmt_int* n, const zmt_int* k, const double* alpha,
                           const double* a, const zmt_int* lda, const double* b,
                           const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
                           gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const Share s = one_dim_share(g.m, pr->threads, omp_get_thread_num());
  g.block(s.first, 0, 0, s.count, g.n, g.k, beta);
#pragma omp barrier
}

void zmt_blas_dgemm_1D_col(const char* transa, const char* transb, const zmt_int* m,
                           const zmt_int* n, const zmt_int* k, const double* alpha,
                           const double* a, const zmt_int* lda, const double* b,
                           const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
                           gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const Share s = one_dim_share(g.n, pr->threads, omp_get_thread_num());
  g.block(0, s.first, 0, g.m, s.count, g.k, beta);
#pragma omp barrier
}

void zmt_blas_dgemm_2D_bsrc(const char* transa, const char* transb, const zmt_int* m,
                            const zmt_int* n, const zmt_int* k, const double* alpha,
                            const double* a, const zmt_int* lda, const double* b,
                            const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
                            gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const zmt_int t = omp_get_thread_num();
  const zmt_int p = pr->p, q = pr->q;
  if (p < 1 || q < 1) return;
  const zmt_int um = unroll(desc->unroll_m);
  // Rows and columns of grid cell u (column-major: grid row u mod p).
  const auto cell_rows = [&](zmt_int u) { return even_with_rest(g.m, p, u % p, um * (g.m / p / um)); };
  const auto cell_cols = [&](zmt_int u) { return even_with_rest(g.n, q, u / p, (g.n / q) / 4 * 4); };
  if (!rows_on_demand(pr, p * q)) {
    if (t >= p * q) return;
    const Share r = cell_rows(t), cl = cell_cols(t);
    g.block(r.first, cl.first, 0, r.count, cl.count, g.k, beta);
    return;
  }
  // Row pieces on demand: cell u's rows go out from counter u, a piece at a
  // time, each piece one block call over all the cell's columns and the
  // whole depth. A thread takes the pieces of its own cell, then helps the
  // cell with the most rows left, so a thread on a slower core holds the
  // others up by a short piece at most. The pieces start at whole row
  // unrolls of the cell and the last one takes the cell's tail rows, so
  // every element gets the calls a single block call would make.
  const zmt_int cells = p * q;
  const auto take = [&](zmt_int u) {
    const Share r = cell_rows(u), cl = cell_cols(u);
    const Share piece = take_row_piece(pr->work[u].next, r.count, cl.count, g.k, um, pr->mb);
    if (piece.count > 0)
      g.block(r.first + piece.first, cl.first, 0, piece.count, cl.count, g.k, beta);
    return piece.count > 0;
  };
  if (t < cells) {
    for (;;) {
      if (zmt_gemm_threading::row_piece_hook != nullptr) zmt_gemm_threading::row_piece_hook(int(t));
      if (!take(t)) break;
    }
  }
  for (;;) {
    zmt_int most = 0, busiest = -1;
    for (zmt_int u = 0; u < cells; ++u) {
      const zmt_int left =
          cell_rows(u).count - zmt_int(pr->work[u].next.load(std::memory_order_relaxed));
      if (left > most) most = left, busiest = u;
    }
    if (busiest < 0) break;
    take(busiest);
  }
}

void zmt_blas_dgemm_2D_xgemm_p(const char* transa, const char* transb, const zmt_int* m,
                               const zmt_int* n, const zmt_int* k, const double* alpha,
                               const double* a, const zmt_int* lda, const double* b,
                               const zmt_int* ldb, const double* beta, double* c,
                               const zmt_int* ldc, gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const zmt_int t = omp_get_thread_num();
  const zmt_int p = pr->p, q = pr->q;
  if (p >= 1 && q >= 1 && t < p * q) {
    const zmt_int um = unroll(desc->unroll_m);
    const Share r = even_with_rest(g.m, p, t % p, um * (g.m / p / um));
    const Share cl = even_with_rest(g.n, q, t / p, g.n / q);
    const zmt_int mb = std::max<zmt_int>(1, pr->mb), nb = std::max<zmt_int>(1, pr->nb);
    const zmt_int kb = std::max<zmt_int>(1, pr->kb);
    for (zmt_int j = 0; j < cl.count; j += nb)
      for (zmt_int i = 0; i < r.count; i += mb)
        for (zmt_int l = 0; l < g.k || (l == 0 && g.k == 0); l += kb)
          // C was scaled by beta before the product (or beta is 1), so every
          // depth chunk adds; the first one keeps beta in case it is not.
          g.block(r.first + i, cl.first + j, l, std::min(mb, r.count - i),
                  std::min(nb, cl.count - j), std::min(kb, g.k - l), l == 0 ? beta : &kOne);
  }
#pragma omp barrier
}

void zmt_blas_dgemm_1D_with_copy_0(const char* transa, const char* transb, const zmt_int* m,
                                   const zmt_int* n, const zmt_int* k, const double* alpha,
                                   const double* a, const zmt_int* lda, const double* b,
                                   const zmt_int* ldb, const double* beta, double* c,
                                   const zmt_int* ldc, gemm_kernel_desc* desc,
                                   gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const zmt_int T = std::max<zmt_int>(1, pr->threads - (pr->threads & 1));
  const zmt_int t = omp_get_thread_num();
  const zmt_int um = unroll(desc->unroll_m), un = unroll(desc->unroll_n);
  const Share rows = t < T ? even_with_rest(g.m, T, t, um * (g.m / T / um)) : Share{0, 0};
  const zmt_int kb = std::max<zmt_int>(1, pr->kb), nbb = std::max<zmt_int>(1, std::min<zmt_int>(pr->nb, g.n));
  const zmt_int mb = std::max<zmt_int>(1, pr->mb);
  for (zmt_int l = 0; l < g.k; l += kb) {
    const zmt_int dk = std::min(kb, g.k - l);
    for (zmt_int j = 0; j < g.n; j += nbb) {
      const zmt_int cols = std::min(nbb, g.n - j);
      const zmt_int each = un * (cols / T / un);
      if (t < T) {
        // Shares start at whole column groups, each group one panel
        // distance after the one before, where the kernel reads them: the
        // distance is the first depth block's, so a shorter last block
        // does not move them.
        const Share cs = even_with_rest(cols, T, t, each);
        if (cs.count > 0)
          pr->copy_b(&dk, &cs.count, g.b_at(l, j + cs.first), ldb,
                     pr->shared_b + cs.first / un * desc->b_panel_distance,
                     &desc->b_panel_distance, nullptr);
      }
#pragma omp barrier
      for (zmt_int i = 0; i < rows.count; i += mb) {
        zmt_int rc = std::min(mb, rows.count - i), cc = cols, d = dk;
        const double* bta = l == 0 ? beta : &kOne;
        const int status =
            pr->desc_block(transa, transb, &rc, &cc, &d, alpha, g.a_at(rows.first + i, l), lda,
                           pr->shared_b, &desc->b_panel_distance, bta,
                           g.c_at(rows.first + i, j), ldc, 32, desc, 1, 1);
        g.packed_block(status, rows.first + i, j, l, rc, cc, dk, bta);
      }
#pragma omp barrier
    }
  }
}

void zmt_blas_dgemm_2D_abcopy_abx_m_km_par_p(const char* transa, const char* transb,
                                             const zmt_int* m, const zmt_int* n,
                                             const zmt_int* k, const double* alpha,
                                             const double* a, const zmt_int* lda,
                                             const double* b, const zmt_int* ldb,
                                             const double* beta, double* c, const zmt_int* ldc,
                                             gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const zmt_int T = std::max<zmt_int>(1, pr->threads);
  const zmt_int t = omp_get_thread_num();
  const zmt_int um = unroll(desc->unroll_m);
  void* raw_a = private_buffer(t == T - 1 ? 2 : 1, desc->a_buffer_size, desc->a_align_shift);
  void* raw_b = private_buffer(1, desc->b_buffer_size, desc->b_align_shift);
  const bool bad_a = zmt_serv_check_ptr_and_warn(raw_a, "DGEMM") != 0;
  const bool bad_b = zmt_serv_check_ptr_and_warn(raw_b, "DGEMM") != 0;
  const bool packed = !bad_a && !bad_b;
  if (!packed) {
    zmt_serv_deallocate(raw_a);
    zmt_serv_deallocate(raw_b);
    raw_a = raw_b = nullptr;
  }
  double* pa = packed ? align_up(raw_a, desc->a_align_shift) : nullptr;
  double* pb = packed ? align_up(raw_b, desc->b_align_shift) : nullptr;
  const std::int32_t version = packed ? 64 : 0;
  const zmt_int kb = std::max<zmt_int>(1, pr->kb), mb = std::max<zmt_int>(1, pr->mb);
  const zmt_int nb = std::max<zmt_int>(1, pr->nb);
  const zmt_int group = nb * T, full = g.n / group;
  const zmt_int slices = full * T + (g.n - full * group + nb - 1) / nb;

  // Rows of thread o and the chunks they go in: as few chunks of at most mb
  // as they need, of even size (whole row unrolls): every chunk packs all of
  // B again, so a short last chunk would pay a full B pass for a few rows.
  struct RowPlan {
    Share rows;
    zmt_int chunk, chunks;
  };
  const auto plan = [&](zmt_int o) {
    RowPlan r;
    r.rows = even_with_rest(g.m, T, o, um * (g.m / T / um));
    const zmt_int parts = (r.rows.count + mb - 1) / mb;
    const zmt_int even = parts > 1 ? round_up((r.rows.count + parts - 1) / parts, um) : mb;
    r.chunk = even <= mb ? even : mb;
    r.chunks = r.rows.count > 0 ? (r.rows.count + r.chunk - 1) / r.chunk : 0;
    return r;
  };
  // Slice s of owner o: the column groups of nb·T columns each start with
  // a different thread's slice, the columns past the last group in order.
  const auto slice_column = [&](zmt_int o, zmt_int s) {
    return s < full * T ? s / T * group + ((o + s % T) % T) * nb : full * group + (s - full * T) * nb;
  };
  // One slice of a packed row chunk (packed A at pa_o) into C.
  const auto compute_slice = [&](const double* pa_o, zmt_int r0, zmt_int rc, zmt_int l,
                                 zmt_int dk, zmt_int j0) {
    zmt_int rows = rc, depth = dk, cc = std::min(nb, g.n - j0);
    const double* bta = l == 0 ? beta : &kOne;
    pr->copy_b(&depth, &cc, g.b_at(l, j0), ldb, pb, &desc->b_panel_distance, nullptr);
    const int status = pr->desc_block(transa, transb, &rows, &cc, &depth, alpha, pa_o,
                                      &desc->a_panel_distance, pb, &desc->b_panel_distance, bta,
                                      g.c_at(r0, j0), ldc, version, desc, 1, 1);
    g.packed_block(status, r0, j0, l, rows, cc, dk, bta);
  };

  // The slices of a packed chunk go out from its owner's word: the chunk's
  // number (1 up; depth block outer, chunk inner) in the high half, the
  // next slice in the low half. A thread done with its own slices takes
  // slices of the others' chunks, so a thread on a slow core holds nobody
  // up; the owner packs its next chunk only when every slice of the last
  // one is done, so each element of C still gets its depth blocks in
  // order, each from the same packed A and B as its owner would use.
  struct alignas(64) Owner {
    std::atomic<std::uint64_t> word;
    std::atomic<zmt_int> done;
    const double* pa;
  };
  Owner* owners = nullptr;
  std::atomic<zmt_int>* finished = nullptr;
  {
#pragma omp single copyprivate(owners, finished)
    {
      // A region with fewer threads than the split keeps the old way.
      void* raw = omp_get_num_threads() >= T
                      ? zmt_serv_allocate((std::size_t(T) + 1) * sizeof(Owner), 64)
                      : nullptr;
      if (raw != nullptr) {
        owners = static_cast<Owner*>(raw);
        for (zmt_int o = 0; o < T; ++o) {
          new (&owners[o]) Owner;
          owners[o].word.store(0, std::memory_order_relaxed);
          owners[o].done.store(0, std::memory_order_relaxed);
          owners[o].pa = nullptr;
        }
        finished = new (&owners[T]) std::atomic<zmt_int>(0);
      }
    }
  }
  const zmt_int depth_blocks = (g.k + kb - 1) / kb;
  // The next slice of an owner's published chunk: its number and slice,
  // false when none is left.
  const auto claim = [&](Owner& w, std::uint64_t* number, std::uint64_t* s) {
    std::uint64_t cur = w.word.load(std::memory_order_acquire);
    for (;;) {
      *number = cur >> 32;
      *s = cur & 0xffffffffu;
      if (*number == 0 || *s >= std::uint64_t(slices)) return false;
      if (w.word.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return true;
    }
  };
  // One slice of another thread's current chunk, if one is left.
  const auto take_one = [&]() {
    for (zmt_int d = 1; d < T; ++d) {
      const zmt_int o = (t + d) % T;
      Owner& w = owners[o];
      std::uint64_t number, s;
      if (claim(w, &number, &s)) {
        const RowPlan rp = plan(o);
        const zmt_int li = zmt_int(number - 1) / rp.chunks, ci = zmt_int(number - 1) % rp.chunks;
        const zmt_int l = li * kb, r0 = rp.rows.first + ci * rp.chunk;
        compute_slice(w.pa, r0, std::min(rp.chunk, rp.rows.count - ci * rp.chunk), l,
                      std::min(kb, g.k - l), slice_column(o, zmt_int(s)));
        w.done.fetch_add(1, std::memory_order_acq_rel);
        return true;
      }
    }
    return false;
  };

  if (t < T) {
    const RowPlan rp = plan(t);
    // Stealing needs this thread's buffers and the shared record.
    const bool shares = packed && owners != nullptr;
    for (zmt_int li = 0; li < depth_blocks; ++li) {
      const zmt_int l = li * kb;
      zmt_int dk = std::min(kb, g.k - l);
      const double* bta = l == 0 ? beta : &kOne;
      for (zmt_int ci = 0; ci < rp.chunks; ++ci) {
        zmt_int rc = std::min(rp.chunk, rp.rows.count - ci * rp.chunk);
        const zmt_int r0 = rp.rows.first + ci * rp.chunk;
        if (!packed) {
          for (zmt_int s = 0; s < slices; ++s) {
            const zmt_int j0 = slice_column(t, s);
            zmt_int cc = std::min(nb, g.n - j0);
            pr->desc_block(transa, transb, &rc, &cc, &dk, alpha, g.a_at(r0, l), lda,
                           g.b_at(l, j0), ldb, bta, g.c_at(r0, j0), ldc, version, desc, 1, 1);
          }
          continue;
        }
        pr->copy_a(&rc, &dk, g.a_at(r0, l), lda, pa, &desc->a_panel_distance, alpha);
        if (!shares) {
          for (zmt_int s = 0; s < slices; ++s) compute_slice(pa, r0, rc, l, dk, slice_column(t, s));
          continue;
        }
        Owner& me = owners[t];
        me.pa = pa;
        me.done.store(0, std::memory_order_relaxed);
        me.word.store((std::uint64_t(li * rp.chunks + ci + 1) << 32), std::memory_order_release);
        std::uint64_t number, s;
        while (claim(me, &number, &s)) {
          if (zmt_gemm_threading::private_copy_slice_hook != nullptr)
            zmt_gemm_threading::private_copy_slice_hook(int(t));
          compute_slice(pa, r0, rc, l, dk, slice_column(t, zmt_int(s)));
          me.done.fetch_add(1, std::memory_order_acq_rel);
        }
        // Slices others took must be done before this chunk's A is packed
        // over; meanwhile help the others.
        zmt_spin_wait pause;
        while (me.done.load(std::memory_order_acquire) < slices) {
          if (take_one())
            pause.reset();
          else
            pause();
        }
      }
    }
    // Every thread of the split counts itself done with its own chunks;
    // those with buffers help until all are.
    if (finished != nullptr) finished->fetch_add(1, std::memory_order_acq_rel);
    if (shares) {
      zmt_spin_wait pause;
      while (finished->load(std::memory_order_acquire) < T) {
        if (take_one())
          pause.reset();
        else
          pause();
      }
    }
  }
  // Nobody reads another thread's packed A or the record past here.
#pragma omp barrier
  if (t == 0 && owners != nullptr) zmt_serv_deallocate(owners);
  zmt_serv_deallocate(raw_a);
  zmt_serv_deallocate(raw_b);
#pragma omp barrier
}

void zmt_blas_dgemm_2D_acopy_n(const char* transa, const char* transb, const zmt_int* m,
                               const zmt_int* n, const zmt_int* k, const double* alpha,
                               const double* a, const zmt_int* lda, const double* b,
                               const zmt_int* ldb, const double* beta, double* c,
                               const zmt_int* ldc, gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const zmt_int t = omp_get_thread_num();
  const zmt_int p = std::max<zmt_int>(1, pr->p), q = std::max<zmt_int>(1, pr->q);
  const zmt_int um = unroll(desc->unroll_m), un = unroll(desc->unroll_n);
  const zmt_int uk = unroll(desc->unroll_k);
  const bool member = t < p * q;
  const zmt_int row = member ? t / q : 0, col = member ? t % q : 0;
  const zmt_int each_rows = um * (g.m / p / um);
  const Share rows = member ? even_with_rest(g.m, p, row, each_rows) : Share{0, 0};
  const Share cols = member ? even_with_rest(g.n, q, col, un * (g.n / q / un)) : Share{0, 0};
  const zmt_int kb = std::max<zmt_int>(1, pr->kb), mb = std::max<zmt_int>(1, pr->mb);
  // The most rows any grid row has (the last one): every thread walks that
  // many chunks so that all meet at the same barriers.
  const zmt_int most_rows = std::max(each_rows, g.m - (p - 1) * each_rows);
  const zmt_int chunks = (most_rows + mb - 1) / mb;
  const zmt_int a_stride =
      round_up(desc->a_buffer_size, zmt_int{1} << desc->a_align_shift) / zmt_int{sizeof(double)};
  const bool by_rows = g.k / q <= 64 || pr->cpu_class == zmt_gemm_threading::kClassType4;
  // Column pieces handed out on demand when the driver gave counters.
  const bool shared_pieces =
      pr->work != nullptr && 2 * p <= pr->work_count && p * q <= pr->threads;
  ColumnPieces pieces;
  pieces.count = 0;
  if (shared_pieces) guided_pieces(g.n, q, un, &pieces);
  // With pieces on demand and more than one step, the steps take turns on
  // two sets of chunks: a thread done with its pieces of one step packs its
  // part of the next into the other set at once, while slower threads still
  // read the first. No barrier stands between the steps: counters say
  // when a grid row's chunk is packed and when its pieces of the step
  // before are done, so a thread starts on a row as soon as both hold,
  // whatever the other rows' threads are doing. Each C element still takes
  // its depth blocks in order: a row's pieces of a step start only once
  // all its pieces of the step before are done, and a set is packed over
  // only once every thread is done with the step that read it. Without
  // the counters' memory the steps meet at a barrier after packing.
  const zmt_int steps = (g.k + kb - 1) / kb * chunks;
  void* raw_second = nullptr;
  // [0, p): parts of each grid row's chunks packed; [p, 2p): pieces of
  // each grid row done; 2p + u: steps thread u is done with (its last
  // claim included: a piece counter is set to 0 again only after that).
  // All only grow.
  gemm_work_counter* sync = nullptr;
  const std::int64_t team = omp_get_num_threads();
  if (shared_pieces && steps > 1) {
#pragma omp single copyprivate(raw_second, sync)
    {
      raw_second = private_buffer(static_cast<int>(p), a_stride * zmt_int{sizeof(double)},
                                  desc->a_align_shift);
      void* raw = raw_second != nullptr && p * q <= team
                      ? zmt_serv_allocate((2 * p + team) * sizeof(gemm_work_counter), 64)
                      : nullptr;
      if (raw != nullptr) {
        sync = static_cast<gemm_work_counter*>(raw);
        for (zmt_int r = 0; r < 2 * p + team; ++r) {
          new (&sync[r]) gemm_work_counter;
          sync[r].next.store(0, std::memory_order_relaxed);
        }
      }
    }
  }
  double* const first_set = pr->shared_a;
  double* const second_set = raw_second ? align_up(raw_second, desc->a_align_shift) : nullptr;
  zmt_int step = 0;
  for (zmt_int l = 0; l < g.k; l += kb) {
    zmt_int dk = std::min(kb, g.k - l);
    for (zmt_int ci = 0; ci < chunks; ++ci) {
      double* const chunk_set = second_set && (step & 1) ? second_set : first_set;
      double* const panel = chunk_set + row * a_stride;
      const zmt_int i = ci * mb;
      zmt_int rc = std::max<zmt_int>(0, std::min(mb, rows.count - i));
      if (sync != nullptr && step >= 2) {
        // This set was last read in the step before the last.
        for (std::int64_t u = 0; u < team; ++u)
          zmt_spin_until(
              [&] { return sync[2 * p + u].next.load(std::memory_order_acquire) >= step - 1; });
      }
      if (member && rc > 0) {
        const zmt_int r0 = rows.first + i;
        if (by_rows) {
          // Parts are whole 8-row strips; each lands where the set's packed
          // layout puts its first row: the 64-bit program's CPU type 4 set
          // packs its strips back to back at this depth block's (padded)
          // depth, the others (the 32-bit avx set too) one panel distance
          // apart.
          const Share part = even_with_rest(rc, q, col, rc / q / 8 * 8);
          const zmt_int offset = ZMT_BITS == 64 &&
                                         pr->cpu_class == zmt_gemm_threading::kClassType4
                                     ? part.first * round_up(dk, uk)
                                     : part.first / um * desc->a_panel_distance;
          zmt_int cnt = part.count;
          if (cnt > 0)
            pr->copy_a(&cnt, &dk, g.a_at(r0 + part.first, l), lda, panel + offset,
                       &desc->a_panel_distance, alpha);
        } else {
          const Share part = even_with_rest(dk, q, col, dk / q / 4 * 4);
          zmt_int depth = part.count;
          if (depth > 0)
            pr->copy_a(&rc, &depth, g.a_at(r0, l + part.first), lda, panel + part.first * um,
                       &desc->a_panel_distance, alpha);
        }
      }
      if (sync != nullptr) {
        if (member) {
          // The row's piece counter is free again (its last readers are
          // done, see above) and set to 0 before the row counts as packed.
          if (col == 0) pr->work[(step & 1) * p + row].next.store(0, std::memory_order_relaxed);
          sync[row].next.fetch_add(1, std::memory_order_release);
        }
      } else {
#pragma omp barrier
      }
      const double* bta = l == 0 ? beta : &kOne;
      // Columns [j0, j0 + cc) of grid row gr's chunk on its packed panel.
      const auto columns = [&](zmt_int gr, zmt_int j0, zmt_int cc) {
        const Share rs = even_with_rest(g.m, p, gr, each_rows);
        zmt_int rcount = std::max<zmt_int>(0, std::min(mb, rs.count - i));
        if (rcount <= 0 || cc <= 0) return;
        const zmt_int r0 = rs.first + i;
        const int status = pr->desc_block(transa, transb, &rcount, &cc, &dk, alpha,
                                          chunk_set + gr * a_stride, &desc->a_panel_distance,
                                          g.b_at(l, j0), ldb, bta, g.c_at(r0, j0), ldc,
                                          pr->kernel_version, desc, 1, 1);
        g.packed_block(status, r0, j0, l, rcount, cc, dk, bta);
      };
      if (shared_pieces) {
        // The grid rows' columns go out piece by piece: a
        // thread starts on its own grid row and, when that is done, helps
        // the others. Each C element still gets the same calls in the same
        // depth order, so the result does not depend on who takes a piece.
        gemm_work_counter* set = pr->work + (step & 1) * p;
        if (t == 0 && sync == nullptr)
          for (zmt_int r = 0; r < p; ++r)
            pr->work[((step + 1) & 1) * p + r].next.store(0, std::memory_order_relaxed);
        for (zmt_int s = 0; s < p; ++s) {
          const zmt_int gr = (row + s) % p;
          if (sync != nullptr) {
            const std::int64_t packed_want = q * (step + 1), done_want = pieces.count * step;
            zmt_spin_until([&] {
              return sync[gr].next.load(std::memory_order_acquire) >= packed_want &&
                     sync[p + gr].next.load(std::memory_order_acquire) >= done_want;
            });
          }
          for (;;) {
            const zmt_int u = set[gr].next.fetch_add(1, std::memory_order_relaxed);
            if (u >= pieces.count) break;
            columns(gr, pieces.start[u], pieces.start[u + 1] - pieces.start[u]);
            if (sync != nullptr) sync[p + gr].next.fetch_add(1, std::memory_order_release);
          }
        }
        if (sync != nullptr) sync[2 * p + t].next.store(step + 1, std::memory_order_release);
      } else if (member && rc > 0) {
        for (zmt_int j = 0; j < cols.count; j += 10000000)
          columns(row, cols.first + j, std::min<zmt_int>(10000000, cols.count - j));
      }
      ++step;
      if (!second_set) {
#pragma omp barrier
      }
    }
  }
  if (second_set) {
#pragma omp barrier
#pragma omp single nowait
    {
      zmt_serv_deallocate(raw_second);
      zmt_serv_deallocate(sync);
    }
  }
}

#if ZMT_BITS == 32
// Thread t packs rows [t·mm, t·mm + mm) of op(A) (the last thread the rest)
// block by block into its own slot of the copy area, alpha folded in, and
// multiplies them into its band of C. Every thread walks the block counts
// of the last thread's share, so a thread with fewer rows (or none, or one
// beyond the grid) still meets the others at both barriers of each step.
void zmt_blas_dgemm_1D_acopy(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* lda, const double* b,
                             const zmt_int* ldb, const double* beta, double* c,
                             const zmt_int* ldc, gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const zmt_int t = omp_get_thread_num();
  const zmt_int rows_grid = std::max<zmt_int>(1, pr->p), cols_grid = std::max<zmt_int>(1, pr->q);
  const zmt_int threads = static_cast<zmt_int>(pr->threads);
  const zmt_int um = unroll(desc->unroll_m), uk = unroll(desc->unroll_k);
  const zmt_int mm = um * (g.m / rows_grid / um);
  const zmt_int last = std::max(g.m - mm * (threads / cols_grid - 1), mm);
  if (g.k <= 0) return;
  const zmt_int mb = std::max<zmt_int>(1, pr->mb), kb = std::max<zmt_int>(1, pr->kb);
  const bool member = t < threads;
  const zmt_int r0 = t * mm;
  double* const panel = pr->shared_a + (t / cols_grid) * (desc->a_buffer_size / 8);
  for (zmt_int p0 = 0; p0 < g.k; p0 += kb) {
    zmt_int kk = std::min(kb, g.k - p0);
    const zmt_int ld = round_up(kk, uk) * um;
    for (zmt_int i0 = 0; i0 < last; i0 += mb) {
      const zmt_int w = std::min(i0 + mb, mm) - i0, wl = std::min(i0 + mb, last) - i0;
      if (member) {
        zmt_int rows = t == threads - 1 ? wl : w;
        if (rows > 0) pr->copy_a(&rows, &kk, g.a_at(r0 + i0, p0), lda, panel, &ld, alpha);
      }
#pragma omp barrier
      if (member) {
        zmt_int rows = t >= threads - cols_grid ? wl : w;
        const zmt_int first = (t / cols_grid) * mm + i0;
        zmt_int cols = g.n;
        if (rows > 0) {
          const int status = pr->desc_block(transa, transb, &rows, &cols, &kk, alpha, panel, &ld,
                                            g.b_at(p0, 0), ldb, &kOne, g.c_at(first, 0), ldc,
                                            pr->kernel_version, desc, 1, 1);
          g.packed_block(status, first, 0, p0, rows, cols, kk, &kOne);
        }
      }
#pragma omp barrier
    }
  }
}

// The same with columns: thread t packs columns [t·nn, t·nn + nn) of op(B)
// (the last thread the rest) into its own slot, column block by column
// block and depth block by depth block, and multiplies op(A) by them.
void zmt_blas_dgemm_1D_bcopy(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* lda, const double* b,
                             const zmt_int* ldb, const double* beta, double* c,
                             const zmt_int* ldc, gemm_kernel_desc* desc, gemm_prototype* pr) {
  const Gemm g = make(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, desc, pr);
  const zmt_int t = omp_get_thread_num();
  const zmt_int rows_grid = std::max<zmt_int>(1, pr->p), cols_grid = std::max<zmt_int>(1, pr->q);
  const zmt_int threads = static_cast<zmt_int>(pr->threads);
  const zmt_int un = unroll(desc->unroll_n), uk = unroll(desc->unroll_k);
  const zmt_int nn = un * (g.n / cols_grid / un);
  const zmt_int last = std::max(g.n - nn * (threads / rows_grid - 1), nn);
  const zmt_int nbb = std::max<zmt_int>(1, std::min<zmt_int>(pr->nb, last));
  if (last <= 0) return;
  const zmt_int kb = std::max<zmt_int>(1, pr->kb);
  const bool member = t < threads;
  const zmt_int c0 = t * nn;
  const zmt_int slot = desc->b_buffer_size / 8;
  for (zmt_int j0 = 0; j0 < last; j0 += nbb) {
    const zmt_int w = std::min(j0 + nbb, nn) - j0, wl = std::min(j0 + nbb, last) - j0;
    for (zmt_int p0 = 0; p0 < g.k; p0 += kb) {
      zmt_int kk = std::min(kb, g.k - p0);
      const zmt_int ld = round_up(kk, uk) * un;
      if (member) {
        zmt_int cols = t == threads - 1 ? wl : w;
        if (cols > 0)
          pr->copy_b(&kk, &cols, g.b_at(p0, c0 + j0), ldb, pr->shared_b + t * slot, &ld,
                     nullptr);
      }
#pragma omp barrier
      if (member) {
        zmt_int cols = t >= threads - rows_grid ? wl : w;
        const zmt_int first = (t / rows_grid) * nn + j0;
        zmt_int rows = g.m;
        if (cols > 0) {
          const int status = pr->desc_block(transa, transb, &rows, &cols, &kk, alpha,
                                            g.a_at(0, p0), lda, pr->shared_b + (t / rows_grid) * slot,
                                            &ld, &kOne, g.c_at(0, first), ldc, pr->kernel_version,
                                            desc, 1, 1);
          g.packed_block(status, 0, first, p0, rows, cols, kk, &kOne);
        }
      }
#pragma omp barrier
    }
  }
}
#endif

void zmt_blas_dgemm_xgemm_external_omp(const char* transa, const char* transb, const zmt_int* m,
                                       const zmt_int* n, const zmt_int* k, const double* alpha,
                                       const double* a, const zmt_int* lda, const double* b,
                                       const zmt_int* ldb, const double* beta, double* c,
                                       const zmt_int* ldc, gemm_kernel_desc* desc,
                                       gemm_prototype* pr) {
  const bool a_n = (*transa & ~0x20) == 'N';
  const zmt_int mb = std::max<zmt_int>(1, pr->mb);
  for (zmt_int f = 0; f < *m; f += mb) {
    zmt_int rows = std::min(mb, *m - f);
    pr->block(transa, transb, &rows, n, k, alpha, a_n ? a + f : a + f * *lda, lda, b, ldb, beta,
              c + f, ldc, 1, 1);
  }
}

void zmt_blas_dgemm_omp_free_prototype_memory(void** buffer) { zmt_serv_deallocate(*buffer); }

}  // extern "C"
