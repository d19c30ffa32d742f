# Every offload test loads the stand-ins of tests/fixtures/offload.cmake.
foreach(_t offload_framework_test offload_device_test offload_transfer_test offload_model_test
        offload_ao_gemm_test offload_ao_trsm_test offload_program_runs_test
        offload_host_rate_test offload_conflict_test
        offload_lu_offload_test offload_lu_schedule_test offload_lu_variants_test)
  if(TARGET ${_t})
    add_dependencies(${_t} ${ZMT_OFFLOAD_FIXTURES})
  endif()
endforeach()
# The program runs start the earlier 64-bit program itself.
if(TARGET offload_program_runs_test)
  add_dependencies(offload_program_runs_test linbench)
  target_compile_definitions(offload_program_runs_test PRIVATE
    ZMT_PROGRAM_PATH="$<TARGET_FILE:linbench>")
endif()
