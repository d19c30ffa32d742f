# Threads sleep between the many small regions of the threaded cases, which
# run with more threads than cores.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/trans_family_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED trans_family_test_TESTS)\n"
  "  set_tests_properties(\${trans_family_test_TESTS} PROPERTIES ENVIRONMENT \"OMP_WAIT_POLICY=passive;ZMT_DYNAMIC=FALSE\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
