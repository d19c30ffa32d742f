// The shared packed triangle of the left triangular multiply B := alpha·op(A)·B
// in the parallel leaf: thread 0 packs each panel of op(A) once into a
// buffer all threads read; each thread packs only its own columns of B and
// runs the set's micro-kernels against the shared panel. Blocks of op(A)'s
// columns are taken in the order that keeps the product in place: from the
// last to the first for a lower op(A), from the first to the last for an
// upper one.
//
// Failures to get packing memory never fail the product: the threads fall
// back to the set's unbuffered routine on their own slices. Each failure
// test reads a word that is written only before the barrier preceding the
// test, so every thread of the team sees the same answer and all reach the
// same barriers:
//   - after the first barrier, the shared panel's allocation address, which
//     only thread 0 writes before that barrier (it drops the panel there
//     when an earlier leaf of the call already failed);
//   - after the per-thread gets and the barrier that follows them, the
//     call's failure flag, which within the region is written only by those
//     gets (thread 0 reads it before the first barrier).
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/trsm_api2.h"

namespace {

zmt_int round_up(zmt_int a, zmt_int u) { return u > 1 ? (a + u - 1) / u * u : a; }

void flag_failure(const thread_info* info) {
  std::atomic_ref<std::int32_t>(*info->failure).store(1, std::memory_order_relaxed);
}
bool failed(const thread_info* info) {
  return std::atomic_ref<std::int32_t>(*info->failure).load(std::memory_order_relaxed) != 0;
}

void barrier(const thread_info* info) {
  zmt_barrier_wait(info->a_subset_barrier, info->thread_number, info->threads);
}

// A packed panel descriptor of the given depth and extent, starting at
// extent index `first` of the record's panel.
blas_matrix_desc panel_view(const blas_matrix_desc& panel, zmt_int depth, zmt_int extent,
                            zmt_int first) {
  blas_matrix_desc d = panel;
  d.rows = depth;
  d.columns = extent;
  d.data = panel.address(0, first, &d);
  return d;
}

// What one thread needs to walk its columns against a shared panel.
struct ThreadPart {
  op_params* op;
  blas_matrix_desc* a;
  blas_matrix_desc* b;
  thread_info* info;
  kernel_info* kinfo;
  gemm_buffers own;
};

// Sets up and gets the thread's packed-B record; false (after every thread
// freed its record and ran the fallback on its slice) when any thread of
// the team failed to get one.
bool get_own(ThreadPart& t) {
  zmt_blas_dgemm_initialize_buffers(t.a, t.b, &t.kinfo->strategy, &t.own);
  t.own.kind = ZMT_BUF_B;
  t.own.kb = round_up(t.own.kb, t.kinfo->strategy.mr);
  t.own.get(&t.own);
  if (t.own.allocation == nullptr) flag_failure(t.info);
  barrier(t.info);
  if (!failed(t.info)) return true;
  t.own.free(&t.own);
  t.kinfo->fallback(t.op, t.a, t.b, nullptr);
  return false;
}

// Thread 0 packs op(A)'s rows [r, r + u) of the block columns [l, l + h)
// into the shared panel between two barriers.
blas_matrix_desc pack_panel(const ThreadPart& t, const gemm_buffers& shared, zmt_int r,
                            zmt_int u, zmt_int l, zmt_int h) {
  static const double one = 1.0;
  const blas_matrix_desc panel = panel_view(shared.a_panel, h, u, 0);
  barrier(t.info);
  if (t.info->thread_number == 0) {
    const blas_matrix_desc src = zmt_sub_desc(*t.a, r, l, u, h);
    blas_matrix_desc dst = panel;
    const std::int64_t offset = r - l;
    t.kinfo->copy_a(&src, &dst, &one, &offset);
    if (t.op->diag_code == 0 && t.kinfo->diag_scale) t.kinfo->diag_scale(&dst, offset);
  }
  barrier(t.info);
  return panel;
}

// For each chunk of the thread's columns: packs B's rows [l, l + h), then
// the rows [r, r + u) of the chunk get ker0 on the panel rows [0, g0) and
// [g1, u) and the triangular kernel on [g0, g1) with diagonal offset `diag`.
void multiply_panel(const ThreadPart& t, const blas_matrix_desc& panel, zmt_int r, zmt_int u,
                    zmt_int l, zmt_int h, zmt_int g0, zmt_int g1, std::int64_t diag) {
  static const double one = 1.0;
  const zmt_int n = t.b->columns, nb = std::max<zmt_int>(t.own.nb, 1);
  for (zmt_int j = 0; j < n; j += nb) {
    const zmt_int c = std::min(nb, n - j);
    const blas_matrix_desc src = zmt_sub_desc(*t.b, l, j, h, c);
    blas_matrix_desc pb = panel_view(t.own.b_panel, h, c, 0);
    t.kinfo->copy_b(&src, &pb, &one, nullptr);
    if (g0 > 0) {
      const blas_matrix_desc pa = panel_view(panel, h, g0, 0);
      const blas_matrix_desc cb = zmt_sub_desc(*t.b, r, j, g0, c);
      t.kinfo->ker0(&one, &pa, &pb, &one, &cb, nullptr);
    }
    if (g1 > g0) {
      const blas_matrix_desc pa = panel_view(panel, h, g1 - g0, g0);
      const blas_matrix_desc cb = zmt_sub_desc(*t.b, r + g0, j, g1 - g0, c);
      t.kinfo->tri_kernel(&one, &pa, &pb, &one, &cb, &diag);
    }
    if (u > g1) {
      const blas_matrix_desc pa = panel_view(panel, h, u - g1, g1);
      const blas_matrix_desc cb = zmt_sub_desc(*t.b, r + g1, j, u - g1, c);
      t.kinfo->ker0(&one, &pa, &pb, &one, &cb, nullptr);
    }
  }
}

}  // namespace

