# Sixteen threads on two cores, with the OpenMP team itself fixed in size.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_team_barrier_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_team_barrier_test_TESTS)\n"
  "  set_tests_properties(\${blas_team_barrier_test_TESTS} PROPERTIES TIMEOUT 120\n"
  "    ENVIRONMENT \"OMP_DYNAMIC=false;ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
