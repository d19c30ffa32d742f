// Data movement between host blocks and card blocks and card tasks, through
// the stand-in card library and its worker.
#include <cmath>
#include <complex>
#include <cstring>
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

// ---- Operation forms through the transposition family ----------------------
//
// Each case moves a block with an operation and compares the result bit for
// bit with the family's own entry called on the same data: the scaled copy
// for beta 0 (the destination is not read: a NaN there stays out), the sum
// with the destination as its second operand for other betas, the in-place
// copy for alpha 0.

template <class T> struct fam;
template <> struct fam<float> {
  static constexpr auto omatcopy = zmt_trans_zmt_somatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_somatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_simatcopy;
  static constexpr int type = 0;
  static float make(double re, double) { return static_cast<float>(re); }
};
template <> struct fam<double> {
  static constexpr auto omatcopy = zmt_trans_zmt_domatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_domatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_dimatcopy;
  static constexpr int type = 1;
  static double make(double re, double) { return re; }
};
template <> struct fam<zmt_trans_c8> {
  static constexpr auto omatcopy = zmt_trans_zmt_comatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_comatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_cimatcopy;
  static constexpr int type = 2;
  static zmt_trans_c8 make(double re, double im) {
    return {static_cast<float>(re), static_cast<float>(im)};
  }
};
template <> struct fam<zmt_trans_z16> {
  static constexpr auto omatcopy = zmt_trans_zmt_zomatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_zomatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_zimatcopy;
  static constexpr int type = 3;
  static zmt_trans_z16 make(double re, double im) { return {re, im}; }
};

template <class T> bool same(const T& x, const T& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Values over many binades.
template <class T> std::vector<T> spread(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-12, 12);
  std::vector<T> v(n);
  for (auto& x : v) x = fam<T>::make(std::ldexp(u(g), e(g)), std::ldexp(u(g), e(g)));
  return v;
}

template <class T> void operation_forms(Transfer& t, uint64_t card) {
  using F = fam<T>;
  const int type = F::type, es = static_cast<int>(sizeof(T));
  const int64_t rows = 5, cols = 3, lds = 7, ldc = 9, ldh = 6;
  const T nan = F::make(std::nan(""), std::nan(""));
  const T alphas[] = {F::make(0.7071067811865476, -0.3), F::make(0, 0)};
  const T betas[] = {F::make(0, 0), F::make(1, 0), F::make(-1.0 / 3, 0.25)};
  for (const char* letter : {"N", "T", "R", "C", "t", "r"}) {
    const char L = static_cast<char>(letter[0] & 0xDF);
    const bool tr = L == 'T' || L == 'C';
    const int64_t r1 = tr ? cols : rows, c1 = tr ? rows : cols;
    const std::vector<T> src = spread<T>(lds * cols, 1);
    // Writing: card := alpha * op(host), alpha given or missing (1).
    for (const T* alpha : {&alphas[0], static_cast<const T*>(nullptr)}) {
      const T a = alpha ? *alpha : F::make(1, 0);
      std::vector<T> want(ldc * c1, F::make(0, 0)), got(ldc * c1);
      F::omatcopy('C', L, rows, cols, a, src.data(), lds, want.data(), ldc);
      ASSERT_EQ(zmt_ueaa_copy_op(letter, rows, cols, alpha, src.data(), lds, card, ldc, type, 1), 0);
      ASSERT_EQ(zmt_ueaa_read(ldc, c1, card, ldc, got.data(), ldc, es, 1), 0);
      for (int64_t j = 0; j < c1; ++j)
        for (int64_t i = 0; i < r1; ++i)
          ASSERT_TRUE(same(got[i + j * ldc], want[i + j * ldc]))
              << "copy_op type " << type << " " << letter << " (" << i << "," << j << ")";
    }
    // Reading: host := alpha * op(card) + beta * host.
    const std::vector<T> on_card = spread<T>(ldc * cols, 2);
    ASSERT_EQ(zmt_ueaa_write(ldc, cols, on_card.data(), ldc, card, ldc, es, 1), 0);
    for (const T* alpha : {&alphas[0], &alphas[1], static_cast<const T*>(nullptr)})
      for (const T* beta : {&betas[0], &betas[1], &betas[2], static_cast<const T*>(nullptr)}) {
        const T a = alpha ? *alpha : F::make(1, 0), b = beta ? *beta : F::make(0, 0);
        const bool a0 = alpha == &alphas[1], b0 = beta == nullptr || beta == &betas[0];
        const bool b1 = beta == &betas[1];
        std::vector<T> host = spread<T>(ldh * c1, 3);
        if (b0) host[1] = nan;  // not read when beta is 0
        std::vector<T> want = host;
        if (!a0 && b0) {
          F::omatcopy('C', L, rows, cols, a, on_card.data(), ldc, want.data(), ldh);
        } else if (!a0) {
          F::omatadd('C', L, 'N', r1, c1, a, on_card.data(), ldc, b, want.data(), ldh, want.data(),
                     ldh);
        } else if (b0) {
          for (int64_t j = 0; j < c1; ++j)
            for (int64_t i = 0; i < r1; ++i) want[i + j * ldh] = F::make(0, 0);
        } else if (!b1) {
          F::imatcopy('C', 'N', r1, c1, b, want.data(), ldh, ldh);
        }
        ASSERT_EQ(zmt_ueaa_read_op(letter, rows, cols, alpha, card, ldc, beta, host.data(), ldh,
                                   type, 1),
                  0);
        for (size_t p = 0; p < host.size(); ++p)
          ASSERT_TRUE(same(host[p], want[p]))
              << "read_op type " << type << " " << letter << " alpha " << (alpha ? a0 ? "0" : "x" : "-")
              << " beta " << (beta ? b0 ? "0" : b1 ? "1" : "x" : "-") << " cell " << p;
      }
  }
}

TEST_F(Transfer, OperationFormsAreTheFamilysResults) {
  const uint64_t card = alloc(16 * 9 * 9);
  operation_forms<float>(*this, card);
  operation_forms<double>(*this, card);
  operation_forms<zmt_trans_c8>(*this, card);
  operation_forms<zmt_trans_z16>(*this, card);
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
