# The 64-bit build runs the 32-bit program's avx descriptor kernels and
# packers natively, under test names (zmt_test32_avx_*): the kernels'
# sources as they are, the packers through avx_pack32_instance.cpp.
zmt_test_native32(blas_avx_gemm32_test zmt_test32_avx avx
  SOURCES
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_tile.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_edge.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/avx_pack32_instance.cpp
  DEFINES ZMT_TEST_KERNELS32=1)
