// Task schedulers of the blocked parallel LUs. They keep books on which
// factored panels have been applied to which block columns and hand one task
// at a time to a worker that asks; they never touch the matrix. Every call
// that changes a state must be serialised by the caller (one critical
// section); task_init and task_query may run on all workers at once.
//
// Task record (5 words): kind (-1 done, 0 wait, 1 update, 2 panel), first
// and last panel, first and last block column, all 1-based. An update
// applies the panels, in order, to each of the block columns; a panel task
// applies them to its one block column j and then factors panel j. A worker
// keeps its record unchanged between calls: the next assign commits it.
#pragma once

#include "blas/kernel/common/kset_interface.h"

extern "C" {

// Full scheduler: block columns dealt to P workers in chunks of K, cyclically,
// except the last R, which every worker draws from one panel at a time.
// State: 7 + C words. Panel 1 counts as factored; the goal is panels 2..L
// factored and applied everywhere right of them.
void zmt_lapack_dag1d_init(const zmt_int* p, const zmt_int* c, const zmt_int* l,
                           const zmt_int* k, const zmt_int* r, zmt_int* state);
// Worker w's first record (kind 0, or -1 when it owns nothing and nothing is
// shared); returns the kind.
zmt_int zmt_lapack_dag1d_task_init(const zmt_int* w, const zmt_int* state, zmt_int* task);
// Commits the worker's finished task and writes its next one; returns the
// new kind.
zmt_int zmt_lapack_dag1d_task_commit_assign(const zmt_int* w, zmt_int* state, zmt_int* task);
// The commit alone; the record becomes kind 0.
zmt_int zmt_lapack_dag1d_task_commit(const zmt_int* w, zmt_int* state, zmt_int* task);
void zmt_lapack_dag1d_task_query(const zmt_int* task, zmt_int* first_panel,
                                 zmt_int* last_panel, zmt_int* first_column,
                                 zmt_int* last_column);

// Light scheduler: one cursor over the (panel, block column) pairs, one pair
// per task; panel j is not factored before panel j - D has been applied
// everywhere (D >= 2). State: 6 + 2C words.
void zmt_lapack_dag1d_light_init(const zmt_int* c, const zmt_int* l, const zmt_int* d,
                                 zmt_int* state);
zmt_int zmt_lapack_dag1d_light_task_init(const zmt_int* state, zmt_int* task);
zmt_int zmt_lapack_dag1d_light_task_commit_assign(zmt_int* state, zmt_int* task);
}
