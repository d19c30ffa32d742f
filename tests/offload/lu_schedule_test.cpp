// The hybrid LU's scheduler, distribution, bundle and factor-slot
// bookkeeping on hand-built DAG records, and its tuning enquiry.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "offload/prev/lu/ao_lu.h"
#include "offload_fixture.h"

namespace {

using offload_test::OffloadTest;

// A DAG of `ntiles` tile columns with no card: host zones only.
struct HostDag {
  ao_dag* d = nullptr;
  explicit HostDag(int64_t ntiles, int64_t lead_end, int64_t tail_start) {
    EXPECT_EQ(zmt_lapack_ao_DAGInit(ntiles * 64, ntiles * 64, ntiles * 64, 64, "DGETRF", " ", 4,
                                    &d),
              0);
    d->ndev = 1;
    d->lead_end = lead_end;
    d->tail_start = tail_start;
  }
  ~HostDag() { zmt_lapack_ao_DAG_deallocate(d); }
};

struct Task {
  ao_task* t = nullptr;
  Task() { EXPECT_EQ(zmt_lapack_ao_TaskInit(&t), 0); }
  ~Task() { zmt_lapack_ao_Task_deallocate(t); }
};

TEST(LuSchedule, TaskOrderSkipsAndStop) {
  HostDag g(10, 3, 8);
  ao_dag* d = g.d;
  Task task;
  EXPECT_EQ(task.t->idle, 1);
  EXPECT_EQ(task.t->col, -1);
  // After set-up: lead zone columns first, lowest first, then the tail.
  std::vector<std::pair<int64_t, int64_t>> taken;
  for (int i = 0; i < 6; ++i) {
    zmt_lapack_ao_GetTask(d, task.t, 0);
    if (task.t->idle) break;
    taken.emplace_back(task.t->col, task.t->panel);
  }
  EXPECT_EQ(taken, (std::vector<std::pair<int64_t, int64_t>>{{1, 0}, {2, 0}, {3, 0}, {8, 0},
                                                             {9, 0}}));
  EXPECT_EQ(task.t->idle, 1);
  EXPECT_EQ(task.t->stop, 0) << "panels are still missing";
  // Column 1 done with panel 0 applied and its panel factored.
  task.t->idle = 0;
  task.t->col = 1;
  task.t->panel = 1;
  zmt_lapack_ao_TaskHostCommit(d, task.t);
  EXPECT_EQ(d->last_panel, 1);
  EXPECT_EQ(d->col_state[1], 1);
  // Column 2 back with panel 0: free with 1 applied, and panel 1 exists.
  task.t->idle = 0;
  task.t->col = 2;
  task.t->panel = 1;
  zmt_lapack_ao_TaskHostCommit(d, task.t);
  EXPECT_EQ(d->last_panel, 1) << "applying is not factoring";
  d->col_state[3] = 2;  // needs panel 2, not yet factored: skipped
  zmt_lapack_ao_GetTask(d, task.t, 0);
  EXPECT_EQ(task.t->col, 2);
  EXPECT_EQ(task.t->panel, 1);
  EXPECT_EQ(d->col_state[2], -2);
  zmt_lapack_ao_GetTask(d, task.t, 0);
  EXPECT_EQ(task.t->idle, 1);
  // Every panel factored and nothing ready: stop.
  d->last_panel = d->last_tile;
  zmt_lapack_ao_GetTask(d, task.t, 0);
  EXPECT_EQ(task.t->stop, 1);
  // An idle commit changes nothing.
  zmt_lapack_ao_TaskHostCommit(d, task.t);
  EXPECT_EQ(d->last_panel, d->last_tile);
}

TEST(LuSchedule, SharedStopEndsEveryThread) {
  HostDag g(10, 3, 8);
  Task task;
  g.d->stop_all = -110;
  zmt_lapack_ao_GetTask(g.d, task.t, 1);
  EXPECT_EQ(task.t->stop, 1);
  EXPECT_EQ(task.t->idle, 1);
  EXPECT_EQ(g.d->col_state[1], 0) << "nothing taken";
}

// A DAG with `cards` hand-set cards (no device calls are made by the
// bookkeeping below).
struct CardDag : HostDag {
  std::vector<ao_card> table;
  std::vector<std::vector<int64_t>> arrays;
  std::vector<int64_t> owner, slots, colown, devs;
  CardDag(int64_t ntiles, int cards) : HostDag(ntiles, 0, ntiles) {
    d->ndev = cards + 1;
    table.assign(cards, ao_card{});
    arrays.assign(2 * cards, std::vector<int64_t>(ntiles + 1, 0));
    owner.assign(cards, 0);
    slots.assign(6 * cards, 0);
    colown.assign(ntiles + 1, 0);
    devs.assign(cards + 1, 0);
    for (int c = 0; c < cards; ++c) {
      table[c].bundle_start = arrays[2 * c].data();
      table[c].bundle_len = arrays[2 * c + 1].data();
      table[c].progress = -1;
      table[c].nfactors = 1;
      table[c].peak = 1e12;
      devs[c + 1] = c + 1;
    }
    d->cards = table.data();
    d->card_owner = owner.data();
    d->slot_panel = slots.data();
    d->col_owner = colown.data();
    d->dev_list = devs.data();
    d->active_cards = cards;
  }
  ~CardDag() {
    d->cards = nullptr;
    d->card_owner = d->slot_panel = d->col_owner = d->dev_list = nullptr;
  }
};

TEST(LuSchedule, InitialDistribution) {
  {
    // Card zone not wider than the cards: zebra from the start, stripes of
    // b = 2 (4 host threads) alternating, each card up to its capacity.
    CardDag g(20, 2);
    g.table[0].capacity = 8;
    g.table[1].capacity = 8;
    ASSERT_EQ(zmt_lapack_ao_InitialMatrixDistribution(g.d), 0);
    EXPECT_EQ(g.d->lead_end, 5);
    EXPECT_EQ(g.d->tail_start, 19);
    EXPECT_EQ(g.d->zebra, 1);
    EXPECT_EQ(g.table[0].retire_after_last, 1);
    EXPECT_EQ(g.table[0].nbundles, 4);
    EXPECT_EQ(g.table[1].nbundles, 3);
    EXPECT_EQ(g.table[0].bundle_start[0], 6);
    EXPECT_EQ(g.table[1].bundle_start[0], 8);
    EXPECT_EQ(g.table[0].bundle_start[1], 10);
    EXPECT_EQ(g.table[0].bundle_len[3], 1) << "the zone ends at column 18";
    for (int64_t j = 6; j <= 18; ++j) EXPECT_EQ(g.colown[j], ((j - 6) / 2) % 2 + 1) << j;
  }
  {
    // A card twice as fast takes runs of 2b.
    CardDag g(20, 2);
    g.table[0].capacity = 10;
    g.table[1].capacity = 10;
    g.table[1].peak = 2e12;
    ASSERT_EQ(zmt_lapack_ao_InitialMatrixDistribution(g.d), 0);
    EXPECT_EQ(g.table[1].bundle_len[0], 4);
    EXPECT_EQ(g.table[0].bundle_len[0], 2);
  }
  {
    // A zone much wider than the cards: contiguous ranges, the rest waits.
    CardDag g(60, 2);
    g.table[0].capacity = 5;
    g.table[1].capacity = 5;
    ASSERT_EQ(zmt_lapack_ao_InitialMatrixDistribution(g.d), 0);
    EXPECT_EQ(g.d->zebra, 0);
    EXPECT_EQ(g.table[0].bundle_start[0], 6);
    EXPECT_EQ(g.table[0].bundle_len[0], 4);  // trunc(5 * 0.8)
    EXPECT_EQ(g.table[1].bundle_start[0], 10);
    EXPECT_EQ(g.table[1].bundle_len[0], 4);
    EXPECT_EQ(g.d->last_assigned, 13);
    EXPECT_EQ(g.colown[14], 0);
    // Card 1 comes back and receives the next range.
    g.d->receiving_card = 1;
    g.table[0].nfactors = 6;
    g.slots[4] = 7;
    EXPECT_EQ(zmt_lapack_ao_MatrixDistribution(g.d, nullptr), 0);
    EXPECT_EQ(g.table[0].nbundles, 2);
    EXPECT_EQ(g.table[0].bundle_start[1], 14);
    EXPECT_EQ(g.table[0].bundle_len[1], 4);
    EXPECT_EQ(g.d->last_assigned, 17);
    EXPECT_EQ(g.table[0].nfactors, 3);
    EXPECT_EQ(g.slots[4], 0);
  }
  {
    CardDag g(20, 2);
    g.table[0].capacity = 1;
    g.table[1].capacity = 8;
    EXPECT_EQ(zmt_lapack_ao_InitialMatrixDistribution(g.d), -1) << "capacity 1";
  }
}

TEST(LuSchedule, ThreeCardRedistributionStaysInZone) {
  CardDag g(40, 3);
  for (auto& k : g.table) k.capacity = 8;
  ASSERT_EQ(zmt_lapack_ao_InitialMatrixDistribution(g.d), 0);
  ASSERT_EQ(g.d->zebra, 0);
  // Card 1 returns its range; what is left now fits: zebra over the rest.
  g.d->lead_end += g.table[0].bundle_len[0];
  g.d->receiving_card = 1;
  g.table[0].cur_bundle = 2;
  ASSERT_EQ(zmt_lapack_ao_MatrixDistribution(g.d, nullptr), 0);
  EXPECT_EQ(g.d->zebra, 1);
  std::vector<int> count(4, 0);
  int64_t dealt = 0;
  for (int c = 1; c <= 3; ++c) {
    const ao_card& k = g.table[c - 1];
    for (int64_t b = 1; b < k.nbundles; ++b) {  // after the first range
      EXPECT_GT(k.bundle_start[b], g.d->last_assigned);
      EXPECT_LT(k.bundle_start[b] + k.bundle_len[b] - 1, g.d->tail_start);
      count[c] += static_cast<int>(k.bundle_len[b]);
      dealt += k.bundle_len[b];
    }
    EXPECT_LE(count[c], k.capacity);
  }
  EXPECT_EQ(dealt, g.d->tail_start - g.d->last_assigned - 1) << "the whole rest is dealt";
  for (int64_t j = g.d->last_assigned + 1; j < g.d->tail_start; ++j) EXPECT_NE(g.colown[j], 0);
}

TEST(LuSchedule, BundlesAndRetirement) {
  CardDag g(20, 2);
  ao_card& k = g.table[0];
  k.nbundles = 3;
  k.cur_bundle = 1;
  k.retire_after_last = 1;
  const int64_t starts[3] = {6, 10, 14}, lens[3] = {2, 2, 1};
  for (int b = 0; b < 3; ++b) {
    k.bundle_start[b] = starts[b];
    k.bundle_len[b] = lens[b];
  }
  k.progress = -5;
  k.nfactors = 5;
  g.slots[3] = 3;
  int64_t state = 0, start = 0, width = 0;
  EXPECT_EQ(zmt_lapack_ao_BundleCopyTo(1, g.d, &state, &start, &width), 1);
  EXPECT_EQ(k.progress, -1) << "new columns restart the card";
  EXPECT_EQ(k.nfactors, 3);
  EXPECT_EQ(g.slots[3], 0);
  zmt_lapack_ao_SetStagesCopyTo(1, g.d, state, start, width);
  EXPECT_EQ(g.d->col_state[6], -1);
  EXPECT_EQ(g.colown[7], 1);
  EXPECT_EQ(zmt_lapack_ao_BundleCopyTo(1, g.d, &state, &start, &width), 2);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(zmt_lapack_ao_BundleCopyTo(1, g.d, &state, &start, &width), -1);
  EXPECT_EQ(start, 14);
  EXPECT_EQ(k.tiles_on_card, 5);
  // Hand-backs, oldest first; the last one retires the zebra card.
  k.progress = -8;  // 7 panels applied
  for (int b = 0; b < 3; ++b) {
    zmt_lapack_ao_BundleCopyFrom(1, g.d, &start, &width);
    EXPECT_EQ(start, starts[b]);
    g.d->returning_card = 1;
    zmt_lapack_ao_SetStagesCopyFrom(1, g.d, start, width);
  }
  EXPECT_EQ(g.d->col_state[10], 7);
  EXPECT_EQ(g.colown[10], 0);
  EXPECT_EQ(k.first_slot, 5);
  EXPECT_EQ(g.owner[0], -1);
  EXPECT_EQ(g.d->active_cards, 1);
  EXPECT_EQ(g.d->returning_card, 0);
  // A contiguous-range card always copies its one current bundle.
  ao_card& r = g.table[1];
  r.nbundles = 2;
  r.cur_bundle = 2;
  r.bundle_start[1] = 15;
  r.bundle_len[1] = 3;
  state = 7;
  EXPECT_EQ(zmt_lapack_ao_BundleCopyTo(2, g.d, &state, &start, &width), -1);
  EXPECT_EQ(start, 15);
}

TEST(LuSchedule, FactorIndexAndCardCommit) {
  CardDag g(20, 2);
  g.table[0].progress = -4;  // next panel 3
  g.slots[0] = 0;
  g.slots[1] = 1;
  g.slots[2] = 2;
  g.slots[4] = 3;
  EXPECT_EQ(zmt_lapack_ao_GetFactorIndex(1, g.d), 4);
  g.table[0].progress = -5;
  EXPECT_EQ(zmt_lapack_ao_GetFactorIndex(1, g.d), -1);
  // Commit: an updating card issues one more panel, the receiving card
  // restarts at panel 0 issued.
  Task task;
  g.owner[0] = 3;
  g.owner[1] = 3;
  g.d->receiving_card = 2;
  g.table[1].progress = -9;
  zmt_lapack_ao_TaskCardCommit(g.d, task.t, 2);
  EXPECT_EQ(g.table[0].progress, -6);
  EXPECT_EQ(g.table[1].progress, -2);
  EXPECT_EQ(g.d->receiving_card, 0);
  EXPECT_EQ(g.owner[0], 0);
  EXPECT_EQ(g.owner[1], 0);
}

// Card claiming and factor sending need the stand-in's cards.
class LuCards : public OffloadTest {};

TEST_F(LuCards, ClaimingAndSlotRotation) {
  start_cards();
  CardDag g(20, 2);
  ao_dag* d = g.d;
  d->lead_end = 5;
  d->tail_start = 19;
  d->lookahead = 2;
  Task task;
  // Card 1 has issued panel 2 (a = 2) and holds panel 3; card 2 has issued
  // panel 3 = last_panel: only card 1 is eligible.
  d->last_panel = 3;
  g.table[0].progress = -4;
  g.table[0].nfactors = 4;
  g.table[1].progress = -5;
  g.table[1].nfactors = 4;
  EXPECT_EQ(zmt_lapack_ao_TaskCardGet(d, task.t, 1), 0);
  EXPECT_EQ(g.owner[0], 2);
  EXPECT_EQ(g.owner[1], 0);
  EXPECT_EQ(task.t->on_card, 1);
  EXPECT_EQ(zmt_lapack_ao_TaskCardGet(d, task.t, 0), -104);
  // Both eligible: one thread claims both.
  g.owner[0] = 0;
  d->last_panel = 4;
  g.table[1].nfactors = 5;
  EXPECT_EQ(zmt_lapack_ao_TaskCardGet(d, task.t, 0), 0);
  EXPECT_EQ(g.owner[0], 1);
  EXPECT_EQ(g.owner[1], 1);
  // Call-back: the card whose bundle starts at lead_end + 1 once the front
  // is within the look-ahead.
  g.owner[0] = g.owner[1] = 0;
  g.table[0].cur_bundle = 1;
  g.table[0].nbundles = 1;
  g.table[0].bundle_start[0] = 6;
  g.table[0].bundle_len[0] = 3;
  EXPECT_EQ(zmt_lapack_ao_TaskCardGet(d, task.t, 0), 0);
  EXPECT_EQ(d->returning_card, 1);
  EXPECT_EQ(d->receiving_card, 1);
  EXPECT_EQ(d->lead_end, 8);

  // Factor slots on a real card buffer: slots 0-2 keep panels 0-2; panel 6
  // goes into the slot that held panel 3 once panel 4 has been issued.
  const int64_t nb = 64, lda = d->lda;
  std::vector<double> a(static_cast<size_t>(lda * d->n), 1.0);
  std::vector<int64_t> ipiv(static_cast<size_t>(d->n), 1);
  uint64_t base = 0;
  ASSERT_EQ(zmt_ueaa_alloc(&base, 1, 8 * (nb * lda * 6 + d->n), 1), 0);
  const uint64_t bases[2] = {base, base};
  const uint64_t pivots[2] = {base + 8 * nb * lda * 6, base + 8 * nb * lda * 6};
  d->receiving_card = d->returning_card = 0;
  g.owner[0] = 0;
  ao_card& k = g.table[0];
  k.nfactors = 1;
  k.progress = -1;
  std::fill(g.slots.begin(), g.slots.end(), 0);
  d->last_panel = 2;
  task.t->drop_card = 1;
  k.dropper = 1;
  EXPECT_EQ(zmt_lapack_ao_DropFactorsOnCard_LU(d, task.t, a.data(), bases, ipiv.data(), pivots, 8),
            0);
  EXPECT_EQ(k.nfactors, 3);
  EXPECT_EQ(g.slots[1], 1);
  EXPECT_EQ(g.slots[2], 2);
  EXPECT_EQ(task.t->drop_card, 0);
  EXPECT_EQ(k.dropper, 0);
  // Panels 3, 4, 5 go to slots 3, 4, 5 once the card has issued panel 2.
  d->last_panel = 5;
  k.progress = -4;
  task.t->drop_card = 1;
  zmt_lapack_ao_DropFactorsOnCard_LU(d, task.t, a.data(), bases, ipiv.data(), pivots, 8);
  EXPECT_EQ(g.slots[3], 3);
  EXPECT_EQ(g.slots[4], 4);
  EXPECT_EQ(g.slots[5], 5);
  d->last_panel = 6;
  task.t->drop_card = 1;
  zmt_lapack_ao_DropFactorsOnCard_LU(d, task.t, a.data(), bases, ipiv.data(), pivots, 8);
  EXPECT_EQ(k.nfactors, 6) << "panel 3 still needed (last issued 2)";
  k.progress = -6;  // issued panel 4
  task.t->drop_card = 1;
  zmt_lapack_ao_DropFactorsOnCard_LU(d, task.t, a.data(), bases, ipiv.data(), pivots, 8);
  EXPECT_EQ(g.slots[3], 6);
  EXPECT_EQ(k.nfactors, 7);
  // A failed write: -105, the thread keeps the card as dropper and retries.
  d->last_panel = 7;
  k.progress = -7;  // issued panel 5: slot 4 (panel 4) is free
  task.t->drop_card = 1;
  k.dropper = 1;
  state()->fail_entry = qvb_entry_QVBBufferWrite;
  state()->fail_call = 1;
  EXPECT_EQ(zmt_lapack_ao_DropFactorsOnCard_LU(d, task.t, a.data(), bases, ipiv.data(), pivots,
                                               8),
            -105);
  EXPECT_EQ(task.t->drop_card, 1);
  EXPECT_EQ(k.dropper, 1);
  state()->fail_entry = -1;
  EXPECT_EQ(zmt_lapack_ao_DropFactorsOnCard_LU(d, task.t, a.data(), bases, ipiv.data(), pivots,
                                               8),
            0);
  EXPECT_EQ(g.slots[4], 7);
  zmt_ueaa_free(base, 1);
}

// The QR and packed-storage members of the factor-sending family: what they
// send where, their slot rules and their failure answer, on 8 tile columns
// of 64 (one card).
struct CardMemory {
  uint64_t base = 0;
  explicit CardMemory(uint64_t bytes) { EXPECT_EQ(zmt_ueaa_alloc(&base, 1, bytes, 1), 0); }
  ~CardMemory() { zmt_ueaa_free(base, 1); }
  std::vector<double> read(uint64_t element, int64_t rows, int64_t cols, int64_t ld) const {
    std::vector<double> v(static_cast<size_t>(rows * cols));
    EXPECT_EQ(zmt_ueaa_read(rows, cols, base + 8 * element, ld, v.data(), rows, 8, 1), 0);
    return v;
  }
};

std::vector<double> block_of(const double* x, int64_t rows, int64_t cols, int64_t ld) {
  std::vector<double> v;
  for (int64_t j = 0; j < cols; ++j) v.insert(v.end(), x + j * ld, x + j * ld + rows);
  return v;
}

TEST_F(LuCards, QrSendsTheTileColumnAndItsBlockOfTheSecondArray) {
  start_cards();
  CardDag g(8, 1);
  ao_dag* d = g.d;
  const int64_t nb = d->nb, lda = d->lda;
  std::vector<double> a(static_cast<size_t>(lda * d->n)), t(static_cast<size_t>(nb * nb * 8));
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i) + 0.5;
  for (size_t i = 0; i < t.size(); ++i) t[i] = -static_cast<double>(i) - 0.25;
  CardMemory slots(8 * nb * lda * 6), tcard(8 * nb * nb * 6);
  const uint64_t bases[1] = {slots.base}, t_bases[1] = {tcard.base};
  ao_card& k = g.table[0];
  Task task;
  auto drop = [&] {
    task.t->drop_card = 1;
    k.dropper = 1;
    return zmt_lapack_ao_DropFactorsOnCard_QR(d, task.t, a.data(), bases, t.data(), t_bases, 8);
  };
  // Phase 1: panels 1 and 2 into slots 1 and 2, two writes each.
  d->last_panel = 2;
  const int writes = state()->calls[qvb_entry_QVBBufferWrite];
  ASSERT_EQ(drop(), 0);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferWrite] - writes, 4) << "no pivot vector";
  EXPECT_EQ(k.nfactors, 3);
  EXPECT_EQ(task.t->drop_card, 0);
  EXPECT_EQ(k.dropper, 0);
  for (int64_t i : {1, 2}) {
    EXPECT_EQ(slots.read(i * nb * lda, lda, nb, lda), block_of(&a[i * nb * lda], lda, nb, lda));
    EXPECT_EQ(tcard.read(i * nb * nb, nb, nb, nb), block_of(&t[i * nb * nb], nb, nb, nb));
  }
  // Phase 2: panels 3, 4, 5 into slots 3, 4, 5; panel 6 into slot 3 once
  // panel 4 is issued, its block of the second array into block 3.
  d->last_panel = 5;
  k.progress = -4;
  ASSERT_EQ(drop(), 0);
  d->last_panel = 6;
  k.progress = -6;
  ASSERT_EQ(drop(), 0);
  EXPECT_EQ(g.slots[3], 6);
  EXPECT_EQ(k.nfactors, 7);
  EXPECT_EQ(slots.read(3 * nb * lda, lda, nb, lda), block_of(&a[6 * nb * lda], lda, nb, lda));
  EXPECT_EQ(tcard.read(3 * nb * nb, nb, nb, nb), block_of(&t[6 * nb * nb], nb, nb, nb));
  // A failed second transfer: -105, nothing recorded, the card stays with
  // this thread as dropper for the retry.
  d->last_panel = 7;
  k.progress = -7;
  state()->fail_entry = qvb_entry_QVBBufferWrite;
  state()->fail_call = 2;
  state()->fail_seen = 0;
  EXPECT_EQ(drop(), -105);
  EXPECT_EQ(g.slots[4], 4);
  EXPECT_EQ(k.nfactors, 7);
  EXPECT_EQ(task.t->drop_card, 1);
  EXPECT_EQ(k.dropper, 1);
  state()->fail_entry = -1;
  ASSERT_EQ(zmt_lapack_ao_DropFactorsOnCard_QR(d, task.t, a.data(), bases, t.data(), t_bases, 8),
            0);
  EXPECT_EQ(g.slots[4], 7);
  EXPECT_EQ(tcard.read(4 * nb * nb, nb, nb, nb), block_of(&t[7 * nb * nb], nb, nb, nb));
}

