# Each layer directory is one static library of the files it holds.
# Files named *.kset.cpp (and *.l3.cpp) are compiled once per kernel set instead
# (see KernelSets.cmake), so they are left out here.
set(ZMT_LAYER_LIBS "" CACHE INTERNAL "")

# What each release compiles. Files under a folder named prev/ belong to the
# earlier release only; the files below (paths from the top of the tree,
# globs allowed) to the current release only. Code that differs between the
# releases in constants or a few steps stays one file and reads
# ZMT_PREV_RELEASE. The layers and the kernel sets (KernelSets.cmake) both
# keep to this one list.
set(ZMT_CURRENT_ONLY_SOURCES
  # The small-matrix LU path: each set's members and their dispatch stubs.
  lapack/small/*.cpp
  # The team LU (kernel API 2 only).
  lapack/team/*.cpp
  # Threaded DCOPY, DSCAL, IDAMAX and DGER: the earlier programs have no
  # DCOPY or DGER, and their DSCAL and IDAMAX are dispatch stubs.
  blas/level1.cpp
  # The GEMM and TRSM drivers of kernel API 2.
  blas/threading/api2/*.cpp
  # The 32-bit programs' empty other-vendor GEMM names.
  blas/kernel/common/vendor_gemm/empty_32.cpp
  # The many-core set on the level-3 framework (the earlier release's set
  # is of the descriptor design).
  blas/kernel/avx512_hc/*.cpp
  # The memory manager of the current release (the earlier one is in
  # service/memory/prev/); the large-page hint stays in both.
  service/memory/memory_aligned.cpp
  service/memory/memory_cache.cpp
  service/memory/memory_deps.cpp
  service/memory/memory_settings.cpp
  service/memory/memory_system.cpp
  service/memory/jit_memory.cpp
  # The processor facts of the current release (the earlier programs' codes,
  # forced type and flags are in service/cpu/prev/).
  service/cpu/cpu_facts.cpp
  # Call tracing and the version record: the earlier programs have neither.
  service/messages/verbose.cpp
  service/messages/version.cpp
  # The DGEMM and DTRSM entries (the earlier programs' entries are the
  # offload layer's, offload/prev/).
  blas/dgemm.cpp
  blas/dtrsm.cpp)

# zmt_release_sources(<var> [<pattern>...]) leaves in the list <var> the
# sources the release being built compiles: files under a prev/ folder only
# in the earlier release, files the patterns match (paths from the top of
# the tree, globs allowed) only in the current one.
function(zmt_release_sources var)
  set(current_only "")
  if(LINBENCH_PREV)
    foreach(pattern IN LISTS ARGN)
      file(GLOB matched CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${pattern}")
      list(APPEND current_only ${matched})
    endforeach()
  endif()
  set(kept "")
  foreach(src IN LISTS ${var})
    # Relative to the top: the tree itself may sit under a folder named prev.
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    if(NOT LINBENCH_PREV AND rel MATCHES "(^|/)prev/")
      continue()
    endif()
    if(src IN_LIST current_only)
      continue()
    endif()
    list(APPEND kept "${src}")
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

function(zmt_layer name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER srcs EXCLUDE REGEX "\\.kset\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/kernel/")
  list(FILTER srcs EXCLUDE REGEX "\\.l3\\.cpp$")
  zmt_release_sources(srcs ${ZMT_CURRENT_ONLY_SOURCES})
  add_library(${name} STATIC ${srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC OpenMP::OpenMP_CXX Threads::Threads)
  set(ZMT_LAYER_LIBS ${ZMT_LAYER_LIBS} ${name} CACHE INTERNAL "")
endfunction()
