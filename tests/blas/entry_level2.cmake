# Threads of the OpenMP team sleep instead of spinning between the many small
# parallel regions of this test: with more threads than free cores, spinning
# threads make every fork wait for the scheduler.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_entry_level2_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_entry_level2_test_TESTS)\n"
  "  set_tests_properties(\${blas_entry_level2_test_TESTS} PROPERTIES ENVIRONMENT \"OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
