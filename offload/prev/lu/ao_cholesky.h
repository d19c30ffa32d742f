// Scheduling pieces of a hybrid tile Cholesky on the LU offload's DAG record
// (tile_state: one word per tile (i, j), j >= i, packed by rows).
#pragma once
#include <cstdint>

#include "offload/prev/lu/ao_lu.h"

extern "C" {
// Declares the C entry points through which a Cholesky driver schedules work on the LU offload's
// ao_dag and ao_task records. The two init calls hand their record back through a pointer to a
// pointer, while the later calls take the record itself. The calls declared void have no return
// value with which to report a failure. The per-tile words hang off tile_state, which the LU
// DAGInit leaves null by zeroing the record and which zmt_lapack_ao_DAG_deallocate frees together
// with the column states.
int64_t zmt_lapack_ao_DAGInit_cholesky(int64_t n, int64_t n2, int64_t lda, int64_t nb,
                                       const char* name, const char* opts, int64_t nthreads,
                                       ao_dag** dag);
int64_t zmt_lapack_ao_TaskInit_cholesky(ao_task** task);
int64_t zmt_lapack_ao_GetTask_cholesky(ao_dag* dag, ao_task* task, int64_t thread);
void zmt_lapack_ao_DAG_gettile(ao_dag* dag, ao_task* task);
int64_t zmt_lapack_ao_TaskHostCommit_cholesky(ao_dag* dag, ao_task* task);
void zmt_lapack_ao_DAG_committile(ao_dag* dag, ao_task* task);
int64_t zmt_lapack_taskcardget_cholesky(ao_dag* dag, ao_task* task, int64_t thread);
int64_t zmt_lapack_ao_TaskCardCommit_cholesky(ao_dag* dag, ao_task* task, int64_t thread);
int64_t zmt_lapack_setstagescopyto_cholesky(int64_t c, ao_dag* dag, int64_t state, int64_t start,
                                            int64_t width);
int64_t zmt_lapack_setstagescopyfrom_cholesky(int64_t c, ao_dag* dag, int64_t start,
                                              int64_t width);
void zmt_lapack_ao_DAG_copyTilesOnHost(ao_dag* dag, int64_t c, int64_t start, int64_t width);
int64_t zmt_lapack_dropfactorsoncard_cholesky(int64_t rows, ao_dag* dag, ao_task* task,
                                              const double* a, const uint64_t* bases,
                                              int64_t element_size);
}
