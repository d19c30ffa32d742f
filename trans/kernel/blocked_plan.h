// What a blocked transposing copy decided for one call, for tests: the
// kernels' drivers fill it through the same code they run by, so the
// choice can be checked without timing.
#pragma once

#include <cstdint>

extern "C" {

enum zmt_trans_copy_path {
  zmt_trans_path_scaled = 0,    // alpha not 1: the recursive scaling copy
  zmt_trans_path_copied = 1,    // alpha 1 with a stride not 1 or lda 0: the recursive copy
  zmt_trans_path_line = 2,      // one source row or one source column, element by element
  zmt_trans_path_unblocked = 3, // avx: B off a 32-byte boundary or rows <= 4: 2 x 2 / column pairs
  zmt_trans_path_blocked = 4,   // the cache-blocked kernel
  zmt_trans_path_four_columns = 5  // sx3, z with 4 columns: the 4 x 4 block routine
};

typedef struct zmt_trans_blocked_plan {
  int path;             // zmt_trans_copy_path
  int height;           // lines per kernel call (blocked path)
  int buffer_cols;      // 1 direct, else the columns gathered per stack round
  int store_kind;       // 16 streaming stores, 8 ordinary
  std::uint64_t chunk;  // columns per kernel call
  std::uint64_t page_lines;  // sx3: source lines that span a 4 KiB page (0 elsewhere)
} zmt_trans_blocked_plan;

// The avx set's choice for B := alpha*A^T of rows x cols lines, unit or
// other strides, destination b (only its address is used).
zmt_trans_blocked_plan zmt_trans_avx_somatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);
zmt_trans_blocked_plan zmt_trans_avx_comatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);
zmt_trans_blocked_plan zmt_trans_avx_zomatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);
zmt_trans_blocked_plan zmt_trans_avx_domatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);

// The sx3 set's choice: the row blocks' height is a whole number of
// page_lines units; buffer_cols 16 marks the single precision column-group
// variant (critical pitches of A); chunk is the whole line.
zmt_trans_blocked_plan zmt_trans_sx3_somatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);
zmt_trans_blocked_plan zmt_trans_sx3_domatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);
zmt_trans_blocked_plan zmt_trans_sx3_comatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);
zmt_trans_blocked_plan zmt_trans_sx3_zomatcopy2_t_plan(std::uint64_t rows, std::uint64_t cols,
                                                       int alpha_is_one, std::uint64_t lda,
                                                       std::uint64_t stridea, const void* b,
                                                       std::uint64_t ldb, std::uint64_t strideb);

// How the sx3 blocked copy moves one column of a row block (n lines) into
// its run of B starting at address d: in a prefetch column (every 64 bytes
// of a source line, counted back from the line's end) with a prefetch
// before each move and unaligned stores, elsewhere after `head` single
// elements that align the run. Then `stores` 16-byte stores and `tail`
// single elements.
typedef struct zmt_trans_segment_plan {
  int prefetch;  // 1 in a prefetch column
  int head;      // elements moved singly before the stores
  int stores;    // 16-byte stores
  int aligned;   // 1 when the stores are aligned
  int tail;      // elements moved singly after the stores
} zmt_trans_segment_plan;

zmt_trans_segment_plan zmt_trans_sx3_somatcopy2_t_segment(std::uint64_t n, std::uint64_t j,
                                                          std::uint64_t cols, const void* d);
zmt_trans_segment_plan zmt_trans_sx3_domatcopy2_t_segment(std::uint64_t n, std::uint64_t j,
                                                          std::uint64_t cols, const void* d);
zmt_trans_segment_plan zmt_trans_sx3_comatcopy2_t_segment(std::uint64_t n, std::uint64_t j,
                                                          std::uint64_t cols, const void* d);
zmt_trans_segment_plan zmt_trans_sx3_zomatcopy2_t_segment(std::uint64_t n, std::uint64_t j,
                                                          std::uint64_t cols, const void* d);

// The in-place mixed sum's blocking (C := alpha*C + beta*B^T): the width of
// the blocks of C's positions (lines of B) and the line group (16 when the
// single precision kernel stages B through its work area, else 1).
typedef struct zmt_trans_nt_plan {
  int width;
  int group;
} zmt_trans_nt_plan;

zmt_trans_nt_plan zmt_trans_avx_somatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
zmt_trans_nt_plan zmt_trans_avx_domatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
zmt_trans_nt_plan zmt_trans_avx_comatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
zmt_trans_nt_plan zmt_trans_avx_zomatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
zmt_trans_nt_plan zmt_trans_sx3_somatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
zmt_trans_nt_plan zmt_trans_sx3_domatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
zmt_trans_nt_plan zmt_trans_sx3_comatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
zmt_trans_nt_plan zmt_trans_sx3_zomatadd_nt_plan(std::uint64_t ldb, std::uint64_t ldc);
}
