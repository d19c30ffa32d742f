// Which tile columns the hybrid LU keeps on the host and which go to which
// card: the host lead and tail zones, contiguous ranges while the card zone
// is wider than the cards, zebra stripes (runs in proportion to peak rate)
// once what is left fits.
#if ZMT_BITS == 64
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "offload/prev/lu/ao_lu.h"
#include "service/memory/memory.h"

namespace {

int64_t query(const ao_dag* d, int64_t ispec) {
  return zmt_lapack_ao_ilaenv(ispec, d->name, d->opts[0], d->m, d->n, d->nthreads, d->ndev - 1);
}

void add_bundle(ao_card& k, int64_t start, int64_t width) {
  k.bundle_start[k.nbundles] = start;
  k.bundle_len[k.nbundles] = width;
  k.nbundles += 1;
}

// W of the redistribution: the panels still to be issued to the first column
// of the card's last bundle, plus one, times the bundle's width.
double remaining_work(const ao_card& k) {
  if (k.nbundles < 1) return 0.0;
  const int64_t start = k.bundle_start[k.nbundles - 1];
  const int64_t width = k.bundle_len[k.nbundles - 1];
  return static_cast<double>((start + k.progress + 2) * width);
}

// Passes over the cards in `order`, each card taking up to its run of
// columns one at a time (while below its capacity), from cursor + 1 to
// tail_start - 1. Each run that gives a card columns is one bundle.
void deal_passes(ao_dag* d, const std::vector<int64_t>& order, const std::vector<int64_t>& run,
                 int64_t* count, int64_t cursor) {
  while (cursor < d->tail_start - 1) {
    bool any = false;
    for (int64_t c : order) {
      ao_card& k = d->cards[c - 1];
      const int64_t s = cursor + 1;
      int64_t g = 0;
      while (g < run[c] && cursor < d->tail_start - 1 && count[c - 1] < k.capacity) {
        cursor += 1;
        d->col_owner[cursor] = c;
        count[c - 1] += 1;
        g += 1;
      }
      if (g > 0) {
        add_bundle(k, s, g);
        any = true;
      }
    }
    if (!any) {
      // No card has room left: the host takes the rest into its tail zone.
      d->tail_start = cursor + 1;
      break;
    }
  }
}

}  // namespace

