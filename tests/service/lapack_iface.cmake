# The front-end test records the front ends' calls of the LAPACK layer by
# wrapping the four routines at link time (and the offload hook of the
# earlier 64-bit program).
target_link_options(service_lapack_iface_test PRIVATE
  "LINKER:--wrap=zmt_lapack_dgetrf,--wrap=zmt_lapack_dgetrs,--wrap=zmt_lapack_ilaenv,--wrap=zmt_lapack_dlamch")
if(LINBENCH_PREV AND ZMT_BITS EQUAL 64)
  target_link_options(service_lapack_iface_test PRIVATE "LINKER:--wrap=zmt_lapack_ao_dgetrf")
endif()
