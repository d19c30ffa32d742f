// The family's entries and paths one by one: dispatch and its error path,
// the documented examples, the threaded square transpose's declines, the
// team routines and tiled transposes, the rounding of the sums, and every
// set's reads and writes right before an unreadable page.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#include "support/page_end.h"
#include "trans/trans.h"
#include "trans_model.h"

#include "build_paths.h"

using namespace trans_test;

#define TRANS_TEST_SQ_DECL_(set, p, T)                                                         \
  extern "C" void zmt_trans_##set##_zmt_##p##imatcopy_square_t_team(u64, void*, u64, int, int); \
  extern "C" int zmt_trans_##set##_##p##sqtrans(T*, u64, u64);                                \
  extern "C" void zmt_trans_##set##_##p##sqtrans_team(void*, void*, void*, void*, void*,        \
                                                      std::int32_t*);
#define TRANS_TEST_SQ_SET_(set)                                                                \
  TRANS_TEST_SQ_DECL_(set, s, float) TRANS_TEST_SQ_DECL_(set, d, double)                       \
  TRANS_TEST_SQ_DECL_(set, c, c8) TRANS_TEST_SQ_DECL_(set, z, z16)                             \
  extern "C" void zmt_trans_##set##_zmt_domatadd_nt(u64, u64, double, const double*, u64,      \
                                                    double, const double*, u64, double*, u64);
ZMT_TRANS_FOR_SETS(TRANS_TEST_SQ_SET_)

