# The driver's tests call its routines directly and start the built program.
file(GLOB linpack_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/linpack/*_test.cpp")
foreach(src IN LISTS linpack_tests)
  get_filename_component(stem ${src} NAME_WE)
  target_link_libraries(linpack_${stem} PRIVATE linbench_driver)
  add_dependencies(linpack_${stem} linbench)
endforeach()
target_compile_definitions(linpack_program_test PRIVATE
  ZMT_PROGRAM_PATH="$<TARGET_FILE:linbench>"
  ZMT_PROGRAM_DIR="$<TARGET_FILE_DIR:linbench>")
