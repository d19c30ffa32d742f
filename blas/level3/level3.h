// Records of the level-3 framework of the strategy-design kernel sets
// (kernel API 2): the strategy (which driver family, loop order, register
// tile), the per-operation callback table kernel_info, the packing-buffer
// record gemm_buffers and the team GEMM's slot record.
//
// The sets fill and read these records; the BLAS layer's threading drivers
// copy them between threads, so they are plain data with the field order
// fixed here. Integer fields are zmt_int (8 bytes in the 64-bit programs,
// 4 in the 32-bit ones), as are the slots of kernel_info.
//
// Room blas/level3 (compiled per set): may include blas/kernel/common and
// service/; never blas/threading, blas/dispatch or the entries.
#pragma once

#include <atomic>
#include <cstdint>

#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/thread_info.h"

extern "C" {

// Operation codes beyond those of thread_info.h.
enum { ZMT_OP_SYMM = 1, ZMT_OP_SYRK = 3, ZMT_OP_SYR2K = 5, ZMT_OP_GEMMT = 9 };

// The operations with rows of their own in kernel_info and cases of their
// own in the unbuffered fallback; every other code runs as a plain GEMM.
static inline bool zmt_op_has_own_row(std::int32_t operation) {
  return operation == ZMT_OP_SYMM || operation == ZMT_OP_SYRK || operation == ZMT_OP_SYR2K ||
         operation == ZMT_OP_TRMM || operation == ZMT_OP_TRSM || operation == ZMT_OP_GEMMT;
}

// Matrix flag of a packed-panel descriptor.
enum : std::uint32_t { ZMT_MAT_PACKED = 0x80 };

// Strategy kinds.
enum : std::uint32_t {
  ZMT_STRATEGY_DEFAULT = 0,
  ZMT_STRATEGY_GENERIC = 2,   // A and B packed by the driver
  ZMT_STRATEGY_ACOPIED = 4,   // A arrives packed
  ZMT_STRATEGY_NOCOPY = 16,   // no packing at all
  ZMT_STRATEGY_GENERIC32 = 32,
};

// Buffer kinds of gemm_buffers.
enum : std::uint32_t {
  ZMT_BUF_A = 1,
  ZMT_BUF_B = 2,
  ZMT_BUF_AB = 3,
  ZMT_BUF_SHARED_B = 4,
  ZMT_BUF_SHARED_A = 5,
};

typedef int (*gemm_strategy_check_fn)(gemm_strategy* s);

struct gemm_strategy {
  std::uint32_t mode;        // 2 packed drivers, 4 no-copy driver
  std::uint32_t kind;        // ZMT_STRATEGY_*
  std::uint32_t loop_order;  // 4, 32 or 128
  std::uint32_t pack_mode;   // 2 selects the pack-mode buffer callbacks
  std::uint32_t spare0, spare1;
  zmt_int mr, nr, ku;        // register tile and k unroll
  zmt_int mr8, nr8, ku8;     // the same rounded up to multiples of 8
  gemm_strategy_check_fn check;
};

// Callback types of kernel_info.
typedef void (*kinfo_scale_fn)(const blas_matrix_desc* c, const double* factor);
typedef void (*kinfo_copy_fn)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                              const double* alpha, const std::int64_t* offset);
typedef void (*kinfo_diag_scale_fn)(blas_matrix_desc* panel, std::int64_t offset);
typedef void (*kinfo_ker0_fn)(const double* alpha, const blas_matrix_desc* a,
                              const blas_matrix_desc* b, const double* beta,
                              const blas_matrix_desc* c, const std::int64_t* offset);
typedef int (*kinfo_driver_fn)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                               blas_matrix_desc* c, gemm_buffers* buffers, kernel_info* kinfo);
typedef void (*kinfo_fallback_fn)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                  blas_matrix_desc* c);
// The rank-k slots: the scaling of C's triangle (ZMT_MAT_UPPER in C's flags:
// upper, else lower) placed by its diagonal offset (row of C's first
// element minus its column in the whole matrix), and the rank-k driver,
// which gets C's diagonal offset too.
typedef void (*kinfo_syrk_scale_fn)(const blas_matrix_desc* c, const double* factor,
                                    const std::int64_t* offset);
