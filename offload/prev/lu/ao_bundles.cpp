// Bundles and factor slots of the hybrid LU: which bundle goes to or comes
// back from a card next and how the column states change, which slot holds
// the panel a card needs next, and the sending of new panels into free slots.
#if ZMT_BITS == 64
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "offload/prev/device/ueaa.h"
#include "offload/prev/lu/ao_lu.h"

extern "C" {

int64_t zmt_lapack_ao_GetFactorIndex(int64_t c, ao_dag* d) {
  const int64_t q = -d->cards[c - 1].progress - 1;
  for (int64_t s = 0; s < d->factor_slots; ++s)
    if (d->slot_panel[(c - 1) * d->factor_slots + s] == q) return s;
  return -1;
}

int64_t zmt_lapack_ao_BundleCopyTo(int64_t c, ao_dag* d, int64_t* state, int64_t* start,
                                   int64_t* width) {
  ao_card& k = d->cards[c - 1];
  if (*state == 0 || k.retire_after_last == 0) {
    *state = k.cur_bundle;
    k.progress = -1;
    k.nfactors = std::min(d->fixed_slots, k.nfactors);
    for (int64_t s = d->fixed_slots; s < d->factor_slots; ++s)
      d->slot_panel[(c - 1) * d->factor_slots + s] = 0;
  } else {
    *state += 1;
  }
  *start = k.bundle_start[*state - 1];
  *width = k.bundle_len[*state - 1];
  k.tiles_on_card += *width;
  if (*state >= k.nbundles) *state = -1;
  return *state;
}

int64_t zmt_lapack_ao_SetStagesCopyTo(int64_t c, ao_dag* d, int64_t, int64_t start,
                                      int64_t width) {
  for (int64_t j = start; j < start + width; ++j) {
    d->col_state[j] = -d->col_state[j] - 1;
    d->col_owner[j] = c;
  }
  d->cards[c - 1].first_slot = 0;
  return 0;
}

int64_t zmt_lapack_ao_BundleCopyFrom(int64_t c, ao_dag* d, int64_t* start, int64_t* width) {
  ao_card& k = d->cards[c - 1];
  *start = k.bundle_start[k.cur_bundle - 1];
  *width = k.bundle_len[k.cur_bundle - 1];
  k.tiles_on_card -= *width;
  return 0;
}

int64_t zmt_lapack_ao_SetStagesCopyFrom(int64_t c, ao_dag* d, int64_t start, int64_t width) {
  ao_card& k = d->cards[c - 1];
  for (int64_t j = start; j < start + width; ++j) {
    d->col_state[j] = -k.progress - 1;
    d->col_owner[j] = 0;
  }
  k.cur_bundle += 1;
  k.first_slot += width;
  if (k.retire_after_last == 1 && k.cur_bundle > k.nbundles) {
    d->card_owner[c - 1] = -1;
    d->returning_card = 0;
    if (d->receiving_card == c) d->receiving_card = 0;
    d->active_cards -= 1;
  }
  return 0;
}

int64_t zmt_lapack_ao_DropFactorsOnCard_LU(ao_dag* d, ao_task* task, const double* a,
                                           const uint64_t* bases, const int64_t* ipiv,
                                           const uint64_t* pivots, int64_t esize) {
  const int64_t c = task->drop_card;
  ao_card& k = d->cards[c - 1];
  int64_t* slots = d->slot_panel + (c - 1) * d->factor_slots;
  const int dev = static_cast<int>(d->dev_list[c]);
  const int64_t mn = std::min(d->m, d->n);
  const int64_t last_panel =
      std::atomic_ref<int64_t>(d->last_panel).load(std::memory_order_acquire);
  // A card handing a bundle back or receiving one (its counters restart),
  // and a retired card, get nothing now.
  const bool skip = std::atomic_ref<int64_t>(d->receiving_card).load() == c ||
                    std::atomic_ref<int64_t>(d->returning_card).load() == c ||
                    std::atomic_ref<int64_t>(d->card_owner[c - 1]).load() == -1;
  auto send = [&](int64_t panel, int64_t slot) {
    const uint64_t to = bases[c - 1] + static_cast<uint64_t>(8 * slot * d->nb * d->lda);
    int rc;
#pragma omp critical(ueaa_ts)
    {
      rc = zmt_ueaa_write(d->lda, d->nb, a + panel * d->nb * d->lda, d->lda, to, d->lda,
                          static_cast<int>(esize), dev);
      if (rc == 0) rc = zmt_ueaa_write(mn, 1, ipiv, mn, pivots[c - 1], mn, 8, dev);
    }
    return rc == 0;
  };
  if (!skip) {
    if (k.nfactors < d->fixed_slots) {
      for (int64_t i = 1; i <= std::min(d->fixed_slots - 1, last_panel); ++i) {
        if (slots[i] != 0) continue;
        if (!send(i, i)) return -105;
        slots[i] = i;
        std::atomic_ref<int64_t>(k.nfactors).fetch_add(1, std::memory_order_release);
      }
    } else {
      const int64_t a_issued = -k.progress - 2;
      if (!(last_panel <= a_issued || last_panel < k.nfactors || a_issued < 0)) {
        for (int64_t s = d->fixed_slots; s < d->factor_slots; ++s) {
          const int64_t panel = k.nfactors;
          if (slots[s] < std::max(a_issued, d->fixed_slots) && last_panel >= panel) {
            if (!send(panel, s)) return -105;
            slots[s] = panel;
            std::atomic_ref<int64_t>(k.nfactors).store(panel + 1, std::memory_order_release);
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
