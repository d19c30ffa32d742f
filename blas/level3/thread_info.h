// Records that carry a level-3 operation through the threading layer:
// thread_info (how the threads of one call share the work), op_params (the
// operation) and blas_matrix_desc (one operand or one block of it).
//
// The records are passed by value; each thread narrows its own copies. What
// the threads of one call share (subset buffers and barriers, the look-ahead
// queue, the failure flag) is reached through the pointers they carry.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset_interface.h"

struct la_queue;

extern "C" {

// Element-address function: address of element (i, j) of op(X).
typedef double* (*blas_element_address_fn)(zmt_int i, zmt_int j, const blas_matrix_desc* d);

// Matrix flags.
enum : std::uint32_t {
  ZMT_MAT_NOTRANS = 0x01,
  ZMT_MAT_TRANS = 0x02,
  ZMT_MAT_CONJTRANS = 0x04,
  ZMT_MAT_LOWER = 0x08,
  ZMT_MAT_UPPER = 0x10,
  ZMT_MAT_NONUNIT = 0x20,
  ZMT_MAT_UNIT = 0x40,
};

struct blas_matrix_desc {
  double* data;              // element (0, 0) of the block
  zmt_int rows;              // rows of op(X)
  zmt_int columns;           // columns of op(X)
  zmt_int ld;                // leading dimension of the stored matrix
  zmt_int row_offset;        // always 0
  zmt_int column_offset;     // always 0
  zmt_int rows0;             // row count the descriptor was created with
  zmt_int element_size;      // 8
  std::uint32_t flags;       // ZMT_MAT_* bits
  blas_element_address_fn address;
};

// Operation codes of op_params.
enum { ZMT_OP_GEMM = 0, ZMT_OP_TRMM = 7, ZMT_OP_TRSM = 8 };

struct op_params {
  const char* side;
  const char* uplo;
  const char* diag;
  const char* transa;
  const char* transb;
  double alpha;
  double beta;
  std::int32_t side_code;    // L 0, R 1, other -1, absent 2
  std::int32_t uplo_code;    // U 0, L 1, other -1, absent 2
  std::int32_t diag_code;    // U 0, N 1, other -1, absent 2
  std::int32_t transa_code;  // N 0, T 1, C 2, other -1, absent 3
  std::int32_t transb_code;
  std::int32_t operation;    // ZMT_OP_*
};

struct thread_info {
  std::int32_t cpu_type;
  std::int32_t thread_number;
  std::int32_t requested_threads;
  std::int32_t threads;
  std::int32_t threads_used;
  std::int32_t b_thread_number;
  std::int32_t b_threads;
  std::int32_t b_threads_used;
  std::int32_t group_size;
  std::int32_t grid_rows;
  std::int32_t grid_columns;
  std::int32_t grid_k_slices;
  std::int32_t panel_divisor;
  std::int32_t fast_memory;
  std::int32_t k_split_option;
  zmt_int a_block_rows;
  std::int32_t partition_kind;
  std::int32_t copy_scheme;
  std::int32_t split_mode;
  std::int32_t group_interleave;
  std::int32_t a_subset;
  gemm_buffers* a_subset_buffers;
  team_barrier* a_subset_barrier;
  std::int32_t b_subset;
  gemm_buffers* b_subset_buffers;
  team_barrier* b_subset_barrier;
  la_queue* queue;           // the look-ahead queue of the call (storage beside the entry's record)
  zmt_int mb3, nb3, kb3;     // tiles of the no-copy 3-D split
  std::int32_t* failure;     // the failure flag of the entry's own record
  std::int32_t failure_flag;
  void (*copy_routine)(void);
};

// The zero template every entry copies.
extern const thread_info zmt_thread_info_template;

double* getPointer_notrans(zmt_int i, zmt_int j, const blas_matrix_desc* d);
double* getPointer_trans(zmt_int i, zmt_int j, const blas_matrix_desc* d);

// Fills d for op(X) of rows x columns stored at data with leading dimension
// ld; letter (may be null) is the transposition option.
void blas_initialize_matrix(const char* letter, zmt_int rows, zmt_int columns, double* data,
                            zmt_int ld, blas_matrix_desc* d);

// which 0: A subset, 1: B subset; any other value gives null, -1, -1.
// Each output is written only when its address is not null.
void blas_thread_get_thread_subset_data(const thread_info* info, int which,
                                        team_barrier** barrier, std::int32_t* number,
                                        std::int32_t* count);

}  // extern "C"

// (static: sets compiled with other instruction flags include this header.)
// The block of r rows and c columns of op(X) starting at (i, j).
static inline blas_matrix_desc zmt_sub_desc(const blas_matrix_desc& d, zmt_int i, zmt_int j, zmt_int r,
                                     zmt_int c) {
  blas_matrix_desc s = d;
  s.data = d.address(i, j, &d);
  s.rows = r;
  s.columns = c;
  return s;
}

// Option codes of a letter (first character, case ignored).
static inline std::int32_t zmt_trans_code(const char* letter) {
  switch (*letter & ~0x20) {
    case 'N': return 0;
    case 'T': return 1;
    case 'C': return 2;
    default: return -1;
  }
}