extern "C" {

int64_t zmt_lapack_ao_ZebraDistribution(ao_dag* d) {
  const int64_t b = query(d, 2);
  const int64_t ncards = d->ndev - 1;
  auto* count = static_cast<int64_t*>(zmt_serv_malloc(8 * static_cast<size_t>(ncards), 64));
  if (count == nullptr) return -101;
  std::memset(count, 0, 8 * ncards);
  double minpeak = d->cards[0].peak;
  for (int64_t c = 1; c <= ncards; ++c) {
    d->cards[c - 1].first_slot = 0;
    minpeak = std::min(minpeak, d->cards[c - 1].peak);
  }
  std::vector<int64_t> run(ncards + 1, b);
  for (int64_t c = 1; c <= ncards; ++c) {
    const auto r = static_cast<int64_t>(d->cards[c - 1].peak / minpeak) * b;
    run[c] = std::max(r, b);
  }
  if (d->zebra == 1) {
    std::vector<int64_t> order;
    for (int64_t c = 1; c <= ncards; ++c) order.push_back(c);
    deal_passes(d, order, run, count, d->lead_end);
  } else {
    const int64_t rc = d->receiving_card;
    std::vector<int64_t> order{rc};
    int64_t cursor = d->last_assigned;
    if (ncards >= 2) {
      // The next card to be called back holds tile column lead_end + 1.
      int64_t x = d->col_owner[d->lead_end + 1];
      if (x == 0 || x == rc) x = rc % ncards + 1;
      order.push_back(x);
      const ao_card& kr = d->cards[rc - 1];
      const ao_card& kx = d->cards[x - 1];
      const double est =
          (kr.peak / kx.peak) * remaining_work(kx) / static_cast<double>(d->last_assigned + 1);
      int64_t w = static_cast<int64_t>(std::max(static_cast<double>(b), est));
      w = std::min(w, d->tail_start - cursor - 1);
      w = std::min(w, d->cards[rc - 1].capacity);
      if (w > 0) {
        for (int64_t j = cursor + 1; j <= cursor + w; ++j) d->col_owner[j] = rc;
        add_bundle(d->cards[rc - 1], d->last_assigned + 1, w);
        count[rc - 1] = w;
        cursor += w;
      }
      double s = kr.peak + kx.peak;
      for (int64_t l = 2; l <= ncards - 1; ++l) {
        int64_t y = order[l - 1] % ncards + 1;
        order.push_back(y);
        const ao_card& ky = d->cards[y - 1];
        const double e = (s / ky.peak) * remaining_work(ky) / static_cast<double>(cursor);
        int64_t n = static_cast<int64_t>(std::max(static_cast<double>(b), e));
        n = std::min(n, d->tail_start - cursor - 1);
        // Deal at most n columns over order[0 .. l-1], in rotation order,
        // each card up to its capacity, inside the card zone.
        int64_t dealt = 0;
        for (int64_t i = 0; i < l && dealt < n; ++i) {
          const int64_t c = order[i];
          ao_card& k = d->cards[c - 1];
          const int64_t room = k.capacity - count[c - 1];
          const int64_t g = std::min(room, n - dealt);
          if (g <= 0) continue;
          const int64_t s0 = cursor + dealt + 1;
          for (int64_t j = s0; j < s0 + g; ++j) d->col_owner[j] = c;
          add_bundle(k, s0, g);
          count[c - 1] += g;
          dealt += g;
        }
        s += ky.peak;
        cursor += dealt;
      }
    }
    deal_passes(d, order, run, count, cursor);
  }
  zmt_serv_free(count);
  return 0;
}

int64_t zmt_lapack_ao_InitialMatrixDistribution(ao_dag* d) {
  d->total_capacity = 0;
  for (int64_t c = 1; c < d->ndev; ++c)
    if (d->cards[c - 1].capacity < d->min_capacity) return -1;
  for (int64_t c = 1; c < d->ndev; ++c) {
    ao_card& k = d->cards[c - 1];
    d->total_capacity += k.capacity;
    k.cur_bundle = 1;
    k.first_slot = 0;
  }
  d->lead_end = query(d, 3);
  const int64_t t4 = query(d, 4);
  d->tail_start = d->ntiles - t4;
  const double f = static_cast<double>(query(d, 5)) / 100.0;
  if (d->tail_start - d->lead_end <= 1) return -1;
  const int64_t zone = d->tail_start - d->lead_end;
  if (static_cast<double>(zone) / static_cast<double>(d->total_capacity) <= 1.0) {
    d->zebra = 1;
    for (int64_t c = 1; c < d->ndev; ++c) d->cards[c - 1].retire_after_last = 1;
    return zmt_lapack_ao_ZebraDistribution(d);
  }
  int64_t start = d->lead_end + 1;
  int64_t width = 0;
  for (int64_t c = 1; c < d->ndev; ++c) {
    ao_card& k = d->cards[c - 1];
    const double share = static_cast<double>(k.capacity) * f;
    if (c == 1) {
      width = static_cast<int64_t>(
          std::min(static_cast<double>(zone - d->total_capacity), share));
      if (width <= 0) width = 1;
    } else {
      start += width;
      width = static_cast<int64_t>(
          std::min(static_cast<double>(d->tail_start - d->last_assigned - 1), share));
    }
    k.nbundles = 1;
    k.bundle_start[0] = start;
    k.bundle_len[0] = width;
    d->last_assigned = start + width - 1;
    for (int64_t j = start; j <= d->last_assigned; ++j) d->col_owner[j] = c;
  }
  return 0;
}

int64_t zmt_lapack_ao_MatrixDistribution(ao_dag* d, ao_task*) {
  const int64_t c = d->receiving_card;
  const double f = static_cast<double>(query(d, 5)) / 100.0;
  if (d->zebra == 1) return 0;
  ao_card& k = d->cards[c - 1];
  const int64_t rem = d->tail_start - d->last_assigned - 1;
  if (static_cast<double>(rem) / static_cast<double>(d->total_capacity) <= 1.0) {
    zmt_lapack_ao_ZebraDistribution(d);
    d->zebra = 1;
    k.retire_after_last = 1;
  } else {
    int64_t width =
        static_cast<int64_t>(std::min(static_cast<double>(rem), static_cast<double>(k.capacity) * f));
    if (width < 1) width = 1;
    add_bundle(k, d->last_assigned + 1, width);
    d->last_assigned += width;
  }
  k.nfactors = std::min(d->fixed_slots, k.nfactors);
  for (int64_t s = d->fixed_slots; s < d->factor_slots; ++s)
    d->slot_panel[(c - 1) * d->factor_slots + s] = 0;
  return 0;
}

}  // extern "C"
#endif
