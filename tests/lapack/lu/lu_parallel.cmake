# The parallel LU tests run on the baseline kernel set (kernel API 1), whose
# driver path for large matrices is the DAG-scheduled LU; ZMT_DYNAMIC=FALSE
# lets a test ask for more threads than there are cores; passive waits keep
# the many short regions from spinning against each other on busy machines.
if(ZMT_BITS EQUAL 32)
  set(_zmt_baseline_type 2)
else()
  set(_zmt_baseline_type 0)
endif()
set(_zmt_lu_env "ZMT_DEBUG_CPU_TYPE=${_zmt_baseline_type};ZMT_DYNAMIC=FALSE;OMP_WAIT_POLICY=passive")
set(_zmt_env_file ${CMAKE_CURRENT_BINARY_DIR}/lapack_lu_parallel_test_env.cmake)
file(WRITE ${_zmt_env_file}
  "if(DEFINED lapack_lu_parallel_test_TESTS)\n"
  "  set_tests_properties(\${lapack_lu_parallel_test_TESTS} PROPERTIES\n"
  "    ENVIRONMENT \"${_zmt_lu_env}\" TIMEOUT 300)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_zmt_env_file})

# Eight threads pinned to two cores must still finish.
add_test(NAME lapack.LuParallel.EightThreadsFinishOnTwoCores
  COMMAND taskset -c 0,1 ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:lapack_lu_parallel_test> --gtest_filter=LuParallel.EightThreadsFinish)
set_tests_properties(lapack.LuParallel.EightThreadsFinishOnTwoCores PROPERTIES
  ENVIRONMENT "${_zmt_lu_env}" TIMEOUT 300 LABELS lapack)
