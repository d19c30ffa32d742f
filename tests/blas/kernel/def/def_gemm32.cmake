# The 64-bit build runs the 32-bit program's baseline GEMM kernels and
# packers natively, with the 32-bit baseline flags, under test names
# (zmt_test32_def_*).
zmt_test_native32(blas_def_gemm32_test zmt_test32_def def
  SOURCES
    ${CMAKE_SOURCE_DIR}/blas/kernel/def/gemm32_inner.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/def/gemm32_pack.cpp
  FLAGS -msse2
  DEFINES ZMT_TEST_KERNELS32=1)
