// The LU offload's schedule: DAG and card set-up, task records, and the
// operations that hand a host thread its next task and record finished work.
// Everything but the card commit runs under the driver's scheduling lock.
#if ZMT_BITS == 64
#include <cmath>
#include <cstdint>
#include <cstring>

#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "offload/prev/lu/ao_lu.h"
#include "service/memory/memory.h"

namespace {

// Builds and frees the record that spreads a tiled factorisation over host threads and cards,
// hands a thread its next piece of work and books the result. DAGInit must come first, since
// DAGCardsInit uses its sizes, name and options. A thread then alternates GetTask, which tries the
// cards before the host columns, with the matching commit. For a real column, col_state holds the
// panel p it waits for, or -p - 1 while a thread has it; card_owner and dropper hold a thread
// number plus one, with 0 for free.
int64_t* words(int64_t count) {
  return static_cast<int64_t*>(zmt_serv_malloc(static_cast<size_t>(count) * 8, 64));
}

void release(int64_t*& p) {
  zmt_serv_free(p);
  p = nullptr;
}

// Also serves half-built records: a null cards array skips the bundle loop. Otherwise ndev must be
// set and unfilled bundle pointers must be null.
void release_cards_arrays(ao_dag* d) {
  release(d->card_owner);
  release(d->slot_panel);
  release(d->col_owner);
  release(d->dev_list);
  if (d->cards != nullptr) {
    for (int64_t c = 0; c + 1 < d->ndev; ++c) {
      release(d->cards[c].bundle_start);
      release(d->cards[c].bundle_len);
    }
    zmt_serv_free(d->cards);
    d->cards = nullptr;
  }
}

}  // namespace

extern "C" {

// The tile count is m / nb rounded up: m = 1000 with nb = 128 gives 999 / 128 + 1 = 8. Only the
// pointers name and opts are kept, so the caller's strings must outlive the record.
int64_t zmt_lapack_ao_DAGInit(int64_t m, int64_t n, int64_t lda, int64_t nb, const char* name,
                              const char* opts, int64_t nthreads, ao_dag** out) {
  *out = nullptr;
  auto* d = static_cast<ao_dag*>(zmt_serv_malloc(sizeof(ao_dag), 64));
  if (d == nullptr) return -101;
  std::memset(d, 0, sizeof *d);
  d->m = m;
  d->n = n;
  d->nb = nb;
  d->lda = lda;
  d->name = name;
  d->opts = opts;
  d->nthreads = nthreads;
  d->ntiles = (m - 1) / nb + 1;
  d->last_tile = d->ntiles - 1;
  d->last_panel = 0;
  d->factor_slots = 6;
  d->fixed_slots = 3;
  d->min_capacity = 2;
  d->col_state = words(d->ntiles + 1);
  if (d->col_state == nullptr) {
    zmt_serv_free(d);
    return -101;
  }
  // Column 0 is never handed out by GetTask, which looks only beyond last_panel. The extra last
  // entry is negative, so it can never pass for a waiting column.
  d->col_state[0] = 1;
  for (int64_t j = 1; j < d->ntiles; ++j) d->col_state[j] = 0;
  d->col_state[d->ntiles] = -1;
  *out = d;
  return 0;
}

// Entry 0 of dev_list is the host; devices with a work division of zero are left out. With three
// devices and the second at zero the list is {0, 1, 3}, so card 2 is device 3 and its data sit at
// index 1.
int64_t zmt_lapack_ao_DAGCardsInit(int64_t kind, ao_dag* d) {
  const int64_t total = zmt_aa_fw_get_device_count() + 1;
  if (total == 1) return -102;
  d->dev_list = words(total);
  if (d->dev_list == nullptr) return -101;
  int64_t ndev = 1;
  d->dev_list[0] = 0;
  for (int64_t c = 1; c < total; ++c) {
    const double w = zmt_aa_fw_get_workdivision(static_cast<int32_t>(c));
    if (!(w == 0.0)) d->dev_list[ndev++] = c;
  }
  if (ndev == 1) {
    release(d->dev_list);
    return -102;
  }
  const int64_t ncards = ndev - 1;
  d->card_owner = words(ncards);
  d->slot_panel = words(ncards * 6);
  d->col_owner = words(d->ntiles + 1);
  d->cards = static_cast<ao_card*>(zmt_serv_malloc(sizeof(ao_card) * ncards, 64));
  // Needed before the allocation check, because release_cards_arrays loops up to ndev.
  d->ndev = ndev;
  if (d->card_owner == nullptr || d->slot_panel == nullptr || d->col_owner == nullptr ||
      d->cards == nullptr) {
    // The new array is not cleared yet, and the release would otherwise free garbage bundle
    // pointers.
    if (d->cards != nullptr) std::memset(d->cards, 0, sizeof(ao_card) * ncards);
    release_cards_arrays(d);
    return -101;
  }
  std::memset(d->cards, 0, sizeof(ao_card) * ncards);
  for (int64_t c = 0; c < ncards; ++c) d->card_owner[c] = 0;
  for (int64_t s = 0; s < ncards * 6; ++s) d->slot_panel[s] = 0;
  for (int64_t j = 0; j <= d->ntiles; ++j) d->col_owner[j] = 0;
  d->returning_card = 0;
  d->receiving_card = 0;
  d->zebra = 0;
  d->active_cards = ncards;
  for (int64_t c = 1; c < ndev; ++c) {
    ao_card& k = d->cards[c - 1];
    const auto dev = static_cast<int32_t>(d->dev_list[c]);
    k.nfactors = 1;
    k.retire_after_last = 0;
    k.peak = zmt_aa_fw_get_device_peak_flops(dev, static_cast<int32_t>(kind),
                                             zmt_aa_fw_get_device_num_threads(dev));
    uint64_t bytes = 0;
    if (zmt_ueaa_get_device_mem(dev, &bytes) != 0) {
      release_cards_arrays(d);
      return -109;
    }
    k.mem_bytes = static_cast<int64_t>(bytes);
    k.bundle_start = words(d->ntiles + 1);
    k.bundle_len = words(d->ntiles + 1);
    if (k.bundle_start == nullptr || k.bundle_len == nullptr) {
      release_cards_arrays(d);
      return -101;
    }
    std::memset(k.bundle_start, 0, 8 * (d->ntiles + 1));
    std::memset(k.bundle_len, 0, 8 * (d->ntiles + 1));
    // With -1 here claim_card gets a = -1, so the single factor counted in nfactors already makes
    // the card eligible.
    k.progress = -1;
    k.cur_bundle = 0;
    k.nbundles = 0;
    k.tiles_on_card = 0;
    k.dropper = 0;
  }
  d->lookahead = zmt_lapack_ao_ilaenv(6, d->name, d->opts[0], d->m, d->n, d->nthreads, ncards);
  return 0;
}

int64_t zmt_lapack_ao_TaskInit(ao_task** out) {
  auto* t = static_cast<ao_task*>(zmt_serv_malloc(sizeof(ao_task), 64));
  *out = t;
  if (t == nullptr) return -101;
  std::memset(t, 0, sizeof *t);
  // Starting idle makes a host commit before the first GetTask a no-op.
  t->idle = 1;
  t->stop = 0;
  t->col = -1;
  t->panel = -1;
  t->on_card = 0;
  t->drop_card = 0;
  return 0;
}

}  // extern "C"

