// The no-copy GEMM kernels' traversal: C := alpha A B + beta C (or the beta-one
// and beta-zero forms) straight from the caller's column-major matrices, one
// register tile of G row groups by W columns held over the whole k range.
//
// One template serves every no-copy kernel of a set. What changes the
// registers is a template parameter: the vector ISA (policy `Isa`: vector
// type, lanes, row masks, loads, stores, broadcast, fma), the configuration
// (`Cfg`: largest row-group count, column-tile width, k unroll, prefetch
// schedule, copy rule, integer width), the B access (`BAcc`: how element
// (p, j) of op(B) is addressed) and the A access (`AAcc`: op(A) read as
// stored, or transposed and gathered, or copied by the set's strip copy, a
// row tile at a time into the stack panel). Everything else is a runtime
// value: where A comes from (the caller's matrix or the stack copy of the
// panel: a base and a step stride), the mask of the last row group, the C
// update (b0, b1, bn), chosen once per register tile.
//
// Traversal: row tiles of G = groups, groups-1, ..., 1 row groups (the last
// one masked; with Cfg::mask_full false only a tile with dead rows runs
// masked loads and stores; with Cfg::halving the rows below the last full
// tile go to one tile of Isa::half and one of its half, unmasked), each
// walked in column tiles of nr columns and one tail of 1 to nr-1 columns.
// With more than copy_min_n columns and an A that fails the copy test the
// first column tile also copies the row tile's A panel into a stack area
// (4096-aligned and sized from k; or, with Cfg::k_pass, a fixed 64-byte
// aligned array, k then running in passes of at most k_pass steps), and the
// later pieces read it from there. With a transposed A every row tile first
// gathers (or copies) its rows of op(A) into that area, and all its pieces
// read the panel.
//
// Three prefetch schedules:
//  - phased (the 24x8 tile): k blocks of 8 in a main phase and a closing
//    phase of min(k/8, w) blocks that write-prefetches C one column a block;
//    A two columns ahead (a gathered panel: its next step), B as its access
//    policy says (with a gathered A and B transposed also the next piece's
//    values of each step), the next row tile's panel three lines a block
//    (not with a gathered A); remainder steps prefetch nothing. These are
//    the defaults: a configuration may set the distances, the hints and
//    broadcast B operands in the blocks (cfg_traits).
//  - simple (the avx512 8x6 and avx2 4x6 tiles): k blocks of 4, then 2 and
//    1 steps; C prefetched at the start of each piece, B 32 elements ahead
//    at the first step of a block (B not transposed), A nine columns ahead
//    and the next column below the tile (or, with Cfg::pf_next_block, the next row tile's last
//    row in the current column before each load, and no B prefetch).
//  - stretched (the AVX2 8x6 tile): k blocks of 8 in two stretches around
//    the C prefetch (the second one of at most Cfg::stretch blocks), then 4,
//    2 and 1 steps; A eight columns ahead in place, ten 64-byte lines ahead
//    in the panel, B as its access policy says, the next row tile's panel
//    with the outer-level hint once a block. With a transposed A instead:
//    B of the next column piece a step at a time in every full piece, and
//    the next row tile's columns of A, one line of each a block, in the
//    first piece of a row tile.
//
// The order of the floating-point operations is the configuration's
// (cfg_traits): by default every accumulator receives one fma per k step in
// ascending k from +0.0; a configuration may split narrow tiles into even-
// and odd-step sums (fused or with rounded products) that are added after
// the last pair of steps, the odd last step following. Either way the order
// depends only on the tile an element falls in (its row tile's height and
// its column tile's width), never on the path, so each element's value
// depends only on its row of A, its column of B, alpha, beta, its old value
// and that tile.
//
// Internal linkage in the set's namespace: each kernel source gets its own
// instantiation compiled with its set's flags.
#pragma once

#include <alloca.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {

using bytes = std::ptrdiff_t;

// The three C updates: C := round(alpha S); C := round(C + round(alpha S));
// C := beta C + round(alpha S), fused (or, with Cfg::fused_beta false,
// round(round(alpha S) + round(beta C))).
enum class update { b0, b1, bn };

// How one k step enters an element's sum: one fused chain; even and odd
// steps in two fused chains; even and odd steps in two chains of rounded
// products and rounded sums.
enum class chain { single, split_fused, split_unfused };

