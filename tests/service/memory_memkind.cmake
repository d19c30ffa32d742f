# The memkind tests load the stand-ins of tests/fixtures/memkind.cmake.
add_dependencies(service_memory_memkind_test ${ZMT_MEMKIND_FIXTURES})
