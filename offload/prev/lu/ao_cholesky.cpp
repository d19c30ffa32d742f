// Scheduling pieces of a hybrid tile Cholesky on the LU offload's DAG: tile
// selection and commits over the upper triangle of tiles, card claiming with
// two more factored steps than the LU needs, bundle hand-back with the
// tiles' bookkeeping, and factor sending without pivots. No driver here
// calls them.
#if ZMT_BITS == 64
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "offload/prev/device/ueaa.h"
#include "offload/prev/lu/ao_cholesky.h"
#include "service/memory/memory.h"

namespace {

// Schedules the steps of a tile factorisation between host threads and cards. A tile's state
// counts the steps applied to it, is negative while a step runs or a card has the tile, and ends
// at i + 1 in row i. zmt_lapack_ao_GetTask_cholesky prefers card work and otherwise has
// zmt_lapack_ao_DAG_gettile pick a ready tile, whose state the commit writes back. Only the
// transfers are locked here, so concurrent callers must serialise the rest.
int64_t& tile(ao_dag* d, int64_t i, int64_t j) {
  // Only j >= i is stored, row after row: with 4 tiles, row 0 takes entries 0 to 3 and tile (1, 1)
  // is 1 * 6 / 2 + 1 = 4.
  return d->tile_state[i * (2 * d->ntiles - i - 1) / 2 + j];
}

}  // namespace

