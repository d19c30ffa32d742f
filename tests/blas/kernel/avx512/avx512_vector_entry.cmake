# The same checks once more with the AVX2 set forced (CPU type 5).
add_test(NAME blas.VectorEntryOnTheAvx2Set COMMAND blas_avx512_vector_entry_test)
set_tests_properties(blas.VectorEntryOnTheAvx2Set PROPERTIES LABELS blas TIMEOUT 300
  ENVIRONMENT "ZMT_DEBUG_CPU_TYPE=5;OMP_WAIT_POLICY=passive")
