// The GEMM threading driver of kernel API 2: one parallel region in which
// every thread lets the set's thread options choose how the product is
// shared, cuts its own blocks of A, B and C, and runs the copy scheme of
// that choice: private packing inside the set's driver, A blocks packed
// once per row subset, or A and B both packed once per grid row and column.
//
// The set is reached only through the dispatch stubs and the kernel_info
// routines. Shared packed blocks live in the subset records the driver owns
// for the call; the subsets meet at team barriers.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/gemm_api2_copy.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"

namespace zmt_gemm_api2 {
namespace {

// ---- partitions -----------------------------------------------------------

// Share of part i of a grid dimension of `extent` items in `parts` parts by
// split mode 0 or 1; columns use one step for every part when the runtime
// adjusts thread counts. *used receives the parts that exist.
Share grid_share(zmt_int extent, zmt_int parts, bool rows, int dynamic, zmt_int i,
                 zmt_int* used) {
  const zmt_int q = extent / parts;
  zmt_int start, step = q;
  *used = parts;
  if (extent - q * (parts - 1) <= q + 1) {
    start = i * q;
  } else if (dynamic == 0) {
    const zmt_int r = extent % parts;
    start = i * q + std::min(i, r);
    step = q + (i < r ? 1 : 0);
  } else {
    step = rows && extent - q * (parts - 1) > parts ? q + 2 : q + 1;
    *used = ceil_div(extent, step);
    start = i * step;
  }
  zmt_int count = i == *used - 1 ? extent - start : step;
  count = std::max<zmt_int>(0, std::min(count, extent - start));
  start = std::max<zmt_int>(0, std::min(start, extent - 1));
  return {start, count};
}

// Share of part i by split mode 2: whole register tiles, or single items
// when there are fewer tiles than parts and the counts are fixed.
Share tile_share(zmt_int extent, zmt_int parts, zmt_int tile, int dynamic, zmt_int i,
                 zmt_int* used) {
  const zmt_int tiles = ceil_div(extent, tile);
  const bool whole = dynamic != 0 || tiles >= parts;
  const zmt_int unit = whole ? tile : 1, units = whole ? tiles : extent;
  *used = std::max<zmt_int>(1, std::min(units, parts));
  const zmt_int v = units / *used, r = units % *used;
  const zmt_int start = (std::min(i, r) + v * i) * unit;
  zmt_int count = (v + (i < r ? 1 : 0)) * unit;
  count = std::max<zmt_int>(0, std::min(count, extent - start));
  return {start, count};
}

// ---- copy-scheme helpers ----------------------------------------------------

// Every thread that takes part in the call meets here once, after all
// buffers were requested, so all of them read the same failure flag: a
// failure seen by some members of a subset and not by others would leave
// the subset's barriers waiting for ever, or free a buffer still in use.
void meet_all_participants(const thread_info* info) {
  const bool grid = info->partition_kind == ZMT_PART_GRID_DOWN ||
                    info->partition_kind == ZMT_PART_GRID_ALONG;
  const zmt_int subsets = grid ? info->grid_rows : 1;
  team_barrier* all = info->a_subset_barrier - info->a_subset - 1;
  zmt_barrier_wait(all, info->a_subset * info->threads + info->thread_number,
                   subsets * info->threads);
}

// Rows of one shared A block: up to ten times the set's block rows.
zmt_int a_block_rows(const gemm_buffers& rec, zmt_int threads, zmt_int rows, zmt_int mr) {
  const zmt_int R = std::min<zmt_int>(threads, 10) * rec.mb;
  return R > rows ? round_up(rows, mr) : R;
}

// Column pieces of the shared-A scheme: the same whole number of pieces,
// three or more, for every thread (so equal cores finish together), each at
// least one register tile and at most one B panel wide.
zmt_int piece_count(zmt_int n, zmt_int threads, zmt_int nb, zmt_int nr) {
  const zmt_int share = ceil_div(n, threads);
  const zmt_int each = std::max<zmt_int>(3, ceil_div(share, std::max(nr, nb - nr)));
  return std::max<zmt_int>(1, std::min(threads * each, n / nr));
}

// First column of piece j of `count` (n for j = count): whole register tiles
// except for the end.
zmt_int piece_start(zmt_int j, zmt_int count, zmt_int n, zmt_int nr) {
  if (j >= count) return n;
  return static_cast<zmt_int>(static_cast<std::int64_t>(j) * n / count / nr * nr);
}

// Row parts of each of the last column pieces of a block: threads that free
// up at different times share the end of the block in smaller units, so
// the one that takes the last whole piece holds the others up less.
constexpr zmt_int kTailRowParts = 4;

// Work unit u of a block of `count` column pieces and `rows` rows, the last
// `tail` pieces cut into kTailRowParts row parts (edges on register strips
// from the block's first row, the last part to the end): piece, first row
// and row count.
struct Unit {
  zmt_int piece, first, rows;
};
Unit unit_of(zmt_int u, zmt_int count, zmt_int tail, zmt_int rows, zmt_int mr) {
  const zmt_int head = count - tail;
  if (u < head) return {u, 0, rows};
  const zmt_int q = u - head, part = q % kTailRowParts;
  auto edge = [&](zmt_int p) {
    return p >= kTailRowParts
               ? rows
               : static_cast<zmt_int>(static_cast<std::int64_t>(p) * rows / kTailRowParts / mr * mr);
  };
  return {head + q / kTailRowParts, edge(part), edge(part + 1) - edge(part)};
}

// Nothing to multiply: C := beta C. Every thread decides alike, so no
// barrier is reached.
bool only_scaling(op_params* op, blas_matrix_desc* a, blas_matrix_desc* c, kernel_info* kinfo) {
  if (op->alpha != 0.0 && a->columns != 0) return false;
  if (op->beta != 1.0) kinfo->scale(c, &op->beta);
  return true;
}

gemm_copy_routine* copy_routine_of(const thread_info& info) {
  if (info.partition_kind == ZMT_PART_K_SPLIT) return gblock_by_k_omp;
  switch (info.copy_scheme) {
    case ZMT_COPY_LOOKAHEAD: return omp_parallel_acopy_lookahead;
    case ZMT_COPY_SHARED_A: return omp_parallel_acopy;
    case ZMT_COPY_SHARED_AB: return omp_parallel_abcopy;
    default: return omp_no_parallel_copy;
  }
}

typedef void thread_opts_fn(op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*,
                            thread_info*);
thread_opts_fn* thread_opts_of(int cpu_type) {
  if (cpu_type == ZMT_CPU_AVX512) return set_thread_opts_avx512;
  if (cpu_type == ZMT_CPU_MANY_CORE) return set_thread_opts_avx512_hc;
  return set_thread_opts_avx2;
}

void map_and_fill(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                  thread_info* info, kernel_info* kinfo) {
  zmt_blas_dgemm_map_thread_to_kernel(info, &kinfo->strategy);
  zmt_blas_dgemm_initialize_kernel_info(op, a, b, c, &kinfo->strategy, kinfo);
}

void body(op_params op, blas_matrix_desc a, blas_matrix_desc b, blas_matrix_desc c,
          thread_info info, Subsets& subsets) {
  kernel_info kinfo;
  info.thread_number = omp_get_thread_num();
  info.threads = omp_get_num_threads();
  if (info.threads == 1) {
    info.copy_scheme = ZMT_COPY_PRIVATE;
    map_and_fill(&op, &a, &b, &c, &info, &kinfo);
    kinfo.driver(&op, &a, &b, &c, nullptr, &kinfo);
    return;
  }
  thread_opts_of(info.cpu_type)(&op, &a, &b, &c, &info);
  gemm_copy_routine* routine = copy_routine_of(info);
  info.copy_routine = reinterpret_cast<void (*)(void)>(routine);
  map_and_fill(&op, &a, &b, &c, &info, &kinfo);
  switch (info.partition_kind) {
    case ZMT_PART_ROWS: {
      const Share s = split_share(info.split_mode, a.rows, info.threads, info.thread_number,
                                  kinfo.strategy.mr);
      a = zmt_sub_desc(a, s.first, 0, s.count, a.columns);
      partition_1d(&c, &info, &kinfo);
      break;
    }
    case ZMT_PART_COLUMNS: {
      if (info.copy_scheme == ZMT_COPY_SHARED_A) break;  // it hands out column pieces itself
      const Share s = split_share(info.split_mode, b.columns, info.threads, info.thread_number,
                                  kinfo.strategy.nr);
      b = zmt_sub_desc(b, 0, s.first, b.rows, s.count);
      partition_1d(&c, &info, &kinfo);
      break;
    }
    case ZMT_PART_GRID_DOWN:
    case ZMT_PART_GRID_ALONG: partition_2d(&a, &b, &c, &info, &kinfo); break;
    default: break;
  }
  if (info.thread_number >= info.threads) return;
  subsets.attach(&info);
  routine(&op, &a, &b, &c, &info, &kinfo);
}

}  // namespace

Subsets::Subsets(zmt_int p)
    : count_(p / 2 + 3),
      buffers_(new gemm_buffers[static_cast<std::size_t>(count_)]()),
      barriers_(new team_barrier[static_cast<std::size_t>(count_) + 1]) {
  for (zmt_int i = 0; i <= count_; ++i) {
    barriers_[i].count.store(0, std::memory_order_relaxed);
    barriers_[i].generation.store(0, std::memory_order_relaxed);
  }
}

void Subsets::attach(thread_info* info) {
  const auto in = [this](std::int32_t i) { return i >= 0 && i < count_; };
  info->a_subset_buffers = in(info->a_subset) ? buffers(info->a_subset) : nullptr;
  info->a_subset_barrier = in(info->a_subset) ? barrier(info->a_subset) : nullptr;
  info->b_subset_buffers = in(info->b_subset) ? buffers(info->b_subset) : nullptr;
  info->b_subset_barrier = in(info->b_subset) ? barrier(info->b_subset) : nullptr;
}

}  // namespace zmt_gemm_api2

