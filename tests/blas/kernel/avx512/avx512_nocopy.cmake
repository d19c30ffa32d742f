# The 64-bit no-copy kernel tests also run the 32-bit program's 8x6
# configuration: a test-only object library of it, compiled with the avx512
# set's flags.
zmt_test_native32(blas_avx512_nocopy_test zmt_test_avx512_nocopy_8x6 avx512
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avx512_nocopy_8x6.cpp
  TEST_DEFINES ZMT_TEST_NOCOPY_8X6=1)
