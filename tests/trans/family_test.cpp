// The transposition family's members of every kernel set against a plain
// reference: shapes, orderings, letters (both cases, unknown), scale
// factors, guard cells around the written part, in-place and out-of-place.
#include <gtest/gtest.h>

#include <string>

#include "service/cpu/cpu_detect_internal.h"
#include "service/threads/threads.h"
#include "trans/trans.h"
#include "trans_model.h"

using namespace trans_test;

namespace {

// The entries pick their set from the CPU type; unless the run names one,
// take the AVX2 set's type (the detection of this program may give a type
// it has no set for on newer processors).
class ForcedType : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("ZMT_DEBUG_CPU_TYPE")) {
      setenv("ZMT_DEBUG_CPU_TYPE", has_avx2() ? "5" : "0", 1);
      zmt_serv_cpu_detect_reset();
    }
  }
};
[[maybe_unused]] auto* const kForcedType = ::testing::AddGlobalTestEnvironment(new ForcedType);

struct shape { u64 rows, cols; };
const shape kShapes[] = {{0, 9}, {1, 1}, {1, 7}, {4, 4}, {5, 5}, {10, 7}, {17, 240}, {17, 241}, {65, 64}};
const char kOrderings[] = {'R', 'c'};
const char kLetters[] = {'N', 't', 'R', 'C', 'n', 'T', 'r', 'c', 'X'};

// A matrix in storage with spare cells after every line and after the end,
// filled with a pattern the routines never write.
template <class T> struct stored {
  u64 lines, len, ld;
  std::vector<T> cells;
  stored(u64 lines_, u64 len_, u64 ld_) : lines(lines_), len(len_), ld(ld_) {
    cells.resize(lines * ld + 5);
    std::memset(cells.data(), 0x7B, cells.size() * sizeof(T));
  }
  T* data() { return cells.data(); }
};

template <class T> T guard_value() {
  T g;
  std::memset(&g, 0x7B, sizeof g);
  return g;
}

template <class T> std::string label(const char* set, char o, char t, shape s) {
  return std::string(set) + " " + traits<T>::name + " ordering " + o + " op " + t + " " +
         std::to_string(s.rows) + "x" + std::to_string(s.cols);
}

// B := alpha*op(A) for one set, ordering, letter and shape; B has two spare
// cells per line, and any cell outside op(A) must keep its guard value.
template <class T> void check_omatcopy(const kset& set, char o, char t, shape s, T alpha,
                                       std::mt19937& g) {
  const bool col = (o & 0xDF) == 'C';
  const int k = op_of(t);
  const bool tr = k == 1 || k == 3, cj = (k == 2 || k == 3) && traits<T>::cplx;
  const u64 lda = (col ? s.rows : s.cols) + 3;
  stored<T> a(col ? s.cols : s.rows, col ? s.rows : s.cols, lda);
  for (auto& x : a.cells) x = value<T>(g);
  const u64 br = tr ? s.cols : s.rows, bc = tr ? s.rows : s.cols;
  const u64 ldb = (col ? br : bc) + 2;
  stored<T> b(col ? bc : br, col ? br : bc, ldb);
  set.get<T>().omatcopy(o, t, s.rows, s.cols, alpha, a.data(), lda, b.data(), ldb);
  std::vector<bool> written(b.cells.size(), false);
  const bool active = k >= 0 && ((o & 0xDF) == 'R' || col) && s.rows && s.cols;
  if (active) {
    for (u64 i = 0; i < s.rows; ++i)
      for (u64 j = 0; j < s.cols; ++j) {
        ld x = wide(at(a.data(), lda, i, j, col));
        if (cj) x = conj(x);
        const ld want = mul(wide(alpha), x);
        T& got = tr ? at(b.data(), ldb, j, i, col) : at(b.data(), ldb, i, j, col);
        written[&got - b.data()] = true;
        ASSERT_TRUE(near(got, want, mag(wide(alpha)) * mag(x)))
            << label<T>(set.name, o, t, s) << " at " << i << "," << j;
      }
  }
  for (u64 p = 0; p < b.cells.size(); ++p)
    if (!written[p]) {
      ASSERT_TRUE(same_bits(b.cells[p], guard_value<T>())) << label<T>(set.name, o, t, s) << " cell " << p;
    }
}

