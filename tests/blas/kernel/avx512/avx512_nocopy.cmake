# The 64-bit no-copy kernel tests also run the 32-bit program's 8x6
# configuration: a test-only object library of it, compiled with the avx512
# set's flags.
if(TARGET blas_avx512_nocopy_test AND ZMT_BITS EQUAL 64)
  add_library(zmt_test_avx512_nocopy_8x6 OBJECT ${CMAKE_CURRENT_LIST_DIR}/avx512_nocopy_8x6.cpp)
  target_compile_options(zmt_test_avx512_nocopy_8x6 PRIVATE ${ZMT_SETFLAGS_avx512})
  if(LINBENCH_SANITIZE)
    # As the set's register-tile kernels (cmake/KernelSets.cmake).
    target_compile_options(zmt_test_avx512_nocopy_8x6 PRIVATE -fno-sanitize=all)
  endif()
  target_compile_definitions(zmt_test_avx512_nocopy_8x6 PRIVATE
    ZMT_KSET=avx512 ZMT_KSET_IS_avx512=1)
  target_include_directories(zmt_test_avx512_nocopy_8x6 PRIVATE ${CMAKE_SOURCE_DIR})
  target_sources(blas_avx512_nocopy_test PRIVATE $<TARGET_OBJECTS:zmt_test_avx512_nocopy_8x6>)
  target_compile_definitions(blas_avx512_nocopy_test PRIVATE ZMT_TEST_NOCOPY_8X6=1)
endif()
