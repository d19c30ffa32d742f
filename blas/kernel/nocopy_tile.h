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
// stored, or transposed and gathered a row tile at a time into the stack
// panel). Everything else is a runtime value: where A
// comes from (the caller's matrix or the stack copy of the panel: a base and
// a step stride), the mask of the last row group, the C update (b0, b1, bn),
// chosen once per register tile.
//
// Traversal: row tiles of G = groups, groups-1, ..., 1 row groups (the last
// one masked), each walked in column tiles of nr columns and one tail of 1 to
// nr-1 columns. With more than copy_min_n columns and an A that fails the
// copy test the first column tile also copies the row tile's A panel into a
// 4096-aligned stack area, and the later pieces read it from there. With a
// transposed A every row tile first gathers its rows of op(A) into that
// area, and all its pieces read the panel.
//
// Two prefetch schedules:
//  - phased (the 24x8 tile): k blocks of 8 in a main phase and a closing
//    phase of min(k/8, w) blocks that write-prefetches C one column a block;
//    A two columns ahead (a gathered panel: its next step), B as its access
//    policy says, the next row tile's panel three lines a block (not with a
//    gathered A); remainder steps prefetch nothing.
//  - simple (the 8x6 tile): k blocks of 4, then 2 and 1 steps; C prefetched
//    at the start of each piece, B 32 elements ahead at the first step of a
//    block (B not transposed), A nine columns ahead and the next column
//    below the tile.
//
// Every accumulator receives one fma per k step in ascending k from +0.0,
// whichever piece or path computes it, so each element's value depends only
// on its row of A, its column of B, alpha, beta and its old value.
//
// Internal linkage in the set's namespace: each kernel source gets its own
// instantiation compiled with its set's flags.
#pragma once

#include <alloca.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "blas/kernel/kset.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {

using bytes = std::ptrdiff_t;

// The three C updates: C := round(alpha S); C := round(C + round(alpha S));
// C := beta C + round(alpha S), fused (or, with Cfg::fused_beta false,
// round(round(alpha S) + round(beta C))).
enum class update { b0, b1, bn };

template <int N, class F>
[[gnu::always_inline]] inline void unroll(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, N>{});
}

[[gnu::always_inline]] inline void prefetch_read(const char* p) { __builtin_prefetch(p, 0, 3); }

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
  // B 16 elements ahead, one column a step.
  template <int S, int W>
  [[gnu::always_inline]] void prefetch_in_block() const {
    if constexpr (S < W) prefetch_read(at<S>(16));
  }
  [[gnu::always_inline]] void prefetch_after_step() const {}
  // B 32 elements ahead in every column of the piece.
  template <int W>
  [[gnu::always_inline]] void prefetch_simple() const {
    unroll<W>([&](auto j) __attribute__((always_inline)) { prefetch_read(at<j>(32)); });
  }
};

// B transposed: element (p, j) at B + j + p ldb, the w values of one k step
// consecutive; the position moves ldb a step. In a phased block each step
// prefetches byte 24 of op(B) row p + 4 after its fmas (for a narrow tail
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
  template <int S, int W>
  [[gnu::always_inline]] void prefetch_in_block() const {}
  [[gnu::always_inline]] void prefetch_after_step() const { prefetch_read(pos + 4 * ld + 24); }
  template <int W>
  [[gnu::always_inline]] void prefetch_simple() const {}
};

// A access policies: how a row tile reaches op(A).
//  - a_stored: op(A) = A, element (i, p) at A + i + p lda: read in place
//    (or copied by the first column tile), the next row tile's columns
//    prefetched in the phased blocks;
//  - a_gathered: op(A) = A**T, element (i, p) at A + p + i lda: each row tile
//    starts with a gather of its rows into the stack panel (one masked
//    gather per row group and k step), and its pieces read only the panel;
//    no next-tile prefetch, nothing of A read twice.
struct a_stored {
  static constexpr bool gathered = false;
  // Bytes from one row tile's A to the next one's.
  [[gnu::always_inline]] static bytes rows_bytes(bytes rows, bytes) { return 8 * rows; }
};
struct a_gathered {
  static constexpr bool gathered = true;
  [[gnu::always_inline]] static bytes rows_bytes(bytes rows, bytes lda8) { return rows * lda8; }
};

template <class Isa, class Cfg, class BAcc, class AAcc = a_stored>
struct kernel {
  using vec = typename Isa::vec;
  using mask = typename Isa::mask;
  static constexpr int L = Isa::lanes;
  static constexpr bytes gb = L * 8;  // bytes per row group
  static constexpr int G_max = Cfg::groups, NR = Cfg::nr, KU = Cfg::ku;

