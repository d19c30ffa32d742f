// The avx set's descriptor kernels of the 32-bit program: the 4x4 tiles
// (C := C + A*B and C := A*B), the edge kernel of the last one to three
// rows, the kernel entry that splits a block between them, the packers of
// 4-wide panels and the block sizes. Bit for bit against scalar models: a
// tile element is one running sum from +0 in depth order, then + C; an edge
// element goes through the stages of its case (written out here once more,
// from the kernel's contract, with its worked sums as separate witnesses). Guard cells around
// C stay untouched. The 64-bit build runs the full tables on a native copy
// of the kernels and packers with 32-bit integers; qemu runs a smaller one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/host_cpu.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/common/kernels32_names.h"

#if ZMT_BITS == 32
#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "tests/service/cpu_detect_test.h"
#endif

using k32_test::i32;

extern "C" {
void K32(avx, dgemm_kernel_0)(K32_TILE_ARGS);
void K32(avx, dgemm_kernel_0_b0)(K32_TILE_ARGS);
void K32(avx, dgemm_ker0_pst)(K32_EDGE_ARGS);
void K32(avx, dgemm_ker0)(K32_ENTRY_ARGS);
#define AVX32_PACKER(name, x, y)                                                           \
  void K32(avx, name)(const k32_test::i32* x, const k32_test::i32* y, const double* src,   \
                      const k32_test::i32* ld, double* dst, const k32_test::i32* distance, \
                      const double* alpha);
AVX32_PACKER(dgemm_copyan, m, k)
AVX32_PACKER(dgemm_copyat, m, k)
AVX32_PACKER(dgemm_copybn, k, n)
AVX32_PACKER(dgemm_copybt, k, n)
#undef AVX32_PACKER
#if ZMT_BITS == 32
void zmt_blas_avx_dgemm_get_blks_size(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                      gemm_kernel_desc* desc);
#endif
}

