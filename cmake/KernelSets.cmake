# One object library per kernel set, compiled with that set's instruction
# flags. Sources: every .cpp under blas/kernel/<set>/, plus every *.kset.cpp
# in the tree (code shared by several sets, such as the small-matrix LU),
# compiled once more for each set with ZMT_KSET=<set>. Each release takes
# its own files as the layers do (ZMT_CURRENT_ONLY_SOURCES and prev/ folders,
# cmake/Layers.cmake).
#
# Set code must never share inline or template instantiations with other
# sets: the linker keeps one copy of a COMDAT symbol, so an AVX-512 copy could
# end up in the baseline set. Shared headers therefore put their inline code
# in the per-set namespace ZMT_KSET_NS (see blas/kernel/common/kset.h).

set(ZMT_SETFLAGS_def       "")
set(ZMT_SETFLAGS_cnr_def   "")
set(ZMT_SETFLAGS_tx        -msse3)
set(ZMT_SETFLAGS_sx        -mssse3)
set(ZMT_SETFLAGS_sx3       -msse4.2 -mpopcnt)
set(ZMT_SETFLAGS_avx       -mavx)
set(ZMT_SETFLAGS_avx2      -mavx2 -mfma)
set(ZMT_SETFLAGS_avx512    -mavx512f -mavx512cd -mavx512bw -mavx512dq -mavx512vl -mfma)
set(ZMT_SETFLAGS_avx512_hc -mavx512f -mavx512cd -mavx512er -mavx512pf -mfma)
if(ZMT_BITS EQUAL 32)
  set(ZMT_SETFLAGS_def     -msse2 -mfpmath=sse)
  set(ZMT_SETFLAGS_cnr_def -msse2 -mfpmath=sse)
endif()

# Which sets each program has.
if(ZMT_BITS EQUAL 64 AND NOT LINBENCH_PREV)
  set(ZMT_KERNEL_SETS def cnr_def sx sx3 avx avx2 avx512 avx512_hc)
elseif(ZMT_BITS EQUAL 32 AND NOT LINBENCH_PREV)
  set(ZMT_KERNEL_SETS def cnr_def sx sx3 avx avx2 avx512)
elseif(ZMT_BITS EQUAL 64)
  set(ZMT_KERNEL_SETS def cnr_def tx sx sx3 avx avx2 avx512_hc)
else()
  set(ZMT_KERNEL_SETS def cnr_def tx sx sx3 avx avx2)
endif()

# Sets compiled from another set's sources under their own code (and with
# their own instruction flags and ZMT_KSET_IS_<set> switch): the twin's own
# files under blas/kernel/<set>/ replace the source set's files of the same
# name, everything else is the source set's. The reproducible baseline set
# is the baseline set with its address-dependent loop starts switched off.
set(ZMT_KSET_TWIN_OF_cnr_def def)

# Single sources of another set that a set compiles as its own (with its own
# flags and names): the sx set's GEMM of depth one and its 32-bit program's
# four-row triangular solve are the baseline set's, its second descriptor's
# packers and two-row tiles there the sx3 set's; the sx3 set takes the
# baseline GEMM of depth one and the 32-bit four-row triangular solve, and
# the sx set's scaling pass, rank-one update and small-matrix family. The
# earlier programs' sx3 set has no rank-one members: it takes neither GEMM
# of depth one nor the rank-one update there.
set(ZMT_KSET_BORROWS_sx blas/kernel/def/trsm_four_row.cpp
    blas/kernel/sx3/pack.cpp blas/kernel/sx3/gemm32_kernels.cpp)
# (the earlier 32-bit program's sx set has no GEMM of depth one)
if(NOT (LINBENCH_PREV AND ZMT_BITS EQUAL 32))
  list(APPEND ZMT_KSET_BORROWS_sx blas/kernel/def/gemm_ger.cpp)
endif()
set(ZMT_KSET_BORROWS_sx3 blas/kernel/def/trsm_four_row.cpp
    blas/kernel/sx/gemm_mscale.cpp blas/kernel/sx/small.cpp)
if(NOT LINBENCH_PREV)
  list(APPEND ZMT_KSET_BORROWS_sx3 blas/kernel/def/gemm_ger.cpp blas/kernel/sx/ger.cpp)
