# The 64-bit build runs the 32-bit program's avx512 triangular-solve kernels
# natively (the emulator of the 32-bit flavour has no AVX-512), under test
# names zmt_test32_avx512_dtrsv_<kernel>.
zmt_test_native32(blas_avx512_gemv_test zmt_test32_avx512_trsv avx512 CURRENT_ONLY
  SOURCES ${CMAKE_SOURCE_DIR}/blas/kernel/avx512/trsv.cpp
  DEFINES ZMT_TEST_KERNELS32=1
  TEST_DEFINES ZMT_TEST_AVX512_TRSV32=1)
