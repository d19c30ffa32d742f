// The 32-bit baseline GEMM kernels: C block (mb x nb, columns in pairs, an
// odd last column untouched) updated with the product of a packed A block
// (4-row strips, alpha folded in, 32 bytes a step) and kb steps of op(B).
// Eleven members from one template, along three axes:
//   B source: the packed B panel (large), the caller's B (small_n) or its
//     transpose (small_t), expanded once per column pair into the 32-byte
//     steps {b0, b0}, {b1, b1} of the expansion buffer;
//   stop step: the full strip is one straight-line sequence of 104 steps
//     that may end every 2 steps (plain epilogues) or every 4 (the _k4
//     epilogues and the general 104-deep kernels, which never end early);
//   C update: C := T + C, C := T + beta*C (large_b) or C := T (large_0).
// Order of the sums: every accumulator starts at zero and C is added once.
// Rows 0-1 of a full strip take each group of four steps in the order 0, 2,
// 1, 3 when the sequence stops every 4 steps, else in step order; rows 2-3
// and the rest rows always in step order. The aligned and unaligned C paths
// do the same operations.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "blas/kernel/common/desc/kernels32.h"

#if ZMT_KERNELS32

namespace ZMT_KSET_NS {
namespace inner32 {
namespace {

typedef std::int32_t i32;

enum class BSrc { packed, plain, trans };
enum class Update { add, beta, zero };

// Pins the accumulators after each row pair of a step and keeps the
// expansion buffer's values in memory (rows 0-1 and 2-3 of one step read the
// same ones): with eight vector registers the compiler would otherwise hold
// them, or hoist later steps' loads, and spill.
#define ZMT_INNER32_PIN(a, b, c, d) \
  __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d) : : "memory")

// Rows 0-1 (p01) or 2-3 (p23) of one step l of the strip against the
// expansion buffer e.
#define ZMT_INNER32_ROWS01(l)                                               \
  {                                                                         \
    const __m128d av = _mm_load_pd(ap + 4 * (l));                           \
    t0 = _mm_add_pd(t0, _mm_mul_pd(av, _mm_load_pd(e + 4 * (l))));          \
    t1 = _mm_add_pd(t1, _mm_mul_pd(av, _mm_load_pd(e + 4 * (l) + 2)));      \
  }
#define ZMT_INNER32_ROWS23(l)                                               \
  {                                                                         \
    const __m128d av = _mm_load_pd(ap + 4 * (l) + 2);                       \
    t2 = _mm_add_pd(t2, _mm_mul_pd(av, _mm_load_pd(e + 4 * (l))));          \
    t3 = _mm_add_pd(t3, _mm_mul_pd(av, _mm_load_pd(e + 4 * (l) + 2)));      \
  }

// beta: the 16-byte aligned beta pair, read at the update (no register
// is kept for it through the steps).
template <Update U, bool Aligned>
inline void update_pair(double* c, __m128d t, const double* beta) {
  if (U == Update::zero) {
    Aligned ? _mm_store_pd(c, t) : _mm_storeu_pd(c, t);
    return;
  }
  __m128d old = Aligned ? _mm_load_pd(c) : _mm_loadu_pd(c);
  if (U == Update::beta) old = _mm_mul_pd(_mm_load_pd(beta), old);
  const __m128d v = _mm_add_pd(t, old);
  Aligned ? _mm_store_pd(c, v) : _mm_storeu_pd(c, v);
}

template <Update U>
inline void update_one(double* c, __m128d t, const double* beta) {
  if (U == Update::zero) {
    _mm_store_sd(c, t);
    return;
  }
  __m128d old = _mm_load_sd(c);
  if (U == Update::beta) old = _mm_mul_sd(_mm_load_sd(beta), old);
  _mm_store_sd(c, _mm_add_sd(t, old));
}

// One full strip: 104 steps written out, ending at the stop points once kp
// steps are done (the general kernels' strip has no stop point).
template <int Stop, Update U, bool Aligned, bool General>
inline void full_strip(const double* ap, const double* e, i32 depth, double* c, i32 ldc,
                       const double* beta) {
  const i32 kp = General ? 104 : depth;
  __m128d t0 = _mm_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
  _mm_prefetch(reinterpret_cast<const char*>(c), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(c + ldc), _MM_HINT_T0);
  // Each stop point updates C itself: a shared exit would make the
  // register allocator reconcile the accumulators there and spill.
  auto finish = [&] {
    update_pair<U, Aligned>(c, t0, beta);
    update_pair<U, Aligned>(c + ldc, t1, beta);
    update_pair<U, Aligned>(c + 2, t2, beta);
    update_pair<U, Aligned>(c + 2 + ldc, t3, beta);
  };
  if (Stop == 4) {
#pragma GCC unroll 26
    for (int l = 0; l < 104; l += 4) {
      ZMT_INNER32_ROWS01(l) ZMT_INNER32_ROWS23(l) ZMT_INNER32_PIN(t0, t1, t2, t3);
      ZMT_INNER32_ROWS01(l + 2) ZMT_INNER32_ROWS23(l + 1) ZMT_INNER32_PIN(t0, t1, t2, t3);
      ZMT_INNER32_ROWS01(l + 1) ZMT_INNER32_ROWS23(l + 2) ZMT_INNER32_PIN(t0, t1, t2, t3);
      ZMT_INNER32_ROWS01(l + 3) ZMT_INNER32_ROWS23(l + 3) ZMT_INNER32_PIN(t0, t1, t2, t3);
      if (l + 4 >= kp) {
        finish();
        return;
      }
    }
  } else {
#pragma GCC unroll 52
    for (int l = 0; l < 104; l += 2) {
      ZMT_INNER32_ROWS01(l) ZMT_INNER32_PIN(t0, t1, t2, t3);
      ZMT_INNER32_ROWS23(l) ZMT_INNER32_PIN(t0, t1, t2, t3);
      ZMT_INNER32_ROWS01(l + 1) ZMT_INNER32_PIN(t0, t1, t2, t3);
      ZMT_INNER32_ROWS23(l + 1) ZMT_INNER32_PIN(t0, t1, t2, t3);
      if (l + 2 >= kp) {
        finish();
        return;
      }
    }
  }
}

// The 1 to 3 rows after the full strips, from the next strip, in step
// order; unaligned C accesses.
template <Update U>
void rest_rows(int rest, const double* ap, const double* e, i32 kp, double* c, i32 ldc,
               const double* beta) {
  __m128d t0 = _mm_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
  if (rest == 3) {
    for (i32 l = 0; l < kp; ++l) {
      ZMT_INNER32_ROWS01(l) ZMT_INNER32_ROWS23(l)
    }
    update_pair<U, false>(c, t0, beta);
    update_pair<U, false>(c + ldc, t1, beta);
    update_one<U>(c + 2, t2, beta);
    update_one<U>(c + 2 + ldc, t3, beta);
    return;
  }
  for (i32 l = 0; l < kp; ++l) ZMT_INNER32_ROWS01(l)
  if (rest == 2) {
    update_pair<U, false>(c, t0, beta);
    update_pair<U, false>(c + ldc, t1, beta);
  } else {
    update_one<U>(c, t0, beta);
    update_one<U>(c + ldc, t1, beta);
  }
}

// Fills the expansion buffer with column pair (j, j+1): kb steps, then zero
// steps up to kp.
template <BSrc S>
inline void expand(const double* b, i32 ldb, i32 pair, i32 kb, i32 kp, double* e) {
  const double* p0;
  const double* p1;
  i32 step;
  if (S == BSrc::packed) {
    p0 = b + 2 * kb * pair;
    p1 = p0 + 1;
    step = 2;
  } else if (S == BSrc::plain) {
    p0 = b + 2 * pair * ldb;
    p1 = p0 + ldb;
    step = 1;
    _mm_prefetch(reinterpret_cast<const char*>(p0) + 512, _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(p1) + 512, _MM_HINT_NTA);
  } else {
    p0 = b + 2 * pair;
    p1 = p0 + 1;
    step = ldb;
  }
  if (S == BSrc::packed) _mm_prefetch(reinterpret_cast<const char*>(p0) + 512, _MM_HINT_NTA);
  for (i32 l = 0; l < kb; ++l) {
    _mm_store_pd(e + 4 * l, _mm_load1_pd(p0 + l * step));
    _mm_store_pd(e + 4 * l + 2, _mm_load1_pd(p1 + l * step));
  }
  for (i32 l = kb; l < kp; ++l) {
    _mm_store_pd(e + 4 * l, _mm_setzero_pd());
    _mm_store_pd(e + 4 * l + 2, _mm_setzero_pd());
  }
}

// General: the 104-deep kernels (kb not read).
template <BSrc S, int Stop, Update U, bool General>
void kernel(const i32* pmb, const i32* pnb, const i32* pkb, const double* ap, const double* b,
            const i32* pldb, double* c, const i32* pldc, double* work, const double* beta_pair) {
  const i32 mb = *pmb, pairs = *pnb / 2, ldc = *pldc;
  const i32 kb = General ? 104 : *pkb;
  const i32 ldb = S == BSrc::packed ? 0 : *pldb;
  const i32 kp = kb + (kb & 1);
  const double* const beta = beta_pair;
  const bool aligned = (reinterpret_cast<std::uintptr_t>(c) & 15) == 0 && (ldc & 1) == 0;
  const i32 strips = mb / 4;
  const int rest = static_cast<int>(mb % 4);
  for (i32 p = 0; p < pairs; ++p) {
    expand<S>(b, ldb, p, kb, kp, work);
    double* cp = c + 2 * p * ldc;
    const double* as = ap;
    for (i32 s = 0; s < strips; ++s, as += 4 * kp, cp += 4) {
      if (aligned)
        full_strip<Stop, U, true, General>(as, work, kp, cp, ldc, beta);
      else
        full_strip<Stop, U, false, General>(as, work, kp, cp, ldc, beta);
    }
    if (rest) rest_rows<U>(rest, as, work, kp, cp, ldc, beta);
  }
}

#undef ZMT_INNER32_ROWS01
#undef ZMT_INNER32_ROWS23
#undef ZMT_INNER32_PIN

}  // namespace
}  // namespace inner32
}  // namespace ZMT_KSET_NS

