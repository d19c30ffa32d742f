# The 64-bit tests run the 32-bit program's four-row triangular solve natively:
# a test-only object library per set that has it in the 32-bit program (its
# flags, 32-bit integers, a scalar GEMM stand-in; the avx set scales alpha
# four doubles a multiply).
foreach(set def cnr_def sx sx3 avx)
  if(set STREQUAL avx)
    set(vec 4)
  else()
    set(vec 2)
  endif()
  zmt_test_native32(blas_trsm4_test zmt_test_trsm4_${set} ${set}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/trsm4_instance.cpp
    DEFINES ZMT_TEST_TRSM4_VECTOR=${vec})
endforeach()
# The earlier 32-bit program's avx2 solve: the design with that release's
# arithmetic over the set's inner solve and subnormal scan, compiled here
# with 32-bit integers (zmt_test32_avx2_<name>).
zmt_test_native32(blas_trsm4_test zmt_test_trsm4_avx2 avx2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trsm4_instance.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx2/level3/32/dtrsm_inn.cpp
    ${CMAKE_SOURCE_DIR}/blas/kernel/avx2/level3/32/dtrsm_has_denormal.cpp
  DEFINES ZMT_TEST_TRSM4_VECTOR=4 ZMT_TEST_TRSM4_AVX2_PREV=1 ZMT_TEST_KERNELS32
  TEST_DEFINES ZMT_TEST_TRSM4_NATIVE=1)

# The 32-bit program's sets reach the BLAS entries through the dispatch
# stubs; the emulator presents the AVX2 type, whose avx2 set groups its sums
# by address. The baseline type is forced there, so the reproducible set's
# solve meets only routines that promise the same bits at every placement.
# (The earlier 32-bit program's avx2 solve calls its own set's routines.)
if(ZMT_BITS EQUAL 32)
  set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/blas_trsm4_test_env.cmake)
  file(WRITE ${_zmt_env_file}
    "if(DEFINED blas_trsm4_test_TESTS)\n"
    "  set_tests_properties(\${blas_trsm4_test_TESTS} PROPERTIES ENVIRONMENT \"ZMT_DEBUG_CPU_TYPE=2\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})
endif()
