// The team GEMM of the team-based LU. The threads of an LU team share the
// packing of one trailing update: copy A packs a factored panel once (each
// thread its whole tiles of rows, alpha folded in) into a slot of a ring,
// and every compute of any team multiplies rows of that packed panel by
// blocks of op(B), which the team's threads pack together into the team's
// own area before they share out the rows of C.
//
// Slots hand over between teams through a per-slot spin lock, a state word
// and a count of the teams computing with the slot; the threads of one team
// meet at the team's barrier. A call the ring cannot serve is computed by
// the set's DGEMM on each thread's rows instead.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "blas/level3/level3_set.h"
#include "service/memory/memory.h"
#include "service/base/numeric.h"
#include "service/threads/group_lock.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

enum : team_gemm_op { kInit = 0, kCopyA = 1, kCompute = 2, kReset = 3, kFree = 4 };
enum : std::int64_t { kIdle = -1, kCopying = 1, kComputing = 2, kResetting = 3 };

const double kOne = 1.0;
constexpr std::uint32_t kTransposed = ZMT_MAT_TRANS | ZMT_MAT_CONJTRANS;

constexpr zmt_int round_up(zmt_int x, zmt_int u) { return (x + u - 1) / u * u; }

team_gemm_slot* slot_at(team_gemm_slot* ring, zmt_int s) {
  return reinterpret_cast<team_gemm_slot*>(reinterpret_cast<char*>(ring) +
                                           static_cast<std::size_t>(s) * kTeamSlotStride);
}

// The calling thread's place in its team.
struct member {
  zmt_int rank, size;
  team_barrier* barrier;
  bool master() const { return rank == 0; }
  void sync() const { zmt_barrier_wait(barrier, rank, size); }
  // This thread's share of n rows: whole units of `unit` (the last thread
  // also takes the partial unit), or plain rows when unit is 1.
  zmt_int share(zmt_int n, zmt_int unit, zmt_int* len) const {
    const std::int64_t r = rank, t = size, total = n, u = unit;
    std::int64_t l = 0, start;
    if (unit > 1)
      start = zmt_serv_divbythreadsnb(&r, &t, &total, &u, &l);
    else
      start = zmt_serv_divbythreads(&r, &t, &total, &l);
    *len = static_cast<zmt_int>(l);
    return static_cast<zmt_int>(start);
  }
};

// The arguments of one call, read once.
struct gemm_args {
  const char *transa, *transb;
  zmt_int m, n, k;
  double alpha;
  const double* a;
  zmt_int lda;
  const double* b;
  zmt_int ldb;
  double beta;
  double* c;
  zmt_int ldc;

  blas_matrix_desc desc_a() const {
    blas_matrix_desc d;
    blas_initialize_matrix(transa, m, k, const_cast<double*>(a), lda, &d);
    return d;
  }
  blas_matrix_desc desc_b() const {
    blas_matrix_desc d;
    blas_initialize_matrix(transb, k, n, const_cast<double*>(b), ldb, &d);
    return d;
  }
  blas_matrix_desc desc_c() const {
    blas_matrix_desc d;
    blas_initialize_matrix(nullptr, m, n, c, ldc, &d);
    return d;
  }
  // Elements between consecutive rows of op(A).
  zmt_int row_step() const { return letter_is(transa, 'N') ? 1 : lda; }
};

// Every thread's rows through the set's DGEMM.
void plain_gemm(const gemm_args& g, const member& t) {
  zmt_int len;
  const zmt_int start = t.share(g.m, 1, &len);
  if (len <= 0) return;
  ZMT_BLAS_KSET(xdgemm)(g.transa, g.transb, &len, &g.n, &g.k, &g.alpha,
                        g.a + static_cast<std::ptrdiff_t>(start) * g.row_step(), &g.lda, g.b,
                        &g.ldb, &g.beta, g.c + start, &g.ldc, 1, 1);
}

// Waits, with the slot's lock held on entry and on return, until no team
// uses the slot. The lock is let go while waiting.
void wait_idle(team_gemm_slot* s) {
  while (s->state.load(std::memory_order_acquire) != kIdle ||
         s->teams_computing.load(std::memory_order_acquire) > 0) {
    zmt_group_unlock(&s->lock);
    while (s->state.load(std::memory_order_acquire) != kIdle) {
    }
    while (s->teams_computing.load(std::memory_order_acquire) > 0) {
    }
    zmt_group_lock(&s->lock);
  }
}