namespace {

#define AVX_NEEDED() \
  if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "this processor lacks AVX (avx set)"

constexpr bool kQemu = ZMT_BITS == 32;

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// A 32-byte aligned area of doubles with `pad` spare ones on each side.
struct Aligned {
  std::vector<double> store;
  double* p;
  explicit Aligned(std::size_t count, double fill = 0.0) {
    store.assign(count + 16, fill);
    p = store.data();
    while (reinterpret_cast<std::uintptr_t>(p) & 31) ++p;
  }
};

// Operands of one block: op(A) m x k, op(B) k x n as functions, packed.
struct Operands {
  i32 m, n, k, kpad, as, bs;
  Aligned a, b;
  Operands(i32 m_, i32 n_, i32 k_, int salt)
      : m(m_), n(n_), k(k_), kpad((k_ + 3) / 4 * 4), as(4 * kpad + 8), bs(4 * kpad + 4),
        a(static_cast<std::size_t>((m_ + 3) / 4 * (4 * kpad + 8)), -7.0),
        b(static_cast<std::size_t>((n_ + 3) / 4 * (4 * kpad + 4)), -7.0) {
    for (i32 i = 0; i < (m + 3) / 4 * 4; ++i)
      for (i32 p = 0; p < kpad; ++p) a.p[i / 4 * as + 4 * p + i % 4] = av(i, p, salt);
    for (i32 j = 0; j < (n + 3) / 4 * 4; ++j)
      for (i32 p = 0; p < kpad; ++p) b.p[j / 4 * bs + 4 * p + j % 4] = bv(p, j, salt);
  }
  double av(i32 i, i32 p, int salt) const {
    return i < m && p < k ? zmt_test::spread_value(i * 1009 + p, salt) : 0.0;
  }
  double bv(i32 p, i32 j, int salt) const {
    return j < n && p < k ? zmt_test::spread_value(p * 997 + j, salt + 50) : 0.0;
  }
  double ap(i32 i, i32 p) const { return a.p[i / 4 * as + 4 * p + i % 4]; }
  double bp(i32 p, i32 j) const { return b.p[j / 4 * bs + 4 * p + j % 4]; }
};

// C inside guards: ldc rows per column, c at `mod32` bytes modulo 32.
struct CBlock {
  i32 m, n, ldc;
  std::vector<double> store;
  double* c;
  double guard;
  CBlock(i32 m_, i32 n_, i32 ldc_, int mod32, double guard_)
      : m(m_), n(n_), ldc(ldc_), guard(guard_) {
    store.assign(static_cast<std::size_t>(ldc * (n + 2) + 16), guard);
    c = store.data() + ldc;
    while ((reinterpret_cast<std::uintptr_t>(c) & 31) != static_cast<std::uintptr_t>(mod32)) ++c;
  }
  CBlock(const CBlock& o)
      : m(o.m), n(o.n), ldc(o.ldc), store(o.store), c(store.data() + (o.c - o.store.data())),
        guard(o.guard) {}
  CBlock& operator=(const CBlock&) = delete;
  double& at(i32 i, i32 j) { return c[i + j * ldc]; }
  bool inside(const double* p) const {
    const long off = static_cast<long>(p - c);
    return off >= 0 && off % ldc < m && off / ldc < n;
  }
  // Every cell outside the block keeps the guard's bits.
  void check_guards() const {
    for (const double& v : store)
      if (!inside(&v)) {
        ASSERT_TRUE(same_bits(v, guard)) << "guard cell " << (&v - c) << " written";
      }
  }
};

// Tile element: one running sum from +0 over the packed depth, then + C.
double tile_sum(const Operands& o, i32 i, i32 j) {
  double s = 0.0;
  for (i32 p = 0; p < o.kpad; ++p) s += o.ap(i, p) * o.bp(p, j);
  return s;
}

// ---------------------------------------------------------------------------
// The edge kernel's stages, from its contract: {step, lanes, vectors}.
struct St {
  int step, lanes, vectors;
};
struct Case {
  std::vector<St> panel, column;
};
// [B^T][rows - 1][row]
Case edge_case(bool transposed, int rows, int row) {
  const St p4{4, 4, 1};
  if (!transposed) {
    if (rows == 1) return {{p4}, {{16, 4, 4}}};
    if (rows == 2 && row == 0) return {{p4}, {{16, 4, 2}, {4, 4, 1}}};
    return {{p4}, {{16, 4, 1}, {4, 4, 1}}};
  }
  if (rows == 1) return {{{2, 2, 1}}, {{8, 2, 4}}};
  if (rows == 2 && row == 0) return {{p4}, {{8, 4, 1}}};
  return {{p4}, {{8, 2, 1}}};
}

// Lane l of vector v of a stage holds, from its start value, the products
// at index from + step*r + chunk*lanes + l for the chunks with chunk mod V
// = v, steps r in order.
template <typename T>
double staged(const std::vector<St>& stages, i32 k, T t) {
  double carry = 0.0;
  i32 from = 0;
  for (const St& s : stages) {
    const i32 steps = (k - from) / s.step;
    if (steps < 1) continue;
    double lane[4];
    for (int l = 0; l < s.lanes; ++l) {
      double vec[4];
      for (int v = 0; v < s.vectors; ++v) {
        double acc = v == 0 && l == 0 ? carry : 0.0;
        for (i32 r = 0; r < steps; ++r)
          for (int ch = v; ch < s.step / s.lanes; ch += s.vectors)
            acc += t(from + s.step * r + ch * s.lanes + l);
        vec[v] = acc;
      }
      lane[l] = s.vectors == 1 ? vec[0]
                : s.vectors == 2 ? vec[0] + vec[1]
                                 : (vec[0] + vec[1]) + (vec[2] + vec[3]);
    }
    carry = s.lanes == 4 ? (lane[0] + lane[2]) + (lane[1] + lane[3])
            : s.lanes == 2 ? lane[0] + lane[1]
                           : lane[0];
    from += steps * s.step;
  }
  for (i32 p = from; p < k; ++p) carry += t(p);
  return carry;
}

// How B reaches the edge kernel.
enum class Form { packed, notrans, trans };
struct EdgeB {
  Form form;
  char letter;
  i32 ldb;
  std::vector<double> store;
  const double* b;
  i32 stride;
};
// B for the edge kernel: the packed panels of o, or op(B) in place (one
// double off 16-byte alignment, ldb with slack).
EdgeB edge_b(const Operands& o, Form form, char letter) {
  EdgeB e{form, letter, 0, {}, nullptr, 0};
  if (form == Form::packed) {
    e.b = o.b.p;
    e.stride = o.bs;
    return e;
  }
  const bool nt = form == Form::notrans;
  e.ldb = nt ? o.k + 3 : o.n + 3;
  const i32 cols = nt ? o.n : o.k;
  e.store.assign(static_cast<std::size_t>(e.ldb * cols + 4), -9.0);
  double* b = e.store.data() + 1;
  if ((reinterpret_cast<std::uintptr_t>(b) & 15) == 0) ++b;
  for (i32 p = 0; p < o.k; ++p)
    for (i32 j = 0; j < o.n; ++j) (nt ? b[p + j * e.ldb] : b[j + p * e.ldb]) = o.bp(p, j);
  e.b = b;
  e.stride = e.ldb;
  return e;
}

double edge_sum(const Operands& o, i32 i0, int rows, int row, i32 j, i32 depth, bool transposed) {
  const Case cs = edge_case(transposed, rows, row);
  const bool panel = j < o.n / 4 * 4;
  return staged(panel ? cs.panel : cs.column, depth,
                [&](i32 p) { return o.ap(i0 + row, p) * o.bp(p, j); });
}

// ---------------------------------------------------------------------------

TEST(AvxGemm32Tile, BothKernelsMatchTheModelOverShapesAndCPlacements) {
  AVX_NEEDED();
  const std::vector<i32> ms = kQemu ? std::vector<i32>{4, 12} : std::vector<i32>{4, 8, 12, 16};
  const std::vector<i32> ks = kQemu ? std::vector<i32>{4, 12, 64} : std::vector<i32>{4, 8, 12, 64, 256};
  const std::vector<int> offsets = kQemu ? std::vector<int>{0, 8} : std::vector<int>{0, 8, 16, 24};
  const std::vector<i32> ns = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13};
  for (i32 m : ms)
    for (i32 k : ks)
      for (i32 n : ns) {
        const Operands o(m, n, k, static_cast<int>(m + 7 * k + 31 * n));
        const i32 base = (m + 4) / 4 * 4;
        for (int off : offsets)
          for (i32 ldc : {base, base + 1, base + 2})
            for (bool b0 : {false, true}) {
              const double nan = std::numeric_limits<double>::quiet_NaN();
              CBlock c(m, n, ldc, off, -3.5);
              for (i32 j = 0; j < n; ++j)
                for (i32 i = 0; i < m; ++i) c.at(i, j) = b0 ? nan : zmt_test::spread_value(i + 50 * j, 9);
              const CBlock before = c;
              const double one = 1.0;
              (b0 ? K32(avx, dgemm_kernel_0_b0) : K32(avx, dgemm_kernel_0))(
                  "N", "N", &m, &n, &k, &one, o.a.p, &o.as, o.b.p, &o.bs, &one, c.c, &ldc, nullptr);
              c.check_guards();
              for (i32 j = 0; j < n; ++j)
                for (i32 i = 0; i < m; ++i) {
                  const double s = tile_sum(o, i, j);
                  const double want = b0 ? s : s + before.c[i + j * ldc];
                  ASSERT_TRUE(same_bits(c.at(i, j), want))
                      << "m " << m << " n " << n << " k " << k << " C at " << off << " mod 32, ldc "
                      << ldc << (b0 ? " b0" : "") << " (" << i << ", " << j << "): " << c.at(i, j)
                      << " vs " << want;
                }
            }
      }
}

