// Data movement between host blocks and card blocks and card tasks, through
// the stand-in card library and its worker.
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "offload_fixture.h"
#include "service/cpu/cpu_detect_internal.h"
#include "support/host_cpu.h"
#include "trans/trans.h"

namespace {
using offload_test::OffloadTest;

class Transfer : public OffloadTest {
 protected:
  void SetUp() override {
    OffloadTest::SetUp();
    start_cards();
  }

 public:
  uint64_t alloc(uint64_t bytes, int d = 1) {
    uint64_t a = 0;
    EXPECT_EQ(zmt_ueaa_alloc(&a, 1, bytes, d), 0);
    return a;
  }
  // Card memory through the library, bypassing the layer.
  std::vector<double> card(uint64_t address, size_t n, int d = 1) {
    std::vector<double> out(n);
    EXPECT_EQ(zmt_ueaa_read(static_cast<int64_t>(n), 1, address, static_cast<int64_t>(n),
                            out.data(), static_cast<int64_t>(n), 8, d),
              0);
    return out;
  }
  void fill_card(uint64_t address, size_t n, double v, int d = 1) {
    std::vector<double> x(n, v);
    ASSERT_EQ(zmt_ueaa_write(static_cast<int64_t>(n), 1, x.data(), static_cast<int64_t>(n),
                             address, static_cast<int64_t>(n), 8, d),
              0);
  }
};

std::vector<double> values(size_t n, double base) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = base + static_cast<double>(i) * 0.37;
  return v;
}

TEST_F(Transfer, WriteKeepsRowsBelowCopyDoesNot) {
  const uint64_t a = alloc(128 * 50 * 8);
  const std::vector<double> host = values(100 * 50, 1.0);
  for (bool via_copy : {false, true}) {
    // The copy's rows below get what the staging buffer held: the first
    // pass's -7, not this pass's -9.
    const double below = via_copy ? -9.0 : -7.0;
    fill_card(a, 128 * 50, below);
    const uint64_t reads = state()->calls[qvb_entry_QVBBufferRead];
    const int rc = via_copy ? zmt_ueaa_copy(100, 50, host.data(), 100, a, 128, 8, 1)
                            : zmt_ueaa_write(100, 50, host.data(), 100, a, 128, 8, 1);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(state()->calls[qvb_entry_QVBBufferRead] - reads, via_copy ? 0u : 1u);
    const std::vector<double> c = card(a, 128 * 50);
    for (int j = 0; j < 50; ++j) {
      for (int i = 0; i < 100; ++i) ASSERT_EQ(c[i + 128 * j], host[i + 100 * j]);
      for (int i = 100; i < 128; ++i) ASSERT_EQ(c[i + 128 * j], -7.0) << i << "," << j;
    }
  }
  // Reading the block back through staging.
  std::vector<double> back(100 * 50, 0.0);
  ASSERT_EQ(zmt_ueaa_read(100, 50, a, 128, back.data(), 100, 8, 1), 0);
  EXPECT_EQ(back, host);
  zmt_ueaa_free(a, 1);
}

TEST_F(Transfer, DirectTransferWhenLeadingDimensionsMatch) {
  const uint64_t a = alloc(64 * 3 * 8);
  const std::vector<double> host = values(64 * 3, 2.0);
  const uint64_t creates = state()->calls[qvb_entry_QVBBufferCreateFromMemory];
  const uint64_t writes = state()->calls[qvb_entry_QVBBufferWrite];
  ASSERT_EQ(zmt_ueaa_write(64, 3, host.data(), 64, a, 64, 8, 1), 0);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferWrite] - writes, 1u);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferCreateFromMemory], creates) << "no staging";
  EXPECT_EQ(card(a, 64 * 3), host);
  zmt_ueaa_free(a, 1);
}

