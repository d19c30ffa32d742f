# The same checks once more with the AVX2 set forced (CPU type 5).
add_test(NAME blas.VectorEntryOnTheAvx2Set COMMAND blas_avx512_vector_entry_test)
set_tests_properties(blas.VectorEntryOnTheAvx2Set PROPERTIES LABELS blas TIMEOUT 300
  ENVIRONMENT "ZMT_DEBUG_CPU_TYPE=5;OMP_WAIT_POLICY=passive")
# And with the many-core set forced (CPU type 6; the 64-bit program of the
# current release has it). The test skips itself where the processor lacks
# AVX-512 F and CD.
if(ZMT_BITS EQUAL 64)
  add_test(NAME blas.VectorEntryOnTheManyCoreSet COMMAND blas_avx512_vector_entry_test)
  set_tests_properties(blas.VectorEntryOnTheManyCoreSet PROPERTIES LABELS blas TIMEOUT 300
    ENVIRONMENT "ZMT_DEBUG_CPU_TYPE=6;OMP_WAIT_POLICY=passive")
endif()
