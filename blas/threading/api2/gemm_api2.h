// The GEMM threading of the kernel sets of kernel API 2: the driver that
// opens the parallel region, the thread-option routines that decide how a
// product is shared, the partitions that cut each thread's blocks, the copy
// schemes (private packing, or packed blocks shared by thread subsets) and
// the small-n stripe path. Internal to the BLAS layer and its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"

// CPU types of the three kernel sets of kernel API 2.
#if ZMT_BITS == 32
enum : std::int32_t { ZMT_CPU_AVX2 = 7, ZMT_CPU_MANY_CORE = 8, ZMT_CPU_AVX512 = 9 };
#else
enum : std::int32_t { ZMT_CPU_AVX2 = 5, ZMT_CPU_MANY_CORE = 6, ZMT_CPU_AVX512 = 7 };
#endif

// Partition kinds and copy schemes (thread_info words).
enum : std::int32_t {
  ZMT_PART_ROWS = 0,        // rows of A and C split, B whole
  ZMT_PART_COLUMNS = 1,     // columns of B and C split, A whole
  ZMT_PART_GRID_DOWN = 2,   // grid, consecutive threads run down a grid column
  ZMT_PART_GRID_ALONG = 3,  // grid, consecutive threads run along a grid row
  ZMT_PART_K_SPLIT = 5,     // partial products over k, summed
  ZMT_PART_LOOKAHEAD = 7,   // the look-ahead scheme shares the work itself
};
enum : std::int32_t {
  ZMT_COPY_PRIVATE = 0,     // each thread packs for itself
  ZMT_COPY_SHARED_A = 1,    // an A subset packs A blocks together
  ZMT_COPY_LOOKAHEAD = 2,
  ZMT_COPY_SHARED_AB = 4,   // A by row subsets, B by column subsets
  ZMT_COPY_NOCOPY_3D = 5,
};

// The look-ahead scheme's records: one task as a leader hands it to its
// group, one group's shared record, and the call's task queue.
struct la_task {
  std::int64_t row_block, column_block, k_block;
  std::int64_t row_start, column_start, k_start;
  std::int64_t rows, columns, depth;
  std::int64_t kind;    // -1 pack A, -2 pack B, c >= 0 compute task c
  std::int64_t claim;   // claim index of a pack claim
  std::int64_t claims;  // claims per window
  std::int32_t a_buffer;
};

// Group states besides a step (-1, -2, c >= 0).
enum : std::int32_t { ZMT_LA_RELEASE = -997, ZMT_LA_IDLE = -998, ZMT_LA_FINISH = -999 };

struct alignas(64) la_group {
  la_task task;                 // the published step's task
  blas_matrix_desc b_panel;     // the group's packed-B descriptor
  std::int32_t size;
  int lock;                     // guards changes of arrivals
  alignas(64) std::atomic<std::int32_t> state;
  std::atomic<std::int32_t> arrivals;
  // Row pieces of the current compute step taken so far by the members.
  alignas(64) std::atomic<std::int64_t> pieces;
};

struct la_queue {
  std::int32_t groups;
  std::int64_t window;          // S = NB: tasks that use one A block
  std::int64_t m, n, k;
  std::int64_t mb, nb, kb;
  std::int64_t MB, NB, KB;
  std::int64_t tasks_per_row_block;
  std::int64_t total;           // N
  // Counters, changed only inside the queue's critical section.
  std::atomic<std::int64_t> low;         // L: compute tasks below are complete
  std::atomic<std::int64_t> next;        // c: next compute task to hand out
  std::atomic<std::int64_t> window_end;  // W: tasks below have their A block packed
  std::int64_t* group_tasks;    // per group: -1 pack claim, c >= 0 compute, -999 none
  la_group* group_records;
  std::atomic<std::int32_t> buffer_flag;
  std::atomic<std::int32_t> claims_issued;
  std::atomic<std::int32_t> claims_done;
  std::int32_t claims_per_window;  // P = max(groups, 8)
  // Column pieces of the current A block taken so far (shared-A scheme).
  std::atomic<std::int64_t> pieces;
};

typedef void gemm_copy_routine(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                               blas_matrix_desc* c, thread_info* info, kernel_info* kinfo);