TEST_F(Transfer, RefusalsAndBlockBounds) {
  const uint64_t a = alloc(2097152);
  double x[4] = {};
  EXPECT_EQ(zmt_ueaa_write(4, 1, x, 4, 0, 4, 8, 1), -1);
  EXPECT_EQ(zmt_ueaa_write(4, 1, nullptr, 4, a, 4, 8, 1), -1);
  EXPECT_EQ(zmt_ueaa_write(4, 1, x, 4, a, 4, 3, 1), -1);
  EXPECT_EQ(zmt_ueaa_write(4, 1, x, 4, a, 4, 8, 2), -1) << "address of another card";
  EXPECT_EQ(zmt_ueaa_write(4, 1, x, 4, a, 4, 8, 0), -1);
  EXPECT_EQ(zmt_ueaa_write(0, 1, x, 4, a, 4, 8, 1), 0);
  // The last 8 bytes fit, 16 do not.
  EXPECT_EQ(zmt_ueaa_write(1, 1, x, 1, a + 2097152 - 8, 1, 8, 1), 0);
  const uint64_t writes = state()->calls[qvb_entry_QVBBufferWrite];
  EXPECT_EQ(zmt_ueaa_write(2, 1, x, 2, a + 2097152 - 8, 2, 8, 1), -1);
  EXPECT_EQ(zmt_ueaa_read(2, 1, a + 2097152 - 8, 2, x, 2, 8, 1), -1);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferWrite], writes);
  zmt_ueaa_free(a, 1);
}

TEST_F(Transfer, FailedReadMovesPartAndFails) {
  const uint64_t a = alloc(64 * 8);
  fill_card(a, 64, 5.0);
  state()->fail_entry = qvb_entry_QVBBufferRead;
  state()->fail_call = 1;
  std::vector<double> host(64, 0.0);
  EXPECT_EQ(zmt_ueaa_read(64, 1, a, 64, host.data(), 64, 8, 1), -1);
  EXPECT_EQ(host[0], 5.0);
  EXPECT_EQ(host[63], 0.0);
  EXPECT_EQ(zmt_ueaa_get_device_data(1, 1), 0u) << "a failure counts no bytes";
  zmt_ueaa_free(a, 1);
}

TEST_F(Transfer, OperationForms) {
  const uint64_t a = alloc(8 * 3 * 8);
  // A 3 x 5 host block with "T" lands as 5 x 3 (card_ld 8), times alpha.
  const std::vector<double> h = values(3 * 5, 1.0);
  const double alpha = 2.5;
  ASSERT_EQ(zmt_ueaa_copy_op("t", 3, 5, &alpha, h.data(), 3, a, 8, 1, 1), 0);
  std::vector<double> c = card(a, 24);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c[i + 8 * j], alpha * h[j + 3 * i]);
  // Read back with accumulation: H := 0.5 * op(card) + 2 * H.
  std::vector<double> acc(5 * 3, 1.0);
  const double half = 0.5, two = 2.0, zero = 0.0, one = 1.0;
  ASSERT_EQ(zmt_ueaa_read_op("N", 5, 3, &half, a, 8, &two, acc.data(), 5, 1, 1), 0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(acc[i + 5 * j], 0.5 * c[i + 8 * j] + 2.0);
  // alpha 0, beta 1: nothing at all; alpha 0, beta 2: the host block doubles.
  const uint64_t reads = state()->calls[qvb_entry_QVBBufferRead] + state()->calls[qvb_entry_QVBBufferCopy];
  std::vector<double> keep = acc;
  ASSERT_EQ(zmt_ueaa_read_op("N", 5, 3, &zero, a, 8, &one, acc.data(), 5, 1, 1), 0);
  EXPECT_EQ(acc, keep);
  ASSERT_EQ(zmt_ueaa_read_op("N", 5, 3, &zero, a, 8, &two, acc.data(), 5, 1, 1), 0);
  for (size_t i = 0; i < acc.size(); ++i) EXPECT_EQ(acc[i], 2 * keep[i]);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferRead] + state()->calls[qvb_entry_QVBBufferCopy], reads);
  // Double complex with conjugate transpose.
  const std::complex<double> z[2] = {{1, 2}, {3, -4}};  // 1 x 2
  const std::complex<double> za(0, 1);
  const uint64_t b = alloc(2 * 16);
  ASSERT_EQ(zmt_ueaa_copy_op("C", 1, 2, &za, z, 1, b, 2, 3, 1), 0);
  std::complex<double> zb[2];
  ASSERT_EQ(zmt_ueaa_read(2, 1, b, 2, zb, 2, 16, 1), 0);
  EXPECT_EQ(zb[0], za * std::conj(z[0]));
  EXPECT_EQ(zb[1], za * std::conj(z[1]));
  EXPECT_EQ(zmt_ueaa_copy_op("N", 1, 2, &za, z, 1, b, 2, 4, 1), -1);
  zmt_ueaa_free(a, 1);
  zmt_ueaa_free(b, 1);
}

