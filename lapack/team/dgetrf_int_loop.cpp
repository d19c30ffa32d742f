// The main region of the team-based LU: teams are formed, a group of threads
// factors the first panel while the last thread builds the team GEMM's
// slots, the whole region packs panel 1, and then every team runs its task
// loop: its master asks the scheduler for the next task, the members carry
// it out together and meet at their own barrier.
#include <omp.h>

#include <algorithm>

#include "blas/blas.h"
#include "lapack/lu/dag1d.h"
#include "lapack/lapack.h"
#include "lapack/team/team_lu_call.h"
#include "lapack/team/team_sync.h"
#include "service/cpu/cbwr.h"

namespace {

const team_gemm_op gemm_op_init = 0, gemm_op_copy_a = 1, gemm_op_compute = 2, gemm_op_free = 4;
const double kOne = 1.0, kMinusOne = -1.0;
const zmt_int kInc1 = 1;

void zero(team_barrier& b) {
  b.count.store(0, std::memory_order_relaxed);
  b.generation.store(0, std::memory_order_release);
}

// One team GEMM call with the LU's constants (alpha -1, beta 1, both
// untransposed, lda for every matrix).
int team_gemm(team_lu_call& c, team_gemm_op op, zmt_int rows, zmt_int cols, zmt_int depth,
              const double* A, const double* B, double* C, zmt_int slot, zmt_int team,
              zmt_int teams, zmt_int rank, zmt_int members, team_barrier* barrier) {
  return zmt_blas_xdgemm_internal_team("No transpose", "No transpose", &rows, &cols, &depth,
                                       &kMinusOne, A, &c.lda, B, &c.lda, &kOne, C, &c.lda, &op,
                                       &c.slots, &slot, &c.slots_n, &team, &teams, &rank,
                                       &members, barrier, 1, 1);
}

struct member {
  team_lu_call& c;
  lu_team& rec;
  zmt_int t, team, teams, rank, tsize;
  bool use_gemm;

  void sync() { zmt_barrier_wait(&rec.barrier, rank, tsize); }

  // Panels fp..lp applied, in order, to the task's columns I+1 .. I+W.
  // Each member exchanges rows and solves with the panel's triangle on its
  // own columns alone, so the team first meets before the product, which
  // reads them all, and meets once more when the panel is applied.
  void apply(zmt_int fp, zmt_int lp, zmt_int I, zmt_int W) {
    const zmt_lu::share mine = zmt_lu::split_even(rank, tsize, W);
    const zmt_int col = I + mine.first + 1, nb = c.nb;
    for (zmt_int p = fp; p <= lp; ++p) {
      const zmt_int k = (p - 1) * nb + 1, k2 = k + nb - 1;
      if (mine.count > 0)
        zmt_lapack_dlaswp(&mine.count, c.at(1, col), &c.lda, &k, &k2, c.ipiv, &kInc1);
      zmt_blas_dtrsm("Left", "Lower", "No transpose", "Unit", &nb, &mine.count, &kOne,
                     c.at(k, k), &c.lda, c.at(k, col), &c.lda);
      if (k + nb <= c.m) {
        const zmt_int rows = c.m - k - nb + 1;
        sync();
        if (use_gemm) {
          team_gemm(c, gemm_op_compute, rows, W, nb, c.at(k + nb, k), c.at(k, I + 1),
                    c.at(k + nb, I + 1), (p - 1) % c.slots_n, team, teams, rank, tsize,
                    &rec.barrier);
        } else {
          zmt_blas_xdgemm("No transpose", "No transpose", &rows, &mine.count, &nb, &kMinusOne,
                          c.at(k + nb, k), &c.lda, c.at(k, col), &c.lda, &kOne,
                          c.at(k + nb, col), &c.lda, 12, 12);
        }
      }
      sync();
    }
  }

  // Block column fc (columns I+1 .. I+W) factored by the team, then packed.
  void factor(zmt_int fc, zmt_int I, zmt_int W) {
    zmt_int local = 0;  // only rank 0's is written
    sync();
    const zmt_int rows = c.m - I;
    if (zmt_lapack_dgetrf_local_team(rec.sync, &rank, &tsize, &rows, &W, c.at(I + 1, I + 1),
                                     &c.lda, c.ipiv + I, &local, &t, &I) != 0)
      c.stop.store(1, std::memory_order_release);
    if (local != 0) {
#pragma omp critical
      {
        if (*c.info == 0 || *c.info > local + I) *c.info = local + I;
      }
    }
    const zmt_lu::share mine = zmt_lu::split_even(rank, tsize, W);
    for (zmt_int r = I + mine.first; r < I + mine.first + mine.count; ++r) c.ipiv[r] += I;
    sync();
    if (use_gemm) {
      team_gemm(c, gemm_op_copy_a, c.m - I - c.nb, W, c.nb, c.at(I + c.nb + 1, I + 1), c.a,
                c.at(c.nb + 1, 1), (fc - 1) % c.slots_n, team, teams, rank, tsize, &rec.barrier);
      sync();
    }
  }