void forget_panel(team_gemm_slot* s) {
  s->a = nullptr;
  s->rows = s->columns = s->ld = -1;
  s->transa = 0;
  s->alpha = 0.0;
}

// A packed-panel descriptor resized to kb steps and the given extent.
void resize_panel(blas_matrix_desc* d, zmt_int kb, zmt_int extent) {
  d->rows = d->rows0 = kb;
  d->columns = extent;
  d->ld = d->column_offset * kb;
}

// A slot with its callback table and the size of its panel, in which
// nothing is allocated yet, so free may release every slot whatever init
// gets to.
void prepare_slot(team_gemm_slot* s, team_gemm_slot* first, const gemm_args& g) {
  new (s) team_gemm_slot{};
  s->shared_in_use = &first->shared;
  forget_panel(s);
  s->lock = 0;
  s->state.store(kIdle, std::memory_order_relaxed);
  s->teams_computing.store(0, std::memory_order_relaxed);

  op_params op = gemm_op(g.transa, g.transb, g.alpha, g.beta);
  blas_matrix_desc a = g.desc_a(), b = g.desc_b(), c = g.desc_c();
  gemm_strategy& st = s->kinfo.strategy;
  ZMT_BLAS_KSET(dgemm_initialize_strategy)(&st);
  st.kind = ZMT_STRATEGY_ACOPIED;
  st.check(&st);
  ZMT_BLAS_KSET(dgemm_initialize_kernel_info)(&op, &a, &b, &c, &st, &s->kinfo);

  // The whole panel of the call.
  gemm_buffers& own = s->own;
  ZMT_BLAS_KSET(dgemm_initialize_buffers)(&a, &b, &st, &own);
  own.kind = ZMT_BUF_A;
  own.mb = round_up(std::max(own.mb, g.m), st.mr);
  own.kb = round_up(std::max(own.kb, g.k), st.ku);
  resize_panel(&own.a_panel, own.kb, own.mb);

  // One packed-B area per team (slot 0's serve every slot), at the panel's
  // depth, wide enough for the widest column block compute packs and for
  // the whole width init is given (the LU's updates are packed at once).
  gemm_buffers& shared = s->shared;
  ZMT_BLAS_KSET(dgemm_initialize_buffers)(&a, &b, &st, &shared);
  shared.kind = ZMT_BUF_SHARED_B;
  shared.count = 0;
  shared.nb = round_up(std::max<zmt_int>(cfg::nb_cap, g.n), st.nr);
  shared.kb = own.kb;
  resize_panel(&shared.b_panel, shared.kb, shared.nb);
}

int init(const gemm_args& g, team_gemm_slot** slots, zmt_int slot, zmt_int count,
         zmt_int teams) {
  team_gemm_slot* ring;
  if (slot == 0) {
    *slots = nullptr;
    if (count <= 0) return 1;
    ring = static_cast<team_gemm_slot*>(
        zmt_serv_allocate(static_cast<std::size_t>(count) * kTeamSlotStride, 128));
    *slots = ring;
    if (!ring) return 1;
  } else {
    ring = *slots;
    if (!ring || count <= 0) return 1;
  }
  for (zmt_int s = 0; s < count; ++s) prepare_slot(slot_at(ring, s), ring, g);

  int result = 0;
  for (zmt_int s = 0; s < count; ++s) {
    gemm_buffers& own = slot_at(ring, s)->own;
    own.get(&own);
    if (!own.allocation) {
      result = 1;
      break;
    }
  }
  gemm_buffers& shared = ring->shared;
  shared.count = std::max<zmt_int>(teams, 0);
  shared.get(&shared);
  if (!shared.allocation) result = 1;
  return result;
}

// The packer for a letter: the slot packs every panel with the one init
// chose.
kinfo_copy_fn a_packer(const blas_matrix_desc& a) {
  return (a.flags & kTransposed) ? ZMT_BLAS_KSET(dgemm_copyat) : ZMT_BLAS_KSET(dgemm_copyan);
}
kinfo_copy_fn b_packer(const blas_matrix_desc& b) {
  return (b.flags & kTransposed) ? ZMT_BLAS_KSET(dgemm_copybt) : ZMT_BLAS_KSET(dgemm_copybn);
}

