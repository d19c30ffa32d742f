// The sx3 set's own transposing copy: the page units, block heights and
// column-group variant it chooses (its choice seam), how it moves one
// column of a row block (prefetch columns, alignment peel, 16-byte stores,
// singles), the double complex four-column routine, and its results bit
// for bit against the element formula and the baseline and avx sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "copy_check.h"
#include "support/page_end.h"
#include "trans/kernel/blocked_plan.h"
#include "trans_model.h"

using namespace trans_test;

#define SX3_COPY_T_DECL_(set)                                                                      \
  extern "C" void zmt_trans_##set##_zmt_somatcopy2_t(u64, u64, float, const float*, u64, u64,     \
                                                     float*, u64, u64);                          \
  extern "C" void zmt_trans_##set##_zmt_domatcopy2_t(u64, u64, double, const double*, u64, u64,   \
                                                     double*, u64, u64);                         \
  extern "C" void zmt_trans_##set##_zmt_comatcopy2_t(u64, u64, c8, const c8*, u64, u64, c8*, u64, \
                                                     u64);                                       \
  extern "C" void zmt_trans_##set##_zmt_zomatcopy2_t(u64, u64, z16, const z16*, u64, u64, z16*,   \
                                                     u64, u64);
SX3_COPY_T_DECL_(sx3) SX3_COPY_T_DECL_(def) SX3_COPY_T_DECL_(avx)