// ---- Operation forms against a plain reference ------------------------------
//
// Every staged form, both ways: card := alpha * op(host) and
// host := alpha * op(card) + beta * host, for the four types, every letter
// (either case, and none for "N"), alpha and beta missing, 0, 1 and another
// value, at tight and padded leading dimensions (the tight untransposed
// copies go straight through). The reference is the formula written out:
// a zero scalar's term is left out (its operand is not read: a NaN in the
// host block stays out under beta 0). Where each part of a result is at
// most one rounded product (real data with one term, or a term whose scalar
// is 1), it must match the formula in the type's own precision exactly;
// otherwise the kernel set may fuse or not, and the result must lie within
// four roundings of the summed magnitudes of its products, computed wider.

template <class T> struct elt;
template <> struct elt<float> {
  using P = float;
  using W = double;
  static constexpr bool complex = false;
  static constexpr int type = 0;
  static float make(double re, double) { return static_cast<float>(re); }
  static float re(float x) { return x; }
  static float im(float) { return 0; }
};
template <> struct elt<double> {
  using P = double;
  using W = long double;
  static constexpr bool complex = false;
  static constexpr int type = 1;
  static double make(double re, double) { return re; }
  static double re(double x) { return x; }
  static double im(double) { return 0; }
};
template <> struct elt<zmt_trans_c8> {
  using P = float;
  using W = double;
  static constexpr bool complex = true;
  static constexpr int type = 2;
  static zmt_trans_c8 make(double re, double im) {
    return {static_cast<float>(re), static_cast<float>(im)};
  }
  static float re(zmt_trans_c8 x) { return x.re; }
  static float im(zmt_trans_c8 x) { return x.im; }
};
template <> struct elt<zmt_trans_z16> {
  using P = double;
  using W = long double;
  static constexpr bool complex = true;
  static constexpr int type = 3;
  static zmt_trans_z16 make(double re, double im) { return {re, im}; }
  static double re(zmt_trans_z16 x) { return x.re; }
  static double im(zmt_trans_z16 x) { return x.im; }
};

template <class T> bool same(const T& x, const T& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Values over many binades.
template <class T> std::vector<T> spread(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-12, 12);
  std::vector<T> v(n);
  for (auto& x : v) x = elt<T>::make(std::ldexp(u(g), e(g)), std::ldexp(u(g), e(g)));
  return v;
}

struct op_letter {
  const char* letter;  // null: no letter, taken as "N"
  bool transposes, conjugates;
};
constexpr op_letter kLetters[] = {
    {"N", false, false}, {"T", true, false}, {"R", false, true}, {"C", true, true},
    {"n", false, false}, {"t", true, false}, {"r", false, true}, {"c", true, true},
    {nullptr, false, false}};

enum class kind { missing, zero, one, other };
struct scale {
  kind k;
  double re, im;
  const char* name;
};
// A missing alpha is 1, a missing beta 0.
constexpr scale kAlphas[] = {{kind::missing, 1, 0, "missing"},
                             {kind::zero, 0, 0, "0"},
                             {kind::one, 1, 0, "1"},
                             {kind::other, 0.7071067811865476, -0.3, "x"}};
constexpr scale kBetas[] = {{kind::missing, 0, 0, "missing"},
                            {kind::zero, 0, 0, "0"},
                            {kind::one, 1, 0, "1"},
                            {kind::other, -1.0 / 3, 0.25, "x"}};

