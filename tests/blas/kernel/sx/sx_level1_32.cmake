# The 64-bit build of the current release runs the 32-bit program's level-1
# routines of the sx set natively (sx_level1_32_instance.cpp).
zmt_test_native32(blas_sx_level1_32_test zmt_test_sx_level1_32 sx CURRENT_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sx_level1_32_instance.cpp
  TEST_DEFINES ZMT_TEST_SX32_NATIVE=1)