namespace {

#define SX3_NEEDS_SSE42() \
  if (!has_sse42()) GTEST_SKIP() << "this processor has no SSE4.2: the sx3 set cannot run"

using plan_fn = zmt_trans_blocked_plan (*)(u64, u64, int, u64, u64, const void*, u64, u64);
using segment_fn = zmt_trans_segment_plan (*)(u64, u64, u64, const void*);

plan_fn plan_of(char type) {
  return type == 's' ? zmt_trans_sx3_somatcopy2_t_plan
         : type == 'd' ? zmt_trans_sx3_domatcopy2_t_plan
         : type == 'c' ? zmt_trans_sx3_comatcopy2_t_plan
                       : zmt_trans_sx3_zomatcopy2_t_plan;
}
segment_fn segment_of(char type) {
  return type == 's' ? zmt_trans_sx3_somatcopy2_t_segment
         : type == 'd' ? zmt_trans_sx3_domatcopy2_t_segment
         : type == 'c' ? zmt_trans_sx3_comatcopy2_t_segment
                       : zmt_trans_sx3_zomatcopy2_t_segment;
}

alignas(64) const char kBase[64] = {};

// An address `at` bytes past a 64-byte boundary (the seam only looks at it).
const void* address(u64 at) { return reinterpret_cast<const void*>(std::uintptr_t{1} << 20 | at); }

TEST(TransSx3Blocked, PageUnitsBlockHeightAndColumnGroups) {
  SX3_NEEDS_SSE42();
  struct Case {
    char type;
    u64 lda, ldb;
    u64 pa;
    int nr, group;
  };
  const Case cases[] = {
      // The documented shapes: a narrow B, the critical pitch of 32 KiB that
      // cuts a wide B's block to 8 lines, the single precision residues.
      {'z', 300, 20, 1, 4, 1},     {'z', 2048, 300, 1, 8, 1},   {'d', 4096, 600, 1, 8, 1},
      {'d', 600, 21, 1, 8, 1},     {'s', 1100, 23, 1, 16, 1},   {'s', 8200, 20, 1, 16, 16},
      {'s', 8193, 1100, 1, 46, 16}, {'s', 8312, 100, 1, 16, 16}, {'s', 8192, 8192, 1, 46, 16},
      {'s', 8194, 100, 1, 16, 1},  {'s', 8320, 100, 1, 16, 1},  {'c', 4096, 600, 1, 8, 1},
      // Short lines of A: several lines to a page unit.
      {'d', 100, 100, 6, 48, 1},   {'d', 100, 1000, 6, 324, 1}, {'c', 100, 100, 6, 48, 1},
      {'z', 100, 100, 3, 12, 1},   {'z', 100, 300, 3, 174, 1},  {'s', 100, 100, 11, 176, 1},
      {'s', 1, 100, 1024, 16384, 1}, {'d', 512, 600, 1, 54, 1}, {'d', 513, 600, 1, 54, 1},
      // A critical pitch with a narrow B keeps its height; a zero ldb is a narrow B.
      {'d', 4096, 100, 1, 8, 1},   {'z', 2048, 0, 1, 4, 1},     {'s', 1100, 0, 1, 16, 1},
  };
  for (const Case& c : cases) {
    const zmt_trans_blocked_plan p = plan_of(c.type)(20, 9, 1, c.lda, 1, kBase, c.ldb, 1);
    const std::string what = std::string(1, c.type) + " " + std::to_string(c.lda) + "/" + std::to_string(c.ldb);
    EXPECT_EQ(p.path, zmt_trans_path_blocked) << what;
    EXPECT_EQ(p.page_lines, c.pa) << what;
    EXPECT_EQ(p.height, c.nr) << what;
    EXPECT_EQ(p.buffer_cols, c.group) << what;
    EXPECT_EQ(p.chunk, 9u) << what;
  }
}

TEST(TransSx3Blocked, PathChoice) {
  SX3_NEEDS_SSE42();
  struct Case {
    char type;
    u64 rows, cols;
    int one;
    u64 lda, sa, sb;
    const void* b;
    int path;
  };
  const void* off = kBase + 4;  // no 32-byte alignment is asked for
  const Case cases[] = {
      {'d', 10, 10, 0, 10, 1, 1, kBase, zmt_trans_path_scaled},
      {'z', 10, 10, 1, 10, 2, 1, kBase, zmt_trans_path_copied},
      {'s', 10, 10, 1, 10, 1, 2, kBase, zmt_trans_path_copied},
      {'d', 10, 10, 1, 0, 1, 1, kBase, zmt_trans_path_copied},
      {'z', 1, 4, 1, 4, 1, 1, kBase, zmt_trans_path_line},
      {'c', 9, 1, 1, 1, 1, 1, kBase, zmt_trans_path_line},
      {'z', 2, 4, 1, 4, 1, 1, kBase, zmt_trans_path_four_columns},
      {'z', 7, 4, 1, 9, 1, 1, off, zmt_trans_path_four_columns},
      {'c', 7, 4, 1, 9, 1, 1, kBase, zmt_trans_path_blocked},
      {'z', 7, 5, 1, 9, 1, 1, kBase, zmt_trans_path_blocked},
      {'s', 2, 2, 1, 2, 1, 1, off, zmt_trans_path_blocked},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_of(c.type)(c.rows, c.cols, c.one, c.lda, c.sa, c.b, 20, c.sb).path, c.path)
        << c.type << " " << c.rows << "x" << c.cols << " one " << c.one << " lda " << c.lda << " strides "
        << c.sa << "," << c.sb;
}

TEST(TransSx3Blocked, ColumnSegmentMoves) {
  SX3_NEEDS_SSE42();
  struct Case {
    char type;
    u64 n, j, cols, at;  // at: bytes past a 64-byte boundary
    int prefetch, head, stores, aligned, tail;
  };
  const Case cases[] = {
      // d 21 x 17, ldb 21: line 3 of B 8 bytes past 16, not a prefetch
      // column; line 1 equally placed but 17 - 1 = 16 columns from the end.
      {'d', 8, 3, 17, 3 * 21 * 8, 0, 1, 3, 1, 1},
      {'d', 8, 1, 17, 21 * 8, 1, 0, 4, 0, 0},
      // s 23 x 35, ldb 23: line 1 of B 12 bytes past 16; line 3 a prefetch column.
      {'s', 16, 1, 35, 23 * 4, 0, 1, 3, 1, 3},
      {'s', 16, 3, 35, 3 * 23 * 4, 1, 0, 4, 0, 0},
      // Prefetch columns: groups of 4 stores, single stores (s), singles.
      {'s', 23, 3, 35, 0, 1, 0, 5, 0, 3},
      {'d', 13, 1, 17, 8, 1, 0, 4, 0, 5},
      {'c', 7, 0, 8, 0, 1, 0, 0, 0, 7},
      // s: 8 lines outside a prefetch column are two stores wherever they start.
      {'s', 8, 0, 35, 4, 0, 0, 2, 0, 0},
      {'s', 8, 0, 35, 0, 0, 0, 2, 0, 0},
      // Aligned runs, runs too short for a store after the peel, runs not on
      // an element boundary.
      {'s', 9, 0, 35, 16, 0, 0, 2, 1, 1},
      {'s', 3, 0, 35, 0, 0, 3, 0, 0, 0},
      {'s', 6, 0, 35, 4, 0, 6, 0, 0, 0},
      {'s', 7, 0, 35, 4, 0, 3, 1, 1, 0},
      {'s', 16, 0, 35, 2, 0, 16, 0, 0, 0},
      {'d', 9, 0, 17, 4, 0, 9, 0, 0, 0},
      {'d', 1, 0, 17, 0, 0, 1, 0, 0, 0},
      {'c', 5, 0, 17, 40, 0, 1, 2, 1, 0},
      // z: every element one store, a prefetch in every fourth column.
      {'z', 5, 2, 6, 8, 1, 0, 5, 0, 0},
      {'z', 5, 1, 6, 0, 0, 0, 5, 0, 0},
  };
  for (const Case& c : cases) {
    const zmt_trans_segment_plan s = segment_of(c.type)(c.n, c.j, c.cols, address(c.at));
    const std::string what = std::string(1, c.type) + " n " + std::to_string(c.n) + " column " +
                             std::to_string(c.j) + "/" + std::to_string(c.cols) + " at +" + std::to_string(c.at);
    EXPECT_EQ(s.prefetch, c.prefetch) << what;
    EXPECT_EQ(s.head, c.head) << what;
    EXPECT_EQ(s.stores, c.stores) << what;
    EXPECT_EQ(s.aligned, c.aligned) << what;
    EXPECT_EQ(s.tail, c.tail) << what;
  }
}

struct Shape {
  u64 rows, cols, lda, ldb;
};

// The documented shapes (blocks of 4, 4, 4, 1; 8, 8, 4; the column groups
// of 16, 16, 8 and of 46 and 4 lines; the residue 60), several lines to a
// page unit with a narrow and a wide B, one full group and a lone short
// group, the four-column shapes of every step combination, single lines;
// blocks whose runs are whole 64-byte lines at every column of an aligned
// B (4096/600, 2048/300, 128/64, 1100/48) bypass the cache.
const Shape kShapes[] = {
    {13, 11, 300, 20},  {20, 6, 2048, 300}, {20, 9, 4096, 600},  {21, 17, 600, 21},  {23, 35, 1100, 23},
    {20, 40, 8200, 20}, {50, 37, 8193, 1100}, {19, 33, 8312, 40}, {47, 70, 100, 100}, {30, 9, 100, 1000},
    {17, 16, 8192, 17}, {33, 15, 8192, 40}, {64, 100, 128, 64},  {2, 4, 4, 2},       {3, 4, 4, 3},
    {5, 4, 6, 5},       {7, 4, 4, 7},       {8, 4, 9, 12},       {2, 5, 5, 2},       {1, 37, 37, 1},
    {37, 1, 1, 37},     {0, 9, 9, 1},       {9, 0, 1, 9},       {40, 35, 1100, 48},
};

TEST(TransSx3Blocked, ResultsEqualTheElementFormula) {
  SX3_NEEDS_SSE42();
  for (const Shape& s : kShapes) {
    for (u64 off : {u64(0), u64(1), u64(2), u64(3)})
      check<float>(zmt_trans_sx3_zmt_somatcopy2_t, s.rows, s.cols, s.lda, s.ldb, 1.0f, off);
    for (u64 off : {u64(0), u64(1)}) {
      check<double>(zmt_trans_sx3_zmt_domatcopy2_t, s.rows, s.cols, s.lda, s.ldb, 1.0, off);
      check<c8>(zmt_trans_sx3_zmt_comatcopy2_t, s.rows, s.cols, s.lda, s.ldb, c8{1, -0.0f}, off);
      check<z16>(zmt_trans_sx3_zmt_zomatcopy2_t, s.rows, s.cols, s.lda, s.ldb, z16{1, 0}, off);
    }
    check<z16>(zmt_trans_sx3_zmt_zomatcopy2_t, s.rows, s.cols, s.lda, s.ldb, z16{1, -0.0}, 0);
    check<float>(zmt_trans_sx3_zmt_somatcopy2_t, s.rows, s.cols, s.lda, s.ldb, 0.7f, 0);
    check<double>(zmt_trans_sx3_zmt_domatcopy2_t, s.rows, s.cols, s.lda, s.ldb, -2.3, 0);
  }
  // Strides other than 1 and a zero lda take the recursive copy.
  check<double>(zmt_trans_sx3_zmt_domatcopy2_t, 9, 7, 20, 40, 1.0, 0, 2, 3);
  check<z16>(zmt_trans_sx3_zmt_zomatcopy2_t, 7, 4, 8, 20, z16{1, 0}, 0, 1, 2);
  check<float>(zmt_trans_sx3_zmt_somatcopy2_t, 9, 7, 0, 10, 1.0f, 0);
}

// The same B from the sx3, baseline and avx kernels on the same data, also
// with scaling (rounded products, no fused multiply-add) and a real NaN alpha.
template <class T>
void same_as_other_sets(copy_kernel<T> sx3, copy_kernel<T> def, copy_kernel<T> avx, const Shape& s,
                        T alpha) {
  std::mt19937 g(static_cast<unsigned>(s.rows * 977 + s.cols));
  std::vector<T> a(s.rows * s.lda + s.cols + 1);
  for (auto& x : a) x = value<T>(g);
  const u64 len = s.cols * s.ldb + s.rows + 8;
  std::vector<T> b0(len);
  for (auto& x : b0) x = value<T>(g);
  std::vector<T> b1 = b0, b2 = b0, b3 = b0;
  sx3(s.rows, s.cols, alpha, a.data(), s.lda, 1, b1.data() + 1, s.ldb, 1);
  def(s.rows, s.cols, alpha, a.data(), s.lda, 1, b2.data() + 1, s.ldb, 1);
  const std::string what = std::string(1, traits<T>::name) + " " + std::to_string(s.rows) + "x" +
                           std::to_string(s.cols) + " lda " + std::to_string(s.lda) + " ldb " +
                           std::to_string(s.ldb);
  EXPECT_EQ(std::memcmp(b1.data(), b2.data(), len * sizeof(T)), 0) << what << ": sx3 and def differ";
  if (!has_avx()) return;
  avx(s.rows, s.cols, alpha, a.data(), s.lda, 1, b3.data() + 1, s.ldb, 1);
  EXPECT_EQ(std::memcmp(b1.data(), b3.data(), len * sizeof(T)), 0) << what << ": sx3 and avx differ";
}

TEST(TransSx3Blocked, SameBitsAsTheBaselineAndAvxSets) {
  SX3_NEEDS_SSE42();
  const double nan = std::nan("");
  for (const Shape& s : kShapes) {
    for (double alpha : {1.0, -1.0 / 3, nan}) {
      same_as_other_sets<float>(zmt_trans_sx3_zmt_somatcopy2_t, zmt_trans_def_zmt_somatcopy2_t,
                                zmt_trans_avx_zmt_somatcopy2_t, s, static_cast<float>(alpha));
      same_as_other_sets<double>(zmt_trans_sx3_zmt_domatcopy2_t, zmt_trans_def_zmt_domatcopy2_t,
                                 zmt_trans_avx_zmt_domatcopy2_t, s, alpha);
    }
    for (const auto& [re, im] : {std::pair<double, double>{1, 0}, {1, -0.0}, {0.3, -1.7}}) {
      same_as_other_sets<c8>(zmt_trans_sx3_zmt_comatcopy2_t, zmt_trans_def_zmt_comatcopy2_t,
                             zmt_trans_avx_zmt_comatcopy2_t, s, make<c8>(re, im));
      same_as_other_sets<z16>(zmt_trans_sx3_zmt_zomatcopy2_t, zmt_trans_def_zmt_zomatcopy2_t,
                              zmt_trans_avx_zmt_zomatcopy2_t, s, make<z16>(re, im));
    }
  }
  if (!has_avx()) GTEST_SKIP() << "compared with the baseline set only: this processor has no AVX";
}

// A and B each end where an unreadable page begins: the stores, the column
// groups' 16-element reads and the four-column routine stay inside.
template <class T>
void at_page_end(copy_kernel<T> k, const Shape& s) {
  const u64 na = (s.rows - 1) * s.lda + s.cols, nb = (s.cols - 1) * s.ldb + s.rows;
  zmt_test::page_end pa((na * sizeof(T) + 7) / 8), pb((nb * sizeof(T) + 7) / 8);
  ASSERT_NE(pa.end(), nullptr);
  ASSERT_NE(pb.end(), nullptr);
  T* a = reinterpret_cast<T*>(reinterpret_cast<char*>(pa.end()) - na * sizeof(T));
  T* b = reinterpret_cast<T*>(reinterpret_cast<char*>(pb.end()) - nb * sizeof(T));
  for (u64 i = 0; i < na; ++i) a[i] = make<T>(double(i), -double(i));
  k(s.rows, s.cols, make<T>(1, 0), a, s.lda, 1, b, s.ldb, 1);
  for (u64 i = 0; i < s.rows; ++i)
    for (u64 j = 0; j < s.cols; ++j)
      if (!same_bits(b[j * s.ldb + i], a[i * s.lda + j])) {
        ADD_FAILURE() << traits<T>::name << " " << s.rows << "x" << s.cols << " at (" << i << "," << j << ")";
        return;
      }
}

TEST(TransSx3Blocked, OperandsRightBeforeAnUnreadablePage) {
  SX3_NEEDS_SSE42();
  for (const Shape& s : {Shape{20, 40, 8200, 20}, Shape{21, 17, 600, 21}, Shape{23, 35, 1100, 23},
                         Shape{13, 11, 300, 20}, Shape{7, 4, 4, 7}, Shape{5, 4, 4, 5}, Shape{33, 15, 8192, 33}}) {
    at_page_end<float>(zmt_trans_sx3_zmt_somatcopy2_t, s);
    at_page_end<double>(zmt_trans_sx3_zmt_domatcopy2_t, s);
    at_page_end<c8>(zmt_trans_sx3_zmt_comatcopy2_t, s);
    at_page_end<z16>(zmt_trans_sx3_zmt_zomatcopy2_t, s);
  }
}

}  // namespace
