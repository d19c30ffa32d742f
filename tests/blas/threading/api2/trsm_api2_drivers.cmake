# Up to sixteen threads on few cores (fixed counts), with OpenMP workers
# sleeping between the many parallel regions.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_trsm_api2_drivers_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_trsm_api2_drivers_test_TESTS)\n"
  "  set_tests_properties(\${blas_trsm_api2_drivers_test_TESTS} PROPERTIES TIMEOUT 600\n"
  "    ENVIRONMENT \"OMP_DYNAMIC=false;ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