// alpha * op(x) + beta * y in precision V, parts (re, im), with the summed
// magnitudes of the products; x already picked by the transposition.
template <class T, class V> struct formula {
  V re = 0, im = 0, mag = 0;
  void term(T s, T x, bool conjugate) {
    using E = elt<T>;
    const V sr = E::re(s), si = E::im(s), xr = E::re(x);
    const V xi = conjugate ? -static_cast<V>(E::im(x)) : static_cast<V>(E::im(x));
    re += sr * xr - si * xi;
    im += sr * xi + si * xr;
    mag += std::abs(sr * xr) + std::abs(si * xi) + std::abs(sr * xi) + std::abs(si * xr);
  }
};

template <class T>
::testing::AssertionResult matches(T got, const scale& alpha, const T* x, bool conjugate,
                                   const scale& beta, const T* y) {
  using E = elt<T>;
  using P = typename E::P;
  using W = typename E::W;
  const bool use_a = alpha.k != kind::zero, use_b = beta.k == kind::one || beta.k == kind::other;
  const T a = E::make(alpha.re, alpha.im), b = E::make(beta.re, beta.im);
  const bool exact = !(use_a && use_b) &&
                     (!E::complex || (use_a ? alpha.k != kind::other : beta.k != kind::other));
  if (exact) {
    formula<T, P> f;
    if (use_a) f.term(a, *x, conjugate);
    if (use_b) f.term(b, *y, false);
    if (E::re(got) == f.re && E::im(got) == f.im) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << E::re(got) << ", " << E::im(got)
                                         << "), want exactly (" << f.re << ", " << f.im << ")";
  }
  formula<T, W> f;
  if (use_a) f.term(a, *x, conjugate);
  if (use_b) f.term(b, *y, false);
  const W bound = 4 * static_cast<W>(std::numeric_limits<P>::epsilon() / 2) * f.mag;
  if (std::abs(E::re(got) - f.re) <= bound && std::abs(E::im(got) - f.im) <= bound)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << E::re(got) << ", " << E::im(got) << "), want ("
         << static_cast<double>(f.re) << ", " << static_cast<double>(f.im) << ") within "
         << static_cast<double>(bound);
}

template <class T> const void* given(const scale& s, const T& v) {
  return s.k == kind::missing ? nullptr : &v;
}

template <class T> void operation_forms(uint64_t card) {
  using E = elt<T>;
  const int type = E::type, es = static_cast<int>(sizeof(T));
  const int64_t rows = 5, cols = 3;
  const T nan = E::make(std::nan(""), std::nan(""));
  for (const op_letter& op : kLetters)
    for (int64_t pad : {0, 2}) {
      const char* letter = op.letter ? op.letter : "(none)";
      const int64_t r1 = op.transposes ? cols : rows, c1 = op.transposes ? rows : cols;
      // Host-side source / card-side destination, and the other way round.
      const int64_t lds = rows + pad, ldd = r1 + pad;
      const auto source_of = [&](const std::vector<T>& s, int64_t i, int64_t j) {
        return &s[op.transposes ? j + i * lds : i + j * lds];
      };
      const std::vector<T> src = spread<T>(lds * cols, 1);
      for (const scale& alpha : kAlphas) {
        const T a = E::make(alpha.re, alpha.im);
        std::vector<T> got(ldd * c1, nan);
        ASSERT_EQ(zmt_ueaa_write(ldd, c1, got.data(), ldd, card, ldd, es, 1), 0);
        ASSERT_EQ(zmt_ueaa_copy_op(op.letter, rows, cols, given(alpha, a), src.data(), lds, card,
                                   ldd, type, 1),
                  0);
        ASSERT_EQ(zmt_ueaa_read(ldd, c1, card, ldd, got.data(), ldd, es, 1), 0);
        for (int64_t j = 0; j < c1; ++j)
          for (int64_t i = 0; i < r1; ++i)
            ASSERT_TRUE(matches(got[i + j * ldd], alpha, source_of(src, i, j), op.conjugates,
                                kBetas[0], static_cast<const T*>(nullptr)))
                << "copy_op type " << type << " " << letter << " pad " << pad << " alpha "
                << alpha.name << " (" << i << "," << j << ")";
      }
      const std::vector<T> on_card = spread<T>(lds * cols, 2);
      ASSERT_EQ(zmt_ueaa_write(lds, cols, on_card.data(), lds, card, lds, es, 1), 0);
      for (const scale& alpha : kAlphas)
        for (const scale& beta : kBetas) {
          const T a = E::make(alpha.re, alpha.im), b = E::make(beta.re, beta.im);
          const bool beta0 = beta.k == kind::missing || beta.k == kind::zero;
          const std::vector<T> before = spread<T>(ldd * c1, 3);
          std::vector<T> host = before;
          if (beta0) host[1] = nan;  // not read when beta is 0
          ASSERT_EQ(zmt_ueaa_read_op(op.letter, rows, cols, given(alpha, a), card, lds,
                                     given(beta, b), host.data(), ldd, type, 1),
                    0);
          for (int64_t j = 0; j < c1; ++j)
            for (int64_t i = 0; i < ldd; ++i) {
              const int64_t p = i + j * ldd;
              ASSERT_TRUE(i < r1 ? matches(host[p], alpha, source_of(on_card, i, j),
                                           op.conjugates, beta, &before[p])
                                 : ::testing::AssertionResult(same(host[p], before[p])))
                  << "read_op type " << type << " " << letter << " pad " << pad << " alpha "
                  << alpha.name << " beta " << beta.name << " (" << i << "," << j << ")";
            }
        }
    }
}

