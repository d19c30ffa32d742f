# The 64-bit build runs the 32-bit program's baseline GEMM kernels and
# packers natively: a test-only object library of their sources, compiled
# with the 32-bit baseline flags and 32-bit integers under test names
# (zmt_test32_def_*).
if(TARGET blas_def_gemm32_test AND ZMT_BITS EQUAL 64)
  add_library(zmt_test32_def OBJECT
    ${CMAKE_SOURCE_DIR}/blas/kernel/def/gemm32_inner.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/def/gemm32_pack.cpp)
  target_compile_options(zmt_test32_def PRIVATE -msse2)
  target_compile_definitions(zmt_test32_def PRIVATE
    ZMT_KSET=def ZMT_KSET_IS_def=1 ZMT_TEST_KERNELS32=1)
  target_include_directories(zmt_test32_def PRIVATE ${CMAKE_SOURCE_DIR})
  target_sources(blas_def_gemm32_test PRIVATE $<TARGET_OBJECTS:zmt_test32_def>)
endif()
