// Thread options of the kernel-API-2 GEMM: how the threads of one product
// share it (no-copy 3-D split, look-ahead, k split, a shared A copy by
// columns, a two- or one-dimensional split), decided from the shapes, the
// leading dimensions and the thread count alone, so every thread of a team
// reaches the same decision. The many-core set's options also weigh the
// machine (fast memory, cores, its panel sizes).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "blas/dispatch/dispatch.h"
#include "blas/threading/api2/gemm_api2.h"
#include "service/cpu/cpu_model.h"
#include "service/memory/memory.h"
#include "service/threads/core_counts.h"

namespace zmt_gemm_api2 {
namespace {

using i64 = std::int64_t;

// Whole-number quotient rounded up, for a >= 0 and b > 0: ceil_div(33, 8) is 5, ceil_div(32, 8) is
// 4.
i64 ceil_div(i64 a, i64 b) { return (a + b - 1) / b; }
i64 round_up(i64 a, i64 u) { return ceil_div(a, u) * u; }

// Clearing bit 0x20 folds lower case to upper, so 'n' and 'N' both match; a null pointer matches
// nothing.
bool letter(const char* t, char c) { return t != nullptr && (*t & ~0x20) == c; }

struct Shape {
  i64 m, n, k, p;
  Shape(i64 m_, i64 n_, i64 k_, i64 p_) : m(m_), n(n_), k(k_), p(p_) {}
  Shape(const blas_matrix_desc& a, const blas_matrix_desc& c, const thread_info& info)
      : m(c.rows), n(c.columns), k(a.columns), p(info.threads) {}
};

bool any_ld_multiple_of_256(const blas_matrix_desc& a, const blas_matrix_desc& b,
                            const blas_matrix_desc& c) {
  return a.ld % 256 == 0 || b.ld % 256 == 0 || c.ld % 256 == 0;
}

// The size gate of the no-copy tests: products this large pack.
bool too_large_for_nocopy(const Shape& s, bool half) {
  // The bound grows with the team: for 16 threads it is 6048. With half set, n plays no part;
  // otherwise a product with m and n both at most 378 is judged by k alone.
  const i64 bound = 378 * s.p;
  if (half) return s.m >= bound && s.k >= bound;
  const bool large = s.m > 378 || s.n > 378;
  return large ? (s.m >= bound && s.k >= bound) : s.k >= bound;
}

// ---- outcomes ---------------------------------------------------------------

void set_blocks_3d(thread_info* info, const Shape& s, i64 gm, i64 gn, i64 kp,
                   bool store_threads) {
  // Blocks are rounded up to 8 rows and 4 k steps, so the requested grid can reach past the
  // matrix; the counts are then cut to the blocks that hold something. With m = 33 and gm = 4,
  // ceil(33 / 4) = 9 becomes mb = 16, and gm drops to 3.
  const i64 mb = round_up(ceil_div(s.m, gm), 8), nb = ceil_div(s.n, gn);
  const i64 kb = round_up(ceil_div(s.k, kp), 4);
  if (gm * mb > s.m) gm = ceil_div(s.m, mb);
  if (gn * nb > s.n) gn = ceil_div(s.n, nb);
  if (kp * kb > s.k) kp = ceil_div(s.k, kb);
  info->copy_scheme = ZMT_COPY_NOCOPY_3D;
  info->split_mode = 0;
  info->grid_rows = static_cast<std::int32_t>(gm);
  info->grid_columns = static_cast<std::int32_t>(gn);
  info->grid_k_slices = static_cast<std::int32_t>(kp);
  info->mb3 = static_cast<zmt_int>(mb);
  info->nb3 = static_cast<zmt_int>(nb);
  info->kb3 = static_cast<zmt_int>(kb);
  // The cut grid may need fewer threads than the team has. Only callers that pass store_threads
  // shrink the team to the grid; for the others info->threads stays as it was.
  if (store_threads) info->threads = static_cast<std::int32_t>(gm * gn * kp);
}

// s is the group size and v the divisor that the look-ahead set-up applies to the panel width nb.
// fast_memory must be 0 here, because with 1 the set-up sizes the A block from its buffers and
// ignores rows.
void set_lookahead(thread_info* info, std::int32_t s, std::int32_t v, i64 rows,
                   bool store_threads) {
  info->copy_scheme = ZMT_COPY_LOOKAHEAD;
  info->partition_kind = ZMT_PART_LOOKAHEAD;
  info->group_size = s;
  info->panel_divisor = v;
  info->fast_memory = 0;
  info->a_block_rows = static_cast<zmt_int>(rows);
  info->threads_used = info->threads;
  info->group_interleave = 0;
  info->split_mode = 0;
  if (store_threads) info->threads = info->threads_used;
}

void set_k_split(thread_info* info, const Grid3& g) {
  info->copy_scheme = ZMT_COPY_PRIVATE;
  info->partition_kind = ZMT_PART_K_SPLIT;
  info->split_mode = 0;
  info->grid_rows = static_cast<std::int32_t>(g.gm);
  info->grid_columns = static_cast<std::int32_t>(g.gn);
  info->grid_k_slices = static_cast<std::int32_t>(g.kp);
}

// S: the whole team shares the packed blocks of A and splits the columns.
void set_shared_a(thread_info* info) {
  info->partition_kind = ZMT_PART_COLUMNS;
  info->copy_scheme = ZMT_COPY_SHARED_A;
  info->threads_used = info->threads;
  info->split_mode = 0;
}

// E: a grid of a rows and b columns, a doubling while the rows stay tall.
void set_grid(thread_info* info, const Shape& s) {
  // Starts from columns only and moves factors of two to the rows, so a * b stays equal to p and a
  // ends as 1, 2 or 4. For p = 8, m = 2000, n = 400: n / b = 50 is too narrow, giving 2 x 4; then
  // n / b = 100 passes 96 and the loop stops.
  i64 a = 1, b = s.p;
  if (s.p % 2 == 0) {
    while ((s.n / s.p > 192 || s.n / b <= 96) && s.m / a >= 384 && a < 4) {
      a *= 2;
      b /= 2;
      // An odd b cannot be halved again without losing a thread.
      if (b % 2 != 0) break;
    }
  }
  info->copy_scheme = ZMT_COPY_PRIVATE;
  info->partition_kind = ZMT_PART_GRID_DOWN;
  info->split_mode = 0;
  info->grid_rows = static_cast<std::int32_t>(a);
  info->grid_columns = static_cast<std::int32_t>(b);
}

// H: one dimension split, columns unless the rows are clearly the longer.
void set_one_dimensional(thread_info* info, i64 m, i64 n, i64 p, i64 h) {
  info->copy_scheme = ZMT_COPY_PRIVATE;
  info->split_mode = 0;
  // Columns can win even when m > n: with p = 16, h = 4, m = 60, n = 40, the row shares would be
  // 60 / 16 = 3 rows, below h, while n reaches 2 * p = 32.
  info->partition_kind = (m <= n || (m / p < h && n >= 2 * p)) ? ZMT_PART_COLUMNS : ZMT_PART_ROWS;
}

// ---- 3-D grids ----------------------------------------------------------------

// Exact factorisation of x near its square root, from the longer side.
void factor_near_root(i64& gm, i64& gn, i64 x, const Shape& s) {
  // The side that starts at the root walks down until it divides x, which ends at 1 x x at the
  // latest. For x = 10 the root is 3, 3 * 3 misses 10, and 2 x 5 is taken.
  const i64 root = static_cast<i64>(std::sqrt(static_cast<double>(x)));
  if (gm > gn) {
    gn = std::min(root, s.n);
    gm = x / gn;
    while (gn > 1 && gm * gn != x) gm = x / --gn;
  } else {
    // More row parts than 8-row blocks would be pointless, since set_blocks_3d rounds the block
    // height to 8.
    gm = std::min(root, ceil_div(s.m, 8));
    gn = x / gm;
    while (gm > 1 && gm * gn != x) gn = x / --gm;
  }
}

// Slices k only while the 32 x 48 tiles of C are too few to occupy the team, then fits gm x gn to
// the threads left per slice. For m = 64, n = 96, k = 2000, p = 16 there are 4 tiles; kp climbs 2,
// 3, 4 and stops as 4 * 4 reaches 16, giving 2 x 2 x 4.
void grid_3d_avx2(thread_info* info, const Shape& s) {
  const i64 mblk = ceil_div(s.m, 32), nblk = ceil_div(s.n, 48), I = mblk * nblk;
  i64 kp = 1;
  for (i64 o = 2; I * (o - 1) < s.p; ++o) {
    // A slice count is rejected once its slices would be 384 deep or less, and larger counts only
    // make them thinner, so the search ends.
    if (s.k / o <= 384) break;
    // A count is accepted only if it leaves under a tenth of the threads idle: for p = 16, o = 3
    // uses 15 and passes, o = 7 uses 14 and does not.
    if (static_cast<double>(s.p / o * o) > 0.9 * static_cast<double>(s.p)) kp = o;
    if (I * o >= s.p) break;
  }
  const i64 x = s.p / kp;
  i64 gm = mblk, gn = nblk;
  // With a single block on one side the other side takes all x threads, which makes the product
  // exact and skips the fitting below.
  if (gm == 1) gn = x;
  if (gn == 1) gm = x;
  while (gm * gn > x) (gm > gn ? gm : gn) -= 1;
  if (gm * gn != x) {
    while (gm * gn < x) (gm < gn ? gm : gn) += 1;
    // Shrinking and growing one side at a time can step over x; the factorisation then restores gm
    // * gn == x.
    if (gm * gn != x && gm > 1 && gn > 1) factor_near_root(gm, gn, x, s);
  }
  set_blocks_3d(info, s, gm, gn, kp, false);
}

// The avx512 grid: 16 x 64 starting blocks, brought near p' while keeping
// their aspect ratio.
void grid_3d_avx512(thread_info* info, const Shape& s, i64 kp) {
  // Halve both sides to at most 4 * pp blocks, step down to pp, step up to 95 percent of it, and
  // factor pp exactly on overshoot. For pp = 16, m = 160, n = 640: 10 x 10 halves to 5 x 5, steps
  // down to 5 x 3, up to 6 x 3 = 18, and is replaced by 4 x 4.
  const i64 pp = s.p / kp;
  i64 mblk = std::max<i64>(1, ceil_div(s.m, 16)), nblk = std::max<i64>(1, ceil_div(s.n, 64));
  const float q = static_cast<float>(mblk) / static_cast<float>(nblk);
  // The quotient is taken longer over shorter, so the truncated ratio is at least 1.
  const i64 ratio = mblk > nblk ? static_cast<i64>(q) : static_cast<i64>(1.0f / q);
  while (mblk * nblk > 4 * pp) {
    mblk /= 2;
    nblk /= 2;
  }
  // Halving a side of 1 gives 0, which also ends the loop above because the product becomes 0; a
  // side has to be at least one block from here on.
  mblk = std::max<i64>(1, mblk);
  nblk = std::max<i64>(1, nblk);
  // One step on the longer side while c < ratio, then one on the shorter.
  auto step = [&](i64& c, i64 delta) {
    // Longer and shorter are looked up anew in each step, since a step can swap them. Equal sides
    // count nblk as the longer.
    i64& longer = mblk > nblk ? mblk : nblk;
    i64& shorter = mblk > nblk ? nblk : mblk;
    i64* side = c < ratio ? &longer : &shorter;
    c = c < ratio ? c + 1 : 0;
    if (*side + delta < 1) side = side == &longer ? &shorter : &longer;  // never below one block
    *side += delta;
  };
  i64 c = 0;
  while (mblk * nblk > pp && mblk * nblk > 1) step(c, -1);
  // The growing phase begins its own cycle, again with the longer side.
  c = 0;
  while (0.95 * static_cast<double>(pp) > static_cast<double>(mblk * nblk)) step(c, +1);
  if (mblk * nblk > pp) factor_near_root(mblk, nblk, pp, s);
  // The team is reduced to gm * gn * kp, so threads that the 95 percent tolerance or the rounding
  // of blocks leaves over take no part.
  set_blocks_3d(info, s, mblk, nblk, kp, true);
}

// Cuts k only for a narrow C, to slices of at least 192 and at most p / 4 of them, then goes down
// to a divisor of p. For p = 24 and k = 1000, min(5, 6) = 5 does not divide 24, so the answer is
// 4.
i64 narrow_k_slices(const Shape& s) {
  if (!(s.n <= 128 && s.m <= 32 * s.p)) return 1;
  i64 kp = std::max<i64>(1, std::min(s.k / 192, s.p / 4));
  while (kp > 1 && s.p % kp != 0) --kp;
  return kp;
}

// ---- the k split -------------------------------------------------------------

bool k_split_fits(const Shape& s) {
  // The product needs a deep k, at least eight times the shorter side of C and no less than the
  // longer. The bound on m * n limits the partial results, as each further slice holds a workspace
  // the size of C.
  return s.n >= 16 && s.k >= 1304 && s.p % 2 == 0 && s.m * s.n < 13107200 &&
         s.k >= std::max(s.m, s.n) && 8 * std::min(s.m, s.n) <= s.k;
}

// ---- ladders -------------------------------------------------------------------

enum class Step { Z, G, R, X };

// G: a k split over all threads when the model predicts it pays.
bool model_k_split(thread_info* info, const Shape& s) {
  // On false nothing in info has been written, so the caller can go on to another scheme. On true
  // C stays one tile and the threads each take a slice of k, which means p - 1 partial copies of C
  // to sum.
  if (s.n > 378 || k_split_prediction(k_split_model(s.m, s.n, s.k, s.p)) != 1) return false;
  set_k_split(info, {1, 1, static_cast<zmt_int>(s.p)});
  return true;
}

void general_avx2(thread_info* info, const Shape& s) {
  const bool wide = s.n > 192 && s.n / s.p > 192;
  // Z leads to a shared A or a grid, G asks the k-split model first, and R goes straight to one
  // dimension. X is provisional and has to be resolved before the switch.
  Step st;
  if (wide) {
    st = s.m >= 384 ? Step::Z : (s.m >= 24 && s.m <= 378 && s.k >= 336 ? Step::G : Step::R);
  } else if ((s.n <= 192 && s.m / s.p >= 192) || s.n / s.p > 96 || s.m < 384) {
    st = Step::X;
  } else {
    // This branch is reached only with m >= 384. A C of fewer than 8 columns goes directly to the
    // grid, even where shared_a might otherwise be weighed.
    if (s.n < 8) return set_grid(info, s);
    st = Step::Z;
  }
  const bool shared_a = s.m >= 1000 && s.n >= 4000;
  if (st == Step::X) {
    if (s.m < 24 || s.n < 8)
      st = Step::R;
    else if (s.k < 336 || s.m > 378)
      st = shared_a ? Step::Z : Step::R;
    else
      st = Step::G;
  }
  switch (st) {
    case Step::Z: return shared_a ? set_shared_a(info) : set_grid(info, s);
    // When the model declines, control leaves the switch and ends in the one-dimensional split, as
    // for R.
    case Step::G:
      if (model_k_split(info, s)) return;
      break;
    default: break;
  }
  set_one_dimensional(info, s.m, s.n, s.p, 4);
}

void general_avx512(thread_info* info, const Shape& s) {
  // d2 needs m >= 384, while the model below is asked only for m <= 378; a product the model turns
  // down therefore ends in the one-dimensional split, not in a grid.
  const bool d2 = (s.n / s.p > 192 || s.n / s.p <= 96) && s.m >= 384;
  if (s.m >= 24) {
    if (s.n < 8 || s.k < 336 || s.m > 378) {
      if (s.m >= 1000 && s.n >= 48 * s.p) return set_shared_a(info);
    } else if (model_k_split(info, s)) {
      return;
    }
    if (d2) return set_grid(info, s);
  }
  set_one_dimensional(info, s.m, s.n, s.p, 8);
}

bool try_k_split(thread_info* info, const Shape& s) {
  if (info->k_split_option != 2 || s.m < 1304 || !k_split_fits(s)) return false;
  set_k_split(info, k_split_grid(s.m, s.n, s.k, s.p));
  return true;
}

}  // namespace

// Returns {first, count} for part i of g items over P parts; the parts are disjoint and cover 0 to
// g. Mode 1 spreads the remainder one by one: 10 over 4 gives 3, 3, 2, 2. Mode 2 deals in units of
// u, and the remaining mode uses one size for all parts but the end.
Share split_share(int mode, zmt_int g, zmt_int P, zmt_int i, zmt_int u) {
  if (mode == 1) {
    const zmt_int l = g / P, r = g % P;
    return {i * l + std::min(i, r), l + (i < r ? 1 : 0)};
  }
  if (mode == 2) {
    // The parts get t0, a multiple of u, and the rest L goes to the leading parts. For g = 35, P =
    // 4, u = 8: t0 = 8, L = 3, giving 11, 8, 8, 8. For g = 50: L = 18, q = 2, giving 16, 18, 8, 8,
    // where part q - 1 also absorbs the odd 2.
    const zmt_int t0 = g / P / u * u, L = g - P * t0;
    if (L <= u) return i == 0 ? Share{0, t0 + L} : Share{i * t0 + L, t0};
    const zmt_int q = L / u;
    if (i < q - 1) return {i * (t0 + u), t0 + u};
    if (i == q - 1) return {i * (t0 + u), t0 + std::max(u, L - (q - 1) * u)};
    return {i * t0 + L, t0};
  }
  zmt_int l = g / P;
  // The last part takes what is left, so the common size is raised when that would exceed it by
  // more than one: 10 over 4 gives 3, 3, 3, 1, but 9 over 4 stays 2, 2, 2, 3.
  if (g - l * (P - 1) > l + 1) ++l;
  const zmt_int o = i * l;
  // With the size raised, late parts can start past the end, as parts 5 to 7 do for 5 items over
  // 8; they must come back empty, or the count below would be negative.
  if (o >= g) return {0, 0};
  const zmt_int t = i < P - 1 ? l : g - (P - 1) * l;
  return {o, std::min(t, g - o)};
}

// A piecewise linear score over m, n and k, with separate pieces for up to 18 threads and for
// more; k_split_prediction turns it into yes or no. For m = n = 300, k = 2000, p = 4 the last
// small-team piece gives 0.159 - 0.0289 - 0.18 + 0.6 = 0.5501, which rounds to 1.
double k_split_model(zmt_int mi, zmt_int ni, zmt_int ki, zmt_int p) {
  const double m = static_cast<double>(mi), n = static_cast<double>(ni),
               k = static_cast<double>(ki);
  if (p <= 18) {
    if (n <= 32) {
      if (m - 1.8 * n <= 166) return -0.00053 * m + 1.27696 - 0.0422 * n + 0.0002 * k;
      return -0.00167 * m + 1.41229 - 0.02621 * n + 0.00008 * k;
    }
    if (3.7 * m + 3.5 * n - 0.8 * k <= -283)
      return n <= 48 ? -0.00087 * m + 2.29689 - 0.03915 * n + 0.00009 * k : 1.0;
    return 0.00053 * m - 0.0289 - 0.0006 * n + 0.0003 * k;
  }
  if (-0.2 * m + 2.2 * n <= 199) {
    if (-11.1 * m - 13.4 * n <= -747.5) return -0.00095 * m + 1.04196 - 0.01598 * n + 0.00009 * k;
    return 0.00881 * m - 0.44729 + 0.01897 * n + 0.00107 * k;
  }
  if (0.1 * m + 2.9 * n - 0.8 * k <= -2301) {
    if (1.1 * m - 0.6 * n <= 153.5) return -0.00074 * m - 0.18162 + 0.00218 * n + 0.0001 * k;
    return 0.00025 * m - 0.22174 - 0.00101 * n + 0.00008 * k;
  }
  return 0.0;
}

// Rounds halves up and clamps to 0 or 1: 0.55 and 2.4 give 1, 0.49 and negative scores give 0.
int k_split_prediction(double t) {
  const double c = std::max(std::trunc(t), 0.0);
  const double r = t - c >= 0.5 ? c + 1 : c;
  return r > 1 ? 1 : static_cast<int>(r);
}

Grid3 k_split_grid(zmt_int mi, zmt_int ni, zmt_int ki, zmt_int pi) {
  const i64 m = mi, n = ni, k = ki, p = pi;
  // Aims at one column part per 480 columns. For m = 2048, n = 1000, k = 8000, p = 16: g = 2, L =
  // 8 and d = 2 cap kp at 4, below ceil(8000 / 384) = 21; the 4 threads per slice become 2 x 2.
  const i64 g = std::max<i64>(1, static_cast<i64>(static_cast<double>(n) / 480.0));
  i64 L = p, d;
  if (m / 1024 >= 2 && p >= 8 && p % 2 == 0) {
    L = p / 2;
    d = g >= 2 && p / 2 >= 8 && (p / 2) % 2 == 0 ? 2 : 1;
  } else {
    d = g >= 2 && p >= 8 && p % 2 == 0 ? 2 : 1;
  }
  const i64 cap = std::min(L / d, (209715200 / m) * 8 * n);
  i64 kp = std::max<i64>(1, std::min(cap, ceil_div(k, 384)));
  while (kp > 1 && p % kp != 0) --kp;
  // kp divides p and gn divides q, so gm * gn * kp equals p and the k split finds a tile and a
  // slice for all threads of the team.
  const i64 q = p / kp;
  i64 gn = g;
  while (gn > 1 && q % gn != 0) --gn;
  return {static_cast<zmt_int>(q / gn), static_cast<zmt_int>(gn), static_cast<zmt_int>(kp)};
}

bool nocopy_3d(int cpu_type, const op_params& op, const blas_matrix_desc& a,
               const blas_matrix_desc& b, const blas_matrix_desc& c, zmt_int p) {
  const Shape s{c.rows, c.columns, a.columns, p};
  const bool b_n = letter(op.transb, 'N');
  if (cpu_type == ZMT_CPU_AVX512) {
    // A leading dimension divisible by 256 forces packing here, but only once C is at least 32 x
    // 16.
    if (s.m >= 32 && s.n >= 16 && any_ld_multiple_of_256(a, b, c)) return false;
    if (too_large_for_nocopy(s, false)) return false;
    const i64 bound = 28 * s.p;
    if (b_n) return s.m <= bound || s.n <= bound || s.k <= s.p;
    return (s.m <= bound && s.m >= s.n) || s.n <= bound || s.k <= s.p;
  }
  if (cpu_type == ZMT_CPU_AVX2) {
    // In a 32-bit build the gate refuses only when m and k both reach the bound; small C sizes get
    // no stricter rule.
    if (too_large_for_nocopy(s, ZMT_BITS == 32)) return false;
    const bool small = s.m <= 128 && s.n <= 128;
    if (b_n) return small || s.n <= 16 * s.p || s.k <= 2 * s.p;
    return small || s.n <= s.p || s.k <= s.p;
  }
  if (cpu_type == ZMT_CPU_MANY_CORE)
    return many_core_nocopy(a, b, c, op, zmt_serv_cpuiswqz(), p);
  return false;
}

bool many_core_nocopy(const blas_matrix_desc& a, const blas_matrix_desc& b,
                      const blas_matrix_desc& c, const op_params& op, int wqz, zmt_int pi) {
  if (any_ld_multiple_of_256(a, b, c)) return false;
  const i64 m = c.rows, n = c.columns, k = a.columns, p = pi;
  const bool a_n = letter(op.transa, 'N');
  if (wqz == 0) return a_n ? (m <= 13 * p || n <= 13 * p || k <= p) : (m <= 6 * p || n <= p || k <= p);
  // The table is skipped for a transposed A. Its entries must match m, n, k and the form of B
  // exactly, so a neighbouring size falls through to the general limits.
  if (!letter(op.transa, 'T')) {
    // Shapes measured to run better packed.
    struct Exact {
      i64 m, n, k;
      bool b_t;
    };
    static const Exact exact[] = {{9216, 4096, 256, true},  {4096, 4096, 256, true},
                                  {4096, 1000, 256, true},  {9216, 256, 4096, false},
                                  {4096, 256, 4096, false}};
    const bool b_t = letter(op.transb, 'T');
    for (const Exact& e : exact)
      if (e.b_t == b_t && e.m == m && e.n == n && e.k == k) return false;
  }
  if (m >= 512 && n / 56 > p && k / 336 >= 2) return false;
  return a_n ? (m <= 13 * p || n <= 13 * p || k <= 8 * p) : (m <= 6 * p || n <= 4 * p || k <= 8 * p);
}

void thread_opts_many_core(const op_params& op, const blas_matrix_desc& a,
                           const blas_matrix_desc& b, const blas_matrix_desc& c,
                           const ManyCoreFacts& f, thread_info* info) {
  const Shape s{a, c, *info};
  const i64 m = s.m, n = s.n, k = s.k, p = s.p;
  // The demand follows the team size until m or n caps it. Exceeding it strictly selects fast
  // memory, and in the look-ahead set-up that replaces a_block_rows by a size taken from the
  // buffers.
  const std::uint64_t need = static_cast<std::uint64_t>(std::min(2000 * p, m) * 5376 +
                                                        std::min(56 * p, n) * 2688);
  std::int32_t group;
  if (f.fast_memory > need) {
    info->fast_memory = 1;
    group = k > 336 ? 2 : 4;
  } else {
    info->fast_memory = 0;
    group = 4;
  }
  info->copy_scheme = ZMT_COPY_PRIVATE;
  info->split_mode = 0;
  info->a_block_rows = 10000;

  if (many_core_nocopy(a, b, c, op, f.wqz, static_cast<zmt_int>(p))) {
    if (m >= 1000 && n <= 256 && k >= 4096) {
      // At least one grid row, and no more k slices than threads.
      set_blocks_3d(info, s, std::max<i64>(1, p / 4), 1, std::min<i64>(4, p), true);
    } else {
      grid_3d_avx512(info, s, narrow_k_slices(s));
    }
    return;
  }

  // C has too few 128 x 112 tiles for even half the team while k is long, so k is cut instead. The
  // private copy scheme set above remains in force.
  if (k / std::max(m, n) > 4 && ceil_div(m, 128) * ceil_div(n, 112) < p / 2) {
    info->partition_kind = ZMT_PART_K_SPLIT;
    const Grid3 g = k_split_grid(s.m, s.n, s.k, s.p);
    info->grid_rows = g.gm;
    info->grid_columns = g.gn;
    info->grid_k_slices = g.kp;
    return;
  }

  // Grid search: at most Q = (cores + 3) / 4 columns whose panels divide n.
  const i64 Q = (f.cores + 3) / 4, nb = std::max<i64>(1, f.nb);
  const i64 mr = std::max<i64>(1, f.mr), nr = std::max<i64>(1, f.nr);
  i64 gr = 0, gc = 0;
  // Going down from p / Q + 1 meets the largest usable r first. Smaller r means more columns, so
  // once p / r exceeds Q no later r can pass.
  for (i64 r = p / std::max<i64>(1, Q) + 1; r >= 1; --r) {
    if (p % r != 0) continue;
    const i64 cc = p / r;
    if (cc <= Q && n % (cc * nb) == 0) {
      gr = r;
      gc = cc;
      break;
    }
  }
  if (gr == 0) {
    // The fallback may leave threads over: for p = 66 and Q = 17 no divisor fits, so gr = 4 and gc
    // = 16 use 64.
    gr = std::min<i64>(ceil_div(p, std::max<i64>(1, Q)), 4);
    gc = p / gr;
  }
  // True when one side of C is at least 1.5 times the other; closer to square, the grid is kept as
  // found.
  if (std::fabs(static_cast<double>(m - n)) >= 0.2 * static_cast<double>(m + n)) {
    if (n / gc < 2 * nr) {
      const i64 d = m < 4000 ? 2 * nr : 8 * nr;
      gc = std::max<i64>(1, n / d);
      gr = p / gc;
    }
    if (m / gr < mr) {
      i64 r = std::max<i64>(1, ceil_div(m, mr));
      // Rounding the row parts up may ask for more threads than there are; rounding down is then
      // used instead.
      if (gc * r > p) r = std::max<i64>(1, m / mr);
      gr = r;
    }
  }
  std::int32_t kind, scheme;
  if (gr > 1 && gc > 1) {
    kind = ZMT_PART_GRID_ALONG;
    scheme = ZMT_COPY_SHARED_AB;
    info->split_mode = 2;
  } else if (gc == 1) {
    kind = ZMT_PART_ROWS;
    scheme = ZMT_COPY_PRIVATE;
    info->split_mode = 2;
  } else {
    kind = ZMT_PART_COLUMNS;
    scheme = ZMT_COPY_SHARED_A;
  }
  info->grid_rows = static_cast<std::int32_t>(gr);
  info->grid_columns = static_cast<std::int32_t>(gc);
  info->grid_k_slices = 1;
  // May be less than p, and the team size is set from it below, so the choices from here on count
  // used threads and not p.
  const i64 used = gr * gc;

  // Look-ahead, plain, or Z: look-ahead only for very large products on
  // nearly all cores. Every look-ahead needs one whole group of threads.
  enum { kPlain, kLook, kZ } choice;
  const bool big = n / 56 > p && k / 336 >= 2;
  if (m < 512)
    choice = kPlain;
  else if (big)
    choice = group <= used ? kLook : (m >= 1008 ? kZ : kPlain);
  else if (m < 1008)
    choice = kPlain;
  else if (k < 1008)
    choice = kZ;
  else
    choice = group <= used ? kLook : kZ;
  // kZ is a borderline case: look-ahead is taken only for m and n of at least 6400 with all but at
  // most two cores in use, and a plain grid otherwise.
  if (choice == kZ)
    choice = m >= 6400 && n >= 6400 && f.cores - 2 <= used && used >= group ? kLook : kPlain;
  const bool lookahead = choice == kLook;
  if (lookahead) {
    std::int32_t divisor = 0;
    // Whole panels are kept if n allows it, half panels if not, and with neither the plain grid is
    // used. For group = 4 and used = 64 the right side is 7168: n >= 2016 gives 1, n >= 1008 gives
    // 2.
    if ((n - 224) * group >= 112 * used)
      divisor = 1;
    else if ((2 * n - 224) * group >= 112 * used)
      divisor = 2;
    if (divisor != 0) {
      // Rounded down to whole groups, 66 threads in fours becoming 64; a leftover thread would
      // compute a group index beyond the queue's records.
      const std::int32_t q = static_cast<std::int32_t>(used / group * group);
      info->panel_divisor = divisor;
      info->partition_kind = ZMT_PART_LOOKAHEAD;
      info->copy_scheme = ZMT_COPY_LOOKAHEAD;
      info->group_size = group;
      info->threads = info->threads_used = q;
      info->group_interleave = group == 2 ? 1 : 0;
      return;
    }
  }
  info->threads = info->threads_used = static_cast<std::int32_t>(used);
  info->partition_kind = kind;
  info->copy_scheme = scheme;
}

}  // namespace zmt_gemm_api2