  // What stays fixed over a call.
  struct call {
    bytes lda8, ldb8, ldc8, k;
    const char* a0;  // A as passed
    double alpha, beta;
    update upd;
    char* buf;       // A panel buffer (copy path)
  };

  // Where one piece reads A: base of k step 0, bytes per k step, offset of
  // the A prefetch from a step's address (phased schedule).
  struct a_source {
    const char* base;
    bytes step, pf;
  };

  enum class src { in_place, copying, buffer };

  // Loads of one k step: groups before the last unmasked.
  template <int G>
  [[gnu::always_inline]] static void load_a(vec (&v)[G], const char* p, mask m) {
    unroll<G>([&](auto g) __attribute__((always_inline)) {
      if constexpr (g + 1 < G)
        v[g] = Isa::loadu(p + g * gb);
      else
        v[g] = Isa::loadu_z(m, p + g * gb);
    });
  }
  template <int G>
  [[gnu::always_inline]] static void store_a(char* p, const vec (&v)[G], mask m) {
    unroll<G>([&](auto g) __attribute__((always_inline)) {
      if constexpr (g + 1 < G || !Cfg::masked_buffer)
        Isa::storeu(p + g * gb, v[g]);
      else
        Isa::storeu_m(p + g * gb, m, v[g]);
    });
  }

