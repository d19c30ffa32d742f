# The 64-bit build runs the 32-bit program's plain-descriptor packers and
# kernels natively (sx_plain32_instance.cpp).
zmt_test_native32(blas_sx_plain32_test zmt_test_sx_plain32 sx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sx_plain32_instance.cpp
  TEST_DEFINES ZMT_TEST_SX32_NATIVE=1)
