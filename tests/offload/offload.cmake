# Every offload test loads the stand-ins of tests/fixtures/offload.cmake.
foreach(_t offload_framework_test offload_device_test offload_transfer_test offload_model_test
       offload_lu_offload_test offload_lu_schedule_test
       offload_lu_variants_test)
  if(TARGET ${_t})
    add_dependencies(${_t} ${ZMT_OFFLOAD_FIXTURES})
  endif()
endforeach()
