# The 64-bit no-copy kernel tests (A as stored and A transposed) also run
# the 32-bit program's 4x6 configuration: a test-only object library of it,
# compiled with the avx2 set's flags.
zmt_test_native32("blas_avx2_nocopy_test;blas_avx2_nocopy_tn_test" zmt_test_avx2_nocopy_4x6 avx2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avx2_nocopy_4x6.cpp
  TEST_DEFINES ZMT_TEST_NOCOPY_4X6=1)