extern "C" {

int64_t zmt_lapack_ao_DAGInit_cholesky(int64_t n, int64_t n2, int64_t lda, int64_t nb,
                                       const char* name, const char* opts, int64_t nthreads,
                                       ao_dag** out) {
  const int64_t rc = zmt_lapack_ao_DAGInit(n, n2, lda, nb, name, opts, nthreads, out);
  if (rc != 0) return rc;
  ao_dag* d = *out;
  const int64_t count = d->ntiles * (d->ntiles + 1) / 2 + 1;
  d->tile_state = static_cast<int64_t*>(zmt_serv_malloc(8 * static_cast<size_t>(count), 64));
  if (d->tile_state == nullptr) {
    zmt_lapack_ao_DAG_deallocate(d);
    *out = nullptr;
    return -101;
  }
  std::memset(d->tile_state, 0, 8 * count);
  return 0;
}

int64_t zmt_lapack_ao_TaskInit_cholesky(ao_task** out) {
  const int64_t rc = zmt_lapack_ao_TaskInit(out);
  if (rc != 0) return rc;
  (*out)->row = 0;
  (*out)->col = 0;
  (*out)->panel = -1;
  return 0;
}

void zmt_lapack_ao_DAG_gettile(ao_dag* d, ao_task* task) {
  task->panel = -1;
  const int64_t last = d->last_tile;
  bool all_done = true;
  // Moves last_panel over finished rows and ends at the first row with an unfinished tile; stop is
  // set only when no such row is left.
  for (int64_t i = d->last_panel + 1; i <= last; ++i) {
    bool done = true;
    for (int64_t j = i; j <= last && done; ++j) done = tile(d, i, j) > i;
    if (!done) {
      all_done = false;
      break;
    }
    d->last_panel = i;
    d->col_state[i] = i + 1;
  }
  if (all_done) {
    task->stop = 1;
    return;
  }
  // Step s on tile (j, k) needs row s finished in columns j and k: tile (2, 4) at state 1 waits
  // for tiles (1, 2) and (1, 4) to reach 2. At s == j the finished diagonal tile is enough.
  auto ready = [&](int64_t j, int64_t k) {
    const int64_t s = tile(d, j, k);
    if (s < 0 || s > j) return false;
    if (j == k) return s == j || tile(d, s, k) == s + 1;
    if (tile(d, s, j) != s + 1) return false;
    if (s == j || j == 0) return true;
    return tile(d, s, k) == s + 1;
  };
  auto scan = [&](int64_t from, int64_t to) {
    for (int64_t j = std::max<int64_t>(from, 0); j <= to && j <= last; ++j)
      for (int64_t k = j; k <= last; ++k)
        if (ready(j, k)) {
          const int64_t s = tile(d, j, k);
          task->row = j;
          task->col = k;
          task->panel = s;
          // A negative state marks the step as taken, so ready refuses the tile to other threads:
          // state 2 becomes -3.
          tile(d, j, k) = -s - 1;
          return true;
        }
    return false;
  };
  if (!scan(d->last_panel + 1, d->lead_end)) scan(d->tail_start, last);
}

int64_t zmt_lapack_ao_GetTask_cholesky(ao_dag* d, ao_task* task, int64_t t) {
  task->idle = 0;
  task->on_card = 0;
  if (d->stop_all != 0) {
    task->idle = 1;
    task->stop = 1;
    return 0;
  }
  if (d->active_cards > 0) {
    // A thread serves one card at a time. dropper holds t + 1 because 0 means free, and both marks
    // last until the sending ends without failure.
    if (task->drop_card == 0)
      for (int64_t c = 1; c < d->ndev; ++c)
        if (d->cards[c - 1].dropper == 0) {
          d->cards[c - 1].dropper = t + 1;
          task->drop_card = c;
          break;
        }
    if (zmt_lapack_taskcardget_cholesky(d, task, t) == 0 && task->on_card == 1) return 0;
  }
  task->on_card = 0;
  zmt_lapack_ao_DAG_gettile(d, task);
  if (task->panel == -1) task->idle = 1;
  return 0;
}

void zmt_lapack_ao_DAG_committile(ao_dag* d, ao_task* task) {
  const int64_t i = task->row, j = task->col, s = task->panel;
  if (i == j && i == s - 1 && i != 0) d->last_panel += 1;
  // panel is stored as the state reached, capped at i + 1: tile (2, 5) with panel 3 gets 3, its
  // finished state.
  tile(d, i, j) = std::min(s, i + 1);
}

int64_t zmt_lapack_ao_TaskHostCommit_cholesky(ao_dag* d, ao_task* task) {
  if (task->idle != 0) return 0;
  task->idle = 1;
  zmt_lapack_ao_DAG_committile(d, task);
  return 0;
}

int64_t zmt_lapack_taskcardget_cholesky(ao_dag* d, ao_task* task, int64_t t) {
  // A card is eligible two panels later than in the LU.
  return zmt_ao_lu::claim_card(d, task, t, 2);
}

int64_t zmt_lapack_ao_TaskCardCommit_cholesky(ao_dag* d, ao_task* task, int64_t t) {
  return zmt_lapack_ao_TaskCardCommit(d, task, t);
}

void zmt_lapack_ao_DAG_copyTilesOnHost(ao_dag* d, int64_t, int64_t start, int64_t width) {
  for (int64_t i = start; i < start + width && i <= d->last_tile; ++i)
    for (int64_t j = i; j <= d->last_tile; ++j) tile(d, i, j) = d->col_state[i];
}

// The order matters: the first call turns column state 2 into -3, and the tiles must take over
// that negative value so that gettile leaves them to the card.
int64_t zmt_lapack_setstagescopyto_cholesky(int64_t c, ao_dag* d, int64_t state, int64_t start,
                                            int64_t width) {
  zmt_lapack_ao_SetStagesCopyTo(c, d, state, start, width);
  zmt_lapack_ao_DAG_copyTilesOnHost(d, c, start, width);
  return 0;
}

// Here progress -4 gives column state 3, and copying it onto the tiles lets the host pick them up
// again.
int64_t zmt_lapack_setstagescopyfrom_cholesky(int64_t c, ao_dag* d, int64_t start,
                                              int64_t width) {
  zmt_lapack_ao_SetStagesCopyFrom(c, d, start, width);
  zmt_lapack_ao_DAG_copyTilesOnHost(d, c, start, width);
  return 0;
}

int64_t zmt_lapack_dropfactorsoncard_cholesky(int64_t rows, ao_dag* d, ao_task* task,
                                              const double* a, const uint64_t* bases,
                                              int64_t esize) {
  const int64_t c = task->drop_card;
  ao_card& k = d->cards[c - 1];
  int64_t* slots = d->slot_panel + (c - 1) * d->factor_slots;
  const int dev = static_cast<int>(d->dev_list[c]);
  const int64_t last_panel = d->last_panel;
  auto send = [&](int64_t step, int64_t slot) {
    int rc;
#pragma omp critical(ueaa_ts)
    {
      if (rows != 0) {
        // Tile row `step` into a slot of an area stacking the slots by rows.
        const uint64_t to = bases[c - 1] + static_cast<uint64_t>(8 * slot * d->nb);
        // Slots lie below one another with a leading dimension of 6 * nb, which has room for slots
        // 0 to 5.
        rc = zmt_ueaa_write(d->nb, d->n, a + step * d->nb, d->lda, to, 6 * d->nb,
                            static_cast<int>(esize), dev);
      } else {
        const uint64_t to = bases[c - 1] + static_cast<uint64_t>(8 * slot * d->nb * d->lda);
        rc = zmt_ueaa_write(d->lda, d->nb, a + step * d->nb * d->lda, d->lda, to, d->lda,
                            static_cast<int>(esize), dev);
      }
    }
    return rc == 0;
  };
  const bool skip = d->receiving_card == c || d->returning_card == c || d->card_owner[c - 1] == -1;
  if (!skip) {
    if (k.nfactors < d->fixed_slots) {
      for (int64_t i = 1; i <= std::min(d->fixed_slots - 1, last_panel); ++i) {
        if (slots[i] != 0) continue;
        // Returning here keeps dropper and drop_card set, so the same thread tries again; slots
        // and nfactors change only after a good transfer.
        if (!send(i, i)) return -105;
        slots[i] = i;
        k.nfactors += 1;
      }
    } else {
      const int64_t a_issued = -k.progress - 2;
      if (!(last_panel <= a_issued || last_panel < k.nfactors || a_issued < 0)) {
        for (int64_t s = d->fixed_slots; s < d->factor_slots; ++s) {
          const int64_t step = k.nfactors;
          // A rotating slot is free once its panel is below a_issued: with fixed_slots 3 and
          // progress -7, a_issued is 5, so panel 4 may be overwritten and panel 5 is kept.
          if (slots[s] < std::max(a_issued, d->fixed_slots) && last_panel >= step) {
            if (!send(step, s)) return -105;
            slots[s] = step;
            k.nfactors = step + 1;
          }
        }
      }
    }
  }
  k.dropper = 0;
  task->drop_card = 0;
  return 0;
}

}  // extern "C"
#endif