using namespace zmt_gemm_api2;

extern "C" void partition_1d(blas_matrix_desc* d, thread_info* info, kernel_info* kinfo) {
  if (info->partition_kind == ZMT_PART_ROWS) {
    const Share s = split_share(info->split_mode, d->rows, info->threads, info->thread_number,
                                kinfo->strategy.mr);
    *d = zmt_sub_desc(*d, s.first, 0, s.count, d->columns);
  } else if (info->partition_kind == ZMT_PART_COLUMNS) {
    const Share s = split_share(info->split_mode, d->columns, info->threads, info->thread_number,
                                kinfo->strategy.nr);
    *d = zmt_sub_desc(*d, 0, s.first, d->rows, s.count);
  }
}

extern "C" void partition_2d(blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                             thread_info* info, kernel_info* kinfo) {
  const zmt_int m = c->rows, n = c->columns, gr = info->grid_rows, gc = info->grid_columns;
  const int d = zmt_serv_get_dynamic();
  // The grid that exists: gr' x gc' (shares computed once the counts are known).
  zmt_int rows_used, cols_used;
  auto row_share = [&](zmt_int i) {
    return info->split_mode == 2 ? tile_share(m, gr, kinfo->strategy.mr, d, i, &rows_used)
                                 : grid_share(m, gr, true, d, i, &rows_used);
  };
  auto col_share = [&](zmt_int j) {
    return info->split_mode == 2 ? tile_share(n, gc, kinfo->strategy.nr, d, j, &cols_used)
                                 : grid_share(n, gc, false, d, j, &cols_used);
  };
  row_share(0);
  col_share(0);
  const zmt_int t = info->thread_number;
  const bool inside = t < rows_used * cols_used;
  zmt_int row = 0, col = 0;
  if (info->partition_kind == ZMT_PART_GRID_ALONG) {
    row = t / cols_used;
    col = t % cols_used;
  } else {
    row = t % rows_used;
    col = t / rows_used;
  }
  info->grid_rows = static_cast<std::int32_t>(rows_used);
  info->grid_columns = static_cast<std::int32_t>(cols_used);
  info->threads = static_cast<std::int32_t>(rows_used * cols_used);
  if (inside) {
    const Share r = row_share(row), s = col_share(col);
    *a = zmt_sub_desc(*a, r.first, 0, r.count, a->columns);
    *b = zmt_sub_desc(*b, 0, s.first, b->rows, s.count);
    *c = zmt_sub_desc(*c, r.first, s.first, r.count, s.count);
  } else {
    *a = zmt_sub_desc(*a, 0, 0, 0, 0);
    *b = zmt_sub_desc(*b, 0, 0, 0, 0);
    *c = zmt_sub_desc(*c, 0, 0, 0, 0);
    row = 0;
  }
  const std::int32_t number = static_cast<std::int32_t>(inside ? col : cols_used);
  if (info->copy_scheme == ZMT_COPY_SHARED_A || info->copy_scheme == ZMT_COPY_SHARED_AB) {
    info->a_subset = static_cast<std::int32_t>(row);
    info->thread_number = number;
    info->threads = info->threads_used = static_cast<std::int32_t>(cols_used);
    if (info->copy_scheme == ZMT_COPY_SHARED_AB) {
      info->b_subset = static_cast<std::int32_t>(rows_used + col);
      info->b_thread_number = static_cast<std::int32_t>(inside ? row : cols_used);
      info->b_threads = info->b_threads_used = static_cast<std::int32_t>(rows_used);
    } else {
      info->b_subset = info->b_thread_number = info->b_threads = info->b_threads_used = -1;
    }
  } else {
    info->a_subset = info->b_subset = -1;
  }
}