extern "C" void omp_shared_copy(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                blas_matrix_desc* c, thread_info* info, kernel_info* kinfo) {
  if (op->alpha != 1.0) {
    kinfo->scale(b, &op->alpha);
    // alpha is the same for every thread: all of them stop here.
    if (op->alpha == 0.0) return;
    op->alpha = 1.0;
  }
  gemm_buffers* shared = info->a_subset_buffers;
  if (info->thread_number == 0) {
    zmt_blas_dgemm_initialize_buffers(a, b, &kinfo->strategy, shared);
    shared->kb = round_up(shared->kb, kinfo->strategy.mr);
    shared->kind = ZMT_BUF_A;
    shared->get(shared);
    if (shared->allocation == nullptr)
      flag_failure(info);
    else if (failed(info))
      shared->free(shared);  // an earlier leaf of this call failed: all fall back
  }
  barrier(info);
  if (shared->allocation == nullptr) {
    kinfo->fallback(op, a, b, nullptr);
    return;
  }
  if (zmt_trsm_api2::op_lower(*a))
    omp_shared_copy_ll(op, a, b, c, info, shared, kinfo);
  else
    omp_shared_copy_lu(op, a, b, c, info, shared, kinfo);
  barrier(info);
  if (info->thread_number == 0) shared->free(shared);
}

extern "C" void omp_shared_copy_ll(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                   blas_matrix_desc*, thread_info* info, gemm_buffers* shared,
                                   kernel_info* kinfo) {
  ThreadPart t{op, a, b, info, kinfo, {}};
  if (!get_own(t)) return;
  const zmt_int m = b->rows, kb = shared->kb, mb = shared->mb;
  // Block columns from the last (m mod kb wide) to the first; in each, row
  // panels from the bottom (the odd one first) up to the block's top row.
  for (zmt_int e = m, h = m % kb ? m % kb : kb; e > 0; e -= h, h = kb) {
    const zmt_int l = e - h;
    for (zmt_int bottom = m, u = (m - l) % mb ? (m - l) % mb : mb; bottom > l;
         bottom -= u, u = mb) {
      const zmt_int r = bottom - u;
      const blas_matrix_desc panel = pack_panel(t, *shared, r, u, l, h);
      // Panel rows inside the block, then the rows below it.
      const zmt_int inside = std::max<zmt_int>(0, std::min(u, e - r));
      multiply_panel(t, panel, r, u, l, h, 0, inside, r - l);
    }
  }
  t.own.free(&t.own);
}

extern "C" void omp_shared_copy_lu(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                   blas_matrix_desc*, thread_info* info, gemm_buffers* shared,
                                   kernel_info* kinfo) {
  ThreadPart t{op, a, b, info, kinfo, {}};
  if (!get_own(t)) return;
  const zmt_int m = b->rows, kb = shared->kb, mb = shared->mb;
  // Block columns from the first to the last; in each, row panels from row
  // 0 down to the block's end.
  for (zmt_int l = 0; l < m; l += kb) {
    const zmt_int h = std::min(kb, m - l), e = l + h;
    for (zmt_int r = 0; r < e; r += mb) {
      const zmt_int u = std::min(mb, e - r);
      const blas_matrix_desc panel = pack_panel(t, *shared, r, u, l, h);
      // Panel rows above the block, then the rows inside it.
      const zmt_int above = std::min(std::max<zmt_int>(l - r, 0), u);
      multiply_panel(t, panel, r, u, l, h, above, u, std::max<zmt_int>(r - l, 0));
    }
  }
  t.own.free(&t.own);
}
