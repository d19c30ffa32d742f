# Each layer directory is one static library of the files it holds.
# Files named *.kset.cpp (and *.l3.cpp) are compiled once per kernel set instead
# (see KernelSets.cmake), so they are left out here.
set(ZMT_LAYER_LIBS "" CACHE INTERNAL "")

function(zmt_layer name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER srcs EXCLUDE REGEX "\\.kset\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/kernel/")
  list(FILTER srcs EXCLUDE REGEX "\\.l3\\.cpp$")
  add_library(${name} STATIC ${srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC OpenMP::OpenMP_CXX Threads::Threads)
  set(ZMT_LAYER_LIBS ${ZMT_LAYER_LIBS} ${name} CACHE INTERNAL "")
endfunction()
