// Element addressing of the matrix descriptors and thread-subset lookup.
#include "blas/level3/thread_info.h"

extern "C" {

const thread_info zmt_thread_info_template = {};

// Columns are stored one after another, ld elements apart: with ld 100, element (3, 2) is 203
// elements past data.
double* getPointer_notrans(zmt_int i, zmt_int j, const blas_matrix_desc* d) {
  return reinterpret_cast<double*>(reinterpret_cast<char*>(d->data) +
                                   (i + j * d->ld) * d->element_size);
}

// Element (i, j) of op(X) is stored at (j, i), so a step down a row of op(X) moves ld elements:
// with ld 100, (3, 2) is element 302.
double* getPointer_trans(zmt_int i, zmt_int j, const blas_matrix_desc* d) {
  return reinterpret_cast<double*>(reinterpret_cast<char*>(d->data) +
                                   (j + i * d->ld) * d->element_size);
}

void blas_initialize_matrix(const char* letter, zmt_int rows, zmt_int columns, double* data,
                            zmt_int ld, blas_matrix_desc* d) {
  d->data = data;
  d->rows = rows;
  d->columns = columns;
  d->ld = ld;
  d->row_offset = 0;
  d->column_offset = 0;
  // zmt_sub_desc copies the descriptor and narrows only rows and columns, so rows0 keeps this
  // count in every sub-block.
  d->rows0 = rows;
  d->element_size = 8;
  if (letter == nullptr) {
    d->flags = 0;
    d->address = getPointer_notrans;
    return;
  }
  // Clearing bit 0x20 folds ASCII lower case to upper: 'n' (0x6E) becomes 'N' (0x4E).
  switch (*letter & ~0x20) {
    case 'N': d->flags = ZMT_MAT_NOTRANS; d->address = getPointer_notrans; break;
    case 'T': d->flags = ZMT_MAT_TRANS; d->address = getPointer_trans; break;
    case 'C': d->flags = ZMT_MAT_CONJTRANS; d->address = getPointer_trans; break;
    default: d->flags = 0; d->address = getPointer_trans; break;
  }
}

void blas_thread_get_thread_subset_data(const thread_info* info, int which,
                                        team_barrier** barrier, std::int32_t* number,
                                        std::int32_t* count) {
  // These presets are what an unknown subset returns; -1 cannot be taken for a thread number or
  // count.
  team_barrier* b = nullptr;
  std::int32_t num = -1, cnt = -1;
  if (which == 0) {
    b = info->a_subset_barrier;
    num = info->thread_number;
    cnt = info->threads;
  } else if (which == 1) {
    b = info->b_subset_barrier;
    num = info->b_thread_number;
    cnt = info->b_threads;
  }
  if (barrier) *barrier = b;
  if (number) *number = num;
  if (count) *count = cnt;
}

}  // extern "C"