namespace zmt_ao_lu {
// Tries each unowned card and may claim several in one call. Returns 0 if at least one was
// claimed, -104 if none was, -103 if a sync check failed. A larger lag makes ordinary updates wait
// for more finished panels.
int64_t claim_card(ao_dag* d, ao_task* task, int64_t t, int64_t lag) {
  if (d->ndev <= 1) return -104;
  bool claimed = false;
  for (int64_t c = 1; c < d->ndev; ++c) {
    if (d->card_owner[c - 1] != 0) continue;
    ao_card& k = d->cards[c - 1];
    // A card another thread is sending factors to is not called back until
    // that thread is done: the hand-back restarts the card's factor slots.
    if (k.cur_bundle >= 1 && (k.dropper == 0 || k.dropper == t + 1) &&
        d->lookahead >= d->lead_end - d->last_panel &&
        k.bundle_start[k.cur_bundle - 1] == d->lead_end + 1 && d->returning_card == 0 &&
        d->receiving_card == 0) {
      d->returning_card = c;
      d->lead_end += k.bundle_len[k.cur_bundle - 1];
      // A card that is not retiring gives columns back and takes new ones in the same turn. Under
      // zebra this is its last refill; the next call-back only returns columns.
      if (k.retire_after_last == 0) {
        d->receiving_card = c;
        if (d->zebra == 1) k.retire_after_last = 1;
      }
    }
    // Progress -1, -2, -3 gives a = -1, 0, 1. At a = 1 and lag 0 the card needs last_panel of at
    // least 2 and nfactors of at least 3. A returning or receiving card qualifies regardless, so a
    // busy one is retried on a later call.
    const int64_t a = -k.progress - 2;
    const bool eligible = (d->last_panel > a + lag && k.nfactors - 1 > a) ||
                          d->returning_card == c || d->receiving_card == c;
    if (!eligible) continue;
    const int r = zmt_ueaa_trysync(static_cast<int>(d->dev_list[c]));
    if (r == -1) return -103;
    if (r == 0 && d->card_owner[c - 1] == 0) {
      d->card_owner[c - 1] = t + 1;
      task->on_card = 1;
      task->idle = 0;
      claimed = true;
    }
  }
  return claimed ? 0 : -104;
}
}  // namespace zmt_ao_lu

