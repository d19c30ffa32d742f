# The 64-bit earlier build runs the earlier 32-bit program's avx and avx2
# GEMM pieces natively, under test names (zmt_test32_<set>_*): the kernels'
# sources as they are, the packers through the avx test instance.
foreach(_set avx avx2)
  zmt_test_native32(blas_avx2_gemm32_prev_test zmt_test32_prev_${_set} ${_set}
    SOURCES
      ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_tile.cpp
      ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_edge.cpp
      ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_entry.cpp
      ${CMAKE_SOURCE_DIR}/tests/blas/kernel/avx/avx_pack32_instance.cpp
    DEFINES ZMT_TEST_KERNELS32=1
    TEST_DEFINES ZMT_TEST_GEMM32_PREV_NATIVE=1)
endforeach()