endif()
# The tx set (64-bit earlier program) takes the baseline set's triangular
# solve (its left side goes to the set's own panel drivers), and the sx set's unpacked GEMM,
# scaling pass, matrix-vector product, triangular vector solve and level-1
# routines.
# The earlier 32-bit program's tx set takes the sx set's unpacked GEMM,
# the baseline set's matrix-vector product (also for the edges of its
# GEMM), the 32-bit four-row triangular solve over the baseline set's
# unblocked solves, and the sx set's scaling pass, triangular vector solve
# and level-1 routines.
if(ZMT_BITS EQUAL 32)
  set(ZMT_KSET_BORROWS_tx blas/kernel/sx/pst.cpp blas/kernel/def/gemv.cpp
      blas/kernel/def/trsm_four_row.cpp blas/kernel/def/trsm_inner.cpp
      blas/kernel/sx/gemm_mscale.cpp blas/kernel/sx/trsv.cpp blas/kernel/sx/level1.cpp)
endif()
if(ZMT_BITS EQUAL 64)
  set(ZMT_KSET_BORROWS_tx blas/kernel/def/trsm_driver.cpp blas/kernel/def/trsm_inner.cpp
      blas/kernel/sx/pst.cpp blas/kernel/sx/gemm_mscale.cpp blas/kernel/sx/gemv.cpp
      blas/kernel/sx/trsv.cpp blas/kernel/sx/level1.cpp)
endif()
# The current 32-bit avx set takes the baseline GEMM of depth one and the
# four-row triangular solve (the 64-bit one has its own rank-one routines),
# the earlier 32-bit one the four-row solve only.
if(ZMT_BITS EQUAL 32 AND NOT LINBENCH_PREV)
  set(ZMT_KSET_BORROWS_avx blas/kernel/def/gemm_ger.cpp blas/kernel/def/trsm_four_row.cpp)
elseif(ZMT_BITS EQUAL 32)
  set(ZMT_KSET_BORROWS_avx blas/kernel/def/trsm_four_row.cpp)
endif()
# The earlier 32-bit program's avx2 set takes, under its own names, the
# current 32-bit avx set's packed GEMM pieces (4x4 kernels, edge kernel,
# kernel step, 4-wide packers) and the earlier avx set's DSCAL; the edge
# kernel, the A packer and the DSCAL read the set to take their avx2 forms.
if(ZMT_BITS EQUAL 32 AND LINBENCH_PREV)
  set(ZMT_KSET_BORROWS_avx2 blas/kernel/avx/gemm32_tile.cpp blas/kernel/avx/gemm32_edge.cpp
      blas/kernel/avx/gemm32_entry.cpp blas/kernel/avx/level3/pack.cpp
      blas/kernel/avx/level1/32/dscal.cpp)
endif()
# The many-core set of the current program takes the avx512 set's small-n,
# unpacked and scaling GEMMs, its unbuffered TRSM and TRMM and its vector
# routines as they stand (AVX-512F forms where that set would use more).
# The earlier program's set (blas/kernel/avx512_hc/prev/) takes the same
# unpacked GEMM, scaling pass, vector routines and DTRSV.
if(NOT LINBENCH_PREV)
  set(ZMT_KSET_BORROWS_avx512_hc
      blas/kernel/avx512/dgemm_t_smalln.cpp blas/kernel/avx512/dgemm_n_smalln.cpp
      blas/kernel/avx512/gemm_pst.cpp blas/kernel/avx512/gemm_mscale.cpp
      blas/kernel/avx512/trxm_nobuf.cpp blas/kernel/avx512/level1.cpp
      blas/kernel/avx512/ger.cpp blas/kernel/avx512/gemv.cpp blas/kernel/avx512/trsv.cpp)
elseif(ZMT_BITS EQUAL 64)
  set(ZMT_KSET_BORROWS_avx512_hc
      blas/kernel/avx512/gemm_pst.cpp blas/kernel/avx512/gemm_mscale.cpp
      blas/kernel/avx512/level1.cpp blas/kernel/avx512/trsv.cpp)
endif()

