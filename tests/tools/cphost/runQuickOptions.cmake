# cphost with the options that end before any flash (/?, /x, /u naming a file
# that is not there): each run ends normally, and the leak checker of the
# sanitized build finds nothing the library kept after its unload.
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/tmp")
set(ENV{TMPDIR} "${SCRATCH}/tmp")
set(ENV{CP_SIM_MACHINE} "${MACHINE}")
foreach(arguments "/?" "/x" "/u;missing-selection.xml")
  execute_process(COMMAND ${EMULATOR} "${HOST}" ${arguments}
    WORKING_DIRECTORY "${SCRATCH}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    TIMEOUT 120)
  if(NOT result EQUAL 0)
    message("${output}${errors}")
    message(FATAL_ERROR "cphost ${arguments} ended with ${result}")
  endif()
  string(FIND "${errors}" "LeakSanitizer" at)
  if(NOT at EQUAL -1)
    message("${errors}")
    message(FATAL_ERROR "cphost ${arguments} left a leak report")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
