// The many-core set's 512-bit groups: the sums' lines (head, body, tail
// under lane masks, transposed operands gathered), the strided copies'
// gathered and scattered rows and the transposing copy's masked leaves,
// bit for bit against the element formula with its fused roundings; guard
// cells, operands right before an unreadable page, and leading dimensions
// and strides past 32-bit gather indices (64-bit indices or elements).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/page_end.h"
#include "trans_model.h"

using namespace trans_test;

extern "C" int zmt_trans_avx512_hc_gather_index_bits(char p, u64 stride);
extern "C" int zmt_trans_avx512_hc_gather_leaf_groups(char p, u64 lda, u64 sa, u64 ldb, u64 sb);

namespace {

#define MC_SKIP_WITHOUT_AVX512()                                                      \
  if (!has_avx512fcd()) GTEST_SKIP() << "the processor has no AVX-512 F and CD: the " \
                                        "many-core set cannot run here"

template <class T> using seq_fn = void (*)(int, int, u64, u64, T, const T*, u64, u64, T*, u64, u64);
template <class T> seq_fn<T> seq() {
  if constexpr (std::is_same_v<T, float>) return zmt_trans_avx512_hc_zmt_somatcopy2_seq;
  else if constexpr (std::is_same_v<T, double>) return zmt_trans_avx512_hc_zmt_domatcopy2_seq;
  else if constexpr (std::is_same_v<T, c8>) return zmt_trans_avx512_hc_zmt_comatcopy2_seq;
  else return zmt_trans_avx512_hc_zmt_zomatcopy2_seq;
}
template <class T> const ops<T>& hc() { return sets().back().get<T>(); }

// ---- The element formula with the set's roundings ----

template <class T> T conj_of(T x) {
  if constexpr (traits<T>::cplx) x.im = -x.im;
  return x;
}

// alpha*x: complex (fma(ar, xr, -(ai*xi)), fma(ar, xi, ai*xr)).
template <class T> T mul_model(T a, T x) {
  if constexpr (traits<T>::cplx) {
    T r;
    r.re = std::fma(a.re, x.re, -(a.im * x.im));
    r.im = std::fma(a.re, x.im, a.im * x.re);
    return r;
  } else {
    return a * x;
  }
}

// s1*x1 + s2*x2: real fma(s1, x1, s2*x2); complex terms apart, then added.
template <class T> T sum_model(T s1, T x1, T s2, T x2) {
  if constexpr (traits<T>::cplx) {
    const T p = mul_model(s1, x1), q = mul_model(s2, x2);
    return T{p.re + q.re, p.im + q.im};
  } else {
    return std::fma(s1, x1, s2 * x2);
  }
}

template <class T> bool is_one_of(T a) {
  if constexpr (traits<T>::cplx) return a.re == 1 && a.im == 0;
  else return a == 1;
}

// Same bits, or NaN where the model has a NaN (payloads follow operand order).
template <class T> bool agrees(T got, T want) {
  using part = typename traits<T>::part;
  constexpr int n = sizeof(T) / sizeof(part);
  part g[n], w[n];
  std::memcpy(g, &got, sizeof(T));
  std::memcpy(w, &want, sizeof(T));
  for (int k = 0; k < n; ++k)
    if (std::isnan(w[k]) ? !std::isnan(g[k]) : std::memcmp(&g[k], &w[k], sizeof(part)) != 0) return false;
  return true;
}

// Values over many binades, with -0 and an occasional NaN or infinity.
template <class T> T spread_value(std::mt19937& g, bool specials) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-40, 40), pick(0, 63);
  auto one = [&]() -> double {
    if (specials) {
      switch (pick(g)) {
        case 0: return -0.0;
        case 1: return std::numeric_limits<double>::quiet_NaN();
        case 2: return -std::numeric_limits<double>::infinity();
        default: break;
      }
    }
    return std::ldexp(u(g), e(g));
  };
  const double re = one(), im = one();
  return make<T>(re, im);
}