using namespace zmt_gemm_api2;

extern "C" void set_thread_opts_avx2(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                     blas_matrix_desc* c, thread_info* info) {
  const Shape s{*a, *c, *info};
  if (nocopy_3d(ZMT_CPU_AVX2, *op, *a, *b, *c, info->threads)) return grid_3d_avx2(info, s);
  if (s.m > 2000 && s.k > 1536) {
    // p must be a multiple of the group size, as the look-ahead derives the number of groups by p
    // / s. Wide products use pairs, narrower ones groups of four.
    if (s.n > 192 * s.p && s.p % 2 == 0) return set_lookahead(info, 2, 1, 8000, true);
    // Panels are halved when n is small for the team: with p = 16 the limit is 2 * n < 4608, so n
    // = 2000 gets divisor 2 and n = 3000 gets 1.
    if (s.n <= 192 * s.p && (s.n > 48 * s.p || s.n >= 4000) && s.p % 4 == 0)
      return set_lookahead(info, 4, 2 * s.n < 192 * s.p + 1536 ? 2 : 1, 8000, true);
  }
  if (try_k_split(info, s)) return;
  general_avx2(info, s);
}

extern "C" void set_thread_opts_avx512(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                       blas_matrix_desc* c, thread_info* info) {
  const Shape s{*a, *c, *info};
  if (nocopy_3d(ZMT_CPU_AVX512, *op, *a, *b, *c, info->threads))
    return grid_3d_avx512(info, s, narrow_k_slices(s));
  if (s.m > 3072 && 2 * s.n > 192 * s.p + 768) {
    // Groups of one have a leader and no members, so any thread count fits. If k is too small
    // here, the test for groups of four is not tried, and the k split comes next.
    if (s.k > 1536) return set_lookahead(info, 1, 2, 3072, false);
  } else if (4 * s.m > 192 * s.p && 4 * s.n > 192 * s.p && s.k > 1536 && s.p % 4 == 0) {
    return set_lookahead(info, 4, 2, 3072, false);
  }
  if (try_k_split(info, s)) return;
  general_avx512(info, s);
}