// The configuration's optional members, with the defaults of the configs
// that do not name them.
template <class Cfg>
struct cfg_traits {
  // Blocks of the second stretch (0: not the stretched schedule).
  static constexpr int stretch = [] {
    if constexpr (requires { Cfg::stretch; }) return int{Cfg::stretch}; else return 0;
  }();
  // Full row tiles mask their last group as the others do (false: only a
  // tile with dead rows runs the masked loads and stores).
  static constexpr bool mask_full = [] {
    if constexpr (requires { Cfg::mask_full; }) return bool{Cfg::mask_full}; else return true;
  }();
  // Largest k of one pass over C: a larger k runs in passes of at most this
  // many steps, the later ones adding; the panel is then a fixed local
  // array (0: one pass, the panel sized from k on the stack).
  static constexpr long k_pass = [] {
    if constexpr (requires { Cfg::k_pass; }) return long{Cfg::k_pass}; else return 0L;
  }();
  // Rows below the last full row tile go to a half-width tile (bit 1) and
  // a one-lane tile (bit 0) of Isa::half, without masks.
  static constexpr bool halving = [] {
    if constexpr (requires { Cfg::halving; }) return bool{Cfg::halving}; else return false;
  }();
  // Simple schedule: prefetch A at the next row tile's last row of the
  // current column before each load, and no B.
  static constexpr bool pf_next_block = [] {
    if constexpr (requires { Cfg::pf_next_block; }) return bool{Cfg::pf_next_block};
    else return false;
  }();
  // The next-panel prefetch walks the last row of the next row tile (else
  // the last row of its first group).
  static constexpr bool np_last_row = [] {
    if constexpr (requires { Cfg::np_last_row; }) return bool{Cfg::np_last_row}; else return false;
  }();
  // Phased schedule: A prefetched this many columns ahead of the step read
  // in place, also while the first column tile copies the panel (else that
  // tile prefetches no A); the panel this many bytes ahead of the step
  // (-1: three row groups); the next row tile's panel with the outer-level
  // hint (else into every level); C of the closing blocks with a read hint
  // (else PREFETCHW); B as a broadcast operand of every fma of a block (the
  // remainder steps broadcast it once per column unless
  // Cfg::embedded_broadcast says every step).
  static constexpr int a_pf_cols = [] {
    if constexpr (requires { Cfg::a_pf_cols; }) return int{Cfg::a_pf_cols}; else return 2;
  }();
  static constexpr bool a_pf_copying = [] {
    if constexpr (requires { Cfg::a_pf_copying; }) return bool{Cfg::a_pf_copying};
    else return false;
  }();
  static constexpr long buffer_pf = [] {
    if constexpr (requires { Cfg::buffer_pf; }) return long{Cfg::buffer_pf}; else return -1L;
  }();
  static constexpr bool np_outer = [] {
    if constexpr (requires { Cfg::np_outer; }) return bool{Cfg::np_outer}; else return false;
  }();
  static constexpr bool c_pf_read = [] {
    if constexpr (requires { Cfg::c_pf_read; }) return bool{Cfg::c_pf_read}; else return false;
  }();
  static constexpr bool block_bcast = [] {
    if constexpr (requires { Cfg::block_bcast; }) return bool{Cfg::block_bcast};
    else return Cfg::embedded_broadcast;
  }();
  // b1: round(alpha S) + C through Isa::add_first, which keeps round(alpha S)
  // the first source operand (with both NaN, its payload is the result's;
  // the compiler may swap the operands of a plain add).
  static constexpr bool b1_first_source = [] {
    if constexpr (requires { Cfg::b1_first_source; }) return bool{Cfg::b1_first_source};
    else return false;
  }();
  template <int G, int W>
  static constexpr chain chain_of() {
    if constexpr (requires { Cfg::template chain_of<G, W>(); }) return Cfg::template chain_of<G, W>();
    else return chain::single;
  }
  // bn: beta C folded into one fma with round(alpha S) at width W.
  template <int W>
  static constexpr bool fused_beta() {
    if constexpr (requires { Cfg::template fused_beta_at<W>(); }) return Cfg::template fused_beta_at<W>();
    else return Cfg::fused_beta;
  }
};

// What stays fixed over a call (shared by the kernels of one traversal at
// every row-group width).
struct call_state {
  bytes lda8, ldb8, ldc8, k;
  const char* a0;  // A as passed
  double alpha, beta;
  update upd;
  char* buf;       // A panel buffer (copy path)
};

template <int N, class F>
[[gnu::always_inline]] inline void unroll(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, N>{});
}

[[gnu::always_inline]] inline void prefetch_read(const char* p) { __builtin_prefetch(p, 0, 3); }
// Into the outer cache levels only.
[[gnu::always_inline]] inline void prefetch_outer(const char* p) { __builtin_prefetch(p, 0, 1); }

// Hides a position's value from the loop optimiser: it keeps one register
// per moving position instead of deriving a pointer for every use, which
// would leave too few general registers and push them into vector ones.
template <class T>
[[gnu::always_inline]] inline void opaque(T& p) {
  asm("" : "+r"(p));
}
[[gnu::always_inline]] inline void prefetch_write(const char* p) {
  // PREFETCHW by hand: the sets' flags do not include its instruction group.
  asm volatile("prefetchw %0" ::"m"(*p));
}

// B access policies. Besides the addresses of op(B) elements they own the B
// prefetches, which follow from the layout:
//  - step_wise: the position moves one k step after each step's fmas (so
//    at<J>(s) is only ever asked for s = 0), else once per block;
//  - prefetch_in_block<S, W>(): after column 0's fmas of step S of a phased
//    block; prefetch_after_step(): after all fmas of a phased block's step;
//  - prefetch_simple<W>(): after the first step of a simple block;
//  - simple_a_prefetch_after: the simple schedule prefetches A after the
//    fmas of this many columns of a step (0: before the first).

// B not transposed: element (p, j) at B + p + j ldb. Columns 0-3 of a tile
// from a low base, 4-7 from a high base, each at 0, 1, 2 or 3 ldb.
struct b_notrans {
  static constexpr bool step_wise = false;
  static constexpr int simple_a_prefetch_after = 0;
  const char* lo;
  const char* hi;
  bytes ld, ld3;
  [[gnu::always_inline]] b_notrans(const char* b, bytes ldb8)
      : lo(b), hi(b + 4 * ldb8), ld(ldb8), ld3(3 * ldb8) {}
  // Element (p0 + s, j0 + j) of the piece, p0 the current position.
  template <int J>
  [[gnu::always_inline]] const char* at(int s) const {
    const char* base = J < 4 ? lo : hi;
    constexpr int c = J % 4;
    const bytes off = c == 0 ? 0 : c == 1 ? ld : c == 2 ? 2 * ld : ld3;
    return base + off + 8 * s;
  }
  [[gnu::always_inline]] void advance(int steps) {
    lo += 8 * steps;
    hi += 8 * steps;
    opaque(lo);
    opaque(hi);
  }
  // Back to k step 0, then w columns on.
  [[gnu::always_inline]] void next_piece(int w, bytes k) {
    const bytes d = w * ld - 8 * k;
    lo += d;
    hi += d;
  }
  // Where a pass starting at k step p0 begins.
  static const char* at_step(const char* b, bytes, bytes p0) { return b + 8 * p0; }
  // B Dist elements past the block's first step, one column a step.
  template <int S, int W, int Dist = 16>
  [[gnu::always_inline]] void prefetch_in_block() const {
    if constexpr (S < W) prefetch_read(at<S>(Dist));
  }
  template <int Ahead = 4>
  [[gnu::always_inline]] void prefetch_after_step() const {}
  // B 32 elements ahead in every column of the piece.
  template <int W>
  [[gnu::always_inline]] void prefetch_simple() const {
    unroll<W>([&](auto j) __attribute__((always_inline)) { prefetch_read(at<j>(32)); });
  }
  template <int W, bool Both = false>
  [[gnu::always_inline]] void prefetch_next_piece() const {}
  // Column S of the next piece (W columns on) at the current position: over
  // a block of 8 steps, one line of each of its columns.
  template <int S, int W>
  [[gnu::always_inline]] void prefetch_next_in_block() const {
    if constexpr (S < W) prefetch_read(lo + (W + S) * ld);
  }
};

