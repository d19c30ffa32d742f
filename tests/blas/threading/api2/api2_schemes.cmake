# Sixteen threads on two cores (fixed counts: ZMT_DYNAMIC=FALSE); a hang
# of a scheme's waits shows as a timeout.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_api2_schemes_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_api2_schemes_test_TESTS)\n"
  "  set_tests_properties(\${blas_api2_schemes_test_TESTS} PROPERTIES TIMEOUT 120\n"
  "    ENVIRONMENT \"ZMT_DYNAMIC=FALSE\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
