# Fails when the program or library (PROGRAM) has any of the names in NAMES,
# or lacks a definition of any of the names in WANT (both lists separated
# by commas, either may be empty), among the symbols nm (NM) lists.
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
string(REPLACE "," ";" WANT "${WANT}")
foreach(name IN LISTS WANT)
  # A definition has an address; an undefined reference has none.
  string(REGEX MATCH "(^|\n)[0-9a-f]+ [A-Za-z] ${name}\n" found "${listing}")
  if(NOT found)
    message(FATAL_ERROR "${PROGRAM} does not define ${name}")
  endif()
endforeach()
message(STATUS "none of ${NAMES} and all of ${WANT} in ${PROGRAM}")