extern "C" void omp_no_parallel_copy(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                     blas_matrix_desc* c, thread_info*, kernel_info* kinfo) {
  kinfo->driver(op, a, b, c, nullptr, kinfo);
}

// Partition by columns: b and c arrive whole. With the call's queue the
// threads take column pieces as they free up (the cores of one machine do
// not keep one speed, and fixed shares wait for the slowest); without it
// each takes its fixed share. Either way every element gets the same sums.
extern "C" void omp_parallel_acopy(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                   blas_matrix_desc* c, thread_info* info, kernel_info* kinfo) {
  const bool columns = info->partition_kind == ZMT_PART_COLUMNS;
  blas_matrix_desc b_share = *b, c_share = *c;
  if (columns) {
    partition_1d(&b_share, info, kinfo);
    partition_1d(&c_share, info, kinfo);
  }
  if (only_scaling(op, a, &c_share, kinfo)) return;
  std::atomic<std::int64_t>* pieces = columns && info->queue ? &info->queue->pieces : nullptr;
  if (pieces == nullptr) {
    *b = b_share;
    *c = c_share;
  }
  const zmt_int t = info->thread_number, nt = info->threads, used = info->threads_used;
  const zmt_int m = a->rows, k = a->columns, mr = kinfo->strategy.mr;
  team_barrier* barrier = info->a_subset_barrier;
  gemm_buffers* shared = info->a_subset_buffers;
  if (t == 0) {
    zmt_blas_dgemm_initialize_buffers(a, b, &kinfo->strategy, shared);
    shared->mb = a_block_rows(*shared, nt, m, mr);
    shared->kind = ZMT_BUF_A;
    shared->get(shared);
    if (shared->allocation == nullptr) flag_failure(info);
  }
  gemm_buffers own;
  zmt_blas_dgemm_initialize_buffers(a, b, &kinfo->strategy, &own);
  own.mb = a_block_rows(own, nt, m, mr);
  own.get(&own);
  if (own.allocation == nullptr) flag_failure(info);
  meet_all_participants(info);
  if (failed(info)) {
    if (t == 0) {
      zmt_serv_check_ptr_and_warn(nullptr, "DGEMM");
      shared->free(shared);
    }
    own.free(&own);
    kinfo->fallback(op, a, &b_share, &c_share);
    return;
  }
  const zmt_int R = own.mb, kb = shared->kb, n = c->columns;
  const zmt_int nr = kinfo->strategy.nr;
  const zmt_int count = pieces ? piece_count(n, nt, own.nb, nr) : 1;
  const zmt_int tail = pieces ? std::min(nt, count) : 0;
  const zmt_int units = count + tail * (kTailRowParts - 1);
  for (zmt_int kk = 0; kk < k; kk += kb) {
    const zmt_int kc = std::min(kb, k - kk);
    for (zmt_int ii = 0; ii < m; ii += R) {
      const zmt_int r = std::min(R, m - ii);
      blas_matrix_desc ablk = zmt_sub_desc(*a, ii, kk, r, kc);
      const blas_matrix_desc P = shaped(shared->a_panel, kc, r);
      zmt_barrier_wait(barrier, t, nt);
      // Every piece of the last block was taken before anyone got here.
      if (pieces && t == 0) pieces->store(0, std::memory_order_relaxed);
      pack_a_share(ablk, P, t, used, &op->alpha, kinfo);
      zmt_barrier_wait(barrier, t, nt);
      const double beta = op->beta;
      for (zmt_int next = 0;; ++next) {
        const zmt_int u = pieces ? pieces->fetch_add(1, std::memory_order_relaxed) : next;
        if (u >= units) break;
        const Unit part = unit_of(u, count, tail, r, mr);
        if (part.rows == 0) continue;
        const zmt_int p = part.piece;
        const zmt_int j = piece_start(p, count, n, nr), w = piece_start(p + 1, count, n, nr) - j;
        blas_matrix_desc apart = zmt_sub_desc(ablk, part.first, 0, part.rows, kc);
        blas_matrix_desc bblk = zmt_sub_desc(*b, kk, j, kc, w);
        blas_matrix_desc cblk = zmt_sub_desc(*c, ii + part.first, j, part.rows, w);
        own.a_panel = P;
        own.a_panel.data = P.address(0, part.first, &P);
        own.a_panel.columns = part.rows;
        op->beta = beta;
        kinfo->driver(op, &apart, &bblk, &cblk, &own, kinfo);
      }
      op->beta = beta;
    }
    op->beta = 1.0;
  }
  own.free(&own);
  zmt_barrier_wait(barrier, t, nt);
  if (t == 0) shared->free(shared);
}