TEST(AvxGemm32Tile, EachElementSumsItsDepthInOrderFromZero) {
  AVX_NEEDED();
  // Products 1, 2^53, 1, -2^53 summed in depth order give 0 (pairwise sums
  // or two chains give 2).
  const i32 m = 4, n = 4, k = 4, ldc = 4;
  Aligned a(16), b(16), c(16);
  const double big = std::ldexp(1.0, 53);
  const double row[4] = {1.0, big, 1.0, -big};
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < 4; ++i) a.p[4 * p + i] = row[p];
    for (int j = 0; j < 4; ++j) b.p[4 * p + j] = 1.0;
  }
  const i32 as = 16, bs = 16;
  const double one = 1.0;
  K32(avx, dgemm_kernel_0)("N", "N", &m, &n, &k, &one, a.p, &as, b.p, &bs, &one, c.p, &ldc, nullptr);
  for (int e = 0; e < 16; ++e) EXPECT_EQ(c.p[e], 0.0) << e;
}

TEST(AvxGemm32Edge, MatchesTheStagesOfEveryCase) {
  AVX_NEEDED();
  struct FormCase {
    Form form;
    char letter;
  };
  const FormCase forms[] = {{Form::packed, 'T'}, {Form::notrans, 'N'}, {Form::notrans, 'n'},
                            {Form::trans, 'T'},  {Form::trans, 't'},   {Form::trans, 'C'}};
  std::vector<i32> ks;
  for (i32 k = 0; k <= (kQemu ? 24 : 40); ++k) ks.push_back(k);
  if (!kQemu) ks.insert(ks.end(), {47, 64, 100});
  for (int rows = 1; rows <= 3; ++rows)
    for (const FormCase& f : forms)
      for (i32 k : ks)
        for (i32 n : {1, 3, 4, 5, 7, 8, 9}) {
          const Operands o(4, n, k, rows * 100 + static_cast<int>(k));
          const EdgeB e = edge_b(o, f.form, f.letter);
          for (double beta : {0.0, 1.0}) {
            const i32 m = rows, ldc = 5;
            CBlock c(m, n, ldc, 8, -3.5);
            for (i32 j = 0; j < n; ++j)
              for (i32 i = 0; i < m; ++i)
                c.at(i, j) = beta == 0.0 ? std::numeric_limits<double>::quiet_NaN()
                                         : zmt_test::spread_value(i + 9 * j, 3);
            const CBlock before = c;
            const char tb = f.letter;
            K32(avx, dgemm_ker0_pst)("N", &tb, &m, &n, &k, nullptr, o.a.p, &o.as, e.b, &e.stride,
                                     &beta, c.c, &ldc, f.form == Form::packed ? 2 : 3);
            c.check_guards();
            for (i32 j = 0; j < n; ++j)
              for (int i = 0; i < rows; ++i) {
                const double s = edge_sum(o, 0, rows, i, j, k, f.form == Form::trans);
                const double want = beta == 0.0 ? s : before.c[i + j * ldc] + s;
                ASSERT_TRUE(same_bits(c.at(i, j), want))
                    << "rows " << rows << " transb " << f.letter << " code "
                    << (f.form == Form::packed ? 2 : 3) << " k " << k << " n " << n << " beta "
                    << beta << " (" << i << ", " << j << ")";
              }
          }
        }
}

