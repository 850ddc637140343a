# heldFlashHost in a fresh copy of the example folder on the default machine:
# a flash the pool gave up on is held in its device call while the library
# goes (MODE unload: unloaded; exit: the process exits; reload: unloaded and
# loaded again with another command line), then released. The process must
# end normally, with the released thread done and no sanitizer finding (a
# thread running unmapped code or destroyed objects).
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
file(COPY_FILE "${MACHINE}" "${SCRATCH}/machine.json")
# The second load's command line: discovery only (/d), which a load that read
# it would answer with 3 and "Device discovery complete".
file(READ "${MACHINE}" _machine)
string(JSON _machine SET "${_machine}" process "{\"commandLine\": \"heldFlashHost.exe /d\"}")
file(WRITE "${SCRATCH}/machine-second.json" "${_machine}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${SCRATCH}"
                        "CP_SIM_MACHINE=${SCRATCH}/machine.json" "CPHOST_LIBRARY=${LIBRARY}" "CPHOST_HELD=${MODE}"
                        "CPHOST_SECOND_MACHINE=${SCRATCH}/machine-second.json"
                        --unset=CP_SIM_SAVE --unset=CP_SIM_RESTART
                        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
                        ${EMULATOR} "${HOST}"
  WORKING_DIRECTORY "${SCRATCH}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 240)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "heldFlashHost ${MODE} ended with ${result}")
endif()
foreach(finding "runtime error" "AddressSanitizer" "LeakSanitizer")
  string(FIND "${output}${errors}" "${finding}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "heldFlashHost ${MODE}: ${finding}")
  endif()
endforeach()
string(FIND "${output}" "heldFlashHost: the released thread ended" at)
if(at EQUAL -1)
  message(FATAL_ERROR "heldFlashHost ${MODE}: the released thread was not seen to end")
endif()
if(MODE STREQUAL "reload")
  # The library stays loaded for the thread the pool let go, so the second
  # load gets no attach and never reads its command line: its Install says so
  # plainly, neither repeating the first run's answer nor running, while the
  # thread is inside its call and after it has ended.
  foreach(load second third)
    string(REGEX MATCH "${load} Install: status ([0-9]+)" _status "${output}")
    if(NOT CMAKE_MATCH_1 STREQUAL "0")
      message(FATAL_ERROR "heldFlashHost reload: the ${load} Install did not answer 0")
    endif()
    string(REGEX MATCH "${load} Install message: [^\n]*" _message "${output}")
    foreach(part "Nothing was run" "an earlier run's device call" "run the update again from a new process")
      string(FIND "${_message}" "${part}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "heldFlashHost reload: the ${load} Install's message lacks \"${part}\": ${_message}")
      endif()
    endforeach()
    string(FIND "${_message}" "Not all threads completed" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "heldFlashHost reload: the ${load} Install repeated the first run's answer")
    endif()
  endforeach()
  string(REGEX MATCH "second Install message: [^\n]*" _message "${output}")
  string(FIND "${_message}" "still held by an earlier run's device call" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "heldFlashHost reload: the second Install does not say the call still holds the library")
  endif()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
