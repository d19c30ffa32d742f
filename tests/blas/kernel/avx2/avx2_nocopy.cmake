# The 64-bit no-copy kernel tests (A as stored and A transposed) also run
# the 32-bit program's 4x6 configuration: a test-only object library of it,
# compiled with the avx2 set's flags.
if(TARGET blas_avx2_nocopy_test AND ZMT_BITS EQUAL 64)
  add_library(zmt_test_avx2_nocopy_4x6 OBJECT ${CMAKE_CURRENT_LIST_DIR}/avx2_nocopy_4x6.cpp)
  target_compile_options(zmt_test_avx2_nocopy_4x6 PRIVATE ${ZMT_SETFLAGS_avx2})
  if(LINBENCH_SANITIZE)
    # As the set's register-tile kernels (cmake/KernelSets.cmake).
    target_compile_options(zmt_test_avx2_nocopy_4x6 PRIVATE -fno-sanitize=all)
  endif()
  target_compile_definitions(zmt_test_avx2_nocopy_4x6 PRIVATE
    ZMT_KSET=avx2 ZMT_KSET_IS_avx2=1)
  target_include_directories(zmt_test_avx2_nocopy_4x6 PRIVATE ${CMAKE_SOURCE_DIR})
  foreach(t blas_avx2_nocopy_test blas_avx2_nocopy_tn_test)
    target_sources(${t} PRIVATE $<TARGET_OBJECTS:zmt_test_avx2_nocopy_4x6>)
    target_compile_definitions(${t} PRIVATE ZMT_TEST_NOCOPY_4X6=1)
  endforeach()
endif()
