// The avx set's cache-blocked transposing copy of real matrices: the block
// height, buffered mode, store kind and column chunk it chooses for the
// documented leading dimensions (through its choice seam, no timing), and
// its results, bit for bit, against the element formula on every path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "copy_check.h"
#include "trans/kernel/blocked_plan.h"
#include "trans_model.h"

using namespace trans_test;

// Argument order, as check passes it: rows, cols, alpha, A, lda, the stride inside a line of A, B,
// ldb, the stride inside a line of B. Element (i, j) is read at i*lda + j*sa and lands at j*ldb +
// i*sb.
extern "C" void zmt_trans_avx_zmt_somatcopy2_t(u64, u64, float, const float*, u64, u64, float*, u64, u64);
extern "C" void zmt_trans_avx_zmt_domatcopy2_t(u64, u64, double, const double*, u64, u64, double*, u64, u64);
extern "C" void zmt_trans_avx_zmt_comatcopy2_t(u64, u64, c8, const c8*, u64, u64, c8*, u64, u64);
extern "C" void zmt_trans_avx_zmt_zomatcopy2_t(u64, u64, z16, const z16*, u64, u64, z16*, u64, u64);

namespace {

// Default destination address for the choice tests. Its 64-byte alignment keeps a misaligned B
// from forcing the unblocked path, so the tables below see just the effect of sizes and leading
// dimensions.
alignas(64) const int kAligned[16] = {};

// Fixes what the tables don't vary: 100 columns, unit strides, and 1 as the third argument, the
// flag for alpha equal to one (PathChoice passes 0 there to get the scaled path).
zmt_trans_blocked_plan plan_s(u64 rows, u64 lda, u64 ldb, const void* b = nullptr) {
  return zmt_trans_avx_somatcopy2_t_plan(rows, 100, 1, lda, 1, b ? b : kAligned, ldb, 1);
}
zmt_trans_blocked_plan plan_d(u64 rows, u64 lda, u64 ldb, const void* b = nullptr) {
  return zmt_trans_avx_domatcopy2_t_plan(rows, 100, 1, lda, 1, b ? b : kAligned, ldb, 1);
}

// The choice tests compute a plan without copying anything and have no processor check, so the
// choice functions must also run where AVX is absent.
TEST(TransAvxBlocked, SinglePrecisionChoice) {
  struct Case {
    u64 lda, ldb;
    int height, buffer_cols;
    u64 chunk;
  };
  // Page geometry above 2^24, the product's 32-bit wrap, the buffered slots.
  const Case cases[] = {
      {4096, 4096, 40, 1, 4096},    {8192, 8192, 40, 16, 4096},  {100, 50000, 504, 1, 1024},
      {2048, 2048, 8, 1, 4096},     {32768, 32768, 16, 1, 4096}, {32768, 16384, 40, 16, 4096},
      {8193, 8192, 40, 16, 4096},   {8200, 8192, 40, 16, 4096},  {8312, 8192, 40, 16, 4096},
      {8314, 8192, 40, 1, 4096},    {512, 512, 16, 1, 1024},     {513, 513, 16, 1, 4096},
      {2000, 1000, 16, 1, 4096},    {600, 30000, 88, 1, 4096},   {8192, 1000, 16, 16, 4096},
  };
  // The row count stays at 64, so differences come from lda and ldb alone. With ldb 8192, lda 8312
  // (120 past 8192) still expects 16 buffered columns and 8314 expects 1. For 32768/32768 the
  // product times 4 bytes is 2^32, which is 0 in 32 bits, and the expected height is 16 where
  // 32768/16384 expects 40.
  for (const Case& c : cases) {
    const zmt_trans_blocked_plan p = plan_s(64, c.lda, c.ldb);
    EXPECT_EQ(p.path, zmt_trans_path_blocked) << c.lda << "/" << c.ldb;
    EXPECT_EQ(p.height, c.height) << c.lda << "/" << c.ldb;
    EXPECT_EQ(p.buffer_cols, c.buffer_cols) << c.lda << "/" << c.ldb;
    EXPECT_EQ(p.store_kind, 8) << c.lda << "/" << c.ldb;
    // In these tables the chunk follows the byte length of a line of A: up to 2048 bytes it spans
    // 4096 bytes of columns, beyond that 16384. For floats, lda 512 is 2048 bytes and gives 1024
    // columns, while lda 513 gives 4096.
    EXPECT_EQ(p.chunk, c.chunk) << c.lda << "/" << c.ldb;
  }
}

// Unlike the float table, this one varies the row count: at 1024/2048, 64 rows expect height 16
// with store kind 16, and 63 rows drop both to 8. Few rows alone don't decide it, since 8 rows at
// 4096/4096 expect 16 again.
TEST(TransAvxBlocked, DoublePrecisionChoice) {
  struct Case {
    u64 rows, lda, ldb;
    int height, store_kind;
    u64 chunk;
  };
  const Case cases[] = {
      {64, 1024, 2048, 16, 16, 2048}, {63, 1024, 2048, 8, 8, 2048},   {1000, 16384, 128, 8, 8, 2048},
      {1000, 1000, 1000, 8, 8, 2048}, {1000, 256, 256, 8, 8, 512},    {1000, 4000, 4000, 16, 16, 2048},
      {8, 4096, 4096, 16, 16, 2048},  {1000, 257, 257, 8, 8, 2048},
  };
  for (const Case& c : cases) {
    const zmt_trans_blocked_plan p = plan_d(c.rows, c.lda, c.ldb);
    EXPECT_EQ(p.path, zmt_trans_path_blocked) << c.rows << " " << c.lda << "/" << c.ldb;
    EXPECT_EQ(p.height, c.height) << c.rows << " " << c.lda << "/" << c.ldb;
    // Doubles stay unbuffered even at lda 16384, where the float table has buffered cases at 8192.
    EXPECT_EQ(p.buffer_cols, 1);
    EXPECT_EQ(p.store_kind, c.store_kind) << c.rows << " " << c.lda << "/" << c.ldb;
    EXPECT_EQ(p.chunk, c.chunk) << c.lda;
  }
}

// Height and store kind are separate choices here: double complex at 3000/3000 expects height 16
// for both 70 and 63 rows, but store kind 16 for the first and 8 for the second.
TEST(TransAvxBlocked, ComplexChoice) {
  struct Case {
    bool z;
    u64 rows, lda, ldb;
    int height, store_kind;
    u64 chunk;
  };
  const Case cases[] = {
      {true, 21, 15, 24, 16, 8, 256},        {true, 64, 1024, 1024, 56, 8, 1024},
      {true, 64, 2048, 512, 8, 8, 1024},     {true, 64, 4096, 256, 4, 8, 1024},
      {true, 70, 3000, 3000, 16, 16, 1024},  {true, 63, 3000, 3000, 16, 8, 1024},
      {true, 64, 128, 128, 16, 8, 256},      {false, 70, 1024, 2048, 16, 16, 2048},
      {false, 30, 1024, 2048, 8, 8, 2048},   {false, 70, 256, 256, 8, 8, 512},
      {false, 10, 3000, 3000, 16, 16, 2048},
  };
  for (const Case& c : cases) {
    // The two choice functions share one signature, so a single loop serves both element types
    // through a pointer.
    const auto plan = c.z ? zmt_trans_avx_zomatcopy2_t_plan : zmt_trans_avx_comatcopy2_t_plan;
    const zmt_trans_blocked_plan p = plan(c.rows, 100, 1, c.lda, 1, kAligned, c.ldb, 1);
    const std::string what = std::string(c.z ? "z " : "c ") + std::to_string(c.rows) + " " +
                             std::to_string(c.lda) + "/" + std::to_string(c.ldb);
    EXPECT_EQ(p.path, zmt_trans_path_blocked) << what;
    EXPECT_EQ(p.height, c.height) << what;
    EXPECT_EQ(p.store_kind, c.store_kind) << what;
    EXPECT_EQ(p.chunk, c.chunk) << what;
  }
  // A destination 8 or 16 bytes past a 32-byte boundary, or 4 rows: unblocked.
  alignas(32) static z16 b[4];
  // The first table row has the same 21 rows and 15/24 leading dimensions and expects a blocked
  // plan with an aligned B, so the shifted address is what this case tests.
  EXPECT_EQ(zmt_trans_avx_zomatcopy2_t_plan(21, 13, 1, 15, 1, b + 1, 24, 1).path, zmt_trans_path_unblocked);
  EXPECT_EQ(zmt_trans_avx_comatcopy2_t_plan(21, 13, 1, 15, 1, reinterpret_cast<c8*>(b) + 1, 24, 1).path,
            zmt_trans_path_unblocked);
  EXPECT_EQ(zmt_trans_avx_zomatcopy2_t_plan(4, 13, 1, 15, 1, b, 24, 1).path, zmt_trans_path_unblocked);
  // A single row is also below the 5-row minimum for blocking, yet it must be reported as a line:
  // that case takes precedence over the unblocked one.
  EXPECT_EQ(zmt_trans_avx_zomatcopy2_t_plan(1, 13, 1, 15, 1, b, 24, 1).path, zmt_trans_path_line);
}

TEST(TransAvxBlocked, PathChoice) {
  // Eight doubles are fewer than a 10 x 10 destination needs. That is enough because the choice
  // functions take B as a const address and the test copies nothing through it.
  alignas(32) static double b[8];
  const void* off = reinterpret_cast<const char*>(b) + 8;
  // From here each case changes one condition of a plain 10 x 10 copy: alpha not one, a stride in
  // A, a stride in B, a zero lda, one row, one column, then a B that is 8 bytes off its boundary.
  EXPECT_EQ(zmt_trans_avx_domatcopy2_t_plan(10, 10, 0, 10, 1, b, 10, 1).path, zmt_trans_path_scaled);
  EXPECT_EQ(zmt_trans_avx_domatcopy2_t_plan(10, 10, 1, 10, 2, b, 10, 1).path, zmt_trans_path_copied);
  EXPECT_EQ(zmt_trans_avx_domatcopy2_t_plan(10, 10, 1, 10, 1, b, 10, 3).path, zmt_trans_path_copied);
  EXPECT_EQ(zmt_trans_avx_domatcopy2_t_plan(10, 10, 1, 0, 1, b, 10, 1).path, zmt_trans_path_copied);
  EXPECT_EQ(zmt_trans_avx_somatcopy2_t_plan(1, 10, 1, 10, 1, b, 10, 1).path, zmt_trans_path_line);
  EXPECT_EQ(zmt_trans_avx_somatcopy2_t_plan(10, 1, 1, 10, 1, b, 10, 1).path, zmt_trans_path_line);
  EXPECT_EQ(zmt_trans_avx_domatcopy2_t_plan(10, 10, 1, 10, 1, off, 10, 1).path, zmt_trans_path_unblocked);
  // Boundary pair for the row count: 4 rows stay unblocked and 5 are blocked, with everything else
  // equal.
  EXPECT_EQ(zmt_trans_avx_somatcopy2_t_plan(4, 10, 1, 10, 1, b, 10, 1).path, zmt_trans_path_unblocked);
  EXPECT_EQ(zmt_trans_avx_somatcopy2_t_plan(5, 10, 1, 10, 1, b, 10, 1).path, zmt_trans_path_blocked);
}

// A has rows lines of at least cols elements, and B has cols lines of at least rows elements. A
// new shape therefore needs lda >= cols and ldb >= rows; with a smaller ldb, lines of B would
// overlap and the element check would fail.
struct Shape {
  u64 rows, cols, lda, ldb;
};

// Kernel shapes of both element types (blocks of 8, 12, 16, 20 lines and
// 4 to 24 columns with their remainders), blocks cut by the chunks and the
// page-geometry heights, the two-tile s shape, and the unblocked shapes.
const Shape kShapes[] = {
    {0, 9, 9, 1},       {5, 0, 1, 5},        {1, 37, 37, 1},      {37, 1, 1, 37},     {4, 4, 4, 4},
    {3, 9, 9, 3},       {8, 13, 13, 8},      {8, 8, 8, 8},        {8, 5, 5, 8},       {12, 16, 16, 12},
    {16, 20, 20, 16},   {12, 12, 12, 12},    {20, 4, 4, 20},      {16, 32, 32, 16},   {16, 24, 24, 16},
    {17, 241, 241, 24}, {65, 64, 64, 72},    {100, 1030, 1030, 104}, {45, 2100, 2100, 48},
    {41, 4100, 4100, 48}, {41, 100, 8192, 600}, {41, 100, 8192, 2000}, {47, 130, 8200, 1100},
    {100, 40, 600, 30000}, {130, 70, 1024, 2048}, {21, 30, 30, 21},    {20, 40, 4096, 256},
    {60, 30, 1024, 1024}, {21, 13, 15, 24},     {70, 9, 3000, 3000}, {70, 21, 4000, 4004},
    {35, 2050, 60000, 36},
};

TEST(TransAvxBlocked, ResultsEqualTheElementFormula) {
  // Running these kernels without AVX would raise an illegal instruction, so the processor check
  // must come before the first call.
  if (!has_avx()) GTEST_SKIP() << "this processor has no AVX: the avx set cannot run";
  for (const Shape& s : kShapes) {
    // 4 elements: a destination 32 bytes into a 64-byte line.
    for (u64 off : {u64(0), u64(1), u64(4)}) {
      // The offset counts elements from a 64-byte boundary, so its byte distance depends on the
      // type: 1 and 4 are 4 and 16 bytes for float, 8 and 32 for double.
      check<float>(zmt_trans_avx_zmt_somatcopy2_t, s.rows, s.cols, s.lda, s.ldb, 1.0f, off);
      check<double>(zmt_trans_avx_zmt_domatcopy2_t, s.rows, s.cols, s.lda, s.ldb, 1.0, off);
    }
    for (u64 off : {u64(0), u64(1), u64(4)}) {
      // Complex alpha has to equal one here, because check compares complex results with the
      // unmultiplied element of A. The -0.0 imaginary part below still compares equal to zero and
      // must count as one; a real multiplication could change signs of zero or NaN bits.
      check<c8>(zmt_trans_avx_zmt_comatcopy2_t, s.rows, s.cols, s.lda, s.ldb, c8{1, 0}, off);
      check<z16>(zmt_trans_avx_zmt_zomatcopy2_t, s.rows, s.cols, s.lda, s.ldb, z16{1, -0.0}, off);
    }
    // An alpha other than one is tried for the real types, where check multiplies the expected
    // value itself, in the element's own precision.
    check<float>(zmt_trans_avx_zmt_somatcopy2_t, s.rows, s.cols, s.lda, s.ldb, 0.7f, 0);
    check<double>(zmt_trans_avx_zmt_domatcopy2_t, s.rows, s.cols, s.lda, s.ldb, -2.3, 0);
  }
  // Strides other than 1 and a zero lda take the recursive copy.
  check<double>(zmt_trans_avx_zmt_domatcopy2_t, 9, 7, 20, 40, 1.0, 0, 2, 3);
  // With lda 0 every row of A is the same 7 elements: check allocates 8*0 + 6 + 1 = 7 of them, and
  // each of the 7 lines of B must hold one value repeated 9 times.
  check<float>(zmt_trans_avx_zmt_somatcopy2_t, 9, 7, 0, 10, 1.0f, 0);
}

}  // namespace