TEST_F(LuCards, KorvaSendsPackedRowsBelowTheDiagonalUpToItsLimit) {
  start_cards();
  CardDag g(8, 1);
  ao_dag* d = g.d;
  const int64_t nb = d->nb, n = d->lda;
  // Packed lower storage by block columns: block column j holds rows
  // nb*j .. n-1 with leading dimension n - nb*j.
  std::vector<int64_t> start(9, 0);
  for (int64_t j = 0; j < 8; ++j) start[j + 1] = start[j] + nb * (n - nb * j);
  std::vector<double> packed(static_cast<size_t>(start[8])), t(static_cast<size_t>(nb * 8));
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<double>(i) + 0.5;
  for (size_t i = 0; i < t.size(); ++i) t[i] = -static_cast<double>(i);
  CardMemory slots(8 * nb * n * 6), tcard(8 * nb * 6);
  const uint64_t bases[1] = {slots.base}, t_bases[1] = {tcard.base};
  ao_card& k = g.table[0];
  Task task;
  auto drop = [&](int64_t limit) {
    task.t->drop_card = 1;
    k.dropper = 1;
    return zmt_lapack_ao_DropFactorsOnCard_KORVA(d, task.t, limit, packed.data(), bases, t.data(),
                                                 t_bases, 8);
  };
  auto sent = [&](int64_t panel, int64_t slot) {
    const int64_t first = nb * (panel + 1), rows = n - first;
    EXPECT_EQ(slots.read(slot * nb * n + first, rows, nb, rows),
              block_of(&packed[start[panel] + nb], rows, nb, n - nb * panel))
        << "panel " << panel << " slot " << slot;
    EXPECT_EQ(tcard.read(slot * nb, nb, 1, nb), block_of(&t[panel * nb], nb, 1, nb));
  };
  // Limit 3: panel 1 only (nothing once nfactors reaches 2), though panel
  // 2 is factored.
  d->last_panel = 2;
  ASSERT_EQ(drop(3), 0);
  EXPECT_EQ(k.nfactors, 2);
  EXPECT_EQ(g.slots[1], 1);
  EXPECT_EQ(g.slots[2], 0);
  EXPECT_EQ(task.t->drop_card, 0);
  sent(1, 1);
  // A card handing a bundle back: served only under the zebra scheme.
  d->returning_card = 1;
  k.retire_after_last = 0;
  ASSERT_EQ(drop(100), 0);
  EXPECT_EQ(g.slots[2], 0) << "a contiguous-range card waits";
  EXPECT_EQ(k.dropper, 0);
  k.retire_after_last = 1;
  ASSERT_EQ(drop(100), 0);
  EXPECT_EQ(g.slots[2], 2);
  sent(2, 2);
  d->returning_card = 0;
  // Rotating slots up to the limit: limit 6 stops after panel 4.
  d->last_panel = 7;
  k.progress = -4;
  ASSERT_EQ(drop(6), 0);
  EXPECT_EQ(k.nfactors, 5);
  EXPECT_EQ(g.slots[3], 3);
  EXPECT_EQ(g.slots[4], 4);
  EXPECT_EQ(g.slots[5], 0);
  sent(4, 4);
  // Then one slot at a time as the card issues panels 3, 4 and 5; the
  // last panel has no rows below its diagonal block, only its run.
  k.progress = -5;
  ASSERT_EQ(drop(100), 0);
  EXPECT_EQ(g.slots[5], 5);
  EXPECT_EQ(g.slots[3], 3) << "panel 3 is still needed";
  k.progress = -6;
  ASSERT_EQ(drop(100), 0);
  EXPECT_EQ(g.slots[3], 6);
  sent(6, 3);
  k.progress = -7;
  const int writes = state()->calls[qvb_entry_QVBBufferWrite];
  ASSERT_EQ(drop(100), 0);
  EXPECT_EQ(g.slots[4], 7);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferWrite] - writes, 1);
  EXPECT_EQ(tcard.read(4 * nb, nb, 1, nb), block_of(&t[7 * nb], nb, 1, nb));
  // A failed transfer: -105 and the card stays with this thread.
  g.slots[5] = 0;
  k.nfactors = 5;
  state()->fail_entry = qvb_entry_QVBBufferWrite;
  state()->fail_call = 1;
  state()->fail_seen = 0;
  EXPECT_EQ(drop(100), -105);
  EXPECT_EQ(k.nfactors, 5);
  EXPECT_EQ(task.t->drop_card, 1);
  EXPECT_EQ(k.dropper, 1);
  state()->fail_entry = -1;
}