extern "C" void omp_parallel_abcopy(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                    blas_matrix_desc* c, thread_info* info, kernel_info* kinfo) {
  if (only_scaling(op, a, c, kinfo)) return;
  if (op->beta != 0.0 && op->beta != 1.0) {
    kinfo->scale(c, &op->beta);
    op->beta = 1.0;
  }
  team_barrier *a_barrier, *b_barrier;
  std::int32_t ta, na, tb, nb;
  blas_thread_get_thread_subset_data(info, 0, &a_barrier, &ta, &na);
  blas_thread_get_thread_subset_data(info, 1, &b_barrier, &tb, &nb);
  const zmt_int k = a->columns, m = a->rows;
  gemm_buffers* sa = info->a_subset_buffers;
  gemm_buffers* sb = info->b_subset_buffers;
  if (ta == 0) {
    zmt_blas_dgemm_initialize_buffers(a, b, &kinfo->strategy, sa);
    sa->mb = a_block_rows(*sa, na, m, kinfo->strategy.mr);
    sa->count = ceil_div(m, sa->mb);  // A blocks of this grid row
    sa->kind = ZMT_BUF_A;
    sa->get(sa);
    if (sa->allocation == nullptr) flag_failure(info);
  }
  if (tb == 0) {
    zmt_blas_dgemm_initialize_buffers(a, b, &kinfo->strategy, sb);
    const zmt_int nb0 = sb->nb, width = 2 * static_cast<zmt_int>(nb) * nb0;
    sb->mb = nb0;
    sb->nb = width > b->columns ? round_up(b->columns, kinfo->strategy.nr) : width;
    sb->kind = ZMT_BUF_B;
    sb->get(sb);
    if (sb->allocation == nullptr) flag_failure(info);
  }
  meet_all_participants(info);
  if (failed(info)) {
    if (ta == 0 && tb == 0) zmt_serv_check_ptr_and_warn(nullptr, "DGEMM");
    if (ta == 0) sa->free(sa);
    if (tb == 0) sb->free(sb);
    kinfo->fallback(op, a, b, c);
    return;
  }
  // Grid rows may hold different numbers of A blocks, but every member of a
  // B subset (one per grid row) must reach the same B barriers: all run
  // the largest count, a row without a block left packing its B share only.
  zmt_int blocks = 0;
  for (zmt_int row = 0; row < info->grid_rows; ++row)
    blocks = std::max(blocks, (sa - info->a_subset + row)->count);
  const zmt_int R = sa->mb, kb = sa->kb, nb0 = sb->mb, W = sb->nb, n = c->columns;
  for (zmt_int kk = 0; kk < k; kk += kb) {
    const zmt_int kc = std::min(kb, k - kk);
    for (zmt_int ii = 0; ii < blocks * R; ii += R) {
      const zmt_int r = std::max<zmt_int>(0, std::min(R, m - ii));
      const blas_matrix_desc PA = shaped(sa->a_panel, kc, r);
      zmt_barrier_wait(a_barrier, ta, na);
      if (r > 0)
        pack_a_share(zmt_sub_desc(*a, ii, kk, r, kc), PA, ta, info->threads_used, &op->alpha,
                     kinfo);
      zmt_barrier_wait(a_barrier, ta, na);
      for (zmt_int jj = 0; jj < n; jj += W) {
        const zmt_int cw = std::min(W, n - jj);
        zmt_barrier_wait(b_barrier, tb, nb);
        const blas_matrix_desc PB = shaped(sb->b_panel, kc, cw);
        pack_b_share(zmt_sub_desc(*b, kk, jj, kc, cw), PB, tb, info->b_threads_used, kinfo);
        zmt_barrier_wait(b_barrier, tb, nb);
        for (zmt_int j2 = jj; r > 0 && j2 < jj + cw; j2 += nb0) {
          const zmt_int w = std::min(nb0, jj + cw - j2);
          blas_matrix_desc pb = shaped(PB, kc, w);
          pb.data = PB.address(0, j2 - jj, &PB);
          const blas_matrix_desc cblk = zmt_sub_desc(*c, ii, j2, r, w);
          kinfo->ker0(&kOne, &PA, &pb, &op->beta, &cblk, &kZeroWord);
        }
      }
    }
    op->beta = 1.0;
  }
  zmt_barrier_wait(a_barrier, ta, na);
  if (ta == 0) sa->free(sa);
  zmt_barrier_wait(b_barrier, tb, nb);
  if (tb == 0) sb->free(sb);
}

extern "C" void gemm_omp_driver_v2(op_params op, blas_matrix_desc a, blas_matrix_desc b,
                                   blas_matrix_desc c, thread_info info) {
  // The look-ahead queue of the call, shared by every copy of info.
  la_queue queue;
  if (info.queue == nullptr) info.queue = &queue;
  if (nocopy_3d(info.cpu_type, op, a, b, c, info.threads)) {
    kernel_info kinfo;
    info.copy_scheme = ZMT_COPY_NOCOPY_3D;
    map_and_fill(&op, &a, &b, &c, &info, &kinfo);
    thread_opts_of(info.cpu_type)(&op, &a, &b, &c, &info);
    omp_simple_3d(&op, &a, &b, &c, &info, &kinfo);
    return;
  }
  Subsets subsets(info.threads);
#pragma omp parallel num_threads(info.threads)
  body(op, a, b, c, info, subsets);
}
