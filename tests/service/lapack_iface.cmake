# The front-end test records the front ends' calls of the LAPACK layer by
# wrapping the four routines at link time.
target_link_options(service_lapack_iface_test PRIVATE
  "LINKER:--wrap=zmt_lapack_dgetrf,--wrap=zmt_lapack_dgetrs,--wrap=zmt_lapack_ilaenv,--wrap=zmt_lapack_dlamch")