TEST(LuTuning, GetrfTablesAndEdges) {
  struct Q {
    int64_t ispec;
    const char* name;
    int64_t n, threads, cards, want;
  };
  const Q qs[] = {
      {1, "DGETRF", 8999, 4, -1, 64},   {1, "DGETRF", 9000, 40, 3, 128},
      {1, "dgetrf", 8999, 1, 0, 64},    {0, "DGETRF", 9000, 4, 1, -1},
      {8, "DGETRF", 9000, 4, 1, -1},    {7, "DPOTRF", 9000, 4, 1, 100},
      {7, "XYZABC", 100, 4, 1, 100},    {3, "DGETRF", 9000, 12, 1, 30},
      {3, "DGETRF", 9001, 12, 1, 10},   {3, "DGETRF", 9001, 11, 1, 5},
      {3, "DGETRF", 13000, 12, 2, 30},  {3, "DGETRF", 12999, 12, 2, 20},
      {3, "DGETRF", 13000, 12, 0, 10},  {3, "DGETRF", 13000, 12, 3, 30},
      {2, "DGETRF", 9000, 7, 1, 2},     {2, "DGETRF", 9000, 8, 1, 3},
      {2, "DGETRF", 15000, 12, 1, 6},   {2, "DGETRF", 15001, 12, 1, 8},
      {2, "DGETRF", 11001, 12, 2, 2},   {4, "DGETRF", 9000, 7, 1, 1},
      {4, "DGETRF", 9000, 11, 1, 5},    {4, "DGETRF", 21000, 12, 1, 20},
      {4, "DGETRF", 13000, 12, 2, 20},  {4, "DGETRF", 13001, 12, 2, 10},
      {5, "DGETRF", 29000, 4, 1, 60},   {5, "DGETRF", 29001, 4, 1, 40},
      {5, "DGETRF", 29001, 4, 2, 80},   {6, "DGETRF", 8999, 12, 1, 6},
      {6, "DGETRF", 9000, 12, 1, 4},    {6, "DGETRF", 102000, 12, 2, 6},
      {6, "DGETRF", 9000, 9, 2, 3},     {1, "DGETRS", 9000, 4, 1, 128},
      {2, "DGETRS", 9000, 4, 1, 8},     {3, "DGETRS", 9000, 4, 1, 16},
      {4, "DGETRS", 9000, 4, 1, 10},    {5, "DGETRS", 9000, 4, 1, 50},
      {6, "DGETRS", 9000, 4, 1, 2},     {1, "SGETRF", 12999, 4, 1, 64},
      {1, "SGETRF", 13000, 4, 1, 128},  {1, "CGETRF", 20999, 4, 1, 64},
      {1, "CGETRF", 20999, 4, 2, 128},  {1, "ZGETRF", 13000, 4, 1, 128},
      {1, "ZGETRF", 12999, 4, 1, 64},   {1, "ZGETRF", 12999, 4, 2, 128},
      {2, "DPOTRF", 11999, 4, 1, 2},    {2, "DPOTRF", 12000, 4, 1, 4},
      {2, "DPOTRF", 10000, 4, 2, 6},    {6, "DPOTRF", 4999, 4, 1, 4},
  };
  for (const Q& q : qs)
    EXPECT_EQ(zmt_lapack_ao_ilaenv(q.ispec, q.name, ' ', q.n, q.n, q.threads, q.cards), q.want)
        << q.name << " query " << q.ispec << " n=" << q.n << " threads=" << q.threads
        << " cards=" << q.cards;
}

}  // namespace