extern "C" {

// The multi-threaded product on a set of kernel API 2, p = info.threads > 1.
void gemm_omp_driver_v2(op_params op, blas_matrix_desc a, blas_matrix_desc b,
                        blas_matrix_desc c, thread_info info);

// Row stripes of C on the set's sequential GEMM for A transposed and very
// few columns on the AVX-512 sets; 1 when it did the product, 0 declined.
int use_smalln_kernels(const char* transa, const char* transb, const zmt_int* m,
                       const zmt_int* n, const zmt_int* k, const double* alpha, const double* a,
                       const zmt_int* lda, const double* b, const zmt_int* ldb,
                       const double* beta, double* c, const zmt_int* ldc, int cpu_type);

// Thread options: each writes the partition kind, copy scheme, split mode,
// grids and block sizes of info from the shapes and info.threads.
void set_thread_opts_avx2(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                          blas_matrix_desc* c, thread_info* info);
void set_thread_opts_avx512(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                            blas_matrix_desc* c, thread_info* info);
void set_thread_opts_avx512_hc(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                               blas_matrix_desc* c, thread_info* info);
int nocopy_checker_avx512_hc(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                             blas_matrix_desc* c, thread_info* info);

void partition_1d(blas_matrix_desc* d, thread_info* info, kernel_info* kinfo);
void partition_2d(blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                  thread_info* info, kernel_info* kinfo);

gemm_copy_routine omp_no_parallel_copy;
gemm_copy_routine omp_parallel_acopy;
gemm_copy_routine omp_parallel_abcopy;
gemm_copy_routine omp_parallel_acopy_lookahead;  // copy scheme 2
gemm_copy_routine gblock_by_k_omp;               // partition kind 5

// The no-copy 3-D split: its own parallel region of the requested thread
// count over gm x gn x kp independent sub-products, partial results summed
// in a fixed order.
void omp_simple_3d(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                   thread_info* info, kernel_info* kinfo);

// The k split's reduction: adds the kp - 1 partial results (slots w1 apart,
// leading dimension ldw) of columns j0 .. j1 - 1 and rows 0 .. rows - 1 into
// C, in a fixed order; `columns` and `scale` are not read.
void sum_all_matrices(zmt_int rows, zmt_int columns, zmt_int j0, zmt_int j1, double scale,
                      double* c, zmt_int ldc, const double* w, zmt_int ldw, zmt_int w1,
                      zmt_int kp);

}  // extern "C"

namespace zmt_gemm_api2 {

// Start and count of one thread's share of a dimension.
struct Share {
  zmt_int first;
  zmt_int count;
};

// Share of thread i of P in g items by split mode 0, 1 or 2; u is the
// register tile of the dimension (mode 2 hands out whole tiles).
Share split_share(int mode, zmt_int g, zmt_int P, zmt_int i, zmt_int u);

// The machine facts the many-core options weigh: the high-bandwidth memory
// budget (all bits set: unlimited), the generation with the extra vector
// instructions, the physical cores, and the set's register tile and packed-B
// panel width for the product.
struct ManyCoreFacts {
  std::uint64_t fast_memory;
  int wqz;
  zmt_int cores;
  zmt_int mr, nr, nb;
};

// The many-core options with the machine facts given (the routine of the
// same name asks the services and the set for them).
void thread_opts_many_core(const op_params& op, const blas_matrix_desc& a,
                           const blas_matrix_desc& b, const blas_matrix_desc& c,
                           const ManyCoreFacts& facts, thread_info* info);
bool many_core_nocopy(const blas_matrix_desc& a, const blas_matrix_desc& b,
                      const blas_matrix_desc& c, const op_params& op, int wqz, zmt_int p);

// The driver's no-copy 3-D test of a CPU type.
bool nocopy_3d(int cpu_type, const op_params& op, const blas_matrix_desc& a,
               const blas_matrix_desc& b, const blas_matrix_desc& c, zmt_int p);

// The fitted model of the k-split choice: t, and prediction 1 when t >= 0.5
// rounds to one or more.
double k_split_model(zmt_int m, zmt_int n, zmt_int k, zmt_int p);
int k_split_prediction(double t);

// The k-split grid (steps after the test's requirements): rows, columns and
// k slices with product p.
struct Grid3 {
  zmt_int gm, gn, kp;
};
Grid3 k_split_grid(zmt_int m, zmt_int n, zmt_int k, zmt_int p);

// The thread subsets of one driver call: h + 3 shared buffer records and
// barriers for h = p / 2, and one more barrier for all threads that take
// part, which the copy schemes reach from the subset barrier pointer.
class Subsets {
 public:
  explicit Subsets(zmt_int p);
  zmt_int count() const { return count_; }
  gemm_buffers* buffers(zmt_int i) { return &buffers_[i]; }
  team_barrier* barrier(zmt_int i) { return &barriers_[1 + i]; }
  // Points the subset words of info at the records its indices select.
  void attach(thread_info* info);

 private:
  zmt_int count_;
  std::unique_ptr<gemm_buffers[]> buffers_;
  std::unique_ptr<team_barrier[]> barriers_;  // [0]: all participants; [1 + i]: subset i
};

}  // namespace zmt_gemm_api2