int copy_a(const gemm_args& g, team_gemm_slot* s, const member& t) {
  if (t.master()) zmt_group_lock(&s->lock);
  t.sync();
  const blas_matrix_desc a = g.desc_a();
  const bool fits = g.m >= 0 && g.k >= 0 && g.m <= s->own.mb && g.k <= s->own.kb &&
                    a_packer(a) == s->kinfo.copy_a;
  if (!s->own.allocation || !fits) {
    if (t.master()) {
      if (!s->own.allocation) s->state.store(kIdle, std::memory_order_release);
      zmt_group_unlock(&s->lock);
    }
    return 1;
  }
  if (t.master()) wait_idle(s);
  t.sync();
  s->state.store(kCopying, std::memory_order_release);

  zmt_int len;
  const zmt_int start = t.share(g.m, s->kinfo.strategy.mr, &len);
  if (len > 0) {
    const blas_matrix_desc src = zmt_sub_desc(a, start, 0, len, g.k);
    blas_matrix_desc dst = s->own.a_panel;
    dst.data += static_cast<std::ptrdiff_t>(start) * round_up(g.k, s->kinfo.strategy.ku);
    const std::int64_t offset = 0;
    s->kinfo.copy_a(&src, &dst, &g.alpha, &offset);
  }
  t.sync();
  if (!t.master()) return 0;
  s->a = g.a;
  s->rows = g.m;
  s->columns = g.k;
  s->ld = g.lda;
  s->transa = *g.transa;
  s->alpha = g.alpha;
  s->state.store(kIdle, std::memory_order_release);
  zmt_group_unlock(&s->lock);
  return 0;
}

// The first row of the call's op(A) inside the slot's packed panel, or -1
// when the panel cannot stand in for it: the call must name whole rows of
// the panel packed with the same letter, alpha, depth and leading
// dimension, starting on a tile boundary, and either run to the panel's
// last row or cover whole tiles, so that every thread's share is laid out
// in the panel as its own packing would lay it out.
zmt_int packed_row(const gemm_args& g, const team_gemm_slot* s) {
  if (!s->own.allocation || !s->own.a_panel.data || !s->a) return -1;
  if (*g.transa != s->transa || g.k != s->columns || g.lda != s->ld || !(g.alpha == s->alpha))
    return -1;
  const std::intptr_t bytes =
      reinterpret_cast<std::intptr_t>(g.a) - reinterpret_cast<std::intptr_t>(s->a);
  const zmt_int step = g.row_step();
  if (bytes < 0 || bytes % 8 != 0 || step < 1) return -1;
  const std::intptr_t elements = bytes / 8;
  if (elements % step != 0) return -1;
  const std::intptr_t off = elements / step;
  const zmt_int mr = s->kinfo.strategy.mr;
  if (off % mr != 0 || off > s->rows - g.m) return -1;
  if (off + g.m != s->rows && g.m % mr != 0) return -1;
  return static_cast<zmt_int>(off);
}

// The team's packed-B area, or null when it cannot hold a block of the
// call (k steps by `width` columns).
double* b_area(const gemm_buffers& shared, zmt_int team, zmt_int k, zmt_int width) {
  if (!shared.allocation || team < 0 || team >= shared.count || k > shared.kb ||
      width > shared.nb)
    return nullptr;
  const zmt_int area = round_up(shared.nb * shared.kb * 8 + shared.b_offset, shared.b_align);
  return reinterpret_cast<double*>(static_cast<char*>(shared.allocation) + shared.b_align +
                                   static_cast<std::size_t>(team) * area);
}

// The counter of row pieces a team hands out in compute, kept in the slack
// past the largest B block of the team's area; null when the area has no
// room for it.
std::atomic<std::int64_t>* piece_counter(const gemm_buffers& shared, double* area) {
  const std::size_t used = round_up(shared.nb * shared.kb * 8, 64);
  const std::size_t size = round_up(shared.nb * shared.kb * 8 + shared.b_offset, shared.b_align);
  if (used + 64 > size) return nullptr;
  return reinterpret_cast<std::atomic<std::int64_t>*>(reinterpret_cast<char*>(area) + used);
}

// Column step of compute: the DGEMM drivers' nb for this shape, in whole
// register tiles.
zmt_int column_step(const gemm_args& g, gemm_strategy* st) {
  blas_matrix_desc a = g.desc_a(), b = g.desc_b();
  gemm_buffers sizes;
  ZMT_BLAS_KSET(dgemm_initialize_buffers)(&a, &b, st, &sizes);
  return round_up(std::min(sizes.nb, g.n), st->nr);
}