typedef int (*kinfo_syrk_driver_fn)(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                    blas_matrix_desc* c, const std::int64_t* offset,
                                    gemm_buffers* buffers, kernel_info* kinfo);

struct kernel_info {
  zmt_int min_m;                   // 0: minimum m of the packed path
  zmt_int min_n;                   // 1: minimum n
  zmt_int third;                   // 2: a further size
  const char* name;                // 3: routine name
  kinfo_scale_fn scale;            // 4: C := factor * C
  kinfo_copy_fn copy_a;            // 5
  kinfo_copy_fn copy_b;            // 6
  kinfo_diag_scale_fn diag_scale;  // 7: diagonal scaling of a triangular panel
  kinfo_ker0_fn ker0;              // 8: packed GEMM step
  kinfo_ker0_fn tri_kernel;        // 9: triangular micro-kernel wrapper
  kinfo_driver_fn driver;          // 10
  kinfo_fallback_fn fallback;      // 11: the whole operation without buffers
  kinfo_syrk_scale_fn syrk_scale;  // 12
  kinfo_syrk_driver_fn syrk_driver;  // 13
  gemm_strategy strategy;          // the strategy after its check
};

struct gemm_buffers {
  void* allocation;             // from zmt_serv_allocate; null when none
  void* header;                 // pack mode only
  blas_matrix_desc a_panel;     // packed-panel descriptors
  blas_matrix_desc b_panel;
  std::uint32_t kind;           // ZMT_BUF_*
  zmt_int mb, nb, kb;
  zmt_int a_offset, a_align, b_offset, b_align;
  zmt_int count;                // shared panels
  int (*get)(gemm_buffers* b);
  int (*set)(void* memory, gemm_buffers* b);
  void (*free)(gemm_buffers* b);
};

// One slot of the team GEMM's ring (the panel a team packed, shared with
// the other teams). The recorded panel and the words below the lock are
// written under the slot's lock; state and teams_computing are also polled
// without it.
struct team_gemm_slot {
  kernel_info kinfo;
  gemm_buffers own;             // the packed panel
  gemm_buffers shared;          // slot 0 only: one packed-B area per team
  gemm_buffers* shared_in_use;  // slot 0's shared areas, in every slot
  const double* a;              // the panel packed last: its A, m, k, lda and letter
  zmt_int rows, columns, ld;
  char transa;
  std::int32_t lock;
  std::atomic<std::int64_t> state;  // -1 idle, 1 copying A, 2 computing, 3 resetting
  std::atomic<std::int64_t> teams_computing;
  double alpha;                 // the alpha the panel was packed with
};

// Slots lie this many bytes apart in the ring allocation.
constexpr std::size_t kTeamSlotStride = sizeof(void*) == 8 ? 6464 : 3392;
static_assert(sizeof(team_gemm_slot) <= kTeamSlotStride, "a team GEMM slot fits its stride");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "slot words are lock-free");

// Barrier of a fixed group of threads inside a larger parallel region (the
// thread subsets of the GEMM threading driver, the teams of the team LU and
// of the sets' team GEMM). Both words only grow: after e episodes of n
// members, generation = e (n - 1). Each word sits on its own cache line, so
// the arrivals do not disturb the line the waiting members poll. The owner
// zeroes both words once, before the first episode.
struct team_barrier {
  alignas(64) std::atomic<std::uint64_t> count;       // arrivals of the workers
  alignas(64) std::atomic<std::uint64_t> generation;  // arrival total last released
};

// One episode of the group's barrier. rank 0 is the one master; nthreads is
// the same for every member. A group of one returns without touching the
// record. Everything a member wrote before it arrived is visible to every
// member after it leaves.
void zmt_barrier_wait(team_barrier* barrier, zmt_int rank, zmt_int nthreads);

}  // extern "C"