#define ZMT_INNER32(name, src, stop, upd, general)                                            \
  extern "C" void ZMT_K32(name)(const std::int32_t* mb, const std::int32_t* nb,          \
                                      const std::int32_t* kb, const double* ap, const double* b, \
                                      const std::int32_t* ldb, double* c,                      \
                                      const std::int32_t* ldc, double* work,                   \
                                      const double* beta_pair) {                               \
    using namespace ZMT_KSET_NS::inner32;                                                      \
    kernel<BSrc::src, stop, Update::upd, general>(mb, nb, kb, ap, b, ldb, c, ldc, work,        \
                                                  beta_pair);                                  \
  }

ZMT_INNER32(dgemm_inner_general_large, packed, 4, add, true)
ZMT_INNER32(dgemm_inner_general_small_n, plain, 4, add, true)
ZMT_INNER32(dgemm_inner_general_small_t, trans, 4, add, true)
ZMT_INNER32(dgemm_inner_epil_small_n, plain, 2, add, false)
ZMT_INNER32(dgemm_inner_epil_small_n_k4, plain, 4, add, false)
ZMT_INNER32(dgemm_inner_epil_small_t, trans, 2, add, false)
ZMT_INNER32(dgemm_inner_epil_small_t_k4, trans, 4, add, false)
ZMT_INNER32(dgemm_inner_epil_large_1, packed, 2, add, false)
ZMT_INNER32(dgemm_inner_epil_large_1_k4, packed, 4, add, false)
ZMT_INNER32(dgemm_inner_epil_large_b, packed, 2, beta, false)
ZMT_INNER32(dgemm_inner_epil_large_0, packed, 2, zero, false)
#undef ZMT_INNER32

#endif  // ZMT_KERNELS32
