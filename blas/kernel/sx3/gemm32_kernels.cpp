// The two-row packed GEMM kernels of the 32-bit program: the sx3 set's
// kernel entry and its tiles, compiled for the sx set as well, whose second
// (qtw) descriptor runs the same tiles under its own names with its own
// edge kernel (blas/kernel/sx/edge.cpp).
//
// Packed A: row-pair panels, step s of panel p at p*a_stride + 2s, alpha
// folded in, the depth padded with zeros to a multiple of 4. Packed B:
// column-quad panels, step s of panel q at q*b_stride + 4s; a last panel of
// 3 columns is 4 wide, of 2 or 1 columns 2 wide. The tiles copy one B panel
// into the scratch buffer (or build it there from op(B)) and sweep the row
// pairs over it with a 2x4 tile of four two-lane accumulators: acc0 takes
// (a0*b0, a1*b1), acc1 (a0*b1, a1*b0), acc2 (a0*b2, a1*b3), acc3 (a0*b3,
// a1*b2), each lane from +0 in increasing depth; C is added once at the
// end, by aligned 16-byte accesses when c and 8*ldc allow, else by
// unaligned ones (the same bits).
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/desc/kernels32.h"

#if ZMT_KERNELS32

#if defined(ZMT_KSET_IS_sx)
#define ZMT_TWO_ROW_PACKED ZMT_K32(dgemm_qtw_ker0_0)
#define ZMT_TWO_ROW_FROM_B ZMT_K32(dgemm_qtw_ker0_1)
#define ZMT_TWO_ROW_EDGE ZMT_K32(dgemm_qtw_ker0_pst)
#define ZMT_TWO_ROW_ENTRY ZMT_K32(dgemm_ker0_qtw)
#else
#define ZMT_TWO_ROW_PACKED ZMT_K32(dgemm_kernel_0)
#define ZMT_TWO_ROW_FROM_B ZMT_K32(dgemm_kernel_1)
#define ZMT_TWO_ROW_EDGE ZMT_K32(dgemm_kernel_pst)
#define ZMT_TWO_ROW_ENTRY ZMT_K32(dgemm_ker0)
#endif