// The worked sums of the edge kernel's contract, written out.
TEST(AvxGemm32Edge, WorkedSums) {
  AVX_NEEDED();
  auto run = [](i32 rows, i32 k, Form form, std::vector<double>& out) {
    const i32 n = 1;
    const Operands o(4, n, k, 77);
    const EdgeB e = edge_b(o, form, form == Form::trans ? 'T' : 'N');
    const double zero = 0.0;
    const i32 ldc = 4;
    out.assign(4, -1.0);
    K32(avx, dgemm_ker0_pst)("N", form == Form::trans ? "T" : "N", &rows, &n, &k, nullptr, o.a.p,
                             &o.as, e.b, &e.stride, &zero, out.data(), &ldc,
                             form == Form::packed ? 2 : 3);
    std::vector<double> t(static_cast<std::size_t>(rows * k));
    for (i32 i = 0; i < rows; ++i)
      for (i32 p = 0; p < k; ++p) t[i * k + p] = o.ap(i, p) * o.bp(p, 0);
    return t;
  };
  std::vector<double> c;
  {  // k 16, two rows, packed, column phase.
    const std::vector<double> t = run(2, 16, Form::packed, c);
    const double* r0 = t.data();
    const double* r1 = t.data() + 16;
    double l0[4], l1[4];
    for (int l = 0; l < 4; ++l) {
      l0[l] = (r0[l] + r0[8 + l]) + (r0[4 + l] + r0[12 + l]);
      l1[l] = ((r1[l] + r1[4 + l]) + r1[8 + l]) + r1[12 + l];
    }
    EXPECT_TRUE(same_bits(c[0], (l0[0] + l0[2]) + (l0[1] + l0[3])));
    EXPECT_TRUE(same_bits(c[1], (l1[0] + l1[2]) + (l1[1] + l1[3])));
  }
  {  // k 8, one row, B^T, column phase.
    const std::vector<double> t = run(1, 8, Form::trans, c);
    EXPECT_TRUE(same_bits(c[0], ((t[0] + t[2]) + (t[4] + t[6])) + ((t[1] + t[3]) + (t[5] + t[7]))));
  }
  {  // k 3, packed: no vector stage.
    const std::vector<double> t = run(3, 3, Form::packed, c);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(same_bits(c[i], (t[3 * i] + t[3 * i + 1]) + t[3 * i + 2])) << i;
  }
  {  // k 20, two rows, packed: one 16-step, one 4-step, no single steps.
    const std::vector<double> t = run(2, 20, Form::packed, c);
    const double* r = t.data();
    double l[4];
    for (int q = 0; q < 4; ++q) l[q] = (r[q] + r[8 + q]) + (r[4 + q] + r[12 + q]);
    const double s16 = (l[0] + l[2]) + (l[1] + l[3]);
    const double s = ((s16 + r[16]) + r[18]) + (r[17] + r[19]);
    EXPECT_TRUE(same_bits(c[0], s));
  }
}

