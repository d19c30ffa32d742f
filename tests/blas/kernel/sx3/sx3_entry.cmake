# The sx3 entry tests run teams of up to eight threads: they sleep rather
# than spin between regions, and a hang ends at the time limit.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_sx3_entry_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_sx3_entry_test_TESTS)\n"
  "  set_tests_properties(\${blas_sx3_entry_test_TESTS} PROPERTIES TIMEOUT 120\n"
  "    ENVIRONMENT \"OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