template <class T> T guard() {
  T x;
  std::memset(&x, 0x5A, sizeof x);
  return x;
}

// Storage whose last cell is the last readable one before an unreadable page.
template <class T> struct at_end {
  zmt_test::page_end page;
  T* p;
  explicit at_end(u64 cells) : page((cells * sizeof(T) + 7) / 8 + 1) {
    p = page.end() ? reinterpret_cast<T*>(reinterpret_cast<char*>(page.end()) - cells * sizeof(T)) : nullptr;
  }
};

// ---- Sums ----

// Real sums through the member: the pairs that reach their kernel with
// the operands exchanged round alpha*A last.
bool exchanged(char ta, char tb) {
  const int a = op_of(ta), b = op_of(tb);
  return (ta == 'T' && tb == 'T') || ((a & 1) && !(b & 1));
}

template <class T> void sum_case(char o, char ta, char tb, u64 rows, u64 cols, u64 shift, std::mt19937& g,
                                 bool specials) {
  const bool col = o == 'C';
  const int ka = op_of(ta), kb = op_of(tb);
  const u64 lines = col ? cols : rows, len = col ? rows : cols;
  auto stored = [&](int k, u64 extra, std::vector<T>& v) {
    const bool tr = k & 1;
    const u64 l = tr ? len : lines, w = tr ? lines : len;
    v.resize(l * (w + extra) + 1);
    for (auto& x : v) x = spread_value<T>(g, specials);
    return w + extra;
  };
  std::vector<T> a, b;
  const u64 lda = stored(ka, 1, a), ldb = stored(kb, 2, b);
  // Shift 0: C's last element is the last readable one; other shifts move
  // C's lines against the 64-byte boundaries (heads of every length).
  const u64 ldc = len + 5;
  const u64 cells = shift == 0 ? (lines ? (lines - 1) * ldc + len : 0) : lines * ldc + 16;
  at_end<T> cbuf(cells);
  ASSERT_NE(cbuf.p, nullptr);
  for (u64 p = 0; p < cells; ++p) cbuf.p[p] = guard<T>();
  T* c = cbuf.p + shift;
  const T alpha = make<T>(1.0 / 3, -0.7), beta = make<T>(-2.0 / 7, 1.1);
  hc<T>().omatadd(o, ta, tb, rows, cols, alpha, a.data(), lda, beta, b.data(), ldb, c, ldc);
  const std::string what = std::string(1, traits<T>::name) + " " + o + ta + tb + " " + std::to_string(rows) + "x" +
                           std::to_string(cols) + " shift " + std::to_string(shift);
  std::vector<bool> written(cells, false);
  for (u64 i = 0; i < rows; ++i)
    for (u64 j = 0; j < cols; ++j) {
      const T x = (ka & 1) ? at(a.data(), lda, j, i, col) : at(a.data(), lda, i, j, col);
      const T y = (kb & 1) ? at(b.data(), ldb, j, i, col) : at(b.data(), ldb, i, j, col);
      const T xa = ka >= 2 ? conj_of(x) : x, yb = kb >= 2 ? conj_of(y) : y;
      const T want = !traits<T>::cplx && exchanged(ta, tb) ? sum_model(beta, yb, alpha, xa)
                                                            : sum_model(alpha, xa, beta, yb);
      T& got = at(c, ldc, i, j, col);
      written[&got - cbuf.p] = true;
      ASSERT_TRUE(agrees(got, want)) << what << " at " << i << "," << j;
    }
  for (u64 p = 0; p < cells; ++p)
    if (!written[p]) {
      ASSERT_TRUE(same_bits(cbuf.p[p], guard<T>())) << what << " guard cell " << p;
    }
}

template <class T> class ManyCoreGroups : public ::testing::Test {};
using Precisions = ::testing::Types<float, double, c8, z16>;
TYPED_TEST_SUITE(ManyCoreGroups, Precisions);