# Sets built on the level-3 framework (kernel API 2): every
# blas/level3/*.l3.cpp is compiled once more for each of them, with the
# set's constants from blas/kernel/<set>/level3_config.h (the 32-bit avx2
# set with its 12x2 record).
if(NOT LINBENCH_PREV AND ZMT_BITS EQUAL 64)
  set(ZMT_LEVEL3_SETS avx2 avx512 avx512_hc)
elseif(NOT LINBENCH_PREV)
  set(ZMT_LEVEL3_SETS avx2 avx512)
else()
  set(ZMT_LEVEL3_SETS "")
endif()

# Sets with kernel API 2 (packed panels of the level-3 framework's layout):
# every blas/kernel/common/api2/*.cpp is compiled once more for each of them, with
# the set's tile and packers from blas/kernel/<set>/panel_config.h.
if(NOT LINBENCH_PREV AND ZMT_BITS EQUAL 64)
  set(ZMT_API2_SETS avx2 avx512 avx512_hc)
elseif(NOT LINBENCH_PREV)
  set(ZMT_API2_SETS avx2 avx512)
else()
  set(ZMT_API2_SETS "")
endif()

# Sets that carry the other vendor's GEMM strategies: the baseline sets
# compile every blas/kernel/common/vendor_gemm/*.cpp once more (both
# families, with the FMA4 tile kernel), the earlier 64-bit program's other
# sets its bdz_*.cpp files without the FMA4 kernel (their kernel entry
# forwards to the baseline set's, bdz_kernel_forward.cpp).
set(ZMT_VENDOR_GEMM_SETS def cnr_def)
if(LINBENCH_PREV AND ZMT_BITS EQUAL 64)
  set(ZMT_VENDOR_BDZ_SETS tx avx512_hc avx sx3 sx avx2)
else()
  set(ZMT_VENDOR_BDZ_SETS "")
endif()

# Files that need an instruction group above their set's level, with the
# flags that enable it: they run only on processors that have it (the
# instruction-scan test holds them to that level). Keyed by path.
set(ZMT_FILE_ISA_FLAGS_blas/kernel/common/vendor_gemm/brc_kernels.cpp -msse3 -mprfchw)
set(ZMT_FILE_ISA_FLAGS_blas/kernel/common/vendor_gemm/bdz_kernel.cpp -mavx -mfma4)
set(ZMT_FILE_ISA_FILES
  blas/kernel/common/vendor_gemm/brc_kernels.cpp
  blas/kernel/common/vendor_gemm/bdz_kernel.cpp)

# Register tiles that take every vector register: the compiler must not park
# general registers in vector ones when it runs short of the former (the
# no-copy 24x8 tile holds 24 accumulators, 3 A vectors and a broadcast; the
# avx2 8x6 one 12 accumulators, 2 A vectors, a broadcast and a row mask).
set(ZMT_FULL_VECTOR_TILES
  blas/kernel/avx512_hc/nocopy_nn.cpp
  blas/kernel/avx512_hc/nocopy_nt.cpp
  blas/kernel/avx512_hc/nocopy_tn.cpp
  blas/kernel/avx512_hc/nocopy_tt.cpp
  blas/kernel/avx512/nocopy_nn.cpp
  blas/kernel/avx512/nocopy_nt.cpp
  blas/kernel/avx512/nocopy_tn.cpp
  blas/kernel/avx512/nocopy_tt.cpp
  blas/kernel/avx2/nocopy_nn.cpp
  blas/kernel/avx2/nocopy_nt.cpp
  blas/kernel/avx2/nocopy_tn.cpp
  blas/kernel/avx2/nocopy_tt.cpp)
set(ZMT_FULL_VECTOR_TILE_FLAGS -mtune-ctrl=^inter_unit_moves_to_vec,^inter_unit_moves_from_vec)