namespace {

// ---- Dispatch -------------------------------------------------------------

void force_type(const char* type) {
  setenv("ZMT_DEBUG_CPU_TYPE", type, 1);
  zmt_serv_cpu_detect_reset();
}

// The earlier programs take only their own codes (0 to 6) as a forced type:
// any other value is ignored, and the first call runs on the processor's own
// set (every type the detection gives has one) instead of ending the process.
void first_call_with_type(const char* type) {
  force_type(type);
  const double a[2] = {1, 2};
  double b[2] = {};
  zmt_trans_zmt_domatcopy('C', 'T', 2, 1, 3.0, a, 2, b, 1);
  std::_Exit(b[0] == 3 && b[1] == 6 ? 0 : 2);
}

class TransDispatchForced : public ::testing::TestWithParam<const char*> {};

TEST_P(TransDispatchForced, ValueOutsideTheCodesIsIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_call_with_type(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Types, TransDispatchForced, ::testing::Values("7", "12", "-4"));

// The examples of the entries' contract, run through the entries under a
// forced type in a fresh process (the entries bind once per process).
void examples_under_type(const char* type) {
  force_type(type);
  bool ok = true;
  const double a[6] = {1, 2, 3, 4, 5, 6};
  double b[6] = {};
  zmt_trans_zmt_domatcopy('R', 't', 2, 3, 2.0, a, 3, b, 2);
  const double bt[6] = {2, 8, 4, 10, 6, 12};
  ok &= std::equal(b, b + 6, bt);
  double untouched[6] = {7, 7, 7, 7, 7, 7};
  zmt_trans_zmt_domatcopy('R', 'X', 2, 3, 2.0, a, 3, untouched, 2);
  ok &= untouched[0] == 7 && untouched[5] == 7;
  double ab[6] = {1, 2, 3, 4, 5, 6};
  zmt_trans_zmt_dimatcopy('R', 'T', 3, 2, 1.0, ab, 2, 3);
  const double abt[6] = {1, 3, 5, 2, 4, 6};
  ok &= std::equal(ab, ab + 6, abt);
  double sq[4] = {1, 2, 3, 4};
  zmt_trans_zmt_dimatcopy('Q', 'T', 2, 2, 1.0, sq, 2, 2);
  ok &= sq[1] == 3 && sq[2] == 2;
  double ns[6] = {1, 2, 3, 4, 5, 6};
  zmt_trans_zmt_dimatcopy('Q', 'T', 3, 2, 1.0, ns, 2, 3);
  ok &= ns[1] == 2 && ns[2] == 3;
  double c[4] = {};
  const double x[4] = {1, 2, 3, 4}, y[4] = {10, 20, 30, 40};
  zmt_trans_zmt_domatadd('Q', 'N', 'T', 2, 2, 1.0, x, 2, 1.0, y, 2, c, 2);
  ok &= c[0] == 11 && c[1] == 32 && c[2] == 23 && c[3] == 44;
  const z16 za[2] = {{1, 2}, {3, -4}};
  z16 zb[2] = {};
  zmt_trans_zmt_zomatcopy('R', 'R', 1, 2, z16{1, 0}, za, 2, zb, 2);
  ok &= zb[0].im == -2 && zb[1].im == 4 && zb[1].re == 3;
  std::_Exit(ok ? 0 : 2);
}

TEST(TransDispatch, ExamplesUnderTheAvx2Type) {
  if (!has_avx2()) GTEST_SKIP() << "the processor has no AVX2 and FMA";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(examples_under_type("5"), ::testing::ExitedWithCode(0), "");
}

TEST(TransDispatch, ExamplesUnderTheManyCoreType) {
  if (!has_avx512fcd()) GTEST_SKIP() << "the processor has no AVX-512 F and CD";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(examples_under_type("6"), ::testing::ExitedWithCode(0), "");
}

TEST(TransDispatch, ExamplesUnderTheSse3Type) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(examples_under_type("1"), ::testing::ExitedWithCode(0), "");
}

// ---- Square transposes ----------------------------------------------------

template <class T> struct aligned_square {
  std::vector<T> buf;
  T* p;
  explicit aligned_square(u64 count, u64 shift = 0) : buf(count + 128 / sizeof(T)) {
    p = buf.data();
    while (reinterpret_cast<std::uintptr_t>(p) % 64) ++p;
    p = reinterpret_cast<T*>(reinterpret_cast<char*>(p) + shift);
    for (u64 i = 0; i < count; ++i) p[i] = make<T>(double(i) + 0.25, -double(i));
  }
};

template <class T> bool transposed(const T* x, u64 n, u64 ld_) {
  for (u64 i = 0; i < n; ++i)
    for (u64 j = 0; j < n; ++j)
      if (!same_bits(x[i * ld_ + j], make<T>(double(j * ld_ + i) + 0.25, -double(j * ld_ + i))))
        return false;
  return true;
}
template <class T> bool untouched(const T* x, u64 count) {
  for (u64 i = 0; i < count; ++i)
    if (!same_bits(x[i], make<T>(double(i) + 0.25, -double(i)))) return false;
  return true;
}

int square_par_with(int threads, u64 n, double* ab, u64 lda) {
  zmt_serv_set_dynamic(0);
  const int previous = zmt_serv_set_num_threads_local(threads);
  const int r = zmt_trans_zmt_dimatcopy_square_t_par(n, ab, lda, zmt_trans_def_zmt_dimatcopy_square_t_team);
  zmt_serv_set_num_threads_local(previous);
  return r;
}

TEST(TransSquare, ThreadedDriverRunsOrDeclines) {
  {
    aligned_square<double> m(128 * 128);
    EXPECT_EQ(square_par_with(4, 128, m.p, 128), 1);
    EXPECT_TRUE(transposed(m.p, 128, 128));
  }
  struct decline { int threads; u64 n, lda, shift; const char* why; };
  for (decline d : {decline{3, 128, 128, 0, "16 tiles on 3 threads"},
                    decline{1, 128, 128, 0, "one thread"},
                    decline{4, 130, 130, 0, "n not a tile multiple"},
                    decline{4, 128, 132, 0, "lda not a tile multiple"},
                    decline{4, 128, 128, 8, "not 64-byte aligned"}}) {
    aligned_square<double> m(d.n * d.lda, d.shift);
    EXPECT_EQ(square_par_with(d.threads, d.n, m.p, d.lda), 0) << d.why;
    EXPECT_TRUE(untouched(m.p, d.n * d.lda)) << d.why;
  }
  aligned_square<z16> z(100 * 100);
  zmt_serv_set_dynamic(0);
  const int previous = zmt_serv_set_num_threads_local(5);
  EXPECT_EQ(zmt_trans_zmt_zimatcopy_square_t_par(100, z.p, 100, zmt_trans_def_zmt_zimatcopy_square_t_team), 1);
  zmt_serv_set_num_threads_local(previous);
  EXPECT_TRUE(transposed(z.p, 100, 100));
}

// Every thread's share of the team routine, run one after the other,
// together transposes the matrix: (tile count, thread count) pairs.
template <class T> void team_case(void (*team)(u64, void*, u64, int, int), u64 nb, int p, u64 extra) {
  const u64 b = 64 / sizeof(T), n = nb * b, lda = n + extra * b;
  aligned_square<T> m(n * lda);
  for (int t = 0; t < p; ++t) team(n, m.p, lda, t, p);
  EXPECT_TRUE(transposed(m.p, n, lda)) << traits<T>::name << " nb " << nb << " p " << p;
}

TEST(TransSquare, TeamRoutinesShareTheTiles) {
  for (auto [nb, p] : {std::pair<u64, int>{4, 2}, {5, 5}, {6, 3}, {7, 7}, {8, 4}}) {
    team_case<float>(zmt_trans_def_zmt_simatcopy_square_t_team, nb, p, 0);
    team_case<double>(zmt_trans_tx_zmt_dimatcopy_square_t_team, nb, p, 1);
    team_case<c8>(zmt_trans_sx3_zmt_cimatcopy_square_t_team, nb, p, 0);
    team_case<z16>(zmt_trans_def_zmt_zimatcopy_square_t_team, nb, p, 2);
    if (has_avx2()) team_case<double>(zmt_trans_avx2_zmt_dimatcopy_square_t_team, nb, p, 0);
  }
}

template <class T> void sqtrans_case(int (*k)(T*, u64, u64), u64 n, u64 lda) {
  const u64 b = 64 / sizeof(T);
  aligned_square<T> m(n * lda + 1);
  const int status = k(m.p, n, lda);
  if (n % b != 0 && lda % b != 0) {
    EXPECT_EQ(status, 6) << n << "/" << lda;
    EXPECT_TRUE(untouched(m.p, n * lda + 1));
  } else {
    EXPECT_EQ(status, 0) << n << "/" << lda;
    EXPECT_TRUE(transposed(m.p, n, lda)) << traits<T>::name << " " << n << "/" << lda;
    for (u64 i = 0; i < n; ++i)
      for (u64 j = n; j < lda; ++j)
        if (!same_bits(m.p[i * lda + j], make<T>(double(i * lda + j) + 0.25, -double(i * lda + j)))) {
          ADD_FAILURE() << traits<T>::name << " " << n << "/" << lda << ": cell past the order changed";
          return;
        }
  }
}

TEST(TransSquare, TiledTransposeOrDecline) {
  // Both orders (compact up to 256 KiB, wide above: z from 129, d and c
  // from 182, s from 257), an odd number of tiles in the wide order (z 132,
  // d and c 184, s 272), tails of 1 to 5.
  const std::pair<u64, u64> shapes[] = {{0, 0},     {13, 13},   {13, 16},   {16, 19},   {181, 182},
                                        {182, 182}, {184, 184}, {256, 257}, {257, 272}, {29, 32},
                                        {132, 132}, {272, 275}};
  for (auto [n, lda] : shapes) {
    sqtrans_case<float>(zmt_trans_def_ssqtrans, n, lda);
    sqtrans_case<double>(zmt_trans_def_dsqtrans, n, lda);
    sqtrans_case<c8>(zmt_trans_def_csqtrans, n, lda);
    sqtrans_case<z16>(zmt_trans_def_zsqtrans, n, lda);
    if (has_avx2()) {
      sqtrans_case<float>(zmt_trans_avx2_ssqtrans, n, lda);
      sqtrans_case<double>(zmt_trans_avx2_dsqtrans, n, lda);
      sqtrans_case<c8>(zmt_trans_avx2_csqtrans, n, lda);
      sqtrans_case<z16>(zmt_trans_avx2_zsqtrans, n, lda);
    }
    if (has_avx512fcd()) {
      sqtrans_case<float>(zmt_trans_avx512_hc_ssqtrans, n, lda);
      sqtrans_case<double>(zmt_trans_avx512_hc_dsqtrans, n, lda);
      sqtrans_case<c8>(zmt_trans_avx512_hc_csqtrans, n, lda);
      sqtrans_case<z16>(zmt_trans_avx512_hc_zsqtrans, n, lda);
    }
  }
  if (!has_avx2()) GTEST_SKIP() << "this processor has no AVX2: only the baseline set's transposes ran";
}

// The team forms of the tiled transposes do no work: each stores 6 through
// its sixth argument and touches nothing else (a plain store, so every
// set's form runs on any processor).
TEST(TransSquare, TeamFormsOnlyReportSix) {
  using team_form = void (*)(void*, void*, void*, void*, void*, std::int32_t*);
#define TRANS_TEST_TEAM_FORMS_(set)                                                            \
  {#set "_s", zmt_trans_##set##_ssqtrans_team}, {#set "_d", zmt_trans_##set##_dsqtrans_team},  \
      {#set "_c", zmt_trans_##set##_csqtrans_team}, {#set "_z", zmt_trans_##set##_zsqtrans_team},
  const std::pair<const char*, team_form> forms[] = {ZMT_TRANS_FOR_SETS(TRANS_TEST_TEAM_FORMS_)};
#undef TRANS_TEST_TEAM_FORMS_
  ASSERT_EQ(std::size(forms), 4u * ZMT_TRANS_SET_COUNT);
  for (auto [name, form] : forms) {
    // The status word sits between guard words; the five leading arguments
    // point at guarded memory.
    std::int32_t words[9];
    unsigned char other[5][32];
    for (auto& w : words) w = 0x5a5a5a5a;
    std::memset(other, 0xa5, sizeof other);
    form(other[0], other[1], other[2], other[3], other[4], &words[4]);
    EXPECT_EQ(words[4], 6) << name;
    for (int i = 0; i < 9; ++i)
      if (i != 4) {
        EXPECT_EQ(words[i], 0x5a5a5a5a) << name << " word " << i;
      }
    for (auto& o : other)
      for (unsigned char c : o) ASSERT_EQ(c, 0xa5) << name;
  }
}

// ---- Rounding of the real sums ---------------------------------------------

// The fused sets round beta*b first and add alpha*a in one fused step; the
// pair (T, T) reaches its kernel with the operands exchanged, (T, C) not.
// The in-place mixed sum rounds alpha*C first. The other sets round both.
TEST(TransSum, WhichProductIsRounded) {
  std::mt19937 g(9);
  std::uniform_real_distribution<double> u(0.5, 2);
  const double alpha = 1.0 / 3, beta = -2.0 / 7;
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    int seen_tt = 0;
    for (int trial = 0; trial < 200; ++trial) {
      const double a = u(g) * 1.1e3, b = u(g) * 7.7e2;
      auto fused = [](double s1, double x1, double s2, double x2) { return std::fma(s1, x1, s2 * x2); };
      const double want_tt = set.fused ? fused(beta, b, alpha, a) : beta * b + alpha * a;
      const double want_tc = set.fused ? fused(alpha, a, beta, b) : alpha * a + beta * b;
      double c = 0;
      set.d.omatadd('R', 'T', 'T', 1, 1, alpha, &a, 1, beta, &b, 1, &c, 1);
      EXPECT_TRUE(same_bits(c, want_tt)) << set.name << " TT";
      set.d.omatadd('R', 'T', 'C', 1, 1, alpha, &a, 1, beta, &b, 1, &c, 1);
      EXPECT_TRUE(same_bits(c, want_tc)) << set.name << " TC";
      seen_tt += want_tt != want_tc;
      // C := alpha*C + beta*B^T in place.
      double cc = a;
      set.d.omatadd('R', 'N', 'T', 1, 1, alpha, &cc, 1, beta, &b, 1, &cc, 1);
      EXPECT_TRUE(same_bits(cc, want_tt)) << set.name << " NT in place";
    }
    if (set.fused) {
      EXPECT_GT(seen_tt, 0) << "no trial told the two forms apart";
    }
  }
}

// The in-place mixed sum over whole matrices (tiles and their edges),
// bit for bit against the element model,
// on values spread over many binades.
TEST(TransSum, InPlaceMixedSumBitwise) {
  std::mt19937 g(10);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-30, 30);
  const double alpha = 1.0 / 3, beta = -2.0 / 7;
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    for (auto [m, n] : {std::pair<u64, u64>{33, 20}, {40, 41}, {9, 13}, {64, 64}}) {
      const u64 ldc = n + 3, ldb = m + 1;
      std::vector<double> c(m * ldc), b(n * ldb);
      for (auto& v : c) v = std::ldexp(u(g), e(g));
      for (auto& v : b) v = std::ldexp(u(g), e(g));
      auto model = [&](double x, double y) {
        return set.fused ? std::fma(beta, y, alpha * x) : beta * y + alpha * x;
      };
      std::vector<double> want = c;
      for (u64 i = 0; i < m; ++i)
        for (u64 j = 0; j < n; ++j) want[i * ldc + j] = model(c[i * ldc + j], b[j * ldb + i]);
      set.d.omatadd('R', 'N', 'T', m, n, alpha, c.data(), ldc, beta, b.data(), ldb, c.data(), ldc);
      for (u64 p = 0; p < c.size(); ++p)
        ASSERT_TRUE(same_bits(c[p], want[p])) << set.name << " " << m << "x" << n << " cell " << p;
    }
  }
}