extern "C" {

int64_t zmt_lapack_ao_TaskCardGet(ao_dag* d, ao_task* task, int64_t t) {
  return zmt_ao_lu::claim_card(d, task, t, 0);
}

int64_t zmt_lapack_ao_GetTask(ao_dag* d, ao_task* task, int64_t t) {
  task->idle = 0;
  task->on_card = 0;
  if (d->stop_all != 0) {
    task->idle = 1;
    task->stop = 1;
    return 0;
  }
  if (d->active_cards > 0) {
    // A task keeps the first card it finds without a dropper, and looks again only while it has
    // none.
    if (task->drop_card == 0) {
      for (int64_t c = 1; c < d->ndev; ++c) {
        if (d->cards[c - 1].dropper == 0) {
          d->cards[c - 1].dropper = t + 1;
          task->drop_card = c;
          break;
        }
      }
    }
    const int64_t r = zmt_lapack_ao_TaskCardGet(d, task, t);
    if (r == -103) {
      // A card that cannot be checked is never claimed again and its columns
      // never come back: end the loop for everybody.
      d->stop_all = -103;
      task->on_card = 0;
      task->idle = 1;
      task->stop = 1;
      return 0;
    }
    if (r == 0 && task->on_card == 1) return 0;
  }
  task->on_card = 0;
  auto take = [&](int64_t b) {
    // Only a column whose awaited panel is finished can be taken. Panel 3 is stored as -4 and
    // panel 0 as -1, so a taken column always reads as negative.
    const int64_t p = d->col_state[b];
    if (p >= 0 && p <= d->last_tile && p <= d->last_panel) {
      task->col = b;
      task->panel = p;
      d->col_state[b] = -p - 1;
      return true;
    }
    return false;
  };
  // The lead zone goes first because it holds the next panel to factor, on which other columns
  // wait. Columns between lead_end and tail_start are left to the cards.
  for (int64_t b = d->last_panel + 1; b <= d->lead_end && b < d->ntiles; ++b)
    if (take(b)) return 0;
  for (int64_t b = d->tail_start > d->last_panel + 1 ? d->tail_start : d->last_panel + 1;
       b < d->ntiles; ++b)
    if (take(b)) return 0;
  task->idle = 1;
  // Idle without stop means that nothing is ready yet and the thread should ask again.
  if (d->last_panel == d->last_tile) task->stop = 1;
  return 0;
}

// Stores task->panel as it stands, so the caller must advance it past the applied panel first, or
// the column is offered with the same panel again. When col equals panel the column itself is
// factored, and raising last_panel releases the updates waiting for it.
int64_t zmt_lapack_ao_TaskHostCommit(ao_dag* d, ao_task* task) {
  if (task->idle != 0) return 0;
  task->idle = 1;
  if (task->col == task->panel) d->last_panel += 1;
  d->col_state[task->col] = task->panel;
  return 0;
}

int64_t zmt_lapack_ao_TaskCardCommit(ao_dag* d, ao_task*, int64_t t) {
  for (int64_t c = 1; c < d->ndev; ++c) {
    if (d->card_owner[c - 1] != t + 1) continue;
    ao_card& k = d->cards[c - 1];
    // Only an ordinary update counts as a step; a hand-back or refill does not.
    if (d->returning_card != c && d->receiving_card != c) k.progress -= 1;
    if (d->returning_card == c) d->returning_card = 0;
    if (d->receiving_card == c) {
      k.progress = -2;
      d->receiving_card = 0;
    }
    // Cleared last, since claim_card skips the card while it has an owner.
    d->card_owner[c - 1] = 0;
  }
  return 0;
}

void zmt_lapack_ao_DAG_deallocate(ao_dag* d) {
  if (d == nullptr) return;
  release(d->col_state);
  release(d->tile_state);
  release_cards_arrays(d);
  zmt_serv_free(d);
}

void zmt_lapack_ao_Task_deallocate(ao_task* task) { zmt_serv_free(task); }

}  // extern "C"
#endif
