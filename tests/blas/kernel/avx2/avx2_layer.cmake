# The BLAS layer with the AVX2 set forced (CPU type 5, 7 in the 32-bit
# program) for the whole program; more threads than cores in places, with
# sleeping OpenMP workers and no dynamic adjustment, so a lost hand-over
# would hang: timeout.
if(ZMT_BITS EQUAL 32)
  set(_zmt_avx2_type 7)
else()
  set(_zmt_avx2_type 5)
endif()
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_avx2_layer_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_avx2_layer_test_TESTS)\n"
  "  set_tests_properties(\${blas_avx2_layer_test_TESTS} PROPERTIES TIMEOUT 600\n"
  "    ENVIRONMENT \"ZMT_DEBUG_CPU_TYPE=${_zmt_avx2_type};OMP_DYNAMIC=false;ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