// No scale factor is special: a zero scale still multiplies a NaN.
TEST(TransSum, ZeroScaleStillReadsItsOperand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    const double a[2] = {nan, 1}, b[2] = {1, 2};
    double c[2] = {};
    set.d.omatadd('R', 'N', 'N', 1, 2, 0.0, a, 2, 1.0, b, 2, c, 2);
    EXPECT_TRUE(std::isnan(c[0])) << set.name;
    EXPECT_EQ(c[1], 2) << set.name;
  }
}

// ---- Operands right before an unreadable page -----------------------------

// The last element of each operand is the last readable one.
template <class T> T* at_page_end(zmt_test::page_end& pe, u64 count) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(pe.end()) - count * sizeof(T));
}

template <class T> void page_end_case(const kset& set, u64 rows, u64 cols) {
  const u64 count = rows * cols, words = (count * sizeof(T) + 7) / 8;
  zmt_test::page_end pa(words), pb(words), pc(words);
  ASSERT_NE(pa.end(), nullptr);
  T* a = at_page_end<T>(pa, count);
  T* b = at_page_end<T>(pb, count);
  T* c = at_page_end<T>(pc, count);
  for (u64 i = 0; i < count; ++i) { a[i] = make<T>(double(i), 1); b[i] = make<T>(1, double(i)); }
  const T one = make<T>(1, 0), two = make<T>(2, 0.5);
  for (char t : {'N', 'T', 'R', 'C'}) {
    for (char o : {'R', 'C'}) {
      set.get<T>().omatcopy(o, t, rows, cols, one, a, o == 'R' ? cols : rows, c, (op_of(t) & 1) == (o == 'R') ? rows : cols);
      set.get<T>().omatcopy(o, t, rows, cols, two, a, o == 'R' ? cols : rows, c, (op_of(t) & 1) == (o == 'R') ? rows : cols);
      const u64 la = (op_of(t) & 1) == (o == 'R') ? rows : cols;
      set.get<T>().omatadd(o, t, 'N', rows, cols, two, (op_of(t) & 1) ? b : a, (op_of(t) & 1) ? la : (o == 'R' ? cols : rows),
                           one, a, o == 'R' ? cols : rows, c, o == 'R' ? cols : rows);
      set.get<T>().omatadd(o, 'N', t, rows, cols, two, a, o == 'R' ? cols : rows, one, b,
                           (op_of(t) & 1) ? la : (o == 'R' ? cols : rows), c, o == 'R' ? cols : rows);
    }
    const u64 lin = cols, lout = (op_of(t) & 1) ? rows : cols;
    set.get<T>().imatcopy('R', t, rows, cols, one, a, lin, lout);
    set.get<T>().imatcopy('R', t, rows, cols, two, b, lin, lout);
  }
}

