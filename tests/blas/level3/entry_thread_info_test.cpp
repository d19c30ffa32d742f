// Matrix descriptors and the threading record: element addressing of plain
// and transposed operands, sub-blocks of sub-blocks, the letters, and the
// thread-subset lookup.
#include <gtest/gtest.h>

#include "blas/level3/thread_info.h"

namespace {

// Only addresses are compared, so data stays uninitialised. The transposed operand stores its 5
// rows as columns 10 apart: element (4, 3) is at 3 + 4 * 10 = 43, inside the 50 elements.
TEST(MatrixDesc, TransposedAccessorIsThePlainOneWithIndicesSwapped) {
  double data[50];
  blas_matrix_desc d;
  blas_initialize_matrix("T", 5, 4, data, 10, &d);
  for (zmt_int i = 0; i < 5; ++i)
    for (zmt_int j = 0; j < 4; ++j) {
      EXPECT_EQ(getPointer_trans(i, j, &d), getPointer_notrans(j, i, &d));
      EXPECT_EQ(getPointer_trans(i, j, &d), data + j + i * 10);
    }
}

// Offsets of nested blocks add up: (3, 2) then (4, 5) must equal one block at (7, 7). The array
// holds either layout, as "T" needs 15 columns of 20, or 300 elements.
TEST(MatrixDesc, SubBlockOfSubBlockAddressesTheSameElements) {
  double data[400];
  for (const char* letter : {"N", "T"}) {
    blas_matrix_desc d;
    blas_initialize_matrix(letter, 15, 12, data, 20, &d);
    const blas_matrix_desc s1 = zmt_sub_desc(d, 3, 2, 10, 8);
    const blas_matrix_desc s2 = zmt_sub_desc(s1, 4, 5, 3, 2);
    const blas_matrix_desc direct = zmt_sub_desc(d, 7, 7, 3, 2);
    EXPECT_EQ(s2.rows, 3);
    EXPECT_EQ(s2.columns, 2);
    EXPECT_EQ(s2.rows0, 15);  // sub-blocks keep the creation row count
    EXPECT_EQ(s2.ld, 20);
    EXPECT_EQ(s2.flags, d.flags);
    // Each descriptor is asked through its own address function, so the same loop covers both
    // letters.
    for (zmt_int i = 0; i < 3; ++i)
      for (zmt_int j = 0; j < 2; ++j)
        EXPECT_EQ(s2.address(i, j, &s2), direct.address(i, j, &direct)) << letter;
  }
}

TEST(MatrixDesc, Letters) {
  double data[4];
  // An unknown letter and a null one both give flags 0 but differ in accessor: "X" gets the
  // transposed one, null the plain one.
  const struct {
    const char* letter;
    std::uint32_t flags;
    blas_element_address_fn address;
  } cases[] = {{"N", 1, getPointer_notrans}, {"n", 1, getPointer_notrans},
               {"T", 2, getPointer_trans},   {"t", 2, getPointer_trans},
               {"C", 4, getPointer_trans},   {"c", 4, getPointer_trans},
               {"X", 0, getPointer_trans},   {nullptr, 0, getPointer_notrans}};
  for (const auto& c : cases) {
    blas_matrix_desc d;
    blas_initialize_matrix(c.letter, 2, 2, data, 2, &d);
    // A null letter must not be streamed as a C string, so the message substitutes a word.
    EXPECT_EQ(d.flags, c.flags) << (c.letter ? c.letter : "null");
    EXPECT_EQ(d.address, c.address) << (c.letter ? c.letter : "null");
    EXPECT_EQ(d.element_size, 8);
    EXPECT_EQ(d.row_offset, 0);
    EXPECT_EQ(d.column_offset, 0);
  }
}

TEST(ThreadInfo, SubsetLookup) {
  thread_info info = zmt_thread_info_template;
  // These made-up addresses are only compared, never dereferenced.
  team_barrier* a_barrier = reinterpret_cast<team_barrier*>(0x1000);
  team_barrier* b_barrier = reinterpret_cast<team_barrier*>(0x2000);
  info.a_subset_barrier = a_barrier;
  info.b_subset_barrier = b_barrier;
  // The two subsets get different numbers and counts, so a mix-up between them would show.
  info.thread_number = 3;
  info.threads = 8;
  info.b_thread_number = 1;
  info.b_threads = 2;
  team_barrier* barrier = nullptr;
  std::int32_t number = 0, count = 0;
  blas_thread_get_thread_subset_data(&info, 0, &barrier, &number, &count);
  EXPECT_EQ(barrier, a_barrier);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(count, 8);
  blas_thread_get_thread_subset_data(&info, 1, &barrier, &number, &count);
  EXPECT_EQ(barrier, b_barrier);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(count, 2);
  // The outputs still hold subset 1's values here, so the checks show that an unknown subset
  // overwrites them with null and -1.
  blas_thread_get_thread_subset_data(&info, 2, &barrier, &number, &count);
  EXPECT_EQ(barrier, nullptr);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(count, -1);
  blas_thread_get_thread_subset_data(&info, 0, nullptr, nullptr, nullptr);  // writes nothing
}

}  // namespace
