# The 64-bit build runs the 32-bit program's avx descriptor kernels
# natively: a test-only object library of their sources, compiled with the
# set's flags and 32-bit integers under test names (zmt_test32_avx_*).
if(TARGET blas_avx_gemm32_test AND ZMT_BITS EQUAL 64)
  add_library(zmt_test32_avx OBJECT
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_tile.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_edge.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx/gemm32_entry.cpp)
  target_compile_options(zmt_test32_avx PRIVATE ${ZMT_SETFLAGS_avx})
  target_compile_definitions(zmt_test32_avx PRIVATE
    ZMT_KSET=avx ZMT_KSET_IS_avx=1 ZMT_TEST_KERNELS32=1)
  target_include_directories(zmt_test32_avx PRIVATE ${CMAKE_SOURCE_DIR})
  target_sources(blas_avx_gemm32_test PRIVATE $<TARGET_OBJECTS:zmt_test32_avx>)
endif()