# The register-tile micro-kernels that are instantiated for many tile shapes
# and update forms: the packed-panel GEMM kernels, the triangular (TRSM/TRMM)
# tile kernels and the no-copy tiles. The sanitizer build compiles them as a
# target of their own per set, zmt_kset_<set>_tiles, uninstrumented and with
# the plain build's command line, so a compiler cache shared by the flavours
# compiles them once. Instrumented, they would take most of the sets'
# compile time (several times their plain cost each) and check little: they
# walk the panels, tiles and matrix blocks that the instrumented drivers and
# packers hand them, and their own reads and writes are tested against
# unreadable pages and guard cells in the plain builds (the kernel tests).
# Everything else of the sets (the level-3 framework, the descriptor
# drivers, the packers, the level-1 and level-2 kernels) is instrumented
# there like the rest of the library.
set(ZMT_UNSANITIZED_KERNELS
  ${ZMT_FULL_VECTOR_TILES}
  blas/kernel/avx512/packed_kernel.cpp
  blas/kernel/avx512/trxm_kernels.cpp
  blas/kernel/avx512/trxm_kernels_tile8x6.cpp
  blas/kernel/avx512_hc/packed_kernel.cpp
  blas/kernel/avx512_hc/trxm_kernels_ll.cpp
  blas/kernel/avx512_hc/trxm_kernels_lu.cpp
  blas/kernel/avx512_hc/trxm_kernels_rl.cpp
  blas/kernel/avx512_hc/trxm_kernels_ru.cpp
  blas/kernel/avx2/packed_kernel.cpp
  blas/kernel/avx2/trxm_kernels.cpp
  blas/kernel/avx/level3/packed_kernel.cpp
  blas/kernel/avx/level3/nocopy_nn.cpp
  blas/kernel/avx/level3/nocopy_nt.cpp
  blas/kernel/avx/level3/nocopy_tn.cpp
  blas/kernel/avx/level3/nocopy_tt.cpp
  blas/kernel/avx/level3/nocopy_fixed.cpp
  blas/kernel/sx3/packed_kernels.cpp)

# Sets that carry the matrix transposition family (the earlier 64-bit
# program only; the reproducible baseline set has no members). Each compiles
# every trans/kernel/default/ source with its own flags and names, except
# where trans/kernel/<set>/ has a file of the same relative path, which
# replaces it; the set's other own files are added.
if(LINBENCH_PREV AND ZMT_BITS EQUAL 64)
  set(ZMT_TRANS_SETS def tx sx sx3 avx avx2 avx512_hc)
else()
  set(ZMT_TRANS_SETS "")
endif()

