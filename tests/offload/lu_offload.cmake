# The hybrid LU tests ask for more host threads than there may be cores.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/offload_lu_offload_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED offload_lu_offload_test_TESTS)\n"
  "  set_tests_properties(\${offload_lu_offload_test_TESTS} PROPERTIES\n"
  "    ENVIRONMENT \"ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\" TIMEOUT 300)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
