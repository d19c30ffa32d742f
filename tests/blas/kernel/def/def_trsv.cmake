# The baseline set's routines under test reach the BLAS entries (DTRSV,
# DGEMV) through the dispatch stubs. The 32-bit program's emulator presents
# the AVX2 type, which binds the avx2 set, whose vector products group their
# sums by address: the baseline type is forced there, so the stubs bind the
# set these tests are about.
if(ZMT_BITS EQUAL 32)
  set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_def_trsv_test_env.cmake)
  file(WRITE ${_zmt_env_file}
    "if(DEFINED blas_def_trsv_test_TESTS)\n"
    "  set_tests_properties(\${blas_def_trsv_test_TESTS} PROPERTIES ENVIRONMENT \"ZMT_DEBUG_CPU_TYPE=2\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
endif()
