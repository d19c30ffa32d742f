# Barriers of up to sixteen threads on few cores: a lost barrier would hang,
# so each case has a short timeout.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_trmm_shared_copy_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_trmm_shared_copy_test_TESTS)\n"
  "  set_tests_properties(\${blas_trmm_shared_copy_test_TESTS} PROPERTIES TIMEOUT 60\n"
  "    ENVIRONMENT \"OMP_DYNAMIC=false;ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
