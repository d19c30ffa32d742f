# Thread counts above the cores (fixed counts, see the test's Threads) and
# sleeping instead of spinning OpenMP workers between the many regions.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_api2_driver_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_api2_driver_test_TESTS)\n"
  "  set_tests_properties(\${blas_api2_driver_test_TESTS} PROPERTIES TIMEOUT 900\n"
  "    ENVIRONMENT \"ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