// AB := alpha*op(AB) in place, checked on the cells of the result.
template <class T> void check_imatcopy(const kset& set, char o, char t, shape s, u64 lda,
                                       u64 ldb, T alpha, std::mt19937& g) {
  const bool col = (o & 0xDF) == 'C';
  const int k = op_of(t);
  const bool tr = k == 1 || k == 3, cj = (k == 2 || k == 3) && traits<T>::cplx;
  const u64 in_lines = col ? s.cols : s.rows;
  const u64 br = tr ? s.cols : s.rows, bc = tr ? s.rows : s.cols;
  const u64 out_lines = col ? bc : br;
  const u64 size = std::max(in_lines * lda, out_lines * ldb);
  stored<T> ab(1, size, size);
  for (u64 p = 0; p < size; ++p) ab.cells[p] = value<T>(g);
  const std::vector<T> before = ab.cells;
  set.get<T>().imatcopy(o, t, s.rows, s.cols, alpha, ab.data(), lda, ldb);
  const std::string what = label<T>(set.name, o, t, s) + " lda " + std::to_string(lda) +
                           " ldb " + std::to_string(ldb);
  for (u64 p = size; p < ab.cells.size(); ++p) ASSERT_TRUE(same_bits(ab.cells[p], before[p])) << what;
  // Square shapes whose leading dimensions fit a square path ignore the
  // ordering (complex "C" needs the contiguous one).
  const bool square_t = k == 1 || (k == 3 && !traits<T>::cplx);
  const bool square_any_order = s.rows == s.cols && lda == ldb && (square_t || lda == s.rows);
  if (k < 0 || s.rows == 0 || s.cols == 0 || (!square_any_order && (o & 0xDF) != 'R' && !col)) {
    for (u64 p = 0; p < size; ++p) ASSERT_TRUE(same_bits(ab.cells[p], before[p])) << what << " untouched";
    return;
  }
  const bool col_view = col || ((o & 0xDF) != 'R');
  T* in = const_cast<T*>(before.data());
  for (u64 i = 0; i < s.rows; ++i)
    for (u64 j = 0; j < s.cols; ++j) {
      ld x = wide(at(in, lda, i, j, col_view));
      if (cj) x = conj(x);
      const ld want = mul(wide(alpha), x);
      T& got = tr ? at(ab.data(), ldb, j, i, col_view) : at(ab.data(), ldb, i, j, col_view);
      ASSERT_TRUE(near(got, want, mag(wide(alpha)) * mag(x))) << what << " at " << i << "," << j;
    }
}

// C := alpha*opa(A) + beta*opb(B); C's spare cells keep their guard value.
template <class T> void check_omatadd(const kset& set, char o, char ta, char tb, shape s,
                                      T alpha, T beta, std::mt19937& g) {
  const bool col = (o & 0xDF) == 'C';
  const int ka = op_of(ta), kb = op_of(tb);
  auto operand = [&](int k, u64 extra) {
    const bool tr = k == 1 || k == 3;
    const u64 r = tr ? s.cols : s.rows, c = tr ? s.rows : s.cols;
    stored<T> x(col ? c : r, col ? r : c, (col ? r : c) + extra);
    for (auto& v : x.cells) v = value<T>(g);
    return x;
  };
  stored<T> a = operand(ka, 1), b = operand(kb, 2);
  const u64 ldc = (col ? s.rows : s.cols) + 3;
  stored<T> c(col ? s.cols : s.rows, col ? s.rows : s.cols, ldc);
  set.get<T>().omatadd(o, ta, tb, s.rows, s.cols, alpha, a.data(), a.ld, beta, b.data(), b.ld,
                       c.data(), ldc);
  const std::string what = label<T>(set.name, o, ta, s) + " opb " + tb;
  std::vector<bool> written(c.cells.size(), false);
  if (ka >= 0 && kb >= 0 && s.rows && s.cols) {
    auto elem = [&](stored<T>& x, int k, u64 i, u64 j) {
      const bool tr = k == 1 || k == 3;
      ld v = wide(tr ? at(x.data(), x.ld, j, i, col) : at(x.data(), x.ld, i, j, col));
      return (k >= 2 && traits<T>::cplx) ? conj(v) : v;
    };
    for (u64 i = 0; i < s.rows; ++i)
      for (u64 j = 0; j < s.cols; ++j) {
        const ld pa = mul(wide(alpha), elem(a, ka, i, j)), pb = mul(wide(beta), elem(b, kb, i, j));
        T& got = at(c.data(), ldc, i, j, col);
        written[&got - c.data()] = true;
        ASSERT_TRUE(near(got, add(pa, pb), 2 * (mag(pa) + mag(pb)))) << what << " at " << i << "," << j;
      }
  }
  for (u64 p = 0; p < c.cells.size(); ++p)
    if (!written[p]) {
      ASSERT_TRUE(same_bits(c.cells[p], guard_value<T>())) << what << " cell " << p;
    }
}

template <class T> class Family : public ::testing::Test {};
using Precisions = ::testing::Types<float, double, c8, z16>;
TYPED_TEST_SUITE(Family, Precisions);

