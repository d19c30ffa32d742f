// Bundles and factor slots of the hybrid LU: which bundle goes to or comes
// back from a card next and how the column states change, which slot holds
// the panel a card needs next, and the sending of new panels into free slots
// (for the LU, and for a QR factorisation and a packed-storage matrix, which
// send other data and differ in a few rules).
#if ZMT_BITS == 64
#include <algorithm>
#include <atomic>
#include <climits>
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

}  // extern "C"

namespace {

// The rules the members of the factor-sending family differ in.
struct drop_rules {
  // Panels from L - 1 on are never sent (no limit: INT64_MAX).
  int64_t limit;
  // A card under the zebra scheme gets panels even while it hands a bundle
  // back or receives one.
  bool serve_zebra_while_moving;
};

// The two phases of sending factored panels to card task->drop_card:
// first the fixed slots 1 .. fixed_slots - 1 (panels 1, 2), then panels in
// order into the rotating slots whose panel the card no longer needs.
// send(panel, slot) makes the member's two transfers; a failure answers
// -105 and leaves the card's dropper and the task's drop_card set, so the
// same thread tries again on its next pass.
template <class Send>
int64_t drop_factors(ao_dag* d, ao_task* task, const drop_rules& rules, Send send) {
  const int64_t c = task->drop_card;
  ao_card& k = d->cards[c - 1];
  int64_t* slots = d->slot_panel + (c - 1) * d->factor_slots;
  const int64_t last_panel =
      std::atomic_ref<int64_t>(d->last_panel).load(std::memory_order_acquire);
  // A card handing a bundle back or receiving one (its counters restart),
  // and a retired card, get nothing now.
  const bool moving = std::atomic_ref<int64_t>(d->receiving_card).load() == c ||
                      std::atomic_ref<int64_t>(d->returning_card).load() == c;
  const bool skip = (moving && !(rules.serve_zebra_while_moving && k.retire_after_last == 1)) ||
                    std::atomic_ref<int64_t>(d->card_owner[c - 1]).load() == -1;
  auto below_limit = [&] { return rules.limit == INT64_MAX || k.nfactors < rules.limit - 1; };
  if (!skip) {
    if (k.nfactors < d->fixed_slots) {
      int64_t last = std::min(d->fixed_slots - 1, last_panel);
      if (rules.limit != INT64_MAX) last = std::min(last, rules.limit - 1);
      for (int64_t i = 1; i <= last && below_limit(); ++i) {
        if (slots[i] != 0) continue;
        if (!send(i, i)) return -105;
        slots[i] = i;
        std::atomic_ref<int64_t>(k.nfactors).fetch_add(1, std::memory_order_release);
      }
    } else {
      const int64_t a_issued = -k.progress - 2;
      if (!(last_panel <= a_issued || last_panel < k.nfactors || a_issued < 0)) {
        for (int64_t s = d->fixed_slots; s < d->factor_slots && below_limit(); ++s) {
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

const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }

}  // namespace

extern "C" {

int64_t zmt_lapack_ao_DropFactorsOnCard_LU(ao_dag* d, ao_task* task, const double* a,
                                           const uint64_t* bases, const int64_t* ipiv,
                                           const uint64_t* pivots, int64_t esize) {
  const int64_t c = task->drop_card;
  const int dev = static_cast<int>(d->dev_list[c]);
  const int64_t mn = std::min(d->m, d->n);
  const int e = static_cast<int>(esize);
  // Tile column i of a into slot s, then the whole pivot vector.
  auto send = [&](int64_t panel, int64_t slot) {
    const uint64_t to = bases[c - 1] + static_cast<uint64_t>(esize * slot * d->nb * d->lda);
    int rc;
#pragma omp critical(ueaa_ts)
    {
      rc = zmt_ueaa_write(d->lda, d->nb, bytes(a) + esize * panel * d->nb * d->lda, d->lda, to,
                          d->lda, e, dev);
      if (rc == 0) rc = zmt_ueaa_write(mn, 1, ipiv, mn, pivots[c - 1], mn, 8, dev);
    }
    return rc == 0;
  };
  return drop_factors(d, task, drop_rules{INT64_MAX, false}, send);
}

// As the LU's, with the panel's nb x nb block of a second array (block i of
// the host array, consecutive nb x nb blocks) in place of the pivots; on the
// card the block goes to the block of the second array that matches the
// panel's slot.
int64_t zmt_lapack_ao_DropFactorsOnCard_QR(ao_dag* d, ao_task* task, const void* a,
                                           const uint64_t* bases, const void* t,
                                           const uint64_t* t_bases, int64_t esize) {
  const int64_t c = task->drop_card;
  const int dev = static_cast<int>(d->dev_list[c]);
  const int64_t nb = d->nb;
  const int e = static_cast<int>(esize);
  auto send = [&](int64_t panel, int64_t slot) {
    const uint64_t to = bases[c - 1] + static_cast<uint64_t>(esize * slot * nb * d->lda);
    const uint64_t t_to = t_bases[c - 1] + static_cast<uint64_t>(esize * slot * nb * nb);
    int rc;
#pragma omp critical(ueaa_ts)
    {
      rc = zmt_ueaa_write(d->lda, nb, bytes(a) + esize * panel * nb * d->lda, d->lda, to, d->lda,
                          e, dev);
      if (rc == 0)
        rc = zmt_ueaa_write(nb, nb, bytes(t) + esize * panel * nb * nb, nb, t_to, nb, e, dev);
    }
    return rc == 0;
  };
  return drop_factors(d, task, drop_rules{INT64_MAX, false}, send);
}

// For a matrix in packed lower storage by block columns: block column j
// holds rows nb*j .. lda - 1 of its nb columns with leading dimension
// lda - nb*j, the block columns one after another. Panel i sends the rows
// below its diagonal block, nb*(i+1) .. lda - 1, into its slot from row
// nb*(i+1) on with that row count as the leading dimension, and run i of
// nb elements of the second array into the run of the card's second array
// that matches the slot. Panels from limit - 1 on are never sent.
int64_t zmt_lapack_ao_DropFactorsOnCard_KORVA(ao_dag* d, ao_task* task, int64_t limit,
                                              const void* packed, const uint64_t* bases,
                                              const void* t, const uint64_t* t_bases,
                                              int64_t esize) {
  const int64_t c = task->drop_card;
  const int dev = static_cast<int>(d->dev_list[c]);
  const int64_t nb = d->nb, n = d->lda;
  const int e = static_cast<int>(esize);
  auto send = [&](int64_t panel, int64_t slot) {
    const int64_t first = nb * (panel + 1), rows = n - first;
    // Elements before block column panel: nb * sum over j < panel of (n - nb*j).
    const int64_t before = nb * (panel * n - nb * panel * (panel - 1) / 2);
    const unsigned char* from = bytes(packed) + esize * (before + nb);
    const uint64_t to =
        bases[c - 1] + static_cast<uint64_t>(esize * (slot * nb * d->lda + first));
    const uint64_t t_to = t_bases[c - 1] + static_cast<uint64_t>(esize * slot * nb);
    int rc = 0;
#pragma omp critical(ueaa_ts)
    {
      if (rows > 0) rc = zmt_ueaa_write(rows, nb, from, n - nb * panel, to, rows, e, dev);
      if (rc == 0)
        rc = zmt_ueaa_write(nb, 1, bytes(t) + esize * panel * nb, nb, t_to, nb, e, dev);
    }
    return rc == 0;
  };
  return drop_factors(d, task, drop_rules{limit, true}, send);
}

}  // extern "C"
#endif