  template <int G, int W, int J>
  [[gnu::always_inline]] static void fma_column(vec (&acc)[G][W], const vec (&v)[G],
                                                const BAcc& b, int s) {
    if constexpr (Cfg::embedded_broadcast) {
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
      if constexpr (Src != src::copying) {
        const char* pa = ap + as.pf;
        opaque(pa);
        unroll<G>([&](auto g) __attribute__((always_inline)) { prefetch_read(pa + g * gb); });
      }
      vec v[G];
      load_a<G>(v, ap, m);
      ap += as.step;
      opaque(ap);
      constexpr int bs = BAcc::step_wise ? 0 : int{s};
      fma_column<G, W, 0>(acc, v, b, bs);
      b.template prefetch_in_block<s, W>();
      unroll<W - 1>([&](auto j) __attribute__((always_inline)) {
        fma_column<G, W, j + 1>(acc, v, b, bs);
        if constexpr (Src == src::copying && j == 0) store_a<G>(cur + s * G * gb, v, m);
      });
      if constexpr (BAcc::step_wise) {
        b.prefetch_after_step();
        b.advance(1);
      }
      if constexpr (Closing && (s == 1 || s == 3 || s == 5) && (s - 1) / 2 < G)
        prefetch_write(cw + (s - 1) / 2 * gb);
      if constexpr (Closing && s == 5) {
        cw += cl.ldc8;
        opaque(cw);
      }
      if constexpr (!AAcc::gathered && (s == 3 || s == 5 || s == 7) && (s - 3) / 2 < G)
        prefetch_read(np + (s - 3) / 2 * gb);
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
  template <int G, int W, src Src, int S>
  [[gnu::always_inline]] static void simple_steps(vec (&acc)[G][W], const char*& ap,
                                                  const a_source& as, char*& cur, BAcc& b,
                                                  const call& cl, mask m) {
    unroll<S>([&](auto s) __attribute__((always_inline)) {
      vec v[G];
      load_a<G>(v, ap, m);
      ap += as.step;
      opaque(ap);
      constexpr int bs = BAcc::step_wise ? 0 : int{s};
      constexpr int a_pf = BAcc::simple_a_prefetch_after < W ? BAcc::simple_a_prefetch_after : W;
      unroll<W + 1>([&](auto j) __attribute__((always_inline)) {
        if constexpr (j == a_pf && Src != src::buffer) {
          prefetch_read(ap + 8 * cl.lda8);
          prefetch_read(ap + G * gb);
        }
        if constexpr (j < W) fma_column<G, W, j>(acc, v, b, bs);
      });
      if constexpr (s == 0) b.template prefetch_simple<W>();
      if constexpr (Src == src::copying) {
        store_a<G>(cur, v, m);
        cur += G * gb;
      }
      if constexpr (BAcc::step_wise) b.advance(1);
    });
    if constexpr (!BAcc::step_wise) b.advance(S);
  }

  // The C update of one register tile; leaves the C pointer w columns on.
  template <int G, int W>
  [[gnu::always_inline]] static void update_c(vec (&acc)[G][W], char* c, const call& cl,
                                              mask m) {
    if constexpr (!Cfg::fused_beta) {
      if (cl.upd == update::bn) return update_c_split<G, W>(acc, c, cl, m);
    }
    const vec alpha = Isa::set1(cl.alpha);
    switch (cl.upd) {
      case update::b0:
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) {
            char* p = c + j * cl.ldc8 + g * gb;
            const vec t = Isa::mul(alpha, acc[g][j]);
            if constexpr (g + 1 < G) Isa::storeu(p, t);
            else Isa::storeu_m(p, m, t);
          });
        });
        break;
      case update::b1:
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) {
            char* p = c + j * cl.ldc8 + g * gb;
            const vec t = Isa::mul(alpha, acc[g][j]);
            if constexpr (g + 1 < G) Isa::storeu(p, Isa::add(t, Isa::loadu(p)));
            else Isa::storeu_m(p, m, Isa::add(t, Isa::loadu_z(m, p)));
          });
        });
        break;
      case update::bn: {
        const vec beta = Isa::set1(cl.beta);
        unroll<W>([&](auto j) __attribute__((always_inline)) {
          unroll<G>([&](auto g) __attribute__((always_inline)) {
            char* p = c + j * cl.ldc8 + g * gb;
            const vec t = Isa::mul(alpha, acc[g][j]);
            const vec old = g + 1 < G ? Isa::loadu(p) : Isa::loadu_z(m, p);
            vec r;
            if constexpr (Cfg::fused_beta) r = Isa::fma(old, beta, t);
            else r = Isa::add(t, Isa::mul(old, beta));
            if constexpr (g + 1 < G) Isa::storeu(p, r);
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
  template <int G, int W>
  [[gnu::always_inline]] static void update_c_split(vec (&acc)[G][W], char* c, const call& cl,
                                                    mask m) {
    {
      const vec alpha = Isa::set1(cl.alpha);
      unroll<W>([&](auto j) __attribute__((always_inline)) {
        unroll<G>([&](auto g) __attribute__((always_inline)) {
          acc[g][j] = Isa::mul(alpha, acc[g][j]);
        });
      });
    }
    asm volatile("" ::: "memory");  // all products before the first load of C
    const vec beta = Isa::set1(cl.beta);
    unroll<W>([&](auto j) __attribute__((always_inline)) {
      unroll<G>([&](auto g) __attribute__((always_inline)) {
        char* p = c + j * cl.ldc8 + g * gb;
        if constexpr (g + 1 < G)
          Isa::storeu(p, Isa::add(acc[g][j], Isa::mul(Isa::loadu(p), beta)));
        else
          Isa::storeu_m(p, m, Isa::add(acc[g][j], Isa::mul(Isa::loadu_z(m, p), beta)));
      });
    });
  }

  // One column piece of W columns of a G-group row tile. Positions live in
  // locals: the vector stores may alias anything reached through a pointer.
  template <int G, int W, src Src>
  [[gnu::noinline]] static void piece(const a_source& as_in, BAcc& b_io, char* c,
                                      const char*& np_io, const call& cl_in, mask m) {
    const call cl = cl_in;
    const a_source as = as_in;
    BAcc b = b_io;
    const char* np = np_io;
    vec acc[G][W];
    unroll<W>([&](auto j) __attribute__((always_inline)) {
      unroll<G>([&](auto g) __attribute__((always_inline)) { acc[g][j] = Isa::zero(); });
    });
    const char* ap = as.base;
    char* cur = cl.buf;
    const bytes k = cl.k;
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
      for (bytes i = k / KU; i > 0; --i) simple_steps<G, W, Src, KU>(acc, ap, as, cur, b, cl, m);
      if constexpr (KU == 4) {
        if (k & 2) simple_steps<G, W, Src, 2>(acc, ap, as, cur, b, cl, m);
        if (k & 1) simple_steps<G, W, Src, 1>(acc, ap, as, cur, b, cl, m);
      } else {
        for (bytes i = k % KU; i > 0; --i) simple_steps<G, W, Src, 1>(acc, ap, as, cur, b, cl, m);
      }
    }
    update_c<G, W>(acc, c, cl, m);
    b.next_piece(W, k);
    b_io = b;
    np_io = np;
  }

  template <int G, src Src, int... W>
  [[gnu::always_inline]] static void tail(int w, const a_source& as, BAcc& b, char* c,
                                          const char*& np, const call& cl, mask m,
                                          std::integer_sequence<int, W...>) {
    ((w == W + 1 ? (piece<G, W + 1, Src>(as, b, c, np, cl, m), 0) : 0), ...);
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
  template <int G>
  [[gnu::noinline]] static void gather_panel(const char* a_tile, const call& cl, mask m) {
    const auto idx = Isa::gather_index(cl.lda8);
    char* dst = cl.buf;
    const char* src = a_tile;
    const bytes lda8 = cl.lda8;
    for (bytes i = cl.k >> 2; i > 0; --i) gather_steps<G, 4>(dst, src, idx, lda8, m);
    if (cl.k & 2) gather_steps<G, 2>(dst, src, idx, lda8, m);
    if (cl.k & 1) gather_steps<G, 1>(dst, src, idx, lda8, m);
  }

  // One row tile of G groups with R rows left; a_tile at its row 0 of A.
  template <int G>
  static void row_tile(bytes R, const char* a_tile, char* c, const BAcc& b0, bytes n,
                       bool copy, const call& cl) {
    const bytes live = R - (G - 1) * L;
    const mask m = Isa::row_mask(live < L ? static_cast<int>(live) : L);
    const char* np = R > G * L ? a_tile + G * gb + (L - 1) * 8 : cl.a0 + (L - 1) * 8;
    BAcc b = b0;
    bytes N = n;
    const a_source in_place{a_tile, cl.lda8, 2 * cl.lda8 + (L - 1) * 8};
    const a_source buffer{cl.buf, G * gb, 3 * gb};
    if constexpr (AAcc::gathered) {
      gather_panel<G>(a_tile, cl, m);
      for (; N >= NR; N -= NR, c += NR * cl.ldc8)
        piece<G, NR, src::buffer>(buffer, b, c, np, cl, m);
      if (N > 0)
        tail<G, src::buffer>(static_cast<int>(N), buffer, b, c, np, cl, m,
                             std::make_integer_sequence<int, NR - 1>{});
    } else if (copy) {
      piece<G, NR, src::copying>(in_place, b, c, np, cl, m);
      c += NR * cl.ldc8;
      for (N -= NR; N >= NR; N -= NR, c += NR * cl.ldc8)
        piece<G, NR, src::buffer>(buffer, b, c, np, cl, m);
      if (N > 0)
        tail<G, src::buffer>(static_cast<int>(N), buffer, b, c, np, cl, m,
                             std::make_integer_sequence<int, NR - 1>{});
    } else {
      for (; N >= NR; N -= NR, c += NR * cl.ldc8)
        piece<G, NR, src::in_place>(in_place, b, c, np, cl, m);
      if (N > 0)
        tail<G, src::in_place>(static_cast<int>(N), in_place, b, c, np, cl, m,
                               std::make_integer_sequence<int, NR - 1>{});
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

  // Bytes of the stack area: working values, one 24-row panel, one step more
  // for look-ahead reads, the tail.
  static bytes area_bytes(bytes k) { return 128 + G_max * gb * (k + 1) + 128; }

  [[gnu::noinline]] static void run(int_t m, int_t n, int_t k, const double* alpha,
                                    const double* a, int_t lda, const double* b, int_t ldb,
                                    const double* beta, double* c, int_t ldc, update upd) {
    call cl;
    cl.alpha = *alpha;
    cl.beta = *beta;
    cl.upd = upd;
    char* raw = static_cast<char*>(alloca(area_bytes(k > 0 ? k : 0) + 4095));
    char* area = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + 4095) &
                                         ~static_cast<std::uintptr_t>(4095));
    cl.buf = area + 128;
    cl.lda8 = static_cast<bytes>(lda) * 8;
    cl.ldb8 = static_cast<bytes>(ldb) * 8;
    cl.ldc8 = static_cast<bytes>(ldc) * 8;
    cl.k = k;
    cl.a0 = reinterpret_cast<const char*>(a);
    const bool copy =
        !AAcc::gathered && n > Cfg::copy_min_n &&
        ((reinterpret_cast<std::uintptr_t>(a) | static_cast<std::uintptr_t>(cl.lda8)) &
         Cfg::copy_mask) != 0;
    const BAcc b0(reinterpret_cast<const char*>(b), cl.ldb8);
    bytes R = m;
    const char* at = cl.a0;
    char* ct = reinterpret_cast<char*>(c);
    const bytes a_rows = AAcc::rows_bytes(G_max * L, cl.lda8);
    for (; R > (G_max - 1) * L; R -= G_max * L, at += a_rows, ct += G_max * gb)
      row_tile<G_max>(R, at, ct, b0, n, copy, cl);
    last_tiles<G_max - 1>(R, at, ct, b0, n, copy, cl);
  }
};

}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS
