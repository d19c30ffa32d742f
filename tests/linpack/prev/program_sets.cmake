# The earlier programs run on the CPU types that bind their older kernel
# sets (forced by each test for the program it starts).
target_compile_definitions(linpack_program_sets_test PRIVATE
  ZMT_PROGRAM_PATH="$<TARGET_FILE:linbench>"
  ZMT_PROGRAM_DIR="$<TARGET_FILE_DIR:linbench>")
add_dependencies(linpack_program_sets_test linbench)
