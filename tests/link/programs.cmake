# Application programs: each links the static libraries as an application
# does and defines one of the names that the library leaves to applications
# (or none). The run must print exactly the expected lines: the program's
# own routine receives the front end's report through the library's chain,
# and where it defines nothing the default report prints.
set(_bad_default "\nZolta ZMT ERROR: Parameter 1 was incorrect on entry to DGETRF\\.\n")
set(_bad_info "m = -1: info -1\n")
set(_done "n = 256: info 0\n")
# A stop by the callback leaves the matrix partly factored and says so.
set(_stopped "n = 256: info -1002\n")

# kind: HANDLER, PROGRESS or NONE; name: the symbol the program defines.
function(zmt_application kind name expected)
  set(t link_application_${name})
  add_executable(${t} ${CMAKE_CURRENT_LIST_DIR}/application.cpp)
  target_link_libraries(${t} PRIVATE zmt)
  if(NOT kind STREQUAL NONE)
    target_compile_definitions(${t} PRIVATE ZMT_APP_${kind}=${name})
  endif()
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME link.application_${name} COMMAND ${t})
  set_tests_properties(link.application_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "^${expected}$" TIMEOUT 300 LABELS link)
endfunction()

zmt_application(NONE defaults "${_bad_default}${_bad_info}${_done}")
foreach(name xerbla xerbla_ XERBLA_ XERBLA)
  zmt_application(HANDLER ${name} "${name}: DGETRF, code 1\n${_bad_info}${_done}")
endforeach()
# The callback asks to stop at its first call; members of a parallel LU
# that report before the stop reaches them add lines of their own.
foreach(name zmt_progress zmt_progress_ ZMT_PROGRESS_ ZMT_PROGRESS)
  zmt_application(PROGRESS ${name}
    "${_bad_default}${_bad_info}(${name}: DGETRF, thread [0-9]+\n)+${_stopped}")
endforeach()

# The earlier programs have no copy, rank-one GEMM or small-matrix LU
# entries.
if(LINBENCH_PREV)
  add_test(NAME link.earlier_program_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:linbench>
            "-DNAMES=zmt_blas_dgemmger,zmt_blas_dcopy,zmt_blas_dger,zmt_lapack_ps_dgetrf_small,zmt_lapack_ps_dgetrs_small,zmt_blas_get_kernel_api_version,zmt_blas_xdcopy,zmt_blas_xdgemm_internal_team"
            -P ${CMAKE_CURRENT_LIST_DIR}/program_symbols.cmake)
  set_tests_properties(link.earlier_program_symbols PROPERTIES LABELS link)
endif()
# The earlier programs' sx3 set exports that program's list only: no
# API-version constants, copy, dot product or rank-one members.
if(LINBENCH_PREV)
  add_test(NAME link.earlier_sx3_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:linbench>
            "-DNAMES=zmt_blas_sx3_get_kernel_api_version,zmt_blas_sx3_get_ikernel_api_version,zmt_blas_sx3_xdcopy,zmt_blas_sx3_xddot,zmt_blas_sx3_xdger,zmt_blas_sx3_xdgemmger"
            -P ${CMAKE_CURRENT_LIST_DIR}/program_symbols.cmake)
  set_tests_properties(link.earlier_sx3_symbols PROPERTIES LABELS link)
endif()
# ... and in the 32-bit one neither set has the team GEMM or framework
# entries, the avx set no API-version constants, copy, dot or rank-one
# members either.
if(LINBENCH_PREV AND ZMT_BITS EQUAL 32)
  add_test(NAME link.earlier32_sx3_avx_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:linbench>
            "-DNAMES=zmt_blas_sx3_xdgemm_internal_team,zmt_blas_sx3_dgemm_map_thread_to_kernel,zmt_blas_sx3_xdgemm_bdz,zmt_blas_avx_get_kernel_api_version,zmt_blas_avx_get_ikernel_api_version,zmt_blas_avx_xdcopy,zmt_blas_avx_xddot,zmt_blas_avx_xdgemmger,zmt_blas_avx_xdgemm_internal_team,zmt_blas_avx_xdgemm_internal,zmt_blas_avx_dgemm_initialize_buffers,zmt_blas_avx_xdgemm_bdz"
            -P ${CMAKE_CURRENT_LIST_DIR}/program_symbols.cmake)
  set_tests_properties(link.earlier32_sx3_avx_symbols PROPERTIES LABELS link)
endif()
# The 32-bit earlier program's libraries: its avx2 solves, inner solve and
# GEMM edge kernel, the tx set's GEMM kernels, the private-copy split of the
# threaded GEMM and the level-2 cache query.
if(LINBENCH_PREV AND ZMT_BITS EQUAL 32)
  add_test(NAME link.earlier_32_blas_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:zmt_blas>
            "-DWANT=zmt_blas_avx2_dtrsm_lln_rec,zmt_blas_avx2_dtrsm_i,zmt_blas_avx2_dgemm_ker0_pst,zmt_blas_tx_dinner_roll,zmt_blas_dgemm_1d_acopy,zmt_blas_avx2_xdtrsm"
            -P ${CMAKE_CURRENT_LIST_DIR}/program_symbols.cmake)
  add_test(NAME link.earlier_32_service_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:zmt_service>
            -DWANT=zmt_serv_l2cache -P ${CMAKE_CURRENT_LIST_DIR}/program_symbols.cmake)
  set_tests_properties(link.earlier_32_blas_symbols link.earlier_32_service_symbols
    PROPERTIES LABELS link)
  # The tx and sx sets answer every entry of that program's stub list; the
  # sx set has none of the current list's constants, copy, dot or rank-one
  # members there.
  set(_zmt_stub_names xdtrsm xdgemv xdgemm_par xdgemm dgemm_zero_desc dgemm_get_optimal_kernel
      dgemm_set_blks_size dgemm_get_bufs_size dgemm_mscale dgemm_api_support xdswap xdtrsv
      dscal idamax)
  set(_zmt_want "")
  foreach(set tx sx)
    foreach(name IN LISTS _zmt_stub_names)
      list(APPEND _zmt_want zmt_blas_${set}_${name})
    endforeach()
  endforeach()
  list(JOIN _zmt_want "," _zmt_want)
  add_test(NAME link.earlier_32_tx_sx_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:zmt_blas>
            "-DWANT=${_zmt_want}"
            "-DNAMES=zmt_blas_sx_get_kernel_api_version,zmt_blas_sx_get_ikernel_api_version,zmt_blas_sx_xdcopy,zmt_blas_sx_xddot,zmt_blas_sx_xdgemmger,zmt_blas_sx_xdger,zmt_blas_sx_xdgemm_internal_team"
            -P ${CMAKE_CURRENT_LIST_DIR}/program_symbols.cmake)
  set_tests_properties(link.earlier_32_tx_sx_symbols PROPERTIES LABELS link)
endif()