// Lines of every length up to a few steps, from C positions at every
// element offset to the 64-byte boundary (heads of every length), and the
// family's shapes; the vector kinds (N/T pairs) and a conjugating one.
TYPED_TEST(ManyCoreGroups, SumsMatchTheFusedFormula) {
  MC_SKIP_WITHOUT_AVX512();
  using T = TypeParam;
  std::mt19937 g(21);
  const char pairs[][2] = {{'N', 'N'}, {'N', 'T'}, {'T', 'N'}, {'T', 'T'}, {'C', 'T'}, {'T', 'C'}, {'R', 'N'}};
  const u64 per_line = 64 / sizeof(T);
  for (const auto& [ta, tb] : pairs)
    for (char o : {'R', 'C'}) {
      for (u64 n = 1; n <= 70; ++n)
        for (u64 shift = 0; shift < per_line; shift += (n % 3 == 0 ? 1 : per_line / 2 + 1))
          sum_case<T>(o, ta, tb, 2, n, shift, g, false);
      for (auto [r, c] : {std::pair<u64, u64>{0, 9}, {1, 1}, {1, 7}, {4, 4}, {5, 5}, {10, 7}, {17, 240},
                          {17, 241}, {65, 64}})
        sum_case<T>(o, ta, tb, r, c, 1, g, true);
    }
  sum_case<T>('C', 'N', 'T', 999, 1000, 0, g, false);
  sum_case<T>('R', 'T', 'T', 1000, 999, 3, g, false);
}

// ---- Strided copies ----

// B := alpha*op(A) through the set's sequential copy with element strides;
// A and B end right before an unreadable page; every cell of B between the
// written ones keeps its guard value.
template <class T> void copy_case(char t, u64 rows, u64 cols, u64 sa, u64 sb, T alpha, std::mt19937& g) {
  const int k = op_of(t);
  const bool tr = k & 1, cj = k >= 2 && traits<T>::cplx;
  const u64 lda = (cols - 1) * sa + 1 + rows % 3;
  const u64 blen = tr ? rows : cols;
  const u64 ldb = (blen - 1) * sb + 1 + cols % 2;
  const u64 alast = (rows - 1) * lda + (cols - 1) * sa;
  const u64 blast = tr ? (cols - 1) * ldb + (rows - 1) * sb : (rows - 1) * ldb + (cols - 1) * sb;
  at_end<T> abuf(alast + 1), bbuf(blast + 1);
  ASSERT_TRUE(abuf.p && bbuf.p);
  T* a = abuf.p;
  T* b = bbuf.p;
  for (u64 p = 0; p <= alast; ++p) a[p] = spread_value<T>(g, true);
  for (u64 p = 0; p <= blast; ++p) b[p] = guard<T>();
  seq<T>()('R', t, rows, cols, alpha, a, lda, sa, b, ldb, sb);
  const std::string what = std::string(1, traits<T>::name) + " " + t + " " + std::to_string(rows) + "x" +
                           std::to_string(cols) + " strides " + std::to_string(sa) + "/" + std::to_string(sb);
  std::vector<bool> written(blast + 1, false);
  for (u64 i = 0; i < rows; ++i)
    for (u64 j = 0; j < cols; ++j) {
      T x = a[i * lda + j * sa];
      if (cj) x = conj_of(x);
      const T want = tr && is_one_of(alpha) ? x : mul_model(alpha, x);
      const u64 p = tr ? j * ldb + i * sb : i * ldb + j * sb;
      written[p] = true;
      ASSERT_TRUE(agrees(b[p], want)) << what << " at " << i << "," << j;
    }
  for (u64 p = 0; p <= blast; ++p)
    if (!written[p]) {
      ASSERT_TRUE(same_bits(b[p], guard<T>())) << what << " guard cell " << p;
    }
}