// B transposed: element (p, j) at B + j + p ldb, the w values of one k step
// consecutive; the position moves ldb a step. In a phased block each step
// prefetches byte 24 of op(B) row p + 4 (stretched: p + 6) after its fmas (for a narrow tail
// that may name a column past n: a hint, never a load); the simple schedule
// prefetches no B and prefetches A after the fmas of columns 0-3.
struct b_trans {
  static constexpr bool step_wise = true;
  static constexpr int simple_a_prefetch_after = 4;
  const char* pos;
  bytes ld;
  [[gnu::always_inline]] b_trans(const char* b, bytes ldb8) : pos(b), ld(ldb8) {}
  template <int J>
  [[gnu::always_inline]] const char* at(int s) const {
    return pos + s * ld + 8 * J;
  }
  [[gnu::always_inline]] void advance(int steps) {
    pos += steps * ld;
    opaque(pos);
  }
  [[gnu::always_inline]] void next_piece(int w, bytes k) { pos += 8 * w - k * ld; }
  static const char* at_step(const char* b, bytes ldb8, bytes p0) { return b + p0 * ldb8; }
  template <int S, int W, int Dist = 16>
  [[gnu::always_inline]] void prefetch_in_block() const {}
  // Byte 24 of op(B) row p + Ahead.
  template <int Ahead = 4>
  [[gnu::always_inline]] void prefetch_after_step() const { prefetch_read(pos + Ahead * ld + 24); }
  template <int W>
  [[gnu::always_inline]] void prefetch_simple() const {}
  // The next piece's values of this step (a whole piece ahead).
  // With Both, its last value too (a piece of 6 columns may span two lines).
  template <int W, bool Both = false>
  [[gnu::always_inline]] void prefetch_next_piece() const {
    prefetch_read(pos + 8 * W);
    if constexpr (Both) prefetch_read(pos + 16 * W - 8);
  }
  template <int S, int W>
  [[gnu::always_inline]] void prefetch_next_in_block() const {}
};

// A access policies: how a row tile reaches op(A).
//  - a_stored: op(A) = A, element (i, p) at A + i + p lda: read in place
//    (or copied by the first column tile), the next row tile's columns
//    prefetched in the phased blocks;
//  - a_gathered: op(A) = A**T, element (i, p) at A + p + i lda: each row tile
//    starts with a gather of its rows into the stack panel (one masked
//    gather per row group and k step), and its pieces read only the panel;
//    no next-tile prefetch, nothing of A read twice;
//  - a_copied<Copy>: op(A) = A**T as a_gathered, the panel filled by the
//    set's strip copy (Copy::fill<Rows>(panel, A at the tile's row 0,
//    lda8, k, live rows of the last group)) instead of the gathers.
struct a_stored {
  static constexpr bool gathered = false;
  // Bytes from one row tile's A to the next one's.
  [[gnu::always_inline]] static bytes rows_bytes(bytes rows, bytes) { return 8 * rows; }
  // Bytes from A's step 0 to its step p.
  [[gnu::always_inline]] static bytes steps_bytes(bytes p, bytes lda8) { return p * lda8; }
};
struct a_gathered {
  static constexpr bool gathered = true;
  [[gnu::always_inline]] static bytes rows_bytes(bytes rows, bytes lda8) { return rows * lda8; }
  [[gnu::always_inline]] static bytes steps_bytes(bytes p, bytes) { return 8 * p; }
};
template <class Copy>
struct a_copied : a_gathered {
  using copy = Copy;
};

template <class Isa, class Cfg, class BAcc, class AAcc = a_stored>
struct kernel {
  using vec = typename Isa::vec;
  using mask = typename Isa::mask;
  static constexpr int L = Isa::lanes;
  static constexpr bytes gb = L * 8;  // bytes per row group
  static constexpr int G_max = Cfg::groups, NR = Cfg::nr, KU = Cfg::ku;

  using traits = cfg_traits<Cfg>;
  using call = call_state;

  // Where one piece reads A: base of k step 0, bytes per k step, offset of
  // the A prefetch from a step's address (phased schedule).
  struct a_source {
    const char* base;
    bytes step, pf;
  };

  enum class src { in_place, copying, buffer };

  // Loads of one k step: groups before the last unmasked (all of them
  // with Mk false).
  template <int G, bool Mk = true>
  [[gnu::always_inline]] static void load_a(vec (&v)[G], const char* p, const mask& m) {
    unroll<G>([&](auto g) __attribute__((always_inline)) {
      if constexpr (g + 1 < G || !Mk)
        v[g] = Isa::loadu(p + g * gb);
      else
        v[g] = Isa::loadu_z(m, p + g * gb);
    });
  }
  template <int G, bool Mk = true>
  [[gnu::always_inline]] static void store_a(char* p, const vec (&v)[G], mask m) {
    unroll<G>([&](auto g) __attribute__((always_inline)) {
      if constexpr (g + 1 < G || !Cfg::masked_buffer || !Mk)
        Isa::storeu(p + g * gb, v[g]);
      else
        Isa::storeu_m(p + g * gb, m, v[g]);
    });
  }