TEST(AvxGemm32Entry, SplitsRowsBetweenTileAndEdgeAndReadsBetaAsZeroOrNot) {
  AVX_NEEDED();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (i32 m : {0, 1, 3, 4, 6, 7, 8, 11})
    for (i32 n : {1, 4, 6, 9})
      for (i32 k : {4, 8, 20})
        for (double beta : {1.0, 0.0, -0.0, nan}) {
          const Operands o(m > 0 ? m : 1, n, k, static_cast<int>(m * 13 + n));
          const i32 ldc = m + 2;
          CBlock c(m, n, ldc, 8, -3.5);
          const bool zero = beta == 0.0;
          for (i32 j = 0; j < n; ++j)
            for (i32 i = 0; i < m; ++i) c.at(i, j) = zero ? nan : zmt_test::spread_value(i + 7 * j, 4);
          const CBlock before = c;
          double scratch[8] = {};
          K32(avx, dgemm_ker0)("N", "N", &m, &n, &k, nullptr, o.a.p, &o.as, o.b.p, &o.bs, &beta,
                               c.c, &ldc, scratch, 2);
          c.check_guards();
          const i32 m4 = m / 4 * 4;
          for (i32 j = 0; j < n; ++j)
            for (i32 i = 0; i < m; ++i) {
              const double s = i < m4 ? tile_sum(o, i, j)
                                      : edge_sum(o, m4, static_cast<int>(m - m4),
                                                 static_cast<int>(i - m4), j, k, false);
              const double want = zero ? s : s + before.c[i + j * ldc];
              ASSERT_TRUE(same_bits(c.at(i, j), want))
                  << "m " << m << " n " << n << " k " << k << " beta " << beta << " (" << i
                  << ", " << j << ")";
            }
        }
}

TEST(AvxGemm32Pack, FourWidePanelsAtTheirDistance) {
  AVX_NEEDED();
  // A (m 13, alpha -1) and B (n 7, unscaled) over depths 1 to 9 and both
  // letters, panels 6 doubles further apart than they are long: panel q at
  // q times the distance, value (row or column 4q + r, step p) at 4p + r,
  // the rows or columns past the end and the steps up to a multiple of 4
  // zero, the gap behind every panel untouched.
  const double kGap = -777.25, alpha = -1.0;
  for (i32 k = 1; k <= 9; ++k)
    for (bool trans : {false, true})
      for (bool is_a : {true, false}) {
        const i32 extent = is_a ? 13 : 7, kp = (k + 3) / 4 * 4, dist = 4 * kp + 6;
        const i32 panels = (extent + 3) / 4;
        // op(X) is extent x k for A, k x extent for B; X is stored with two
        // spare rows (NaN), transposed when `trans`.
        const i32 rows = is_a ? extent : k, cols = is_a ? k : extent;
        const i32 ld = (trans ? cols : rows) + 2;
        std::vector<double> x(static_cast<std::size_t>(ld * (trans ? rows : cols)),
                              std::numeric_limits<double>::quiet_NaN());
        auto at = [&](i32 i, i32 j) -> double& {
          return trans ? x[static_cast<std::size_t>(j + i * ld)] : x[static_cast<std::size_t>(i + j * ld)];
        };
        for (i32 i = 0; i < rows; ++i)
          for (i32 j = 0; j < cols; ++j) at(i, j) = zmt_test::spread_value(i * 131 + j, k + 7);
        std::vector<double> dst(static_cast<std::size_t>(panels * dist), kGap);
        if (is_a)
          (trans ? K32(avx, dgemm_copyat) : K32(avx, dgemm_copyan))(&extent, &k, x.data(), &ld,
                                                                    dst.data(), &dist, &alpha);
        else
          (trans ? K32(avx, dgemm_copybt) : K32(avx, dgemm_copybn))(&k, &extent, x.data(), &ld,
                                                                    dst.data(), &dist, nullptr);
        for (i32 q = 0; q < panels; ++q)
          for (i32 e = 0; e < dist; ++e) {
            const i32 p = e / 4, r = 4 * q + e % 4;
            double want = kGap;
            if (e < 4 * kp) want = p >= k || r >= extent ? 0.0 : is_a ? alpha * at(r, p) : at(p, r);
            ASSERT_TRUE(same_bits(dst[static_cast<std::size_t>(q * dist + e)], want))
                << (is_a ? "A" : "B") << (trans ? "T" : "N") << " k " << k << " panel " << q
                << " at " << e;
          }
      }
}

