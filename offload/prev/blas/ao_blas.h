// The offloaded DGEMM and DTRSM: what the two entries run after the
// framework has granted them the cards, the card tasks and drivers that
// share a product or a solve with the cards, and the decomposition of a
// solve's right-hand sides between cards and host threads.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"
#include "offload/prev/aa_fw.h"

extern "C" {

// The offload parameters of one granted DGEMM, handed by value to every card
// task.
struct ao_gemm_params {
  std::int32_t scheme;  // 0 simple, 1 one-dimensional, 2 two-dimensional (A), 3 (A transposed)
  std::int64_t m;
  std::int64_t block;  // column block b: 128 or 360
  std::int64_t k;
  std::int64_t tile_rows;     // 3840
  std::int64_t tile_columns;  // 3600
  std::int64_t tile_depth;    // 2640
  double efficiency;
  ao_call_context* context;
};

// Runs a granted DGEMM (the framework is held) and leaves the framework.
// Answers 1 when the caller must still compute the whole product on the
// host path, 0 when C is complete.
int zmt_ao_dgemm_granted(ao_call_context* context, const char* transa, const char* transb,
                         const zmt_int* m, const zmt_int* n, const zmt_int* k,
                         const double* alpha, const double* a, const zmt_int* lda,
                         const double* b, const zmt_int* ldb, const double* beta, double* c,
                         const zmt_int* ldc);

// The same for a granted DTRSM.
int zmt_ao_dtrsm_granted(ao_call_context* context, const char* side, const char* uplo,
                         const char* transa, const char* diag, const zmt_int* m,
                         const zmt_int* n, const double* alpha, const double* a,
                         const zmt_int* lda, double* b, const zmt_int* ldb);

// --- DGEMM card task and drivers ---------------------------------------------
void zmt_blas_gemm_offload(int card, const char* transa, const char* transb, const zmt_int* m,
                           const zmt_int* n, const zmt_int* k, ao_gemm_params params,
                           const double* alpha, const double* a, const zmt_int* lda,
                           const double* b, const zmt_int* ldb, const double* beta, double* c,
                           const zmt_int* ldc);
void zmt_blas_gemm_offload_simple(int card, std::int64_t call_m, std::int64_t block,
                                  std::int64_t call_k, const char* transa, const char* transb,
                                  const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                  const double* alpha, const double* a, const zmt_int* lda,
                                  const double* b, const zmt_int* ldb, const double* beta,
                                  double* c, const zmt_int* ldc);
void zmt_blas_gemm_offload_stream_1d(int card, std::int64_t call_m, std::int64_t block,
                                     std::int64_t call_k, const char* transa, const char* transb,
                                     const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                     const double* alpha, const double* a, const zmt_int* lda,
                                     const double* b, const zmt_int* ldb, const double* beta,
                                     double* c, const zmt_int* ldc);
void zmt_blas_gemm_offload_stream_2d_atbn(int card, std::int64_t mb, std::int64_t nb,
                                          std::int64_t kb, const char* transa,
                                          const char* transb, const zmt_int* m, const zmt_int* n,
                                          const zmt_int* k, const double* alpha, const double* a,
                                          const zmt_int* lda, const double* b, const zmt_int* ldb,
                                          const double* beta, double* c, const zmt_int* ldc);
void zmt_blas_gemm_offload_stream_2d_anbn(int card, std::int64_t mb, std::int64_t nb,
                                          std::int64_t kb, const char* transa,
                                          const char* transb, const zmt_int* m, const zmt_int* n,
                                          const zmt_int* k, const double* alpha, const double* a,
                                          const zmt_int* lda, const double* b, const zmt_int* ldb,
                                          const double* beta, double* c, const zmt_int* ldc);
int register_AB(const double* a, std::int64_t a_elements, const double* b,
                std::int64_t b_elements, void** region, std::int64_t* region_elements, int card);
void unregister_AB(const double* a, const double* b, void* region, int card);

// --- decomposition of a solve and the DTRSM drivers ---------------------------
struct dtrsm_ao_worker_args {
  char side, transa, uplo, diag;
  unsigned char pad0[4];
  std::int64_t m, n;
  unsigned char pad1[8];
  double alpha;
  unsigned char pad2[8];
  std::int64_t lda, ldb;
  unsigned char pad3[16];
};
static_assert(sizeof(dtrsm_ao_worker_args) == 80, "the solve's card record is 80 bytes");

struct ao_blas_matrix_desc {
  std::int32_t kind;       // 0 split by rows, 1 by columns, 2 whole, 3 absent
  std::int32_t read_only;  // 1: never read back
  std::int64_t granularity;
  std::int64_t rows, columns, ld;
  double* data;
};

struct ao_blas_decomp_control {
  std::int32_t threads;
  std::int32_t stream;
  double efficiency;
  ao_blas_matrix_desc matrix[3];
};

struct ao_blas_part {
  double* data;
  std::int64_t rows, columns, block_rows, block_columns, granularity;
};
static_assert(sizeof(ao_blas_part) == 48, "a part is 48 bytes");

struct ao_blas_decomp_data {
  ao_blas_part* parts[3];
  std::int32_t* map;
  double* fractions;
};

int zmt_blas_zmt_ao_blas_decomp_data_init(const dtrsm_ao_worker_args* args,
                                          const ao_blas_decomp_control* control,
                                          ao_blas_decomp_data* data);
void zmt_ao_blas_decomp_data_release(const ao_blas_decomp_control* control,
                                     ao_blas_decomp_data* data);
void zmt_blas_trsm_simple_offload(const dtrsm_ao_worker_args* args, int thread,
                                  const ao_blas_decomp_control* control,
                                  const ao_blas_decomp_data* data);
void zmt_blas_trsm_stream_offload(const dtrsm_ao_worker_args* args, int thread,
                                  const ao_blas_decomp_control* control,
                                  const ao_blas_decomp_data* data);

}  // extern "C"

namespace zmt_ao_blas {
// Card leading dimension of a column of x elements: x rounded up to 64,
// plus 128 when that is a multiple of 256.
constexpr std::int64_t card_ld(std::int64_t x) {
  const std::int64_t r = (x + 63) / 64 * 64;
  return r % 256 == 0 ? r + 128 : r;
}
static_assert(card_ld(2640) == 2688 && card_ld(3840) == 3968 && card_ld(3600) == 3648 &&
              card_ld(512) == 640);
}  // namespace zmt_ao_blas
