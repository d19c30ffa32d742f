# The team LU on the baseline kernel set (its team GEMM is the tests'
# stand-in); ZMT_DYNAMIC=FALSE grants every region the threads it asks
# for, above the cores too; spinning teams must finish on a loaded machine,
# so every case has a timeout.
if(ZMT_BITS EQUAL 32)
  set(_zmt_team_type 2)
else()
  set(_zmt_team_type 0)
endif()
set(_zmt_team_env "ZMT_DEBUG_CPU_TYPE=${_zmt_team_type};ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive")
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/lapack_lu_team_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED lapack_lu_team_test_TESTS)\n"
  "  set_tests_properties(\${lapack_lu_team_test_TESTS} PROPERTIES\n"
  "    ENVIRONMENT \"${_zmt_team_env}\" TIMEOUT 600)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})

# Eight threads, and a stop, on two cores.
add_test(NAME lapack.TeamLu.EightThreadsFinishOnTwoCores
  COMMAND taskset -c 0,1 ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:lapack_lu_team_test> --gtest_filter=TeamLu.EightThreadsFinish)
set_tests_properties(lapack.TeamLu.EightThreadsFinishOnTwoCores PROPERTIES
  ENVIRONMENT "${_zmt_team_env}" TIMEOUT 600 LABELS lapack)