TYPED_TEST(Family, OutOfPlaceCopy) {
  using T = TypeParam;
  std::mt19937 g(1);
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    for (char o : kOrderings)
      for (char t : kLetters)
        for (shape s : kShapes) check_omatcopy<T>(set, o, t, s, make<T>(1.5, -0.75), g);
    // Unit scale (the copying paths), an unknown ordering, -0.
    for (shape s : {shape{5, 5}, shape{17, 241}}) {
      check_omatcopy<T>(set, 'R', 'T', s, make<T>(1, 0), g);
      check_omatcopy<T>(set, 'C', 'C', s, make<T>(1, -0.0), g);
      check_omatcopy<T>(set, 'Q', 'N', s, make<T>(1, 0), g);
    }
  }
}

TYPED_TEST(Family, InPlaceCopy) {
  using T = TypeParam;
  std::mt19937 g(2);
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    for (char o : {'R', 'c', 'Q'})
      for (char t : kLetters)
        for (T alpha : {make<T>(1, 0), make<T>(-2.5, 0.5)}) {
          // Square and contiguous, square with spare cells, and shapes of
          // any kind with larger leading dimensions on either side.
          for (u64 n : {1, 5, 13, 16, 24, 72, 130}) check_imatcopy<T>(set, o, t, {n, n}, n, n, alpha, g);
          for (u64 n : {5, 16, 72}) check_imatcopy<T>(set, o, t, {n, n}, n + 3, n + 3, alpha, g);
          for (shape s : {shape{3, 2}, shape{10, 7}, shape{7, 10}, shape{1, 9}, shape{17, 24}}) {
            const u64 in = (o & 0xDF) == 'C' ? s.rows : s.cols;
            const u64 out = (op_of(t) & 1) ? ((o & 0xDF) == 'C' ? s.cols : s.rows) : in;
            check_imatcopy<T>(set, o, t, s, in, out, alpha, g);
            check_imatcopy<T>(set, o, t, s, in + 1, out + 2, alpha, g);
            check_imatcopy<T>(set, o, t, s, in + 3, out, alpha, g);
          }
          check_imatcopy<T>(set, o, t, {0, 4}, 4, 4, alpha, g);
        }
  }
}

TYPED_TEST(Family, Sum) {
  using T = TypeParam;
  std::mt19937 g(3);
  const char letters[] = {'N', 'T', 'r', 'c', 'X'};
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    for (char o : {'R', 'c', 'Q'})
      for (char ta : letters)
        for (char tb : letters)
          for (shape s : {shape{0, 3}, shape{1, 7}, shape{5, 5}, shape{10, 7}, shape{3, 17}})
            check_omatadd<T>(set, o, ta, tb, s, make<T>(0.75, -1.25), make<T>(-1.5, 0.5), g);
  }
}

// C = B at the same leading dimension with transb "N", and C = A with
// transa "N" and transb "T" (the mixed kernel's in-place path), accumulate.
TYPED_TEST(Family, SumIntoAnOperand) {
  using T = TypeParam;
  std::mt19937 g(4);
  for (const kset& set : sets()) {
    if (!set.runs()) continue;
    for (char o : {'R', 'C'})
      for (shape s : {shape{1, 1}, shape{4, 4}, shape{5, 5}, shape{9, 4}, shape{3, 17}, shape{33, 20}}) {
        const bool col = o == 'C';
        const u64 lines = col ? s.cols : s.rows, len = col ? s.rows : s.cols, ld_ = len + 2;
        const u64 tlines = col ? s.rows : s.cols, tlen = col ? s.cols : s.rows, tld = tlen + 1;
        std::vector<T> cmat(lines * ld_), other(lines * ld_), bt(tlines * tld);
        for (auto& v : cmat) v = value<T>(g);
        for (auto& v : other) v = value<T>(g);
        for (auto& v : bt) v = value<T>(g);
        const T alpha = make<T>(0.375, 1.5), beta = make<T>(-1.25, 0.625);
        for (char tb : {'N', 'T'}) {
          std::vector<T> cc = cmat;
          const std::vector<T>& b = tb == 'N' ? other : bt;
          const u64 ldb = tb == 'N' ? ld_ : tld;
          if (tb == 'N')  // C := alpha*A + beta*C
            set.get<T>().omatadd(o, 'N', 'N', s.rows, s.cols, alpha, b.data(), ldb, beta, cc.data(), ld_, cc.data(), ld_);
          else  // C := alpha*C + beta*B^T
            set.get<T>().omatadd(o, 'N', 'T', s.rows, s.cols, alpha, cc.data(), ld_, beta, b.data(), ldb, cc.data(), ld_);
          for (u64 i = 0; i < s.rows; ++i)
            for (u64 j = 0; j < s.cols; ++j) {
              const ld cv = wide(at(const_cast<T*>(cmat.data()), ld_, i, j, col));
              const ld bv = wide(tb == 'N' ? at(const_cast<T*>(b.data()), ldb, i, j, col)
                                           : at(const_cast<T*>(b.data()), ldb, j, i, col));
              const ld pa = tb == 'N' ? mul(wide(alpha), bv) : mul(wide(alpha), cv);
              const ld pb = tb == 'N' ? mul(wide(beta), cv) : mul(wide(beta), bv);
              ASSERT_TRUE(near(at(cc.data(), ld_, i, j, col), add(pa, pb), 2 * (mag(pa) + mag(pb))))
                  << set.name << " " << traits<T>::name << " " << o << tb << " " << s.rows << "x" << s.cols
                  << " at " << i << "," << j;
            }
        }
      }
  }
}