// ---- The mixed sum C := alpha*A + beta*B^T -------------------------------

#define AVX_NT_DECL_(set, p, T)                                                                  \
  extern "C" void zmt_trans_##set##_zmt_##p##omatadd_nt(u64, u64, T, const T*, u64, T, const T*, \
                                                        u64, T*, u64);
AVX_NT_DECL_(avx, s, float) AVX_NT_DECL_(avx, d, double) AVX_NT_DECL_(avx, c, c8) AVX_NT_DECL_(avx, z, z16)
AVX_NT_DECL_(sx3, s, float) AVX_NT_DECL_(sx3, d, double) AVX_NT_DECL_(sx3, c, c8) AVX_NT_DECL_(sx3, z, z16)
AVX_NT_DECL_(def, s, float) AVX_NT_DECL_(def, d, double) AVX_NT_DECL_(def, c, c8) AVX_NT_DECL_(def, z, z16)

namespace {

// The plan depends on ldb and ldc alone; the matrix size isn't an argument.
TEST(TransAvxSumNt, BlockWidthAndLineGroup) {
  struct Case {
    char type;
    u64 ldb, ldc;
    int width, group;
  };
  // Neighbouring cases pin the limits: for double complex at ldb 2048, ldc 300 expects width 8 and
  // ldc 200 expects 4. For float, ldb 8193 still expects line groups of 16, while 8194 expects
  // none.
  const Case cases[] = {
      {'d', 1000, 1000, 48, 1}, {'z', 100, 100, 8, 1},   {'z', 2048, 300, 8, 1}, {'z', 2048, 200, 4, 1},
      {'d', 4096, 4000, 8, 1},  {'d', 4096, 100, 8, 1},  {'c', 4096, 4000, 8, 1}, {'s', 8192, 2000, 40, 16},
      {'s', 8193, 100, 16, 16}, {'s', 8194, 2000, 40, 1}, {'s', 8194, 1000, 16, 1}, {'d', 100, 100, 48, 1},
      {'s', 0, 0, 16, 16},
  };
  for (const Case& c : cases) {
    const auto plan = c.type == 's' ? zmt_trans_avx_somatadd_nt_plan
                      : c.type == 'd' ? zmt_trans_avx_domatadd_nt_plan
                      : c.type == 'c' ? zmt_trans_avx_comatadd_nt_plan
                                      : zmt_trans_avx_zomatadd_nt_plan;
    const zmt_trans_nt_plan p = plan(c.ldb, c.ldc);
    EXPECT_EQ(p.width, c.width) << c.type << " " << c.ldb << "/" << c.ldc;
    EXPECT_EQ(p.group, c.group) << c.type << " " << c.ldb << "/" << c.ldc;
  }
  // The sx3 set keeps the width unrounded (work area up to 16 x 46).
  const Case sx3_cases[] = {
      {'d', 1000, 1000, 54, 1}, {'z', 100, 100, 12, 1},   {'z', 2048, 300, 8, 1},  {'z', 2048, 200, 4, 1},
      {'d', 4096, 4000, 8, 1},  {'s', 8192, 2000, 46, 16}, {'s', 8193, 100, 16, 16}, {'s', 8194, 2000, 46, 1},
      {'c', 1000, 1000, 54, 1},
  };
  // Compared with the avx table, 54 stands where that has 48, 46 where it has 40 and 12 where it
  // has 8: the avx widths are these rounded down to a multiple of 8, except that 4 stays 4.
  for (const Case& c : sx3_cases) {
    const auto plan = c.type == 's' ? zmt_trans_sx3_somatadd_nt_plan
                      : c.type == 'd' ? zmt_trans_sx3_domatadd_nt_plan
                      : c.type == 'c' ? zmt_trans_sx3_comatadd_nt_plan
                                      : zmt_trans_sx3_zomatadd_nt_plan;
    const zmt_trans_nt_plan p = plan(c.ldb, c.ldc);
    EXPECT_EQ(p.width, c.width) << "sx3 " << c.type << " " << c.ldb << "/" << c.ldc;
    EXPECT_EQ(p.group, c.group) << "sx3 " << c.type << " " << c.ldb << "/" << c.ldc;
  }
}

// The avx kernel against the baseline set's (both round each product, then
// add) on the same data, bit for bit: in place through blocks, line groups
// and the single line or column, and out of place.
template <class T>
void nt_same_as_baseline(void (*avx)(u64, u64, T, const T*, u64, T, const T*, u64, T*, u64),
                         void (*def)(u64, u64, T, const T*, u64, T, const T*, u64, T*, u64), u64 rows,
                         u64 cols, u64 ldb, u64 ldc, bool in_place) {
  // Seeding from the shape makes a failure repeatable and gives the in-place and out-of-place runs
  // the same data.
  std::mt19937 g(static_cast<unsigned>(rows * 7 + cols + ldb));
  // A uses ldc as its leading dimension, which in-place use requires, so it is sized like C. B
  // enters transposed and so has cols lines of ldb elements.
  std::vector<T> a(rows * ldc), b(cols * ldb), c1(rows * ldc), c2;
  for (auto& v : a) v = value<T>(g);
  for (auto& v : b) v = value<T>(g);
  for (auto& v : c1) v = value<T>(g);
  c2 = c1;
  // Neither 1/3 nor -2/7 is exact in binary, so the products round, and a kernel that fused the
  // multiply with the add would show up as different bits.
  const T alpha = make<T>(1.0 / 3, -0.7), beta = make<T>(-2.0 / 7, 1.1);
  // In place, each kernel must read its own copy of C; sharing one would feed the second kernel
  // the first one's results.
  const T* a1 = in_place ? c1.data() : a.data();
  const T* a2 = in_place ? c2.data() : a.data();
  avx(rows, cols, alpha, a1, ldc, beta, b.data(), ldb, c1.data(), ldc);
  def(rows, cols, alpha, a2, ldc, beta, b.data(), ldb, c2.data(), ldc);
  // The comparison covers the gap between cols and ldc too. Both copies started equal, so a stray
  // write there by one kernel is caught as well.
  for (u64 p = 0; p < c1.size(); ++p)
    if (!same_bits(c1[p], c2[p])) {
      ADD_FAILURE() << traits<T>::name << " " << rows << "x" << cols << " ldb " << ldb << " ldc " << ldc
                    << (in_place ? " in place" : "") << ": cell " << p;
      return;
    }
}

TEST(TransAvxSumNt, SameValuesAsTheBaselineSet) {
  struct Shape {
    u64 rows, cols, ldb, ldc;
  };
  // The plan table expects float line groups of 16 at ldb 8192 and none at 8194, hence both values
  // here. The one-row, one-column and 1 x 1 shapes cover the cases with no full block.
  const Shape shapes[] = {{37, 100, 8192, 1100}, {5, 30, 8192, 40},  {20, 100, 1000, 1000}, {33, 70, 4096, 300},
                          {9, 1, 9, 5},          {1, 20, 7, 20},     {1, 1, 1, 1},          {40, 37, 2048, 200},
                          {37, 45, 8194, 1100},  {17, 23, 17, 23},   {30, 60, 100, 100},
                          {45, 110, 1001, 1003}, {63, 57, 64, 57}};
  int sets_run = 0;
  // The second pass checks the sx3 set, whose kernels then go in through the parameter named avx.
  for (const bool avx : {true, false}) {
    // A set the processor lacks is passed over without ending the test, so the other can still be
    // compared.
    if (avx ? !has_avx() : !has_sse42()) continue;
    ++sets_run;
    for (const Shape& s : shapes)
      for (bool in_place : {true, false}) {
        nt_same_as_baseline<float>(avx ? zmt_trans_avx_zmt_somatadd_nt : zmt_trans_sx3_zmt_somatadd_nt,
                                   zmt_trans_def_zmt_somatadd_nt, s.rows, s.cols, s.ldb, s.ldc, in_place);
        nt_same_as_baseline<double>(avx ? zmt_trans_avx_zmt_domatadd_nt : zmt_trans_sx3_zmt_domatadd_nt,
                                    zmt_trans_def_zmt_domatadd_nt, s.rows, s.cols, s.ldb, s.ldc, in_place);
        nt_same_as_baseline<c8>(avx ? zmt_trans_avx_zmt_comatadd_nt : zmt_trans_sx3_zmt_comatadd_nt,
                                zmt_trans_def_zmt_comatadd_nt, s.rows, s.cols, s.ldb, s.ldc, in_place);
        nt_same_as_baseline<z16>(avx ? zmt_trans_avx_zmt_zomatadd_nt : zmt_trans_sx3_zmt_zomatadd_nt,
                                 zmt_trans_def_zmt_zomatadd_nt, s.rows, s.cols, s.ldb, s.ldc, in_place);
      }
  }
  // The skip comes after the loop because it applies when neither set ran; one set is enough for a
  // real result.
  if (sets_run == 0) GTEST_SKIP() << "this processor has neither AVX nor SSE4.2: only the baseline set runs";
}

}  // namespace
