# The suppression bracket looks for the notification library by name: put
# the stand-in on this test program's library search path.
add_dependencies(lapack_small_lu_dispatch_test nqtnotify)
set_target_properties(lapack_small_lu_dispatch_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/fixtures")