#if ZMT_BITS == 32
gemm_kernel_desc avx_desc() {
  gemm_kernel_desc d{};
  d.unroll_m = 4, d.unroll_n = 4, d.unroll_k = 4;
  return d;
}

TEST(AvxGemm32Blocks, DepthAndColumnSeamsAndPresetSizes) {
  struct Seam {
    zmt_int in, out;
  };
  for (const Seam s : {Seam{100, 128}, {128, 128}, {129, 132}, {255, 256}, {256, 256}, {257, 128},
                       {300, 152}, {511, 256}, {512, 256}, {600, 256}}) {
    gemm_kernel_desc d = avx_desc();
    d.mb = 1, d.nb = 1;
    const zmt_int m = 8, n = 8;
    zmt_blas_avx_dgemm_get_blks_size(&m, &n, &s.in, &d);
    EXPECT_EQ(d.kb, s.out) << "k " << s.in;
  }
  for (const Seam s : {Seam{1, 4}, {3, 4}, {5, 8}, {4998, 5000}, {5000, 5000}, {5001, 5000},
                       {12000, 5000}}) {
    gemm_kernel_desc d = avx_desc();
    d.mb = 1, d.kb = 1;
    const zmt_int m = 8, k = 8;
    zmt_blas_avx_dgemm_get_blks_size(&m, &s.in, &k, &d);
    EXPECT_EQ(d.nb, s.out) << "n " << s.in;
  }
  gemm_kernel_desc d = avx_desc();
  d.mb = 7, d.nb = 9, d.kb = 11;
  const zmt_int m = 100, n = 100, k = 100;
  zmt_blas_avx_dgemm_get_blks_size(&m, &n, &k, &d);
  EXPECT_EQ(d.mb, 7);
  EXPECT_EQ(d.nb, 9);
  EXPECT_EQ(d.kb, 11);
}

// The rows per block follow the third cache level the processor reports.
using AvxGemm32BlocksCache = zmt_cpu_test::ProcessorTest;

TEST_F(AvxGemm32BlocksCache, RowsFollowTheThirdLevel) {
  using zmt_cpu_test::Cpu;
  auto leaf4 = [](Cpu c, uint32_t sub, uint32_t type, uint32_t level, uint32_t sets) {
    // 16 ways of 64-byte lines: sets * 1 KiB
    return c.cache(sub, type | (level << 5), (15u << 22) | 63u, sets - 1);
  };
  struct Row {
    const char* what;
    Cpu cpu;
    zmt_int mb;
  };
  Cpu base = zmt_cpu_test::avx();
  Cpu two = leaf4(leaf4(base, 0, 1, 1, 32), 1, 3, 2, 1024);
  const Row rows[] = {
      {"two levels", two, 384},
      {"4 MiB third level", leaf4(two, 2, 3, 3, 4096), 384},
      {"6 MiB third level", leaf4(two, 2, 3, 3, 6144), 640},
      {"no cache information", base.with_max_leaf(3), 640},
  };
  for (const Row& r : rows) {
    use(r.cpu);
    gemm_kernel_desc d = avx_desc();
    const zmt_int m = 8, n = 8, k = 8;
    zmt_blas_avx_dgemm_get_blks_size(&m, &n, &k, &d);
    EXPECT_EQ(d.mb, r.mb) << r.what;
  }
}
#endif

}  // namespace
