# The tx set's entries: the CPU type that binds it forced for the whole
# program (1 in the earlier 64-bit program; in the earlier 32-bit one 3, and
# 4 for the cases of its sx set, named ".../sx" after their parameter);
# teams of more threads than the cores sleep between regions and keep their
# size. A case that does not get its type fails.
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_tx_entry_test_env.cmake)
if(ZMT_BITS EQUAL 32)
  set(_zmt_tx_type 3)
else()
  set(_zmt_tx_type 1)
endif()
file(WRITE ${_zmt_env_file}
  "if(DEFINED blas_tx_entry_test_TESTS)\n"
  "  foreach(t IN LISTS blas_tx_entry_test_TESTS)\n"
  "    set(type ${_zmt_tx_type})\n"
  "    if(t MATCHES \"/sx$\")\n"
  "      set(type 4)\n"
  "    endif()\n"
  "    set_tests_properties(\${t} PROPERTIES TIMEOUT 600\n"
  "      ENVIRONMENT \"ZMT_DEBUG_CPU_TYPE=\${type};ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive\")\n"
  "  endforeach()\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
