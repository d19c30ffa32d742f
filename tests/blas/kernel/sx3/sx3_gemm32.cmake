# The 64-bit build runs the 32-bit program's two-row descriptor kernels
# natively, under test names (zmt_test32_sx3_*).
zmt_test_native32(blas_sx3_gemm32_test zmt_test32_sx3 sx3
  SOURCES ${CMAKE_SOURCE_DIR}/blas/kernel/sx3/gemm32_kernels.cpp
  DEFINES ZMT_TEST_KERNELS32=1)