extern "C" int nocopy_checker_avx512_hc(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                        blas_matrix_desc* c, thread_info* info) {
  return many_core_nocopy(*a, *b, *c, *op, zmt_serv_cpuiswqz(), info->threads) ? 1 : 0;
}

extern "C" void set_thread_opts_avx512_hc(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                          blas_matrix_desc* c, thread_info* info) {
  ManyCoreFacts f;
#if ZMT_PREV_RELEASE
  f.fast_memory = ~size_t{0};  // the earlier programs have no budget: unlimited
#else
  f.fast_memory = zmt_serv_check_fast_memory_size();
#endif
  f.wqz = zmt_serv_cpuiswqz();
  f.cores = static_cast<zmt_int>(zmt_serv_get_ncpus()) * zmt_serv_get_ncorespercpu();
  // The kernel mapping works on a copy, so the fields of info itself are not touched before the
  // decision. The copy scheme is set first because the mapping receives it with the record.
  thread_info mapped = *info;
  mapped.copy_scheme = ZMT_COPY_PRIVATE;
  gemm_strategy strategy{};
  zmt_blas_dgemm_map_thread_to_kernel(&mapped, &strategy);
  gemm_buffers buffers{};
  // Called for the panel width nb, which the grid search needs; the buffers' get is not called
  // here.
  zmt_blas_dgemm_initialize_buffers(a, b, &strategy, &buffers);
  f.mr = strategy.mr;
  f.nr = strategy.nr;
  f.nb = buffers.nb;
  thread_opts_many_core(*op, *a, *b, *c, f, info);
}
