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

# The earlier programs' service library: the timer, core counting and raw
# CPUID entries are there; executable memory, the memory budget, the lock
# variants of the current programs, call tracing, the version record and
# the instruction cap are not.
if(LINBENCH_PREV)
  set(_present "DSECND dsecnd_ zmt_serv_get_N_Cores __zmt_get_cpuid_regs zmt_serv_lock zmt_serv_cpu_detect zmt_serv_enable_instructions")
  set(_absent "zmt_serv_jit_alloc|zmt_serv_set_memory_limit|zmt_serv_trylock|zmt_serv_thread_yield|zmt_serv_cmpxchg|zmt_serv_verbose|zmt_serv_print_verbose_info|zmt_serv_get_version|__detect_real_cpu|zmt_serv_is_avx2_enabled|zmt_serv_cpuiszqv")
  add_test(NAME service.prev_exports.ServiceLibraryNames
    COMMAND sh -c "defined=$(\"$0\" -g --defined-only \"$1\" | awk 'NF == 3 { print $3 }') || exit 1
      for name in ${_present}; do
        echo \"$defined\" | grep -qx \"$name\" || { echo \"$name not found\"; exit 1; }
      done
      found=$(echo \"$defined\" | grep -Ex '${_absent}')
      [ -z \"$found\" ] || { echo \"defined: $found\"; exit 1; }"
      ${CMAKE_NM} "$<TARGET_FILE:zmt_service>")
  set_tests_properties(service.prev_exports.ServiceLibraryNames PROPERTIES LABELS service)
endif()