TEST_F(Transfer, OperationFormsAgainstAPlainReference) {
  const uint64_t card = alloc(16 * 9 * 9);
  operation_forms<float>(card);
  operation_forms<double>(card);
  operation_forms<zmt_trans_c8>(card);
  operation_forms<zmt_trans_z16>(card);
  // Single real and double complex plain movements stage through the
  // copy entries too: bit patterns (a NaN payload, -0) arrive unchanged.
  float f[6] = {1.5f, -0.0f, 0, 0, 0, 0};
  uint32_t payload = 0x7fc01234u;
  std::memcpy(&f[2], &payload, 4);
  float back[6] = {};
  ASSERT_EQ(zmt_ueaa_write(3, 2, f, 3, card, 4, 4, 1), 0);
  ASSERT_EQ(zmt_ueaa_read(3, 2, card, 4, back, 3, 4, 1), 0);
  EXPECT_EQ(std::memcmp(f, back, sizeof f), 0);
  zmt_ueaa_free(card, 1);
}

// On a set that fuses (avx2), the read-back merge of a double block rounds
// once: alpha*S + beta*D as fma(alpha, S, beta*D) (beta*D rounded first),
// for the untransposed and the transposed (in place) sum alike. Run in a
// fresh process: the family binds its set once per process.
void fused_merge_under_avx2(Transfer& t) {
  setenv("ZMT_DEBUG_CPU_TYPE", "5", 1);
  zmt_serv_cpu_detect_reset();
  const int64_t rows = 13, cols = 11, ld = 16;
  const std::vector<double> s = spread<double>(ld * cols, 4);
  const double alpha = 1.0 / 3, beta = -2.0 / 7;
  const uint64_t card = t.alloc(8 * ld * ld);
  if (zmt_ueaa_write(ld, cols, s.data(), ld, card, ld, 8, 1) != 0) std::_Exit(3);
  int differs = 0;
  for (const char* letter : {"N", "T"}) {
    const bool tr = letter[0] == 'T';
    const int64_t r1 = tr ? cols : rows, c1 = tr ? rows : cols;
    const std::vector<double> d = spread<double>(ld * c1, 5);
    std::vector<double> h = d;
    if (zmt_ueaa_read_op(letter, rows, cols, &alpha, card, ld, &beta, h.data(), ld, 1, 1) != 0)
      std::_Exit(3);
    for (int64_t j = 0; j < c1; ++j)
      for (int64_t i = 0; i < r1; ++i) {
        const double x = tr ? s[j + i * ld] : s[i + j * ld], y = d[i + j * ld];
        if (!same(h[i + j * ld], std::fma(alpha, x, beta * y))) std::_Exit(4);
        differs += h[i + j * ld] != alpha * x + beta * y;
      }
  }
  zmt_ueaa_free(card, 1);
  // Two roundings would give other bits somewhere.
  std::_Exit(differs > 0 ? 0 : 5);
}