  template <int G, int W, int J, bool Bcast = Cfg::embedded_broadcast>
  [[gnu::always_inline]] static void fma_column(vec (&acc)[G][W], const vec (&v)[G],
                                                const BAcc& b, int s) {
    if constexpr (Bcast) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        Isa::fma_acc_bcast(acc[g][J], v[g], b.template at<J>(s));
      });
    } else {
      const vec bj = Isa::broadcast(b.template at<J>(s));
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        Isa::fma_acc(acc[g][J], v[g], bj);
      });
    }
    // Keeps the next column's broadcast (and the next step's loads) below
    // these fmas, so the register tile, the A vectors and one broadcast are
    // all that is live: hoisted broadcasts would push accumulators out.
    asm volatile("" ::: "memory");
  }

  // Phased schedule: one k block of 8 steps (or the remainder step, S < 0).
  template <int G, int W, src Src, bool Closing>
  [[gnu::always_inline]] static void block(vec (&acc)[G][W], const char*& ap, const a_source& as,
                                           char*& cur, BAcc& b, const char*& np, const char*& cw,
                                           const call& cl, mask m) {
    unroll<8>([&](auto s) __attribute__((always_inline)) {
      if constexpr (Src != src::copying || traits::a_pf_copying) {
        const char* pa = ap + as.pf;
        opaque(pa);
        unroll<G>([&](auto g) __attribute__((always_inline)) { prefetch_read(pa + g * gb); });
      }
      vec v[G];
      load_a<G>(v, ap, m);
      ap += as.step;
      opaque(ap);
      constexpr int bs = BAcc::step_wise ? 0 : int{s};
      constexpr bool bc = traits::block_bcast;
      fma_column<G, W, 0, bc>(acc, v, b, bs);
      b.template prefetch_in_block<s, W>();
      unroll<W - 1>([&](auto j) __attribute__((always_inline)) {
        fma_column<G, W, j + 1, bc>(acc, v, b, bs);
        if constexpr (Src == src::copying && j == 0) store_a<G>(cur + s * G * gb, v, m);
      });
      if constexpr (BAcc::step_wise) {
        b.prefetch_after_step();
        // With a gathered A (the panel read at every step, never refetched
        // from memory) the transposed B of the next piece comes in too.
        if constexpr (AAcc::gathered) b.template prefetch_next_piece<W>();
        b.advance(1);
      }
      if constexpr (Closing && (s == 1 || s == 3 || s == 5) && (s - 1) / 2 < G) {
        if constexpr (traits::c_pf_read) prefetch_read(cw + (s - 1) / 2 * gb);
        else prefetch_write(cw + (s - 1) / 2 * gb);
      }
      if constexpr (Closing && s == 5) {
        cw += cl.ldc8;
        opaque(cw);
      }
      if constexpr (!AAcc::gathered && (s == 3 || s == 5 || s == 7) && (s - 3) / 2 < G) {
        if constexpr (traits::np_outer) prefetch_outer(np + (s - 3) / 2 * gb);
        else prefetch_read(np + (s - 3) / 2 * gb);
      }
    });
    if constexpr (!BAcc::step_wise) b.advance(8);
    if constexpr (!AAcc::gathered) {
      np += cl.lda8;
      opaque(np);
    }
    if constexpr (Src == src::copying) cur += 8 * G * gb;
  }

  template <int G, int W, src Src>
  [[gnu::always_inline]] static void single_step(vec (&acc)[G][W], const char*& ap,
                                                 const a_source& as, char*& cur, BAcc& b,
                                                 mask m) {
    vec v[G];
    load_a<G>(v, ap, m);
    ap += as.step;
    opaque(ap);
    unroll<W>([&](auto j) __attribute__((always_inline)) { fma_column<G, W, j>(acc, v, b, 0); });
    if constexpr (Src == src::copying) {
      store_a<G>(cur, v, m);
      cur += G * gb;
    }
    b.advance(1);
  }

  // Simple schedule: S steps (4, 2 or 1), B prefetched at the first.
  template <int G, int W, src Src, int S, bool Mk = true>
  [[gnu::always_inline]] static void simple_steps(vec (&acc)[G][W], const char*& ap,
                                                  const a_source& as, char*& cur, BAcc& b,
                                                  const call& cl, mask m) {
    unroll<S>([&](auto s) __attribute__((always_inline)) {
      if constexpr (traits::pf_next_block && Src != src::buffer)
        prefetch_read(ap + (2 * G * L - 1) * 8);
      vec v[G];
      load_a<G, Mk>(v, ap, m);
      ap += as.step;
      opaque(ap);
      constexpr int bs = BAcc::step_wise ? 0 : int{s};
      constexpr int a_pf = BAcc::simple_a_prefetch_after < W ? BAcc::simple_a_prefetch_after : W;
      unroll<W + 1>([&](auto j) __attribute__((always_inline)) {
        if constexpr (j == a_pf && Src != src::buffer && !traits::pf_next_block) {
          prefetch_read(ap + 8 * cl.lda8);
          prefetch_read(ap + G * gb);
        }
        if constexpr (j < W) fma_column<G, W, j>(acc, v, b, bs);
      });
      if constexpr (s == 0 && !traits::pf_next_block) b.template prefetch_simple<W>();
      if constexpr (Src == src::copying) {
        store_a<G, Mk>(cur, v, m);
        cur += G * gb;
      }
      if constexpr (BAcc::step_wise) b.advance(1);
    });
    if constexpr (!BAcc::step_wise) b.advance(S);
  }

  // b1's addition round(alpha S) + C.
  [[gnu::always_inline]] static vec add_b1(vec t, vec c) {
    if constexpr (traits::b1_first_source) return Isa::add_first(t, c);
    else return Isa::add(t, c);
  }

  // The C update of one register tile; leaves the C pointer w columns on.
  // With Mk false no access is masked.
  template <int G, int W, bool Mk = true>
  [[gnu::always_inline]] static void update_c(vec (&acc)[G][W], char* c, const call& cl,
                                              mask m) {
    if constexpr (!traits::template fused_beta<W>()) {
      if (cl.upd == update::bn) return update_c_split<G, W, Mk>(acc, c, cl, m);
    }
    const vec alpha = Isa::set1(cl.alpha);
    switch (cl.upd) {
      case update::b0:
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) {
            char* p = c + j * cl.ldc8 + g * gb;
            const vec t = Isa::mul(acc[g][j], alpha);
            if constexpr (g + 1 < G || !Mk) Isa::storeu(p, t);
            else Isa::storeu_m(p, m, t);
          });
        });
        break;
      case update::b1:
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) {
            char* p = c + j * cl.ldc8 + g * gb;
            const vec t = Isa::mul(acc[g][j], alpha);
            if constexpr (g + 1 < G || !Mk) Isa::storeu(p, add_b1(t, Isa::loadu(p)));
            else Isa::storeu_m(p, m, add_b1(t, Isa::loadu_z(m, p)));
          });
        });
        break;
      case update::bn: {
        const vec beta = Isa::set1(cl.beta);
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) {
            char* p = c + j * cl.ldc8 + g * gb;
            const vec t = Isa::mul(acc[g][j], alpha);
            vec old;
            if constexpr (g + 1 < G || !Mk) old = Isa::loadu(p);
            else old = Isa::loadu_z(m, p);
            vec r;
            if constexpr (traits::template fused_beta<W>()) r = Isa::fma(old, beta, t);
            else r = Isa::add(t, Isa::mul(old, beta));
            if constexpr (g + 1 < G || !Mk) Isa::storeu(p, r);
            else Isa::storeu_m(p, m, r);
          });
        });
        break;
      }
    }
  }

  // The general beta with beta C rounded on its own: every accumulator is
  // scaled by alpha first, so alpha, beta and C never need a register beside
  // the whole tile at once (eight vector registers in 32-bit code).
  template <int G, int W, bool Mk = true>
  [[gnu::always_inline]] static void update_c_split(vec (&acc)[G][W], char* c, const call& cl,
                                                    mask m) {
    {
      const vec alpha = Isa::set1(cl.alpha);
      unroll<W>([&](auto j) __attribute__((always_inline)) {
        unroll<G>([&](auto g) __attribute__((always_inline)) {
          acc[g][j] = Isa::mul(acc[g][j], alpha);
        });
      });
    }
    asm volatile("" ::: "memory");  // all products before the first load of C
    const vec beta = Isa::set1(cl.beta);
    unroll<W>([&](auto j) __attribute__((always_inline)) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        char* p = c + j * cl.ldc8 + g * gb;
        if constexpr (g + 1 < G || !Mk)
          Isa::storeu(p, Isa::add(acc[g][j], Isa::mul(Isa::loadu(p), beta)));
        else
          Isa::storeu_m(p, m, Isa::add(acc[g][j], Isa::mul(Isa::loadu_z(m, p), beta)));
      });
    });
  }

  // Stretched schedule: S steps (8, 4, 2 or 1) from an even k step. A
  // two-chain tile sends the even steps to acc[0], the odd ones to acc[1];
  // Pf: the steps of the 8- and 4-step blocks, which prefetch.
  template <int G, int W, src Src, bool Mk, int S, bool Pf, int NS, bool Fused>
  [[gnu::always_inline]] static void stretch_steps(vec (&acc)[NS][G][W], const char*& ap,
                                                   const a_source& as, char*& cur, BAcc& b,
                                                   const mask& m) {
    unroll<S>([&](auto s) __attribute__((always_inline)) {
      constexpr int set = NS == 2 ? s % 2 : 0;
      // A 8 columns ahead in place, the panel 640 bytes ahead; a one-group
      // tile prefetches at the first four steps of a block (the panel's
      // four lines then lie 20 steps ahead of the block).
      if constexpr (Pf && (G > 1 || s < 4)) {
        const char* pa = ap + as.pf + (Src == src::buffer && G == 1 ? s * gb : 0);
        opaque(pa);
        prefetch_read(pa);
      }
      vec v[G];
      load_a<G, Mk>(v, ap, m);
      ap += as.step;
      opaque(ap);
      constexpr int bs = BAcc::step_wise ? 0 : int{s};
      unroll<W>([&](auto j) __attribute__((always_inline)) {
        const vec bj = Isa::broadcast(b.template at<j>(bs));
        unroll<G>([&](auto g) __attribute__((always_inline)) {
          if constexpr (Fused) Isa::fma_acc(acc[set][g][j], v[g], bj);
          else Isa::mul_add_acc(acc[set][g][j], v[g], bj);
        });
        asm volatile("" ::: "memory");  // as in fma_column
        if constexpr (Src == src::copying && j == 0) store_a<G, Mk>(cur + s * G * gb, v, m);
      });
      if constexpr (Pf) {
        b.template prefetch_in_block<s, W, 8>();
        b.template prefetch_after_step<6>();
        if constexpr (AAcc::gathered && W == NR) {
          b.template prefetch_next_in_block<s, W>();
          b.template prefetch_next_piece<W, true>();
        }
      }
      if constexpr (BAcc::step_wise) b.advance(1);
    });
    if constexpr (!BAcc::step_wise) b.advance(S);
    if constexpr (Src == src::copying) cur += S * G * gb;
  }

  // One column piece of W columns of a G-group row tile, last group masked
  // when Mk. Positions live in locals: the vector stores may alias anything
  // reached through a pointer.
  // Lead (stretched schedule, a transposed A read from the panel): the
  // piece also brings in the next row tile's rows of op(A), np its first
  // column of A: one line of each of its G L columns a block of 8 steps,
  // so that a k range of 8 q steps is fetched over q blocks.
  template <int G, int W, src Src, bool Mk, bool Lead = false>
  [[gnu::noinline]] static void piece(const a_source& as_in, BAcc& b_io, char* c,
                                      const char*& np_io, const call& cl_in, mask m) {
    const call cl = cl_in;
    const a_source as = as_in;
    BAcc b = b_io;
    const char* np = np_io;
    const char* ap = as.base;
    char* cur = cl.buf;
    const bytes k = cl.k;
    if constexpr (traits::stretch > 0) {
      constexpr chain ch = traits::template chain_of<G, W>();
      constexpr int NS = ch == chain::single ? 1 : 2;
      constexpr bool fused = ch != chain::split_unfused;
      vec acc[NS][G][W];
      unroll<NS>([&](auto h) __attribute__((always_inline)) {
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) { acc[h][g][j] = Isa::zero(); });
        });
      });
      // The k loop reads the row mask from memory (Isa::loadu_z may take it
      // as a memory operand and so keep no register for it).
      mask m_mem = m;
      const mask* mp = &m_mem;
      opaque(mp);
      const mask& mr = *mp;
      const bytes q = k >> 3;
      const bytes second = q < traits::stretch ? q : traits::stretch;
      for (bytes i = q;; --i) {
        if (i == second) {
          unroll<W>([&](auto j) __attribute__((always_inline)) {
            prefetch_read(c + j * cl.ldc8 + (G * L - 1) * 8);
          });
        }
        if (i == 0) break;
        stretch_steps<G, W, Src, Mk, 8, true, NS, fused>(acc, ap, as, cur, b, mr);
        if constexpr (Lead) {
          const char* col = np;
          unroll<G * L>([&](auto) __attribute__((always_inline)) {
            prefetch_read(col);
            col += cl.lda8;
            opaque(col);
          });
          np += 64;
          opaque(np);
        }
        if constexpr (!AAcc::gathered) {
          prefetch_outer(np);
          np += cl.lda8;
          opaque(np);
        }
      }
      if (k & 4) stretch_steps<G, W, Src, Mk, 4, true, NS, fused>(acc, ap, as, cur, b, mr);
      if (k & 2) stretch_steps<G, W, Src, Mk, 2, false, NS, fused>(acc, ap, as, cur, b, mr);
      if constexpr (NS == 2) {
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) {
            acc[0][g][j] = Isa::add(acc[0][g][j], acc[1][g][j]);
          });
        });
      }
      if (k & 1) stretch_steps<G, W, Src, Mk, 1, false, NS, fused>(acc, ap, as, cur, b, mr);
      update_c<G, W, Mk>(acc[0], c, cl, m);
    } else {
      vec acc[G][W];
      unroll<W>([&](auto j) __attribute__((always_inline)) {
        unroll<G>([&](auto g) __attribute__((always_inline)) { acc[g][j] = Isa::zero(); });
      });
      if constexpr (Cfg::phased) {
        const bytes q = k >> 3;
        const char* cw = c + (L - 1) * 8;
        for (bytes i = q - W; i > 0; --i)
          block<G, W, Src, false>(acc, ap, as, cur, b, np, cw, cl, m);
        for (bytes i = q < W ? q : W; i > 0; --i)
          block<G, W, Src, true>(acc, ap, as, cur, b, np, cw, cl, m);
        for (bytes i = k & 7; i > 0; --i) single_step<G, W, Src>(acc, ap, as, cur, b, m);
      } else {
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          prefetch_read(c + j * cl.ldc8 + (L - 1) * 8);
        });
        for (bytes i = k / KU; i > 0; --i)
          simple_steps<G, W, Src, KU, Mk>(acc, ap, as, cur, b, cl, m);
        if constexpr (KU == 4) {
          if (k & 2) simple_steps<G, W, Src, 2, Mk>(acc, ap, as, cur, b, cl, m);
          if (k & 1) simple_steps<G, W, Src, 1, Mk>(acc, ap, as, cur, b, cl, m);
        } else {
          for (bytes i = k % KU; i > 0; --i)
            simple_steps<G, W, Src, 1, Mk>(acc, ap, as, cur, b, cl, m);
        }
      }
      update_c<G, W, Mk>(acc, c, cl, m);
    }
    b.next_piece(W, k);
    b_io = b;
    np_io = np;
  }

  template <int G, src Src, bool Mk, int... W>
  [[gnu::always_inline]] static void tail(int w, const a_source& as, BAcc& b, char* c,
                                          const char*& np, const call& cl, mask m,
                                          std::integer_sequence<int, W...>) {
    ((w == W + 1 ? (piece<G, W + 1, Src, Mk>(as, b, c, np, cl, m), 0) : 0), ...);
  }

  // Where a row tile's pieces read A: in place, in place for the first
  // column tile while it copies the panel and from the panel after it, or
  // from a panel filled before the first piece (a gathered A).
  enum class a_from { in_place, copying, panel };

  template <int G, bool Mk>
  static void row_pieces(const a_source& in_place, const a_source& buffer, char* c, BAcc& b,
                         bytes n, a_from from, const char*& np, const call& cl, mask m) {
    bytes N = n;
    if (from == a_from::panel) {
      if (N >= NR) {
        // The first piece fetches the next row tile's A (stretched schedule).
        const char* lead = np;
        piece<G, NR, src::buffer, Mk, (traits::stretch > 0)>(buffer, b, c, lead, cl, m);
        N -= NR;
        c += NR * cl.ldc8;
      }
      for (; N >= NR; N -= NR, c += NR * cl.ldc8)
        piece<G, NR, src::buffer, Mk>(buffer, b, c, np, cl, m);
      if (N > 0)
        tail<G, src::buffer, Mk>(static_cast<int>(N), buffer, b, c, np, cl, m,
                                 std::make_integer_sequence<int, NR - 1>{});
    } else if (from == a_from::copying) {
      piece<G, NR, src::copying, Mk>(in_place, b, c, np, cl, m);
      c += NR * cl.ldc8;
      for (N -= NR; N >= NR; N -= NR, c += NR * cl.ldc8)
        piece<G, NR, src::buffer, Mk>(buffer, b, c, np, cl, m);
      if (N > 0)
        tail<G, src::buffer, Mk>(static_cast<int>(N), buffer, b, c, np, cl, m,
                                 std::make_integer_sequence<int, NR - 1>{});
    } else {
      for (; N >= NR; N -= NR, c += NR * cl.ldc8)
        piece<G, NR, src::in_place, Mk>(in_place, b, c, np, cl, m);
      if (N > 0)
        tail<G, src::in_place, Mk>(static_cast<int>(N), in_place, b, c, np, cl, m,
                                   std::make_integer_sequence<int, NR - 1>{});
    }
  }

  // The gather of a transposed A's row tile into the panel: k step p of
  // group g at byte (p G + g) gb of the buffer, from A + 8 p + (g L + i) lda
  // for lane i. The last group's gather and store go under the row mask, so
  // its missing rows are neither read nor (with Cfg::masked_buffer) written:
  // they keep what an earlier tile left, which the tiles' masked loads never
  // take in. Without masked_buffer the gather fills a zero vector and stores
  // it whole (missing rows +0.0). k in blocks of 4, every gather of a block
  // before its stores.
  // (The index type is deduced: vector policies of sets without a gather
  // need not name one.)
  template <int G, int S, class Index>
  [[gnu::always_inline]] static void gather_steps(char*& dst, const char*& src, Index idx,
                                                  bytes lda8, mask m) {
    vec v[S][G];
    unroll<S>([&](auto s) __attribute__((always_inline)) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        v[s][g] = Isa::gather_z(g + 1 < G ? Isa::row_mask(L) : m,
                                src + s * 8 + g * L * lda8, idx);
      });
    });
    unroll<S>([&](auto s) __attribute__((always_inline)) {
      store_a<G>(dst + s * G * gb, v[s], m);
    });
    dst += S * G * gb;
    src += S * 8;
  }
  // Eight k steps of the same panel from contiguous loads: group g's rows
  // are eight columns of A, each read 8 doubles at a time (rows past the
  // mask not at all) and turned into eight k steps by the policy's
  // transpose. Same stores, same bytes as gather_steps<G, 8>.
  template <int G>
  [[gnu::always_inline]] static void transpose_steps(char*& dst, const char*& src, bytes lda8,
                                                     mask m) {
    unroll<G>([&](auto g) __attribute__((always_inline)) {
      vec x[L], y[L];
      const char* col = src + g * L * lda8;
      unroll<L>([&](auto i) __attribute__((always_inline)) {
        if constexpr (g + 1 < G)
          x[i] = Isa::loadu(col + i * lda8);
        else
          x[i] = Isa::loadu_z(static_cast<mask>((m >> i) & 1 ? ~0u : 0u), col + i * lda8);
      });
      Isa::transpose8(x, y);
      unroll<L>([&](auto s) __attribute__((always_inline)) {
        if constexpr (g + 1 < G || !Cfg::masked_buffer)
          Isa::storeu(dst + (s * G + g) * gb, y[s]);
        else
          Isa::storeu_m(dst + (s * G + g) * gb, m, y[s]);
      });
    });
    dst += L * G * gb;
    src += L * 8;
  }
  template <int G>
  [[gnu::noinline]] static void gather_panel(const char* a_tile, const call& cl, mask m) {
    const auto idx = Isa::gather_index(cl.lda8);
    char* dst = cl.buf;
    const char* src = a_tile;
    const bytes lda8 = cl.lda8;
    bytes steps = cl.k;
    if constexpr (requires(const vec (&x)[L], vec (&y)[L]) { Isa::transpose8(x, y); }) {
      for (; steps >= L; steps -= L) transpose_steps<G>(dst, src, lda8, m);
    }
    for (bytes i = steps >> 2; i > 0; --i) gather_steps<G, 4>(dst, src, idx, lda8, m);
    if (steps & 2) gather_steps<G, 2>(dst, src, idx, lda8, m);
    if (steps & 1) gather_steps<G, 1>(dst, src, idx, lda8, m);
  }

  // One row tile of G groups with R rows left; a_tile at its row 0 of A.
  template <int G>
  static void row_tile(bytes R, const char* a_tile, char* c, const BAcc& b0, bytes n,
                       bool copy, const call& cl) {
    const bytes live = R - (G - 1) * L;
    const mask m = Isa::row_mask(live < L ? static_cast<int>(live) : L);
    constexpr bytes np_row = traits::np_last_row ? (G * L - 1) * 8 : (L - 1) * 8;
    const char* np = AAcc::gathered ? (R > G * L ? a_tile + G * L * cl.lda8 : cl.a0)
                     : R > G * L     ? a_tile + G * gb + np_row
                                     : cl.a0 + np_row;
    BAcc b = b0;
    a_source in_place{a_tile, cl.lda8, traits::a_pf_cols * cl.lda8 + (L - 1) * 8};
    a_source buffer{cl.buf, G * gb, traits::buffer_pf >= 0 ? bytes{traits::buffer_pf} : 3 * gb};
    if constexpr (traits::stretch > 0) {
      in_place.pf = 8 * cl.lda8 + (L - 1) * 8;
      buffer.pf = 640;
    }
    if constexpr (requires { typename AAcc::copy; })
      AAcc::copy::template fill<G * L>(cl.buf, a_tile, cl.lda8, cl.k,
                                       static_cast<int>(live < L ? live : L));
    else if constexpr (AAcc::gathered)
      gather_panel<G>(a_tile, cl, m);
    const a_from from = AAcc::gathered ? a_from::panel : copy ? a_from::copying : a_from::in_place;
    if constexpr (traits::mask_full) {
      row_pieces<G, true>(in_place, buffer, c, b, n, from, np, cl, m);
    } else if constexpr (traits::halving) {
      row_pieces<G, false>(in_place, buffer, c, b, n, from, np, cl, m);  // always full
    } else {
      if (live < L)
        row_pieces<G, true>(in_place, buffer, c, b, n, from, np, cl, m);
      else
        row_pieces<G, false>(in_place, buffer, c, b, n, from, np, cl, m);
    }
  }

  template <int G>
  [[gnu::always_inline]] static void last_tiles(bytes R, const char* a, char* c, const BAcc& b,
                                                bytes n, bool copy, const call& cl) {
    if constexpr (G >= 1) {
      if (R > (G - 1) * L)
        row_tile<G>(R, a, c, b, n, copy, cl);
      else
        last_tiles<G - 1>(R, a, c, b, n, copy, cl);
    }
  }

  using int_t = typename Cfg::int_t;

  // Bytes of the stack area: working values, one panel of the widest row
  // tile, one step more for look-ahead reads, the tail.
  static constexpr bytes area_bytes(bytes k) { return 128 + G_max * gb * (k + 1) + 128; }

  // All row tiles over one pass of k steps.
  [[gnu::always_inline]] static void rows(bytes m, bytes n, const BAcc& b0, char* c, bool copy,
                                          const call& cl) {
    bytes R = m;
    const char* at = cl.a0;
    char* ct = c;
    if constexpr (traits::halving) {
      static_assert(!AAcc::gathered || requires { typename AAcc::copy; },
                    "halving tiles have no gather");
      // Full row tiles only, then half and one-lane tiles for bits 1 and 0
      // of the rest: nothing is masked.
      const bytes a_rows = AAcc::rows_bytes(G_max * L, cl.lda8);
      for (; R >= G_max * L; R -= G_max * L, at += a_rows, ct += G_max * gb)
        row_tile<G_max>(R, at, ct, b0, n, copy, cl);
      using half = kernel<typename Isa::half, Cfg, BAcc, AAcc>;
      using one = kernel<typename Isa::half::half, Cfg, BAcc, AAcc>;
      static_assert(G_max == 1 && L == 4 && half::L == 2 && one::L == 1);
      if (R & 2) {
        half::template row_tile<1>(2, at, ct, b0, n, copy, cl);
        at += AAcc::rows_bytes(2, cl.lda8);
        ct += 16;
      }
      if (R & 1) one::template row_tile<1>(1, at, ct, b0, n, copy, cl);
    } else {
      const bytes a_rows = AAcc::rows_bytes(G_max * L, cl.lda8);
      for (; R > (G_max - 1) * L; R -= G_max * L, at += a_rows, ct += G_max * gb)
        row_tile<G_max>(R, at, ct, b0, n, copy, cl);
      last_tiles<G_max - 1>(R, at, ct, b0, n, copy, cl);
    }
  }

  [[gnu::noinline]] static void run(int_t m, int_t n, int_t k, const double* alpha,
                                    const double* a, int_t lda, const double* b, int_t ldb,
                                    const double* beta, double* c, int_t ldc, update upd) {
    call cl;
    cl.alpha = *alpha;
    cl.beta = *beta;
    cl.upd = upd;
    cl.lda8 = static_cast<bytes>(lda) * 8;
    cl.ldb8 = static_cast<bytes>(ldb) * 8;
    cl.ldc8 = static_cast<bytes>(ldc) * 8;
    const bool copy =
        !AAcc::gathered && n > Cfg::copy_min_n &&
        ((reinterpret_cast<std::uintptr_t>(a) | static_cast<std::uintptr_t>(cl.lda8)) &
         Cfg::copy_mask) != 0;
    if constexpr (traits::k_pass > 0) {
      // A fixed panel: k in passes of at most k_pass steps, the first with
      // the kernel's update, the later ones adding to what it stored.
      alignas(64) char area[area_bytes(traits::k_pass)];
      cl.buf = area + 128;
      bytes p0 = 0;
      do {
        const bytes kp = k - p0 < traits::k_pass ? k - p0 : traits::k_pass;
        cl.k = kp > 0 ? kp : 0;
        cl.a0 = reinterpret_cast<const char*>(a) + AAcc::steps_bytes(p0, cl.lda8);
        const BAcc b0(BAcc::at_step(reinterpret_cast<const char*>(b), cl.ldb8, p0), cl.ldb8);
        rows(m, n, b0, reinterpret_cast<char*>(c), copy, cl);
        cl.upd = update::b1;
        p0 += kp;
      } while (p0 < k);
    } else {
      char* raw = static_cast<char*>(alloca(area_bytes(k > 0 ? k : 0) + 4095));
      char* area = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + 4095) &
                                           ~static_cast<std::uintptr_t>(4095));
      cl.buf = area + 128;
      cl.k = k;
      cl.a0 = reinterpret_cast<const char*>(a);
      const BAcc b0(reinterpret_cast<const char*>(b), cl.ldb8);
      rows(m, n, b0, reinterpret_cast<char*>(c), copy, cl);
    }
  }
};

}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS

// The three exported kernels of one letter pair (b0, b1, bn) over one
// traversal type: ZMT_NOCOPY_KERNELS(NN, nn_kernel).
#define ZMT_NOCOPY_KERNEL(LETTERS, KERNEL, SUFFIX)                                           \
  extern "C" void ZMT_BLAS_KSET(dgemm_kernel_nocopy_##LETTERS##_##SUFFIX)(                  \
      zmt_int m, zmt_int n, zmt_int k, const double* alpha, const double* a, zmt_int lda,    \
      const double* b, zmt_int ldb, const double* beta, double* c, zmt_int ldc) {            \
    ZMT_KSET_NS::nocopy::KERNEL::run(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,            \
                                     ZMT_KSET_NS::nocopy::update::SUFFIX);                    \
  }
#define ZMT_NOCOPY_KERNELS(LETTERS, KERNEL)   \
  ZMT_NOCOPY_KERNEL(LETTERS, KERNEL, b0)      \
  ZMT_NOCOPY_KERNEL(LETTERS, KERNEL, b1)      \
  ZMT_NOCOPY_KERNEL(LETTERS, KERNEL, bn)