// ---- Large copies ---------------------------------------------------------

#define TRANS_TEST_COPY_T_DECL_(set)                                                           \
  extern "C" void zmt_trans_##set##_zmt_domatcopy2_t(u64, u64, double, const double*, u64, u64, \
                                                      double*, u64, u64);
TRANS_TEST_COPY_T_DECL_(def) TRANS_TEST_COPY_T_DECL_(tx) TRANS_TEST_COPY_T_DECL_(sx)

// The baseline-level sets' transposing copy of more than a mebibyte of
// double at unit strides (where B is written by streaming stores on aligned
// leaves): every element in place and every gap cell of B untouched, with B
// on and off a 16-byte boundary and at an even and an odd pitch.
TEST(TransLargeCopy, EveryElementAndNoGapCell) {
  using copy_fn = void (*)(u64, u64, double, const double*, u64, u64, double*, u64, u64);
  const struct {
    const char* name;
    copy_fn copy;
    bool runs;
  } kernels[] = {{"def", zmt_trans_def_zmt_domatcopy2_t, true},
                 {"tx", zmt_trans_tx_zmt_domatcopy2_t, true},
                 {"sx", zmt_trans_sx_zmt_domatcopy2_t, has_ssse3()}};
  const u64 rows = 517, cols = 263, lda = 265;
  std::vector<double> a(rows * lda + 1);
  for (u64 p = 0; p < a.size(); ++p) a[p] = 0.5 + static_cast<double>(p);
  const struct {
    u64 ldb, offset;
  } layouts[] = {{520, 0}, {520, 1}, {521, 0}};
  for (const auto& k : kernels) {
    if (!k.runs) continue;
    for (const auto& l : layouts) {
      std::vector<double> b(cols * l.ldb + 2, -1.0);
      double* y = b.data() + l.offset;
      k.copy(rows, cols, 1.0, a.data() + 1, lda, 1, y, l.ldb, 1);
      u64 wrong = 0;
      for (u64 j = 0; j < cols; ++j)
        for (u64 i = 0; i < l.ldb; ++i) {
          const double want = i < rows ? a[1 + i * lda + j] : -1.0;
          wrong += y[j * l.ldb + i] != want;
        }
      EXPECT_EQ(wrong, 0u) << k.name << " ldb " << l.ldb << " offset " << l.offset;
      EXPECT_EQ(b[0], l.offset ? -1.0 : a[1]) << k.name;
      EXPECT_EQ(b.back(), -1.0) << k.name;
    }
  }
}

