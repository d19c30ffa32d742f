// The GEMM threading of the kernel sets of kernel API 1: the prototype that
// tells every thread of the region how the product is split, the choice of
// that prototype, and the partition strategies.
#pragma once

#include <atomic>
#include <cstdint>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/common/kset_interface.h"

#if ZMT_PREV_RELEASE
// The earlier programs' names: the driver is the host path behind their
// DGEMM entry, and the strategies carry a lower-case dimension.
#define zmt_blas_dgemm_omp_driver_v1 zmt_blas_gemm_host
#define zmt_blas_dgemm_1D_row zmt_blas_dgemm_1d_row
#define zmt_blas_dgemm_1D_col zmt_blas_dgemm_1d_col
#define zmt_blas_dgemm_2D_bsrc zmt_blas_dgemm_2d_bsrc
#define zmt_blas_dgemm_2D_xgemm_p zmt_blas_dgemm_2d_xgemm_p
#define zmt_blas_dgemm_1D_with_copy_0 zmt_blas_dgemm_1d_with_copy_0
#define zmt_blas_dgemm_2D_abcopy_abx_m_km_par_p zmt_blas_dgemm_2d_abcopy_abx_m_km_par_p
#define zmt_blas_dgemm_2D_acopy_n zmt_blas_dgemm_2d_acopy_n
#define zmt_blas_dgemm_1D_acopy zmt_blas_dgemm_1d_acopy
#define zmt_blas_dgemm_1D_bcopy zmt_blas_dgemm_1d_bcopy
#endif

extern "C" {

// The threaded DGEMM of kernel API 1 that the entry hands its work to.
void zmt_blas_dgemm_omp_driver_v1(const char* transa, const char* transb, const zmt_int* m,
                                  const zmt_int* n, const zmt_int* k, const double* alpha,
                                  const double* a, const zmt_int* lda, const double* b,
                                  const zmt_int* ldb, const double* beta, double* c,
                                  const zmt_int* ldc);

struct gemm_prototype;

typedef void gemm_partition_fn(const char* transa, const char* transb, const zmt_int* m,
                               const zmt_int* n, const zmt_int* k, const double* alpha,
                               const double* a, const zmt_int* lda, const double* b,
                               const zmt_int* ldb, const double* beta, double* c,
                               const zmt_int* ldc, gemm_kernel_desc* desc,
                               gemm_prototype* proto);

// m, n, k in; mb, nb, kb and the descriptor's three unroll words out.
typedef void gemm_blk_info_fn(const zmt_int* m, const zmt_int* n, const zmt_int* k, zmt_int* mb,
                              zmt_int* nb, zmt_int* kb, zmt_int* um, zmt_int* un, zmt_int* uk);

// One counter of column pieces a compute step hands out, on its own cache
// line.
struct alignas(64) gemm_work_counter {
  std::atomic<std::int64_t> next;
};

struct gemm_prototype {
  std::int64_t threads;                // T the strategy assumes
  std::int64_t p, q;                   // thread grid
  std::int64_t mb, nb, kb;             // block sizes
  ZMT_KSET_FN_T(xdgemm) * block;       // baseline sets' block routine
  ZMT_KSET_FN_T(xdgemm_par) * desc_block;  // descriptor sets' block routine
  gemm_partition_fn* partition;
  gemm_desc_copy_fn copy_a;
  gemm_desc_copy_fn copy_b;
  double* shared_a;
  double* shared_b;
  unsigned char a_is_n, b_is_n, a_is_t, b_is_t;
  std::int32_t kernel_version;
  std::int32_t shared_a_count;
  std::int32_t shared_b_count;
  std::int32_t cpu_class;
  std::int64_t cache_size;
  std::int32_t api_support;
  gemm_blk_info_fn* blk_info;
  // Counters the driver gives the region (all 0) so that threads can take
  // pieces as they free up: column pieces of the shared-copy strategy, row
  // pieces of the grid cells (null: fixed shares); work_count of them.
  gemm_work_counter* work;
  std::int32_t work_count;
};

void zmt_blas_dgemm_omp_get_prototype(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc, gemm_prototype* proto);

gemm_partition_fn zmt_blas_dgemm_1D_row;
gemm_partition_fn zmt_blas_dgemm_1D_col;
gemm_partition_fn zmt_blas_dgemm_2D_bsrc;
gemm_partition_fn zmt_blas_dgemm_2D_xgemm_p;
gemm_partition_fn zmt_blas_dgemm_1D_with_copy_0;
gemm_partition_fn zmt_blas_dgemm_2D_abcopy_abx_m_km_par_p;
gemm_partition_fn zmt_blas_dgemm_2D_acopy_n;
#if ZMT_BITS == 32
// The 32-bit programs' private-copy splits: each thread packs its own row
// panel of op(A) (acopy) or column panel of op(B) (bcopy) into its slot of
// the copy area and multiplies its own band of C. C must already hold
// beta·C: every block adds.
gemm_partition_fn zmt_blas_dgemm_1D_acopy;
gemm_partition_fn zmt_blas_dgemm_1D_bcopy;
#endif

// The product on the calling thread in row panels of the prototype's mb.
void zmt_blas_dgemm_xgemm_external_omp(const char* transa, const char* transb, const zmt_int* m,
                                       const zmt_int* n, const zmt_int* k, const double* alpha,
                                       const double* a, const zmt_int* lda, const double* b,
                                       const zmt_int* ldb, const double* beta, double* c,
                                       const zmt_int* ldc, gemm_kernel_desc* desc,
                                       gemm_prototype* proto);

void zmt_blas_dgemm_omp_free_prototype_memory(void** buffer);

}  // extern "C"

namespace zmt_gemm_threading {

// Processor classes of the threading rules.
enum CpuClass : std::int32_t {
  kClassDefault = 0,
  kClassType2NoJqw = 1,
  kClassType2JqwBigL2 = 2,
  kClassType3 = 3,
  kClassType2JqwSmallL2 = 4,
  kClassType4 = 5,
  kClassOtherBarcelona = 6,
  kClassType5 = 7,  // the maker's AVX2-level type (not in the current 64-bit program)
  kClassOtherBulldozer = 8,
};

// The processor class of the running processor.
std::int32_t processor_class();

// True when the class scales C by beta before the product.
bool prescales(std::int32_t cpu_class);

// Whether the threading test lets a product of this shape use p threads
// (classes other than 0 and 6).
bool threading_pays(zmt_int m, zmt_int n, zmt_int k, zmt_int p);

// Rows [first, first + count) of thread t in the split of the scaling body.
struct Range {
  zmt_int first;
  zmt_int count;
};

// Share of thread t in the one-dimensional split of `extent` rows or
// columns over `parts` threads (zmt_blas_dgemm_1D_row and _col).
Range one_dimensional_share(zmt_int extent, zmt_int parts, zmt_int t);

// Share of thread t of T in the split of the beta-scaling body.
bool scaling_splits_rows(zmt_int m, zmt_int n, zmt_int k, zmt_int T);

// Test seam of the private-copy strategy: when set, called by a thread
// before each column slice of its own rows it computes (owner), so a test
// can hold one thread up and make the others take over its slices.
extern void (*private_copy_slice_hook)(int owner);

// Test seams of the row pieces of zmt_blas_dgemm_2D_bsrc: the hook, when
// set, is called by a thread before each piece of its own cell it takes;
// a piece has more rows than give row_piece_least_work multiply-adds.
extern void (*row_piece_hook)(int owner);
extern std::int64_t row_piece_least_work;

}  // namespace zmt_gemm_threading