// Through the entries, with the thread team: large copies and square
// transposes on 1, 2, 3 and 8 threads give the reference's values.
TYPED_TEST(Family, ThreadedPathsThroughTheEntries) {
  using T = TypeParam;
  std::mt19937 g(5);
  zmt_serv_set_dynamic(0);
  const kset entry = {"entry", false, always,
                      {zmt_trans_zmt_somatcopy, zmt_trans_zmt_simatcopy, zmt_trans_zmt_somatadd},
                      {zmt_trans_zmt_domatcopy, zmt_trans_zmt_dimatcopy, zmt_trans_zmt_domatadd},
                      {zmt_trans_zmt_comatcopy, zmt_trans_zmt_cimatcopy, zmt_trans_zmt_comatadd},
                      {zmt_trans_zmt_zomatcopy, zmt_trans_zmt_zimatcopy, zmt_trans_zmt_zomatadd}};
  for (int threads : {1, 2, 3, 8}) {
    const int previous = zmt_serv_set_num_threads_local(threads);
    for (char o : {'R', 'C'})
      for (char t : {'N', 'T', 'c', 'r'})
        for (shape s : {shape{64, 128}, shape{100, 37}, shape{17, 241}})
          check_omatcopy<T>(entry, o, t, s, make<T>(1, 0), g);
    if (threads == 8) check_omatcopy<T>(entry, 'C', 'T', {999, 1000}, make<T>(2, 0), g);
    for (u64 n : {128, 192}) {
      // 64-byte aligned storage for the tiled team path.
      std::vector<T> buf(n * n + 64 / sizeof(T));
      T* ab = buf.data();
      while (reinterpret_cast<std::uintptr_t>(ab) % 64) ++ab;
      for (u64 p = 0; p < n * n; ++p) ab[p] = value<T>(g);
      const std::vector<T> before(ab, ab + n * n);
      entry.get<T>().imatcopy('C', 'T', n, n, make<T>(1, 0), ab, n, n);
      for (u64 i = 0; i < n; ++i)
        for (u64 j = 0; j < n; ++j)
          ASSERT_TRUE(same_bits(ab[j * n + i], before[i * n + j])) << threads << " threads n " << n;
    }
    zmt_serv_set_num_threads_local(previous);
  }
}

// The threaded copy's blocks meet without gaps or overlaps: a 1-D split
// with uneven lines (1024 on 6 threads), a power-of-two grid (32 x 1024 on
// 64 threads) and more threads than lines (17 rows on 32 threads).
TEST(TransThreadedCopy, BlocksTileTheMatrix) {
  std::mt19937 g(6);
  zmt_serv_set_dynamic(0);
  const kset entry = {"entry", false, always,
                      {zmt_trans_zmt_somatcopy, nullptr, nullptr},
                      {zmt_trans_zmt_domatcopy, nullptr, nullptr},
                      {zmt_trans_zmt_comatcopy, nullptr, nullptr},
                      {zmt_trans_zmt_zomatcopy, nullptr, nullptr}};
  struct seam { int threads; char o, t; shape s; };
  for (seam c : {seam{6, 'R', 'N', {1024, 1024}}, seam{6, 'C', 'T', {1024, 1000}},
                 seam{64, 'R', 'T', {32, 1024}}, seam{64, 'C', 'N', {32, 1024}},
                 seam{32, 'C', 'T', {17, 300}}, seam{32, 'R', 'N', {17, 300}}}) {
    const int previous = zmt_serv_set_num_threads_local(c.threads);
    check_omatcopy<double>(entry, c.o, c.t, c.s, 0.5, g);
    check_omatcopy<z16>(entry, c.o, c.t == 'T' ? 'C' : 'R', c.s, make<z16>(0.5, 2), g);
    zmt_serv_set_num_threads_local(previous);
  }
}

}  // namespace
