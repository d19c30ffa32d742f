# The 64-bit build runs the 32-bit program's two-row descriptor kernels
# natively: a test-only object library of their source, compiled with the
# sx3 set's flags and 32-bit integers under test names (zmt_test32_sx3_*).
if(TARGET blas_sx3_gemm32_test AND ZMT_BITS EQUAL 64)
  add_library(zmt_test32_sx3 OBJECT ${CMAKE_SOURCE_DIR}/blas/kernel/sx3/gemm32_kernels.cpp)
  target_compile_options(zmt_test32_sx3 PRIVATE ${ZMT_SETFLAGS_sx3})
  target_compile_definitions(zmt_test32_sx3 PRIVATE
    ZMT_KSET=sx3 ZMT_KSET_IS_sx3=1 ZMT_TEST_KERNELS32=1)
  target_include_directories(zmt_test32_sx3 PRIVATE ${CMAKE_SOURCE_DIR})
  target_sources(blas_sx3_gemm32_test PRIVATE $<TARGET_OBJECTS:zmt_test32_sx3>)
endif()
