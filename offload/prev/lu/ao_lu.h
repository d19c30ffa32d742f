// The hybrid LU offload: the DAG record that holds its whole schedule, the
// per-card and per-thread records, and the operations on them (set-up and
// task selection, tile distribution, bundles and factor slots), the driver
// and its tuning enquiry. 64-bit integers throughout.
#pragma once
#include <cstdint>

extern "C" {

struct ao_card {
  int64_t mem_bytes;
  double peak;
  int64_t capacity;
  int64_t tiles_on_card;
  int64_t nfactors;
  int64_t retire_after_last;
  int64_t progress;
  int64_t cur_bundle;
  int64_t nbundles;
  int64_t* bundle_start;
  int64_t* bundle_len;
  int64_t first_slot;
  int64_t dropper;
  int64_t unused[2];
};

struct ao_dag {
  int64_t m, n, nb, lda;
  const char* name;
  const char* opts;
  int64_t nthreads;
  int64_t ntiles;
  int64_t last_panel;
  int64_t last_tile;
  int64_t ndev;
  int64_t lead_end;
  int64_t tail_start;
  int64_t factor_slots;
  int64_t fixed_slots;
  int64_t zebra;
  int64_t min_capacity;
  int64_t* col_state;
  int64_t* col_owner;
  int64_t* card_owner;
  int64_t* dev_list;
  int64_t* slot_panel;
  ao_card* cards;
  int64_t total_capacity;
  int64_t last_assigned;
  int64_t active_cards;
  int64_t returning_card;
  int64_t receiving_card;
  int64_t lookahead;
  // Shared stop: non-zero once any thread failed or a card's completion
  // check failed; every thread leaves its loop at its next pass.
  int64_t stop_all;
  // Cholesky pieces: one word per tile (i, j), j >= i, packed by rows.
  int64_t* tile_state;
};

struct ao_task {
  int64_t idle;
  int64_t stop;
  int64_t col;
  int64_t panel;
  int64_t on_card;
  int64_t drop_card;
  int64_t row;  // Cholesky pieces: the tile's row (col is its column)
  int64_t pad[3];
};
static_assert(sizeof(ao_task) == 80);

int64_t zmt_lapack_ao_ilaenv(int64_t ispec, const char* name, char opts, int64_t m, int64_t n,
                             int64_t nthreads, int64_t ncards);

int64_t zmt_lapack_ao_DAGInit(int64_t m, int64_t n, int64_t lda, int64_t nb, const char* name,
                              const char* opts, int64_t nthreads, ao_dag** dag);
int64_t zmt_lapack_ao_DAGCardsInit(int64_t kind, ao_dag* dag);
int64_t zmt_lapack_ao_TaskInit(ao_task** task);
int64_t zmt_lapack_ao_GetTask(ao_dag* dag, ao_task* task, int64_t thread);
int64_t zmt_lapack_ao_TaskCardGet(ao_dag* dag, ao_task* task, int64_t thread);
int64_t zmt_lapack_ao_TaskHostCommit(ao_dag* dag, ao_task* task);
int64_t zmt_lapack_ao_TaskCardCommit(ao_dag* dag, ao_task* task, int64_t thread);
void zmt_lapack_ao_DAG_deallocate(ao_dag* dag);
void zmt_lapack_ao_Task_deallocate(ao_task* task);

int64_t zmt_lapack_ao_InitialMatrixDistribution(ao_dag* dag);
int64_t zmt_lapack_ao_MatrixDistribution(ao_dag* dag, ao_task* task);
int64_t zmt_lapack_ao_ZebraDistribution(ao_dag* dag);

int64_t zmt_lapack_ao_GetFactorIndex(int64_t c, ao_dag* dag);
int64_t zmt_lapack_ao_BundleCopyTo(int64_t c, ao_dag* dag, int64_t* state, int64_t* start,
                                   int64_t* width);
int64_t zmt_lapack_ao_SetStagesCopyTo(int64_t c, ao_dag* dag, int64_t state, int64_t start,
                                      int64_t width);
int64_t zmt_lapack_ao_BundleCopyFrom(int64_t c, ao_dag* dag, int64_t* start, int64_t* width);
int64_t zmt_lapack_ao_SetStagesCopyFrom(int64_t c, ao_dag* dag, int64_t start, int64_t width);
int64_t zmt_lapack_ao_DropFactorsOnCard_LU(ao_dag* dag, ao_task* task, const double* a,
                                           const uint64_t* card_bases, const int64_t* ipiv,
                                           const uint64_t* card_pivots, int64_t element_size);
// The QR and packed-storage members of the factor-sending family: the
// panel's tile column (or, packed, the rows below its diagonal block) and
// its block (run) of a second array, into the slot and its matching area.
int64_t zmt_lapack_ao_DropFactorsOnCard_QR(ao_dag* dag, ao_task* task, const void* a,
                                           const uint64_t* card_bases, const void* t,
                                           const uint64_t* card_t_bases, int64_t element_size);
int64_t zmt_lapack_ao_DropFactorsOnCard_KORVA(ao_dag* dag, ao_task* task, int64_t limit,
                                              const void* packed, const uint64_t* card_bases,
                                              const void* t, const uint64_t* card_t_bases,
                                              int64_t element_size);

int64_t zmt_lapack_hao_dag_dgetrf_offload(const int64_t* m, const int64_t* n, double* a,
                                          const int64_t* lda, int64_t* ipiv, int64_t* info);

}  // extern "C"

namespace zmt_ao_lu {
// Test hooks: force a failure inside the driver (0: none). The value names the
// place: 1 a host allocation (the thread status array), 2 a host thread.
extern int fail_at_for_tests;
// Claims the first free card whose work is ready (calling back a card whose
// bundle the lead has reached); a card is ready when the last panel is more
// than lag past its progress. 0 when one was claimed, -104 when none, -103
// when a card's completion check failed.
int64_t claim_card(ao_dag* d, ao_task* task, int64_t thread, int64_t lag);
}  // namespace zmt_ao_lu

extern "C" {
// Static and hybrid one-card variants.
int64_t zmt_lapack_sao_card_ld(int64_t m_padded);
void zmt_lapack_sao_dgetrf_offload(int32_t card, const int64_t* m, const int64_t* n, double* a,
                                   const int64_t* lda, int64_t* ipiv, int64_t* info);
int64_t zmt_lapack_hao_dgetrf_offload(int32_t card, const int64_t* m, const int64_t* n, double* a,
                                      const int64_t* lda, int64_t* ipiv, int64_t* info);
}
