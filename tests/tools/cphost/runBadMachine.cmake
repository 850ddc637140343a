# cphost /d on a machine file that cannot be loaded: the load error (the file
# and what is wrong) on standard error once, a failure status, and no
# property or install line from a library that had nothing to run against.
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/tmp")
set(ENV{TMPDIR} "${SCRATCH}/tmp")
set(ENV{CP_SIM_MACHINE} "${MACHINE}")
execute_process(COMMAND ${EMULATOR} "${HOST}" /d disc.xml
  WORKING_DIRECTORY "${SCRATCH}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 120)
message("${output}${errors}")
if(result EQUAL 0)
  message(FATAL_ERROR "cphost ended with 0 on a machine file that cannot be loaded")
endif()
set(expected "simulated machine file '${MACHINE}': adapters[0].interfaces holds \"ciss\" twice")
string(FIND "${errors}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "standard error lacks \"${expected}\"")
endif()
string(REGEX MATCHALL "simulated machine file" lines "${errors}")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the load error was written ${count} times")
endif()
foreach(unexpected "GetProperty" "Install:")
  string(FIND "${output}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "cphost went on after the load error: \"${unexpected}\"")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
