# exitHost in a fresh copy of the example folder, with and without Install,
# for discovery and for a plain run (which reaches the flash step): the
# process exits with the library still loaded, and the library's
# tear-down must neither crash nor touch destroyed objects (the sanitizers
# stop at their first finding).
set(scratchPrefix "${SCRATCH}")
foreach(case "1|/d|disc.xml" "0|/d|disc.xml" "1")
  string(REPLACE "|" ";" arguments "${case}")
  list(POP_FRONT arguments install)
  set(SCRATCH "${scratchPrefix}")
  include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
  file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
  # The host's temporary folder (the simulated system drive among it) lies
  # inside the scratch folder too, away from a user's own runs.
  file(MAKE_DIRECTORY "${SCRATCH}/tmp")
  set(ENV{TMPDIR} "${SCRATCH}/tmp")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "CPHOST_LIBRARY=${LIBRARY}" "CPHOST_INSTALL=${install}"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1" "${HOST}" ${arguments}
    WORKING_DIRECTORY "${SCRATCH}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    TIMEOUT 240)
  message("${output}${errors}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "exitHost (${case}) ended with ${result}")
  endif()
  foreach(finding "runtime error" "AddressSanitizer" "LeakSanitizer")
    string(FIND "${output}${errors}" "${finding}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "exitHost (${case}): ${finding}")
    endif()
  endforeach()
  string(FIND "${output}" "exitHost: exiting with the library loaded" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "exitHost (${case}) did not reach its exit")
  endif()
  file(REMOVE_RECURSE "${SCRATCH}")
endforeach()