TEST_F(Transfer, ReadBackMergeRoundsOnceOnAFusingSet) {
  if (!zmt_test::host_cpu().avx2fma)
    GTEST_SKIP() << "the processor has no AVX2 and FMA: the fusing set cannot run";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fused_merge_under_avx2(*this), ::testing::ExitedWithCode(0), "");
}

TEST_F(Transfer, InvokeLimits) {
  const uint64_t a = alloc(64);
  std::vector<char> args(30000);
  std::string long_name(255, 'f');
  std::vector<uint64_t> addrs(127, a);
  EXPECT_EQ(zmt_ueaa_invoke(long_name.c_str(), nullptr, 0, nullptr, 0, 1), -1);
  EXPECT_EQ(zmt_ueaa_invoke(long_name.substr(1).c_str(), nullptr, 0, nullptr, 0, 1), 0);
  EXPECT_EQ(zmt_ueaa_invoke("f", args.data(), 30000, nullptr, 0, 1), -1);
  EXPECT_EQ(zmt_ueaa_invoke("f", args.data(), 29999, nullptr, 0, 1), 0);
  EXPECT_EQ(zmt_ueaa_invoke("f", nullptr, 0, addrs.data(), 127, 1), -1);
  EXPECT_EQ(zmt_ueaa_invoke("f", nullptr, 0, addrs.data(), 126, 1), 0);
  EXPECT_EQ(zmt_ueaa_invoke("f", nullptr, 8, nullptr, 0, 1), -1);
  EXPECT_EQ(zmt_ueaa_invoke("f", nullptr, 0, nullptr, 1, 1), -1);
  EXPECT_EQ(zmt_ueaa_invoke("f", nullptr, 0, nullptr, 0, 0), -1);
  const uint64_t unknown = a + 4 * 2097152;
  EXPECT_EQ(zmt_ueaa_invoke("f", nullptr, 0, &unknown, 1, 1), -1);
  EXPECT_EQ(zmt_ueaa_sync(1), 0);
  EXPECT_EQ(zmt_ueaa_sync(0), -1);
  EXPECT_EQ(zmt_ueaa_trysync(5), -1);
  zmt_ueaa_free(a, 1);
}

TEST_F(Transfer, TasksRunInOrderAndTrysyncPolls) {
  const uint64_t a = alloc(4096);
  fill_card(a + 16, 8, 1.0);  // the task works at an offset in its buffer
  state()->delay_ms = 200;
  struct {
    double factor;
    int64_t count;
  } args{3.0, 8};
  const uint64_t at = a + 16;
  ASSERT_EQ(zmt_ueaa_invoke("fixture_scale", &args, sizeof args, &at, 1, 1), 0);
  EXPECT_EQ(zmt_ueaa_trysync(1), 1) << "a slow card is still running";
  // A second task waits for the first one.
  ASSERT_EQ(zmt_ueaa_invoke("fixture_scale", &args, sizeof args, &at, 1, 1), 0);
  state()->delay_ms = 0;
  EXPECT_EQ(zmt_ueaa_sync(1), 0);
  EXPECT_EQ(zmt_ueaa_trysync(1), 0);
  const std::vector<double> c = card(at, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], (1.0 * 3 + i) * 3 + i);
  // A failed wait leaves the card busy; the next invoke fails too.
  ASSERT_EQ(zmt_ueaa_invoke("fixture_scale", &args, sizeof args, &at, 1, 1), 0);
  state()->fail_entry = qvb_entry_QVBEventWait;
  state()->fail_call = 1;
  EXPECT_EQ(zmt_ueaa_sync(1), -1);
  state()->fail_call = 2;
  EXPECT_EQ(zmt_ueaa_invoke("fixture_scale", &args, sizeof args, &at, 1, 1), -1);
  state()->fail_entry = -1;
  EXPECT_EQ(zmt_ueaa_sync(1), 0);
  zmt_ueaa_free(a, 1);
}

