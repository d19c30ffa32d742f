# The 64-bit build runs the 32-bit program's plain-descriptor packers and
# kernels natively: a test-only object library of them with the sx set's
# flags and 32-bit integers.
if(ZMT_BITS EQUAL 64)
  add_library(zmt_test_sx_plain32 OBJECT ${CMAKE_CURRENT_LIST_DIR}/sx_plain32_instance.cpp)
  target_compile_options(zmt_test_sx_plain32 PRIVATE ${ZMT_SETFLAGS_sx})
  target_compile_definitions(zmt_test_sx_plain32 PRIVATE ZMT_KSET=sx ZMT_KSET_IS_sx=1)
  target_include_directories(zmt_test_sx_plain32 PRIVATE ${CMAKE_SOURCE_DIR})
  target_sources(blas_sx_plain32_test PRIVATE $<TARGET_OBJECTS:zmt_test_sx_plain32>)
  target_compile_definitions(blas_sx_plain32_test PRIVATE ZMT_TEST_SX32_NATIVE=1)
endif()