namespace ZMT_KSET_NS {
namespace k32 {
namespace {

inline bool not_transposed(const char* t) { return (*t & ~0x20) == 'N'; }

template <bool Aligned>
inline void add_pair(double* c, __m128d v) {
  // Rows i and i+1 of one column.
  if (Aligned)
    _mm_store_pd(c, _mm_add_pd(v, _mm_load_pd(c)));
  else
    _mm_storeu_pd(c, _mm_add_pd(v, _mm_loadu_pd(c)));
}

// Rows in pairs over one B panel of width W (4 or 2) in the scratch
// buffer s, kpad steps; the first `cols` columns stored.
template <int W, bool Aligned>
void sweep(i32 m, i32 kpad, const double* a, i32 as, const double* s, double* c, i32 ldc,
           int cols) {
  for (i32 i = 0; i < m; i += 2, a += as, c += 2) {
    if (i + 2 < m) {
      for (int q = 0; q < cols; ++q)
        _mm_prefetch(reinterpret_cast<const char*>(c + 2 + q * ldc), _MM_HINT_T0);
    }
    __m128d acc0 = _mm_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    const double* ap = a;
    const double* bp = s;
// Each step ends with the accumulators pinned for the scheduler: with eight
// vector registers it would otherwise hoist the loads of the unrolled steps
// and spill the accumulators.
#define ZMT_SX3_STEP(t)                                                      \
  {                                                                          \
    const __m128d av = _mm_load_pd(ap + 2 * (t));                            \
    const __m128d b01 = _mm_load_pd(bp + W * (t));                           \
    const __m128d b10 = _mm_shuffle_pd(b01, b01, 1);                         \
    acc0 = _mm_add_pd(acc0, _mm_mul_pd(av, b01));                            \
    acc1 = _mm_add_pd(acc1, _mm_mul_pd(av, b10));                            \
    if (W == 4) {                                                            \
      const __m128d b23 = _mm_load_pd(bp + W * (t) + 2);                     \
      const __m128d b32 = _mm_shuffle_pd(b23, b23, 1);                       \
      acc2 = _mm_add_pd(acc2, _mm_mul_pd(av, b23));                          \
      acc3 = _mm_add_pd(acc3, _mm_mul_pd(av, b32));                          \
    }                                                                        \
    __asm__("" : "+x"(acc0), "+x"(acc1), "+x"(acc2), "+x"(acc3));            \
  }
    i32 p = 0;
    for (; p + 8 <= kpad; p += 8, ap += 16, bp += 8 * W) {
      _mm_prefetch(reinterpret_cast<const char*>(ap) + 1536, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ap) + 1600, _MM_HINT_T0);
      ZMT_SX3_STEP(0) ZMT_SX3_STEP(1) ZMT_SX3_STEP(2) ZMT_SX3_STEP(3)
      ZMT_SX3_STEP(4) ZMT_SX3_STEP(5) ZMT_SX3_STEP(6) ZMT_SX3_STEP(7)
    }
    if (p + 4 <= kpad) {
      ZMT_SX3_STEP(0) ZMT_SX3_STEP(1) ZMT_SX3_STEP(2) ZMT_SX3_STEP(3)
    }
#undef ZMT_SX3_STEP
    // Column q's two rows: (row i, row i+1).
    add_pair<Aligned>(c, _mm_move_sd(acc1, acc0));
    if (cols > 1) add_pair<Aligned>(c + ldc, _mm_move_sd(acc0, acc1));
    if (cols > 2) add_pair<Aligned>(c + 2 * ldc, _mm_move_sd(acc3, acc2));
    if (cols > 3) add_pair<Aligned>(c + 3 * ldc, _mm_move_sd(acc2, acc3));
  }
}

template <bool Aligned>
void sweep_panel(int width, i32 m, i32 kpad, const double* a, i32 as, const double* s, double* c,
                 i32 ldc, int cols) {
  if (width == 4)
    sweep<4, Aligned>(m, kpad, a, as, s, c, ldc, cols);
  else
    sweep<2, Aligned>(m, kpad, a, as, s, c, ldc, cols);
}

// Copies count doubles (a multiple of 4) between 16-byte aligned areas.
inline void copy_panel(const double* from, double* to, i32 count) {
  i32 t = 0;
  for (; t + 16 <= count; t += 16)
    for (int u = 0; u < 16; u += 2) _mm_store_pd(to + t + u, _mm_load_pd(from + t + u));
  for (; t < count; t += 2) _mm_store_pd(to + t, _mm_load_pd(from + t));
}

inline double load(const double* p) {
  double v;  // op(B) need only be element-aligned
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Builds the panel of columns j0 .. j0+cols-1 of op(B) in s, width W,
// kpad steps, zeros past the depth and past the columns.
void build_panel(const double* b, i32 ldb, bool notrans, i32 k, i32 kpad, i32 j0, int cols,
                 int width, double* s) {
  for (i32 p = 0; p < kpad; ++p)
    for (int q = 0; q < width; ++q) {
      double v = 0.0;
      if (p < k && q < cols) v = load(notrans ? b + p + (j0 + q) * ldb : b + (j0 + q) + p * ldb);
      s[p * width + q] = v;
    }
}

// FromB: B is op(B) itself (ldb in b_stride) and is built into the scratch
// buffer; otherwise B is packed and each panel copied there.
template <bool FromB>
void tiles(const char* transb, const i32* pm, const i32* pn, const i32* pk, const double* a,
           const i32* pas, const double* b, const i32* pbs, double* c, const i32* pldc,
           double* s) {
  const i32 m = *pm, n = *pn, k = *pk, as = *pas, bs = *pbs, ldc = *pldc;
  const i32 kpad = (k + 3) / 4 * 4;
  const bool notrans = FromB && not_transposed(transb);
  const bool aligned = (reinterpret_cast<std::uintptr_t>(c) & 15) == 0 && (ldc & 1) == 0;
  for (i32 j = 0; j < n; j += 4) {
    const int cols = n - j < 4 ? static_cast<int>(n - j) : 4;
    const int width = cols == 3 || cols == 4 ? 4 : 2;
    if (FromB)
      build_panel(b, bs, notrans, k, kpad, j, cols, width, s);
    else
      copy_panel(b + (j / 4) * bs, s, width * kpad);
    if (aligned)
      sweep_panel<true>(width, m, kpad, a, as, s, c + j * ldc, ldc, cols);
    else
      sweep_panel<false>(width, m, kpad, a, as, s, c + j * ldc, ldc, cols);
  }
}

#if !defined(ZMT_KSET_IS_sx)
// One row: column groups as two chains (even and odd steps), leftover
// columns in blocks of eight steps over four two-lane partial sums.
void edge_row(const char* transb, const i32* pn, const i32* pk, const double* a, const double* b,
              const i32* pbs, const double* beta, double* c, const i32* pldc, std::int32_t code) {
  const i32 n = *pn, k = *pk, bs = *pbs, ldc = *pldc;
  const bool zero = *beta == 0.0;
  const bool packed = code == 2;
  const bool notrans = !packed && not_transposed(transb);
  const i32 g = n / 4, w = n % 4;
  const i32 width = w == 3 ? 4 : 2;
  for (i32 j = 0; j < n; ++j) {
    const double* col;
    i32 inc;
    if (packed) {
      col = j < 4 * g ? b + (j / 4) * bs + j % 4 : b + g * bs + (j - 4 * g);
      inc = j < 4 * g ? 4 : width;
    } else {
      col = notrans ? b + j * bs : b + j;
      inc = notrans ? 1 : bs;
    }
    auto p = [=](i32 t) { return a[2 * t] * load(col + t * inc); };
    double sum;
    if (j < 4 * g) {
      const i32 h = k / 2 * 2;
      double e = 0.0, o = 0.0;
      for (i32 t = 0; t < h; t += 2) {
        e += p(t);
        o += p(t + 1);
      }
      sum = e + o;
      if (h < k) sum += p(k - 1);
    } else {
      const i32 h = k / 8 * 8;
      double v[4][2] = {};
      for (i32 t = 0; t < h; t += 8)
        for (int u = 0; u < 4; ++u) {
          v[u][0] += p(t + 2 * u);
          v[u][1] += p(t + 2 * u + 1);
        }
      const double l0 = (v[0][0] + v[1][0]) + (v[2][0] + v[3][0]);
      const double l1 = (v[0][1] + v[1][1]) + (v[2][1] + v[3][1]);
      sum = l0 + l1;
      for (i32 t = h; t < k; ++t) sum += p(t);
    }
    double* cj = c + j * ldc;
    *cj = zero ? sum : *cj + sum;
  }
}
#endif

}  // namespace
}  // namespace k32
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::k32::i32;

extern "C" {

void ZMT_TWO_ROW_PACKED(const char*, const char*, const i32* m, const i32* n, const i32* k,
                        const double*, const double* a, const i32* a_stride, const double* b,
                        const i32* b_stride, const double*, double* c, const i32* ldc,
                        double* scratch) {
  ZMT_KSET_NS::k32::tiles<false>(nullptr, m, n, k, a, a_stride, b, b_stride, c, ldc, scratch);
}

void ZMT_TWO_ROW_FROM_B(const char*, const char* transb, const i32* m, const i32* n,
                        const i32* k, const double*, const double* a, const i32* a_stride,
                        const double* b, const i32* ldb, const double*, double* c, const i32* ldc,
                        double* scratch) {
  ZMT_KSET_NS::k32::tiles<true>(transb, m, n, k, a, a_stride, b, ldb, c, ldc, scratch);
}

#if defined(ZMT_KSET_IS_sx)
void ZMT_TWO_ROW_EDGE(const char*, const char*, const i32*, const i32*, const i32*, const double*,
                      const double*, const i32*, const double*, const i32*, const double*,
                      double*, const i32*, std::int32_t);
#else
void ZMT_TWO_ROW_EDGE(const char*, const char* transb, const i32*, const i32* n, const i32* k,
                      const double*, const double* a, const i32*, const double* b,
                      const i32* b_stride, const double* beta, double* c, const i32* ldc,
                      std::int32_t code) {
  ZMT_KSET_NS::k32::edge_row(transb, n, k, a, b, b_stride, beta, c, ldc, code);
}
#endif

// Rows in pairs to a tile kernel (packed B for call code 2, else op(B)),
// an odd last row to the edge kernel.
void ZMT_TWO_ROW_ENTRY(const char* transa, const char* transb, const i32* m, const i32* n,
                       const i32* k, const double* alpha, const double* a, const i32* a_stride,
                       const double* b, const i32* b_stride, const double* beta, double* c,
                       const i32* ldc, double* scratch, std::int32_t code) {
  const i32 even = *m / 2 * 2, one = 1;
  if (even != 0)
    (code == 2 ? ZMT_TWO_ROW_PACKED : ZMT_TWO_ROW_FROM_B)(transa, transb, &even, n, k, alpha, a,
                                                          a_stride, b, b_stride, beta, c, ldc,
                                                          scratch);
  if (*m % 2 != 0)
    ZMT_TWO_ROW_EDGE(transa, transb, &one, n, k, alpha, a + *m / 2 * *a_stride, a_stride, b,
                     b_stride, beta, c + even, ldc, code);
}

}  // extern "C"

#endif  // ZMT_KERNELS32