// Each card keeps its own time: a long task on card 1, then a short one on
// card 2 (whose timer restarts with it), leave card 1 with the longer time.
TEST_F(Transfer, EachCardKeepsItsOwnTime) {
  const int64_t count = 1 << 23;
  const uint64_t a1 = alloc(8 * count, 1), a2 = alloc(64, 2);
  const int was = zmt_ueaa_set_device_time_enabled(1);
  zmt_ueaa_reset_device_time(1);
  zmt_ueaa_reset_device_time(2);
  struct {
    double factor;
    int64_t count;
  } big{1.5, count}, one{1.5, 1};
  ASSERT_EQ(zmt_ueaa_invoke("fixture_scale", &big, sizeof big, &a1, 1, 1), 0);
  ASSERT_EQ(zmt_ueaa_sync(1), 0);
  ASSERT_EQ(zmt_ueaa_invoke("fixture_scale", &one, sizeof one, &a2, 1, 2), 0);
  ASSERT_EQ(zmt_ueaa_sync(2), 0);
  double t1 = -1, t2 = -1;
  ASSERT_EQ(zmt_ueaa_query_device_time(&t1, 1), 0);
  ASSERT_EQ(zmt_ueaa_query_device_time(&t2, 2), 0);
  EXPECT_GT(t2, 0.0);
  EXPECT_GT(t1, t2) << "card 2's restart reset card 1's time";
  zmt_ueaa_set_device_time_enabled(was);
  zmt_ueaa_free(a1, 1);
  zmt_ueaa_free(a2, 2);
}

TEST_F(Transfer, DgemmWorkerAgainstReference) {
  const int m = 7, n = 5, k = 6, ld = 64;
  const uint64_t A = alloc(ld * k * 8), B = alloc(ld * n * 8), C = alloc(ld * n * 8);
  const std::vector<double> a = values(m * k, 0.1), b = values(k * n, -1.3);
  ASSERT_EQ(zmt_ueaa_write(m, k, a.data(), m, A, ld, 8, 1), 0);
  ASSERT_EQ(zmt_ueaa_write(k, n, b.data(), k, B, ld, 8, 1), 0);
  unsigned char rec[72] = {};
  rec[0] = 'N';
  rec[1] = 'N';
  const int64_t dims[3] = {m, n, k};
  const double alpha = 1.5, beta = 0.0;
  const int64_t lds[2] = {ld, ld};
  const int64_t ldc = ld;
  std::memcpy(rec + 8, dims, 24);
  std::memcpy(rec + 32, &alpha, 8);
  std::memcpy(rec + 40, lds, 16);
  std::memcpy(rec + 56, &beta, 8);
  std::memcpy(rec + 64, &ldc, 8);
  const uint64_t bufs[3] = {A, B, C};
  ASSERT_EQ(zmt_ueaa_invoke("zmt_blas_dgemm_ao_worker", rec, 72, bufs, 3, 1), 0);
  ASSERT_EQ(zmt_ueaa_sync(1), 0);
  std::vector<double> c(m * n);
  ASSERT_EQ(zmt_ueaa_read(m, n, C, ld, c.data(), m, 8, 1), 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0;
      for (int l = 0; l < k; ++l) s += a[i + m * l] * b[l + k * j];
      EXPECT_NEAR(c[i + m * j], alpha * s, 1e-12 * std::abs(alpha * s) + 1e-14);
    }
  for (uint64_t x : bufs) zmt_ueaa_free(x, 1);
}

TEST_F(Transfer, BytesAreCounted) {
  const uint64_t a = alloc(4096, 2);
  std::vector<double> x(30, 1.0);
  zmt_ueaa_reset_device_data(2);
  ASSERT_EQ(zmt_ueaa_write(10, 3, x.data(), 10, a, 16, 8, 2), 0);
  ASSERT_EQ(zmt_ueaa_read(10, 2, a, 16, x.data(), 10, 8, 2), 0);
  EXPECT_EQ(zmt_ueaa_get_device_data(2, 0), 240u);
  EXPECT_EQ(zmt_ueaa_get_device_data(2, 1), 160u);
  EXPECT_EQ(zmt_ueaa_get_device_data(1, 0), 0u);
  zmt_ueaa_free(a, 2);
}

}  // namespace