function(zmt_trans_kernel_sources set out)
  set(base "${CMAKE_SOURCE_DIR}/trans/kernel")
  file(GLOB_RECURSE defaults CONFIGURE_DEPENDS "${base}/default/*.cpp")
  file(GLOB_RECURSE own CONFIGURE_DEPENDS "${base}/${set}/*.cpp")
  set(result ${own})
  foreach(src IN LISTS defaults)
    file(RELATIVE_PATH rel "${base}/default" "${src}")
    if(NOT EXISTS "${base}/${set}/${rel}")
      list(APPEND result "${src}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(zmt_kernel_sets target)
  file(GLOB_RECURSE shared CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/lapack/*.kset.cpp" "${CMAKE_SOURCE_DIR}/blas/*.kset.cpp")
  foreach(set IN LISTS ZMT_KERNEL_SETS)
    file(GLOB_RECURSE own CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/blas/kernel/${set}/*.cpp")
    list(FILTER own EXCLUDE REGEX "\\.kset\\.cpp$")
    if(DEFINED ZMT_KSET_TWIN_OF_${set})
      file(GLOB twin_of CONFIGURE_DEPENDS
           "${CMAKE_SOURCE_DIR}/blas/kernel/${ZMT_KSET_TWIN_OF_${set}}/*.cpp")
      foreach(src IN LISTS twin_of)
        get_filename_component(src_name "${src}" NAME)
        if(NOT EXISTS "${CMAKE_SOURCE_DIR}/blas/kernel/${set}/${src_name}")
          list(APPEND own "${src}")
        endif()
      endforeach()
    endif()
    foreach(src IN LISTS ZMT_KSET_BORROWS_${set})
      list(APPEND own "${CMAKE_SOURCE_DIR}/${src}")
    endforeach()
    set(srcs ${own} ${shared})
    if(set IN_LIST ZMT_TRANS_SETS)
      zmt_trans_kernel_sources(${set} trans_srcs)
      list(APPEND srcs ${trans_srcs})
    endif()
    if(set IN_LIST ZMT_API2_SETS)
      file(GLOB api2 CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/blas/kernel/common/api2/*.cpp")
      list(APPEND srcs ${api2})
    endif()
    if(set IN_LIST ZMT_LEVEL3_SETS)
      file(GLOB_RECURSE level3 CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/blas/level3/*.l3.cpp")
      list(APPEND srcs ${level3})
    endif()
    set(vendor_dir "${CMAKE_SOURCE_DIR}/blas/kernel/common/vendor_gemm")
    if(set IN_LIST ZMT_VENDOR_GEMM_SETS)
      file(GLOB vendor CONFIGURE_DEPENDS "${vendor_dir}/*.cpp")
      list(REMOVE_ITEM vendor "${vendor_dir}/bdz_kernel_forward.cpp")
      list(APPEND srcs ${vendor})
    elseif(set IN_LIST ZMT_VENDOR_BDZ_SETS)
      file(GLOB vendor CONFIGURE_DEPENDS "${vendor_dir}/bdz_*.cpp")
      list(REMOVE_ITEM vendor "${vendor_dir}/bdz_kernel.cpp")
      list(APPEND srcs ${vendor})
    endif()
    zmt_release_sources(srcs ${ZMT_CURRENT_ONLY_SOURCES})
    if(NOT srcs)
      continue()
    endif()
    # The sanitizer build's register tiles (ZMT_UNSANITIZED_KERNELS, above).
    set(targets zmt_kset_${set})
    set(tiles "")
    if(LINBENCH_SANITIZE)
      foreach(src IN LISTS ZMT_UNSANITIZED_KERNELS)
        if("${CMAKE_SOURCE_DIR}/${src}" IN_LIST srcs)
          list(APPEND tiles "${CMAKE_SOURCE_DIR}/${src}")
        endif()
      endforeach()
      list(REMOVE_ITEM srcs ${tiles})
    endif()
    add_library(zmt_kset_${set} OBJECT ${srcs})
    if(tiles)
      add_library(zmt_kset_${set}_tiles OBJECT ${tiles})
      set_property(TARGET zmt_kset_${set}_tiles PROPERTY ZMT_UNINSTRUMENTED TRUE)
      list(APPEND targets zmt_kset_${set}_tiles)
    endif()
    # The bdz kernel's portable twin (a check for processors without FMA4)
    # stays lane-by-lane scalar code: vectorised, the many-core set's copy
    # took a 512-bit extract of a group that processor lacks.
    if("${vendor_dir}/bdz_kernel_twin.cpp" IN_LIST srcs)
      set_property(SOURCE "${vendor_dir}/bdz_kernel_twin.cpp" TARGET_DIRECTORY zmt_kset_${set}
                   APPEND PROPERTY COMPILE_OPTIONS -fno-tree-vectorize)
    endif()
    foreach(src IN LISTS ZMT_FULL_VECTOR_TILES)
      if(EXISTS "${CMAKE_SOURCE_DIR}/${src}" AND src MATCHES "^blas/kernel/${set}/")
        set_property(SOURCE "${CMAKE_SOURCE_DIR}/${src}" TARGET_DIRECTORY zmt_kset_${set}
                     APPEND PROPERTY COMPILE_OPTIONS ${ZMT_FULL_VECTOR_TILE_FLAGS})
      endif()
    endforeach()
    foreach(src IN LISTS ZMT_FILE_ISA_FILES)
      if("${CMAKE_SOURCE_DIR}/${src}" IN_LIST srcs)
        set_property(SOURCE "${CMAKE_SOURCE_DIR}/${src}" TARGET_DIRECTORY zmt_kset_${set}
                     APPEND PROPERTY COMPILE_OPTIONS ${ZMT_FILE_ISA_FLAGS_${src}})
      endif()
    endforeach()
    foreach(t IN LISTS targets)
      target_compile_options(${t} PRIVATE ${ZMT_SETFLAGS_${set}})
      target_compile_definitions(${t} PRIVATE ZMT_KSET=${set} ZMT_KSET_IS_${set}=1)
      target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
      target_link_libraries(${t} PRIVATE OpenMP::OpenMP_CXX)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${t}>)
    endforeach()
  endforeach()
endfunction()