int compute(const gemm_args& g, team_gemm_slot* s, zmt_int team, const member& t) {
  if (t.master()) {
    const auto usable = [s] {
      const std::int64_t st = s->state.load(std::memory_order_acquire);
      return st == kIdle || st == kComputing;
    };
    zmt_group_lock(&s->lock);
    while (!usable()) {
      zmt_group_unlock(&s->lock);
      while (!usable()) {
      }
      zmt_group_lock(&s->lock);
    }
    s->teams_computing.fetch_add(1, std::memory_order_acq_rel);
    s->state.store(kComputing, std::memory_order_release);
  }
  t.sync();

  kernel_info& ki = s->kinfo;
  const zmt_int width = column_step(g, &ki.strategy);
  const zmt_int off = packed_row(g, s);
  double* const area = b_area(*s->shared_in_use, team, g.k, width);
  if (off < 0 || !area) {
    // Every thread has read the slot before its master lets another team
    // repack it.
    t.sync();
    if (t.master()) {
      s->teams_computing.fetch_sub(1, std::memory_order_acq_rel);
      s->state.store(kIdle, std::memory_order_release);
      zmt_group_unlock(&s->lock);
    }
    plain_gemm(g, t);
    return 1;
  }

  if (t.master()) zmt_group_unlock(&s->lock);  // the team stays counted

  // The team packs op(B) a span at a time: as many columns as its area
  // holds (for the LU, the whole update), each thread its own column tiles,
  // so nobody waits for one packer. The rows then go out in pieces of whole
  // tiles, per column block, about sixteen per thread, taken from a counter
  // as threads free up: a thread that runs slower (a busy core) holds its
  // team up by one short piece at most, once per span. Every element of C
  // still gets the same kernel call over the same depth, so the result does
  // not depend on who takes a piece. A team of one, or an area without room
  // for the counter, keeps fixed shares.
  std::atomic<std::int64_t>* const pieces =
      t.size > 1 ? piece_counter(*s->shared_in_use, area) : nullptr;
  const zmt_int mr = ki.strategy.mr, nr = ki.strategy.nr;
  const zmt_int piece = round_up((g.m + 16 * t.size - 1) / (16 * t.size), mr);
  // The last rows of a block, about two pieces per thread, go out in
  // quarter pieces, so the threads of the team run out of work together.
  const zmt_int small = round_up(std::max<zmt_int>(piece / 4, 1), mr);
  const zmt_int big_rows = std::max<zmt_int>(g.m - 2 * t.size * piece, 0) / piece * piece;
  const zmt_int big = big_rows / piece;
  const zmt_int per_block = big + (g.m - big_rows + small - 1) / small;
  // Rows of piece i of a block: first row and count.
  const auto piece_rows = [&](zmt_int i, zmt_int* r0) {
    *r0 = i < big ? i * piece : big_rows + (i - big) * small;
    return std::min(i < big ? piece : small, g.m - *r0);
  };
  const zmt_int kr = round_up(g.k, ki.strategy.ku);
  const zmt_int span_cap = std::max(width, s->shared_in_use->nb / nr * nr);

  const blas_matrix_desc b = g.desc_b(), c = g.desc_c();
  const kinfo_copy_fn pack_b = b_packer(b);
  const std::int64_t offset = 0;
  // Rows r0 .. r0 + rows - 1 of the C block at column j, ncur wide, whose
  // packed B starts at column jb of the area.
  const auto rows_of_block = [&](zmt_int r0, zmt_int rows, zmt_int j, zmt_int jb, zmt_int ncur) {
    if (rows <= 0) return;
    const blas_matrix_desc cb = zmt_sub_desc(c, r0, j, rows, ncur);
    double beta = g.beta;
    if (beta != 1.0 && beta != 0.0) {
      ki.scale(&cb, &g.beta);
      beta = 1.0;
    }
    blas_matrix_desc ap = s->own.a_panel;
    ap.data += static_cast<std::ptrdiff_t>(off + r0) * kr;
    ap.rows = g.k;
    ap.columns = rows;
    blas_matrix_desc bp = s->shared_in_use->b_panel;
    bp.data = area + static_cast<std::ptrdiff_t>(jb) * g.k;
    bp.rows = g.k;
    bp.columns = ncur;
    ki.ker0(&kOne, &ap, &bp, &beta, &cb, nullptr);
  };
  for (zmt_int j0 = 0; j0 < g.n; j0 += span_cap) {
    const zmt_int span = std::min(span_cap, g.n - j0);
    // A span whose packed B fits the DGEMM drivers' largest B block
    // (kb_max x nb_cap elements) is one column block: an LU update of NB
    // columns, NB a little above nb', is otherwise nb' columns and a thin
    // rest whose kernel calls reload every strip of A for a few columns.
    const bool one_block = span * g.k <= cfg::kb_max * cfg::nb_cap;
    const zmt_int block_w = one_block ? span : width;
    const zmt_int blocks = (span + block_w - 1) / block_w;
    // Packed tiles of whole register widths lie k * nr apart, so a share
    // packed on its own lands where packing the span at once would put it.
    zmt_int len;
    const zmt_int first = t.share(span, nr, &len);
    if (len > 0) {
      const blas_matrix_desc src = zmt_sub_desc(b, 0, j0 + first, g.k, len);
      blas_matrix_desc dst = s->shared_in_use->b_panel;
      dst.data = area + static_cast<std::ptrdiff_t>(first) * g.k;
      pack_b(&src, &dst, &kOne, &offset);
    }
    if (t.master() && pieces) pieces->store(0, std::memory_order_relaxed);  // published by the barrier
    t.sync();
    const auto block_part = [&](zmt_int blk, zmt_int r0, zmt_int rows) {
      const zmt_int jb = blk * block_w;
      rows_of_block(r0, rows, j0 + jb, jb, std::min(block_w, span - jb));
    };
    if (pieces) {
      const zmt_int total = blocks * per_block;
      for (;;) {
        const zmt_int i = pieces->fetch_add(1, std::memory_order_relaxed);
        if (i >= total) break;
        zmt_int r0;
        const zmt_int rows = piece_rows(i % per_block, &r0);
        block_part(i / per_block, r0, rows);
      }
    } else {
      const zmt_int start = t.share(g.m, mr, &len);
      for (zmt_int blk = 0; blk < blocks; ++blk) block_part(blk, start, len);
    }
    t.sync();
  }

  if (t.master()) {
    zmt_group_lock(&s->lock);
    s->teams_computing.fetch_sub(1, std::memory_order_acq_rel);
    s->state.store(kIdle, std::memory_order_release);
    zmt_group_unlock(&s->lock);
  }
  return 0;
}