#include "offload/prev/lu/ao_cholesky.h"

namespace {

// Tile (i, j), j >= i, of a 4 x 4 grid.
int64_t& chol_tile(ao_dag* d, int64_t i, int64_t j) {
  return d->tile_state[i * (2 * d->ntiles - i - 1) / 2 + j];
}

TEST(LuSchedule, CholeskySelectionOnFourByFourTiles) {
  ao_dag* d = nullptr;
  ASSERT_EQ(zmt_lapack_ao_DAGInit_cholesky(256, 256, 256, 64, "DPOTRF", " ", 4, &d), 0);
  ASSERT_EQ(d->ntiles, 4);
  d->ndev = 1;
  d->lead_end = 3;
  d->tail_start = 4;
  for (int64_t j = 0; j < 4; ++j) EXPECT_EQ(chol_tile(d, 1, j < 1 ? 1 : j), 0);
  for (int64_t j = 0; j < 4; ++j) chol_tile(d, 0, j) = 1;  // row 0 done before scheduling
  ao_task* t = nullptr;
  ASSERT_EQ(zmt_lapack_ao_TaskInit_cholesky(&t), 0);
  EXPECT_EQ(t->panel, -1);
  // Step 0 of every tile below row 0, rows in order, each row left to right.
  std::vector<std::array<int64_t, 3>> got;
  for (int i = 0; i < 8; ++i) {
    zmt_lapack_ao_GetTask_cholesky(d, t, 0);
    if (t->idle) break;
    got.push_back({t->row, t->col, t->panel});
  }
  const std::vector<std::array<int64_t, 3>> want = {{1, 1, 0}, {1, 2, 0}, {1, 3, 0},
                                                     {2, 2, 0}, {2, 3, 0}, {3, 3, 0}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(chol_tile(d, 2, 3), -1) << "held with 0 steps";
  // Commit (1, 1) step 0: its own step (1) is next and ready; (1, 2) at step
  // 1 waits for the diagonal's step 1.
  t->idle = 0;
  t->row = 1;
  t->col = 1;
  t->panel = 1;
  zmt_lapack_ao_TaskHostCommit_cholesky(d, t);
  EXPECT_EQ(chol_tile(d, 1, 1), 1);
  chol_tile(d, 1, 2) = 1;
  zmt_lapack_ao_GetTask_cholesky(d, t, 0);
  EXPECT_EQ(t->row, 1);
  EXPECT_EQ(t->col, 1);
  EXPECT_EQ(t->panel, 1);
  zmt_lapack_ao_GetTask_cholesky(d, t, 0);
  EXPECT_EQ(t->idle, 1) << "(1, 2) needs the diagonal's step 1";
  // A commit never lifts a tile past its row's own step + 1.
  t->idle = 0;
  t->row = 2;
  t->col = 3;
  t->panel = 9;
  zmt_lapack_ao_DAG_committile(d, t);
  EXPECT_EQ(chol_tile(d, 2, 3), 3);
  // Finished rows move last_panel; all finished: stop.
  for (int64_t i = 1; i < 4; ++i)
    for (int64_t j = i; j < 4; ++j) chol_tile(d, i, j) = i + 1;
  zmt_lapack_ao_GetTask_cholesky(d, t, 0);
  EXPECT_EQ(d->last_panel, 3);
  EXPECT_EQ(d->col_state[3], 4);
  EXPECT_EQ(t->stop, 1);
  zmt_lapack_ao_Task_deallocate(t);
  zmt_lapack_ao_DAG_deallocate(d);
}

}  // namespace
