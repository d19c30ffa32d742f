// Packing of the sx set: A blocks with alpha folded in, B panels at each
// descriptor's last-group width, split complex operands; every layout
// against a model of it, the elements the layout leaves alone unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "blas/kernel/sx/sx_gemm.h"
#include "tests/blas/kernel/sx/sx_gemm_model.h"
#include "support/host_cpu.h"

namespace {

using namespace sx_test;

// GTEST_SKIP returns from the function it stands in, so the macro belongs in a test body itself,
// ahead of the first packer call; inside a helper it would leave only the helper.
#define SX_NEEDS_SSSE3() \
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3"

// Bit patterns are compared, not values, so -0.0 differs from +0.0 and a NaN matches only its own
// payload. The model's vector also holds the guard cells between panels, so a stray write there
// fails too. The caller must supply at least want.size() elements in got; only the first mismatch
// is reported.
void expect_same_bits(const double* got, const std::vector<double>& want, const std::string& what) {
  for (std::size_t e = 0; e < want.size(); ++e)
    if (bits(got[e]) != bits(want[e])) {
      ADD_FAILURE() << what << ": element " << e << " is " << got[e] << ", want " << want[e];
      return;
    }
}

// One pointer type serves both kinds of packer: A packers get m, k and an alpha, B packers get k,
// n and a null alpha.
typedef void (*copy_fn)(const idx*, const idx*, const double*, const idx*, double*, const idx*,
                        const double*);

// The worked example: m = 6, k = 5, S = 32 - two panels, the second with
// two zero rows, three zero steps in each; elements 20..31 of a panel are
// zeros, nothing past 4*kpad written.
TEST(SxGemmPack, ABlockExampleAndAlpha) {
  SX_NEEDS_SSSE3();
  // round4(5) = 8 steps of 4 rows fill 32 elements, so S = 40 leaves elements 32 to 39 of each
  // panel holding the guard value.
  const idx m = 6, k = 5, S = 40, lda = 9;
  const auto a = random_values(lda * 9, 1);
  for (copy_fn f : {zmt_blas_sx_dgemm_copyan, zmt_blas_sx_dgemm_copyan_qtw})
    for (double alpha : {1.0, 2.0, -0.5}) {
      Placed buf(2 * S, 0, guard_value());
      f(&m, &k, a.data(), &lda, buf.p, &S, &alpha);
      const auto want = model_packed_a(
          m, k, S, alpha, [&](idx i, idx s) { return a[i + s * lda]; }, guard_value());
      expect_same_bits(buf.p, want, "copyan alpha " + std::to_string(alpha));
      // Panel 1, step 4, slot 1 is row 4 * 1 + 1 = 5 of column 4. The slot after it would be row
      // 6, past m = 6, so it holds padding.
      EXPECT_EQ(buf.p[S + 4 * 4 + 1], alpha * a[5 + 4 * lda]);
      EXPECT_EQ(bits(buf.p[S + 4 * 4 + 2]), bits(0.0));
    }
}

// Every shape, both paths of the worker (aligned a and even lda, or not),
// both orientations; zero slots stay +0.0 under an infinite alpha.
TEST(SxGemmPack, ABlocksAllPaths) {
  SX_NEEDS_SSSE3();
  const auto src = random_values(40 * 40 + 8, 2);
  for (idx m : {1, 2, 3, 4, 5, 8, 12, 13, 20})
    for (idx k : {1, 3, 4, 5, 8, 9})
      for (idx lda : {idx{24}, idx{25}})
        for (int mod : {0, 8}) {
          // Six spare elements per panel expose writes past the padded steps. They also move each
          // following panel by 16 bytes modulo 32, so panel starts alternate between two
          // alignments.
          const idx S = 4 * round4(k) + 6;
          const idx panels = (m + 3) / 4;
          Placed a(40 * 40, mod);
          std::copy(src.begin(), src.begin() + 40 * 40, a.p);
          for (bool trans : {false, true})
            for (double alpha : {0.75, double(INFINITY)}) {
              std::vector<copy_fn> fs = trans ? std::vector<copy_fn>{zmt_blas_sx_dgemm_copyat,
                                                                     zmt_blas_sx_dgemm_copyat_qtw}
                                              : std::vector<copy_fn>{zmt_blas_sx_dgemm_copyan,
                                                                     zmt_blas_sx_dgemm_copyan_qtw};
              for (copy_fn f : fs) {
                Placed buf(panels * S, 0, guard_value());
                f(&m, &k, a.p, &lda, buf.p, &S, &alpha);
                const auto want = model_packed_a(
                    m, k, S, alpha,
                    [&](idx i, idx s) { return trans ? a.p[s + i * lda] : a.p[i + s * lda]; },
                    guard_value());
                expect_same_bits(buf.p, want,
                                 "m " + std::to_string(m) + " k " + std::to_string(k) + " lda " +
                                     std::to_string(lda) + " mod " + std::to_string(mod) +
                                     (trans ? " T" : " N") + " alpha " + std::to_string(alpha));
              }
            }
        }
  // m or k below 1 writes nothing.
  Placed buf(64, 0, guard_value());
  const double alpha = 1.0;
  const idx S = 16, ld = 4;
  for (idx mm : {0, -1, 3})
    for (idx kk : {0, -2, 3}) {
      // Only the pair 3, 3 is a real block; the other eight pairs have at least one size below 1
      // and must leave the buffer alone.
      if (mm > 0 && kk > 0) continue;
      for (copy_fn f : {zmt_blas_sx_dgemm_copyan, zmt_blas_sx_dgemm_copyat_qtw})
        f(&mm, &kk, src.data(), &ld, buf.p, &S, &alpha);
    }
  for (int e = 0; e < 64; ++e) EXPECT_EQ(bits(buf.p[e]), bits(guard_value()));
}

// The worked example k = 5, n = 7, S = 32 for both descriptors, and every
// narrower group width; bit patterns move unchanged.
TEST(SxGemmPack, BPanels) {
  SX_NEEDS_SSSE3();
  auto b = random_values(30 * 30, 3);
  // These cells catch a packer that does arithmetic instead of moving bits: adding +0.0 would turn
  // -0.0 into +0.0, and an operation on the signalling NaN would set its quiet bit.
  b[0] = -0.0;
  b[1] = from_bits(0x7ff0000000000123ULL);  // signalling NaN payload
  b[31] = from_bits(0xfff8000000000456ULL);
  const copy_fn plain_n[] = {zmt_blas_sx_dgemm_copybn, zmt_blas_sx_dgemm_copybn_0,
                             zmt_blas_sx_dgemm_copybn_1};
  const copy_fn plain_t[] = {zmt_blas_sx_dgemm_copybt, zmt_blas_sx_dgemm_copybt_0,
                             zmt_blas_sx_dgemm_copybt_1};
  const idx ldb = 30;
  for (idx k : {1, 4, 5, 8})
    for (idx n : {1, 2, 3, 4, 5, 6, 7, 9})
      for (bool trans : {false, true})
        for (bool qtw : {false, true}) {
          // For k = 5 the groups lie back to back, S = 4 * 8 = 32, so an overrun of a full group
          // lands in the next one. Other k leave four guard elements between groups.
          const idx S = 4 * round4(k) + (k == 5 ? 0 : 4);
          const idx groups = (n + 3) / 4;
          const auto want = model_packed_b(
              k, n, S, qtw, [&](idx s, idx j) { return trans ? b[j + s * ldb] : b[s + j * ldb]; },
              guard_value());
          std::vector<copy_fn> fs;
          if (qtw)
            fs = {trans ? zmt_blas_sx_dgemm_copybt_qtw : zmt_blas_sx_dgemm_copybn_qtw};
          else
            for (int v = 0; v < 3; ++v) fs.push_back(trans ? plain_t[v] : plain_n[v]);
          for (copy_fn f : fs) {
            // The buffer starts 8 bytes past a 32-byte boundary, and S is a multiple of 4, so no
            // group starts on a 16-byte boundary.
            Placed buf(groups * S, 8, guard_value());
            f(&k, &n, b.data(), &ldb, buf.p, &S, nullptr);
            expect_same_bits(buf.p, want,
                             "k " + std::to_string(k) + " n " + std::to_string(n) +
                                 (trans ? " T" : " N") + (qtw ? " qtw" : " plain"));
          }
        }
  // The example's last group: 3 wide (plain) or 4 wide (qtw) per step.
  const idx k = 5, n = 7, S = 32;
  Placed plain(2 * S, 0, guard_value()), qtw(2 * S, 0, guard_value());
  zmt_blas_sx_dgemm_copybn(&k, &n, b.data(), &ldb, plain.p, &S, nullptr);
  zmt_blas_sx_dgemm_copybn_qtw(&k, &n, b.data(), &ldb, qtw.p, &S, nullptr);
  // Element (1, 4) is step 1, column 0 of group 1, so its offset in the group equals the group's
  // width: 3 plain, 4 for qtw. In the qtw group, offset 3 is the padded fourth column of step 0.
  EXPECT_EQ(plain.p[32 + 3], b[1 + 4 * ldb]);
  EXPECT_EQ(qtw.p[32 + 4], b[1 + 4 * ldb]);
  EXPECT_EQ(bits(qtw.p[32 + 3]), bits(0.0));
  // The plain group ends after 3 * 8 = 24 elements, making 32 + 24 = 56 the first untouched one;
  // the qtw group fills all 32, up to index 63.
  EXPECT_EQ(bits(plain.p[56]), bits(guard_value()));
  EXPECT_EQ(bits(qtw.p[63]), bits(0.0));
}

// Extension packing: the complex split (plain only) and the real-by-complex
// form, with the layouts of the ordinary packers.
TEST(SxGemmPack, ExtensionPacking) {
  SX_NEEDS_SSSE3();
  const idx S = 40;
  auto z = random_values(2 * 12 * 12, 4);  // complex, ld 24 doubles
  z[2 * 1 + 2 * 24 + 1] = INFINITY;         // element (1, 2) imaginary part
  const idx ld = 24;
  // Each buffer holds two groups of S = 40, so the shapes used below must stay within 8 columns or
  // rows and 10 padded steps.
  auto fresh = [&](std::vector<double>* v) { v->assign(2 * S, guard_value()); };
  std::vector<double> b0, b1, b2;
  auto check_b = [&](bool qtw, const char* trans, idx k, idx n, int split, double ar, double ai) {
    fresh(&b0), fresh(&b1), fresh(&b2);
    double* bufs[3] = {b0.data(), b1.data(), b2.data()};
    const double alpha[2] = {ar, ai};
    auto f = qtw ? zmt_blas_sx_dgemm_copyb_ext_qtw : zmt_blas_sx_dgemm_copyb_ext;
    const int got = f(split, trans, nullptr, nullptr, nullptr, &k, &n, z.data(), &ld, bufs, &S, alpha);
    // A split that is not served must return 1 and leave the three buffers as they were.
    const bool served = split == 4096 || (split == 256 && !qtw);
    EXPECT_EQ(got, served ? 0 : 1);
    const bool nt = *trans == 'N' || *trans == 'n';
    // Any letter other than N or T, in either case, counts as conjugate transpose; the sign change
    // also enters the re + im buffer.
    const bool conj = !nt && *trans != 'T' && *trans != 't';
    auto part = [&](idx s, idx j, int p) {
      const double* e = nt ? &z[2 * s + j * ld] : &z[2 * j + s * ld];
      return p == 0 ? e[0] : (conj ? -e[1] : e[1]);
    };
    std::vector<double> want[3];
    // Alpha 1 + 0i has to be a plain copy: the full product would compute im * 0, which is NaN for
    // the infinite element.
    const bool unit = ar == 1.0 && ai == 0.0;
    for (int p = 0; p < 3; ++p) {
      const bool written = served && (p < 2 || split == 256);
      want[p] = model_packed_b(
          k, n, S, qtw,
          [&](idx s, idx j) {
            const double re = part(s, j, 0), im = part(s, j, 1);
            if (split == 256) return p == 0 ? re : p == 1 ? im : re + im;
            if (unit) return p == 0 ? re : im;
            return p == 0 ? re * ar - im * ai : re * ai + im * ar;
          },
          guard_value());
      // Buffers not written are expected to be guard values throughout, including the slots where
      // the model put padding zeros.
      if (!written) want[p].assign(want[p].size(), guard_value());
      expect_same_bits(bufs[p], want[p],
                       std::string("B ext ") + trans + " split " + std::to_string(split) +
                           (qtw ? " qtw" : "") + " buffer " + std::to_string(p));
    }
  };
  for (const char* t : {"N", "t", "C"}) {
    check_b(false, t, 5, 6, 256, 1, 0);
    check_b(true, t, 5, 6, 256, 1, 0);
    check_b(false, t, 5, 6, 4096, 1, 0);
    check_b(true, t, 5, 5, 4096, 2, 0.5);
    check_b(false, t, 3, 7, 4096, 2, 0);
    check_b(false, t, 3, 7, 255, 1, 0);
    check_b(false, t, 3, 7, 512, 1, 0);
  }
  // alpha 2 + 0i: the infinite imaginary part makes a NaN real part.
  check_b(false, "N", 5, 6, 4096, 2, 0);
  // b0 still holds the output of the call just above, as check_b refills it on entry; another call
  // in between would change what is tested. The value is re * 2 - infinity * 0.
  EXPECT_TRUE(std::isnan(b0[4 * 1 + 2]));  // step 1, column 2

  // A: m = 6, k = 5; 256 splits a complex A, 4096 copies a real one.
  const auto r = random_values(12 * 12, 5);
  const idx m = 6, k = 5, ldr = 12;
  for (const char* t : {"N", "T", "C"})
    for (bool qtw : {false, true})
      for (int split : {256, 4096, 512}) {
        fresh(&b0), fresh(&b1), fresh(&b2);
        double* bufs[3] = {b0.data(), b1.data(), b2.data()};
        auto f = qtw ? zmt_blas_sx_dgemm_copya_ext_qtw : zmt_blas_sx_dgemm_copya_ext;
        const bool cplx = split == 256;
        const int got =
            f(split, t, nullptr, nullptr, nullptr, &m, &k, cplx ? z.data() : r.data(),
              cplx ? &ld : &ldr, bufs, &S);
        const bool served = split == 4096 || (cplx && !qtw);
        EXPECT_EQ(got, served ? 0 : 1);
        const bool nt = *t == 'N';
        for (int p = 0; p < 3; ++p) {
          // The A form takes no alpha, so the model multiplies by 1.0.
          auto want = model_packed_a(
              m, k, S, 1.0,
              [&](idx i, idx s) {
                if (!cplx) return nt ? r[i + s * ldr] : r[s + i * ldr];
                const double* e = nt ? &z[2 * i + s * ld] : &z[2 * s + i * ld];
                const double im = *t == 'C' ? -e[1] : e[1];
                return p == 0 ? e[0] : p == 1 ? im : e[0] + im;
              },
              guard_value());
          // A real A goes to buffer 0 alone, so the model's copies for buffers 1 and 2 are
          // replaced by guards.
          if (!served || (!cplx && p > 0)) want.assign(want.size(), guard_value());
          expect_same_bits(bufs[p], want,
                           std::string("A ext ") + t + " split " + std::to_string(split) +
                               (qtw ? " qtw" : "") + " buffer " + std::to_string(p));
        }
      }
  // Zero sizes: served, nothing written.
  fresh(&b0);
  // The three entries point at one buffer, so a single scan finds a write through any of them.
  double* bufs[3] = {b0.data(), b0.data(), b0.data()};
  const idx zero = 0;
  EXPECT_EQ(zmt_blas_sx_dgemm_copya_ext(256, "N", nullptr, nullptr, nullptr, &zero, &k, z.data(),
                                        &ld, bufs, &S),
            0);
  for (double v : b0) EXPECT_EQ(bits(v), bits(guard_value()));
}

}  // namespace
