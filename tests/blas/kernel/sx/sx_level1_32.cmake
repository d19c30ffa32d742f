# The 64-bit build of the current release runs the 32-bit program's level-1
# routines of the sx set natively: a test-only object library of them with
# the sx set's flags and 32-bit integers (sx_level1_32_instance.cpp).
if(ZMT_BITS EQUAL 64 AND NOT ZMT_PREV)
  add_library(zmt_test_sx_level1_32 OBJECT ${CMAKE_CURRENT_LIST_DIR}/sx_level1_32_instance.cpp)
  target_compile_options(zmt_test_sx_level1_32 PRIVATE ${ZMT_SETFLAGS_sx})
  target_compile_definitions(zmt_test_sx_level1_32 PRIVATE ZMT_KSET=sx ZMT_KSET_IS_sx=1)
  target_include_directories(zmt_test_sx_level1_32 PRIVATE ${CMAKE_SOURCE_DIR})
  target_sources(blas_sx_level1_32_test PRIVATE $<TARGET_OBJECTS:zmt_test_sx_level1_32>)
  target_compile_definitions(blas_sx_level1_32_test PRIVATE ZMT_TEST_SX32_NATIVE=1)
endif()
