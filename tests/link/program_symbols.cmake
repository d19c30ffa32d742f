# Fails when the program (PROGRAM) has any of the names in NAMES (separated
# by commas) among the symbols nm (NM) lists.
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed (${status})")
endif()
string(REPLACE "," ";" NAMES "${NAMES}")
foreach(name IN LISTS NAMES)
  string(REGEX MATCH "(^|\n)[0-9a-f ]* [A-Za-z] ${name}\n" found "${listing}")
  if(found)
    message(FATAL_ERROR "${PROGRAM} has ${name}")
  endif()
endforeach()
message(STATUS "none of ${NAMES} in ${PROGRAM}")