int reset(team_gemm_slot* s) {
  zmt_group_lock(&s->lock);
  wait_idle(s);
  s->state.store(kResetting, std::memory_order_release);
  s->state.store(kIdle, std::memory_order_release);
  forget_panel(s);
  s->teams_computing.store(0, std::memory_order_release);
  zmt_group_unlock(&s->lock);
  return 0;
}

int free_ring(team_gemm_slot* ring, zmt_int count) {
  gemm_buffers& shared = slot_at(ring, 0)->shared;
  shared.free(&shared);
  for (zmt_int s = 0; s < count; ++s) {
    gemm_buffers& own = slot_at(ring, s)->own;
    own.free(&own);
  }
  zmt_serv_deallocate(ring);
  return 0;
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

extern "C" int ZMT_BLAS_KSET(xdgemm_internal_team)(
    const char* transa, const char* transb, const zmt_int* m, const zmt_int* n, const zmt_int* k,
    const double* alpha, const double* a, const zmt_int* lda, const double* b, const zmt_int* ldb,
    const double* beta, double* c, const zmt_int* ldc, const team_gemm_op* op,
    team_gemm_slot** slots, const zmt_int* slot, const zmt_int* count, const zmt_int* team,
    const zmt_int* teams, const zmt_int* rank, const zmt_int* nthreads, team_barrier* barrier,
    zmt_strlen, zmt_strlen) {
  if (!cfg::team_gemm) return 1;
  if (!rank || !nthreads || !barrier || !op) return 1;
  const team_gemm_op code = *op;
  if (code < kInit || code > kFree) return 1;
  const member t{*rank, *nthreads, barrier};
  if ((code == kInit || code == kReset || code == kFree) && !t.master()) return 0;
  if (code == kFree) return slots && *slots ? free_ring(*slots, *count) : 1;
  const bool have_slot = slots && *slots && *slot >= 0 && *slot < *count;
  if (code == kReset) return have_slot ? reset(slot_at(*slots, *slot)) : 1;

  const gemm_args g{transa, transb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc};
  if (code == kInit) return init(g, slots, *slot, *count, *teams);
  if (code == kCopyA) return have_slot ? copy_a(g, slot_at(*slots, *slot), t) : 1;
  if (!have_slot) {
    plain_gemm(g, t);
    return 1;
  }
  if (g.m <= 0 || g.n <= 0) return 0;
  return compute(g, slot_at(*slots, *slot), *team, t);
}
