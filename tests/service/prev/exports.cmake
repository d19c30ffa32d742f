# The earlier programs' thread policy has no stripe setting, no query of the
# processes per node and no count of logical processors: none of the
# library's archives may define those names. A name every build defines
# shows that the archives were read at all.
if(LINBENCH_PREV)
  set(_libs "")
  foreach(lib IN LISTS ZMT_LAYER_LIBS)
    list(APPEND _libs "$<TARGET_FILE:${lib}>")
  endforeach()
  set(_absent "zmt_serv_get_num_stripes|zmt_serv_set_num_stripes|zmt_serv_mpi_get_ppn|zmt_serv_get_nlogicalcores")
  add_test(NAME service.prev_exports.ThreadPolicyNames
    COMMAND sh -c "defined=$(\"$0\" -g --defined-only \"$@\" | awk 'NF == 3 { print $3 }') || exit 1
      echo \"$defined\" | grep -qx zmt_serv_get_ncpus || { echo 'zmt_serv_get_ncpus not found'; exit 1; }
      found=$(echo \"$defined\" | grep -Ex '${_absent}')
      [ -z \"$found\" ] || { echo \"defined: $found\"; exit 1; }"
      ${CMAKE_NM} ${_libs})
  set_tests_properties(service.prev_exports.ThreadPolicyNames PROPERTIES LABELS service)
endif()
