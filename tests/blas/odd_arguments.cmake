# The OpenMP team sleeps between the many small parallel regions of this
# test: eight threads on a loaded two-core machine would otherwise make
# every fork wait for the scheduler.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_odd_arguments_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_odd_arguments_test_TESTS)\n"
  "  set_tests_properties(\${blas_odd_arguments_test_TESTS} PROPERTIES ENVIRONMENT \"OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
