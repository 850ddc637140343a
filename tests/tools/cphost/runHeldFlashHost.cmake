# heldFlashHost in a fresh copy of the example folder on the default machine:
# a flash the pool gave up on is held in its device call while the library
# goes (MODE unload: unloaded; exit: the process exits), then released. The
# process must end normally, with the released thread done and no sanitizer
# finding (a thread running unmapped code or destroyed objects).
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
file(COPY_FILE "${MACHINE}" "${SCRATCH}/machine.json")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${SCRATCH}"
                        "CP_SIM_MACHINE=${SCRATCH}/machine.json" "CPHOST_LIBRARY=${LIBRARY}" "CPHOST_HELD=${MODE}"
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
file(REMOVE_RECURSE "${SCRATCH}")
