# The tx set's entries: CPU type 1 forced for the whole program (the earlier
# 64-bit program binds the tx set for it); teams of eight threads, more
# than the cores, sleep between regions and keep their size.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_tx_entry_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_tx_entry_test_TESTS)\n"
  "  set_tests_properties(\${blas_tx_entry_test_TESTS} PROPERTIES TIMEOUT 600\n"
  "    ENVIRONMENT \"ZMT_DEBUG_CPU_TYPE=1;ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