TYPED_TEST(ManyCoreGroups, StridedCopiesMatchTheElementFormula) {
  MC_SKIP_WITHOUT_AVX512();
  using T = TypeParam;
  std::mt19937 g(22);
  const T alphas[] = {make<T>(1, 0), make<T>(1, -0.0), make<T>(0.7, -1.3),
                      make<T>(1, std::numeric_limits<double>::quiet_NaN())};
  const std::pair<u64, u64> shapes[] = {{1, 1}, {1, 7}, {3, 3}, {4, 4}, {5, 5}, {10, 7}, {2, 33}, {17, 40}, {33, 17}, {6, 65}};
  for (char t : {'N', 'R', 'T', 'C'})
    for (auto [r, c] : shapes)
      for (auto [sa, sb] : {std::pair<u64, u64>{1, 1}, {2, 1}, {1, 3}, {3, 2}, {0, 1}})
        for (const T& alpha : alphas) copy_case<T>(t, r, c, sa, sb, alpha, g);
  // The family's larger shapes at unit strides (whole groups, register tiles).
  for (auto [r, c] : {std::pair<u64, u64>{17, 240}, {17, 241}, {65, 64}, {999, 1000}})
    for (char t : {'N', 'C'}) copy_case<T>(t, r, c, 1, 1, alphas[2], g);
}

// ---- Lane indices ----

TEST(ManyCoreIndices, WidthFollowsTheFarthestLane) {
  MC_SKIP_WITHOUT_AVX512();
  // Last stride whose group fits 32-bit part indices, per precision.
  const struct { char p; u64 last32; } limits[] = {
      {'s', 143165576}, {'d', 306783378}, {'c', 153391689}, {'z', 357913941}};
  for (auto l : limits) {
    EXPECT_EQ(zmt_trans_avx512_hc_gather_index_bits(l.p, 1), 32) << l.p;
    EXPECT_EQ(zmt_trans_avx512_hc_gather_index_bits(l.p, l.last32), 32) << l.p;
    EXPECT_EQ(zmt_trans_avx512_hc_gather_index_bits(l.p, l.last32 + 1), 64) << l.p;
    EXPECT_EQ(zmt_trans_avx512_hc_gather_index_bits(l.p, u64(1) << 40), 64) << l.p;
    EXPECT_EQ(zmt_trans_avx512_hc_gather_index_bits(l.p, ~u64(0)), 64) << l.p;
  }
  // Leaves: groups while 3*ld + 3*stride fits (parts), never for z or a 0.
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('s', 4, 1, 4, 1), 1);
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('d', 715827881, 1, 9, 1), 1);
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('d', 715827882, 1, 9, 1), 0);
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('c', 9, 1, 357913940, 1), 1);
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('c', 9, 1, 357913941, 1), 0);
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('z', 4, 1, 4, 1), 0);
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('s', 4, 0, 4, 1), 0);
  EXPECT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('s', 4, 1, 4, u64(1) << 33), 0);
}

// Address space without memory behind it: only the touched pages get some.
struct sparse {
  void* p = MAP_FAILED;
  std::size_t bytes;
  explicit sparse(std::size_t b) : bytes(b) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~sparse() {
    if (p != MAP_FAILED) munmap(p, bytes);
  }
  template <class T> T* get() const { return p == MAP_FAILED ? nullptr : static_cast<T*>(p); }
};

