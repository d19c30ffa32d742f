# Teams of fixed sizes, more threads than cores in places, and sleeping
# rather than spinning OpenMP workers between the many regions; a lost
# hand-over would hang, so the cases have a timeout.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_team_gemm_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_team_gemm_test_TESTS)\n"
  "  set_tests_properties(\${blas_team_gemm_test_TESTS} PROPERTIES TIMEOUT 300\n"
  "    ENVIRONMENT \"OMP_DYNAMIC=false;ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