  // The team's turns until the scheduler is done or a stop is seen. Only
  // the master reads the stop flag and the team learns of it through the
  // published kind, so a team always leaves as a whole.
  void loop() {
    zmt_lu::spin_wait idle;
    zmt_int kind = rec.kind.load(std::memory_order_acquire);
    while (kind >= 0) {
      sync();  // every member has finished the previous task
      if (rank == 0) {
        if (c.stop.load(std::memory_order_acquire) != 0) {
          kind = -1;
        } else {
#pragma omp critical
          {
            kind = c.light ? zmt_lapack_dag1d_light_task_commit_assign(c.state, rec.task)
                           : zmt_lapack_dag1d_task_commit_assign(&team, c.state, rec.task);
          }
        }
        rec.kind.store(kind, std::memory_order_release);
      }
      sync();  // the new task is published
      kind = rec.kind.load(std::memory_order_acquire);
      if (kind < 0) break;
      if (kind == 0) {
        idle();
        continue;
      }
      idle.reset();
      zmt_int fp, lp, fc, lc;
      zmt_lapack_dag1d_task_query(rec.task, &fp, &lp, &fc, &lc);
      const zmt_int I = (fc - 1) * c.nb;
      const zmt_int W = std::min((kind == 1 ? lc : fc) * c.nb, c.n) - I;
      apply(fp, lp, I, W);
      if (kind == 2) factor(fc, I, W);
    }
  }
};

}  // namespace

void zmt_lapack_team_lu_region(team_lu_call& c) {
  zmt_lapack_omp_parallel_enter();
  const zmt_int t = omp_get_thread_num(), N = omp_get_num_threads();
  // Fewer threads than one team, or one thread alone (nobody would be left
  // to build the slots): the caller runs the per-panel LU instead.
  if (N < std::max<zmt_int>(c.T, 2)) {
    if (t == 0) c.too_few.store(1, std::memory_order_relaxed);
    zmt_lapack_omp_parallel_exit();
    return;
  }
  const team_place place = zmt_lapack_team_place(t, N, c.T);
  lu_team& rec = c.teams[place.team];

#pragma omp single nowait
  {
    if (c.light) {
      const zmt_int d = zmt_serv_cbwr_get(1) == 1 ? c.last : c.slots_n;
      zmt_lapack_dag1d_light_init(&c.columns, &c.last, &d, c.state);
    } else {
      static const zmt_int ispec_k = 17, ispec_r = 18, none = -1;
      const zmt_int k = zmt_lapack_ilaenv(&ispec_k, "DGETRF", " ", &c.m, &c.n, &N, &none, 6, 1);
      const zmt_int r = zmt_lapack_ilaenv(&ispec_r, "DGETRF", " ", &c.m, &c.n, &N, &none, 6, 1);
      zmt_lapack_dag1d_init(&place.teams, &c.columns, &c.last, &k, &r, c.state);
    }
  }
  if (place.rank == 0) {
    if (place.tsize > c.T) {
      zmt_team_panel_sync_idle(&c.last_sync, place.tsize);
      rec.sync = &c.last_sync;
    } else {
      rec.sync = &c.shared_sync;
    }
    zero(rec.barrier);
  }
  if (t == 0) {
    zmt_team_panel_sync_idle(&c.first_sync, place.group);
    zero(c.first_copy);
  }
#pragma omp barrier

  const zmt_int zero_slot = 0, team0 = 0, master = 0;
  if (t == N - 1 && c.gemm_in_use.load(std::memory_order_relaxed) != 0) {
    if (team_gemm(c, gemm_op_init, c.m - c.nb, c.nb, c.nb, c.a, c.a, c.a, zero_slot, team0,
                  place.teams, master, N, &c.first_copy) == 0) {
      c.gemm_ready.store(1, std::memory_order_relaxed);
    } else {
      c.gemm_in_use.store(0, std::memory_order_relaxed);
      team_gemm(c, gemm_op_free, c.m - c.nb, c.nb, c.nb, c.at(c.nb + 1, 1), c.a,
                c.at(c.nb + 1, 1), zero_slot, place.team, place.teams, master, N,
                &c.first_copy);
    }
  }
  if (t < place.group) {
    if (zmt_lapack_dgetrf_local_team(&c.first_sync, &t, &place.group, &c.m, &c.nb, c.a, &c.lda,
                                     c.ipiv, c.info, &t, &zero_slot) != 0)
      c.stop.store(1, std::memory_order_release);
  }
#pragma omp barrier

  // Read once by every thread here, before any thread could change it.
  const bool in_use = c.gemm_in_use.load(std::memory_order_relaxed) != 0;
  if (in_use && c.stop.load(std::memory_order_acquire) == 0) {
    if (team_gemm(c, gemm_op_copy_a, c.m - c.nb, c.nb, c.nb, c.at(c.nb + 1, 1), c.a,
                  c.at(c.nb + 1, 1), zero_slot, team0, place.teams, t, N, &c.first_copy) != 0)
      c.first_copy_failed.store(1, std::memory_order_relaxed);
  }
  if (place.rank == 0) {
    const zmt_int kind = c.light ? zmt_lapack_dag1d_light_task_init(c.state, rec.task)
                                 : zmt_lapack_dag1d_task_init(&place.team, c.state, rec.task);
    rec.kind.store(kind, std::memory_order_relaxed);
  }
#pragma omp barrier

  member me{c,
            rec,
            t,
            place.team,
            place.teams,
            place.rank,
            place.tsize,
            in_use && c.first_copy_failed.load(std::memory_order_relaxed) == 0};
  me.loop();
  zmt_lapack_omp_parallel_exit();
}
