// The no-copy 3-D split: one DGEMM as gm x gn x kp independent work items,
// each one tile of C over one k slice, multiplied by the set's no-copy
// driver straight from A and B. Slice 0 writes C with the caller's beta,
// the other slices write partial results into a workspace; then the items
// of each tile add the partials into C, each for its own columns, in a
// fixed order, waiting on per-item completion flags.
//
// A thread computes all of its items and raises their flags before it
// starts any sum, so a region with fewer threads than items (a call nested
// in a user's parallel region) completes too.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/gemm_api2_copy.h"
#include "blas/threading/spin_wait.h"
#include "service/memory/memory.h"

using namespace zmt_gemm_api2;

namespace {

struct alignas(64) CompletionFlag {
  std::atomic<std::int32_t> done{0};
};

// One work item t < gm gn kp: its tile, its slice and the place of its
// partial result.
struct Item {
  zmt_int tile;   // D = ri + cj gm
  zmt_int slice;  // E
  zmt_int row0, rows, col0, cols, k0, depth;
};

Item item_of(zmt_int t, zmt_int gm, zmt_int gn, zmt_int kp, zmt_int m, zmt_int n, zmt_int k,
             zmt_int mb, zmt_int nb, zmt_int kb) {
  const zmt_int s = t / (gm * gn), plane = t % (gm * gn);
  const zmt_int ri = plane % gm, cj = plane / gm;
  // Slices 0 and kp - 1 trade places.
  const zmt_int e = kp > 1 ? (s == 0 ? kp - 1 : (s == kp - 1 ? 0 : s)) : 0;
  Item it;
  it.tile = ri + cj * gm;
  it.slice = e;
  it.row0 = ri * mb;
  it.rows = std::max<zmt_int>(0, std::min(it.row0 + mb, m) - it.row0);
  it.col0 = cj * nb;
  it.cols = std::max<zmt_int>(0, std::min(it.col0 + nb, n) - it.col0);
  it.k0 = e * kb;
  it.depth = std::max<zmt_int>(0, std::min(it.k0 + kb, k) - it.k0);
  return it;
}

// C[:, R] := C[:, R] + W[:, R] over the tile's rows.
void add_columns(double* c, zmt_int ldc, const double* w, zmt_int ldw, zmt_int rows, Share R) {
  for (zmt_int j = R.first; j < R.first + R.count; ++j)
    for (zmt_int i = 0; i < rows; ++i) c[i + j * ldc] = c[i + j * ldc] + w[i + j * ldw];
}

}  // namespace

extern "C" void omp_simple_3d(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                              blas_matrix_desc* c, thread_info* info, kernel_info* kinfo) {
  const zmt_int gm = info->grid_rows, gn = info->grid_columns, kp = info->grid_k_slices;
  const zmt_int mb = info->mb3, nb = info->nb3, kb = info->kb3;
  const zmt_int m = c->rows, n = c->columns, k = a->columns;
  const zmt_int items = gm * gn * kp;
  const zmt_int v = std::max<zmt_int>(info->threads, items);
  const zmt_int ldw = round_up(mb, 64) + 8;
  const zmt_int slot = ldw * nb;
  std::unique_ptr<CompletionFlag[]> flags;
  double* work = nullptr;
  if (kp > 1) {
    flags.reset(new CompletionFlag[static_cast<std::size_t>(v)]);
    work = static_cast<double*>(zmt_serv_allocate(
        static_cast<std::size_t>(gm * gn * (kp - 1) * slot) * sizeof(double), 2097152));
    if (work == nullptr) {
      kinfo->driver(op, a, b, c, nullptr, kinfo);
      return;
    }
  }
  auto slot_of = [&](zmt_int tile, zmt_int e) { return work + (tile * (kp - 1) + e - 1) * slot; };

#pragma omp parallel num_threads(info->requested_threads)
  {
    // The static schedule without chunk: contiguous blocks of items.
    const zmt_int T = omp_get_num_threads(), t = omp_get_thread_num();
    const zmt_int q = v / T, r = v % T;
    const zmt_int first = t * q + std::min(t, r), last = first + q + (t < r ? 1 : 0);
    const zmt_int end = std::min(last, items);
    for (zmt_int x = first; x < end; ++x) {
      const Item it = item_of(x, gm, gn, kp, m, n, k, mb, nb, kb);
      op_params own = *op;
      blas_matrix_desc ablk = zmt_sub_desc(*a, it.row0, it.k0, it.rows, it.depth);
      blas_matrix_desc bblk = zmt_sub_desc(*b, it.k0, it.col0, it.depth, it.cols);
      blas_matrix_desc target;
      if (it.slice == 0) {
        target = zmt_sub_desc(*c, it.row0, it.col0, it.rows, it.cols);
      } else {
        target = *c;
        target.data = slot_of(it.tile, it.slice);
        target.ld = ldw;
        target.rows = it.rows;
        target.columns = it.cols;
        own.beta = 0.0;
      }
      if (it.rows > 0 && it.cols > 0) kinfo->driver(&own, &ablk, &bblk, &target, nullptr, kinfo);
      if (kp > 1)
        flags[it.tile * kp + it.slice].done.store(1, std::memory_order_release);
    }
    if (kp > 1) {
      for (zmt_int x = first; x < end; ++x) {
        const Item it = item_of(x, gm, gn, kp, m, n, k, mb, nb, kb);
        const Share R = slice_share(it.cols, kp, it.slice);
        double* ct = c->address(it.row0, it.col0, c);
        auto wait_for = [&](zmt_int e) {
          std::atomic<std::int32_t>& f = flags[it.tile * kp + e].done;
          zmt_spin_until([&] { return f.load(std::memory_order_acquire) != 0; });
        };
        if (it.slice > 0) {
          wait_for(0);
          add_columns(ct, c->ld, slot_of(it.tile, it.slice), ldw, it.rows, R);
        }
        for (zmt_int e = 1; e < kp; ++e) {
          if (e == it.slice) continue;
          wait_for(e);
          add_columns(ct, c->ld, slot_of(it.tile, e), ldw, it.rows, R);
        }
      }
    }
  }
  if (kp > 1) zmt_serv_deallocate(work);
}