// A mixed sum whose transposed operand's lines lie beyond 32-bit indices
// (64-bit gathers), and copies with such strides and leading dimensions:
// a few lines, each element at its exact address.
template <class T> void far_sum(u64 ldb, u64 m, u64 n, std::mt19937& g) {
  sparse region((n - 1) * ldb * sizeof(T) + m * sizeof(T));
  T* b = region.get<T>();
  if (!b) GTEST_SKIP() << "no address space for a sparse operand of " << region.bytes << " bytes";
  std::vector<T> a(m * n), c(m * n + 8, guard<T>());
  for (auto& x : a) x = spread_value<T>(g, false);
  for (u64 j = 0; j < n; ++j)
    for (u64 i = 0; i < m; ++i) b[j * ldb + i] = spread_value<T>(g, false);
  const T alpha = make<T>(0.3, 1.7), beta = make<T>(-1.1, 0.45);
  T* cc = c.data();
  hc<T>().omatadd('R', 'N', 'T', m, n, alpha, a.data(), n, beta, b, ldb, cc, n);
  for (u64 i = 0; i < m; ++i)
    for (u64 j = 0; j < n; ++j)
      ASSERT_TRUE(agrees(cc[i * n + j], sum_model(alpha, a[i * n + j], beta, b[j * ldb + i])))
          << traits<T>::name << " ldb " << ldb << " at " << i << "," << j;
  for (u64 p = m * n; p < c.size(); ++p) ASSERT_TRUE(agrees(c[p], guard<T>()));
}

template <class T> void far_copy(char t, u64 rows, u64 cols, u64 lda, u64 sa, u64 ldb, u64 sb, std::mt19937& g) {
  const bool tr = op_of(t) & 1;
  const u64 alast = (rows - 1) * lda + (cols - 1) * sa;
  const u64 blast = tr ? (cols - 1) * ldb + (rows - 1) * sb : (rows - 1) * ldb + (cols - 1) * sb;
  sparse ra((alast + 1) * sizeof(T)), rb((blast + 1) * sizeof(T));
  T* a = ra.get<T>();
  T* b = rb.get<T>();
  if (!a || !b) GTEST_SKIP() << "no address space for sparse operands";
  for (u64 i = 0; i < rows; ++i)
    for (u64 j = 0; j < cols; ++j) a[i * lda + j * sa] = spread_value<T>(g, false);
  const T alpha = make<T>(-0.8, 0.35);
  seq<T>()('R', t, rows, cols, alpha, a, lda, sa, b, ldb, sb);
  for (u64 i = 0; i < rows; ++i)
    for (u64 j = 0; j < cols; ++j) {
      const T x = a[i * lda + j * sa];
      const T want = mul_model(alpha, op_of(t) >= 2 ? conj_of(x) : x);
      const T got = tr ? b[j * ldb + i * sb] : b[i * ldb + j * sb];
      ASSERT_TRUE(agrees(got, want)) << traits<T>::name << " " << t << " at " << i << "," << j;
    }
}

TEST(ManyCoreIndices, OperandsPast32BitIndicesAreReadExactly) {
  MC_SKIP_WITHOUT_AVX512();
  std::mt19937 g(23);
  // Sums: 64-bit gathers of the transposed operand (a full group and a
  // masked rest; double complex rests element by element).
  ASSERT_EQ(zmt_trans_avx512_hc_gather_index_bits('d', 306783379), 64);
  far_sum<double>(306783379, 3, 11, g);
  far_sum<float>(143165577 + 3, 2, 19, g);
  far_sum<z16>(357913942, 2, 6, g);
  // Plain copies gathering and scattering along rows at such strides.
  far_copy<float>('N', 2, 17, 5, 143165577, 40, 1, g);
  far_copy<double>('N', 2, 9, 9, 1, 20, 306783379, g);
  // Transposing copies: leaves with offsets past 32-bit indices go element
  // by element, the double complex one of 50,000,000 elements too.
  ASSERT_EQ(zmt_trans_avx512_hc_gather_leaf_groups('d', 7, 1, 715827882, 1), 0);
  far_copy<double>('T', 5, 5, 7, 1, 715827882, 1, g);
  far_copy<z16>('T', 6, 5, 9, 1, 50000000, 1, g);
  far_copy<c8>('C', 4, 6, 7, 1, 357913941, 1, g);
}

}  // namespace
