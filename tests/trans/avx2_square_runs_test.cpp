// The avx2 set's transposing copy of double squares whose side is 8 times a
// power of two at unit strides: a loop over their 8 x 8 blocks in the
// halving's order that touches the lines of the blocks ahead (and streams
// its stores into a large B on whole lines). Results bit for bit against
// the element formula, the square alone and as a part of a larger halving,
// B on and off a line boundary, every other cell of B untouched.
#include <gtest/gtest.h>

#include "copy_check.h"
#include "trans_model.h"

using namespace trans_test;

extern "C" void zmt_trans_avx2_zmt_domatcopy2_t(u64, u64, double, const double*, u64, u64, double*, u64,
                                                u64);

namespace {

TEST(TransAvx2SquareRuns, ResultsEqualTheElementFormula) {
  if (!has_avx2()) GTEST_SKIP() << "this processor has no AVX2 and FMA: the avx2 set cannot run";
  struct Case {
    u64 rows, cols, lda, ldb, b_offset;
  };
  const Case cases[] = {
      {16, 16, 16, 16, 0},     {64, 64, 67, 64, 3},     {32, 32, 32, 40, 0},
      {128, 64, 130, 128, 0},  {64, 128, 128, 72, 1},   {24, 24, 24, 24, 0},
      {1024, 1024, 1024, 1024, 0}, {1024, 1024, 1024, 1024, 1}, {512, 1024, 1024, 520, 0},
  };
  for (const Case& c : cases)
    for (double alpha : {1.0, 0.7, -0.0}) {
      SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " alpha " << alpha);
      check<double>(zmt_trans_avx2_zmt_domatcopy2_t, c.rows, c.cols, c.lda, c.ldb, alpha, c.b_offset);
    }
}

}  // namespace