TEST(TransPageEnd, EverySetStaysInsideItsOperands) {
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    for (auto [r, c] : {std::pair<u64, u64>{1, 1}, {3, 5}, {8, 8}, {7, 7}, {17, 19}, {16, 16}}) {
      page_end_case<float>(set, r, c);
      page_end_case<double>(set, r, c);
      page_end_case<c8>(set, r, c);
      page_end_case<z16>(set, r, c);
    }
  }
}

}  // namespace

namespace {

// The many-core set's transposition objects use AVX-512 F and CD at most:
// no exponential/reciprocal (ER) or prefetch (PF) instructions.
TEST(TransIsa, ManyCoreObjectsHoldNoErOrPf) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path dir = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles" /
                                    "zmt_kset_avx512_hc.dir" / "__" / "trans";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no many-core transposition objects in " << dir;
  int objects = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ".o") continue;
    ++objects;
    const std::string cmd = "objdump -d --no-show-raw-insn '" + e.path().string() +
                            "' | grep -E -c '\\s(vrcp28|vrsqrt28|vexp2|vgatherpf|vscatterpf)'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int count = -1;
    if (std::fscanf(p, "%d", &count) != 1) count = -1;
    pclose(p);
    EXPECT_EQ(count, 0) << e.path();
  }
  EXPECT_GT(objects, 0);
}

}  // namespace
