# cphost in a fresh copy of the example folder on the default machine, whose C
# drive lies in the scratch folder (TMPDIR): status 3, and the engineering log
# that the run wrote holds the device-tree print. The run is a whole install
# (which finds nothing to flash), not a discovery-only run: the engineering
# log file is opened only when initialisation completes, and a discovery-only
# run ends it early, leaving no file.
# With CHECK_LINES, the print also has one line per device of the machine's
# RAID controller: its description ends in " in Slot " and the slot the
# machine file gives it, and each of its drives (as many as its identify data
# counts) reads "Drive " after its tab indent.
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${SCRATCH}" --unset=CP_SIM_MACHINE
                        "${HOST}"
  WORKING_DIRECTORY "${SCRATCH}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 240)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cphost ended with ${result}")
endif()
string(FIND "${output}" "Install: status 3" at)
if(at EQUAL -1)
  message(FATAL_ERROR "cphost output lacks \"Install: status 3\"")
endif()

file(GLOB logs "${SCRATCH}/cp-sim/default/C/zlksystem/log/CP000001_*.log")
list(LENGTH logs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one engineering log, found: ${logs}")
endif()
file(READ "${logs}" log)
string(FIND "${log}" ", searching...\n" searching)
if(searching EQUAL -1)
  message(FATAL_ERROR "the engineering log lacks the discovery:\n${log}")
endif()

if(CHECK_LINES)
  file(READ "${MACHINE}" machine)
  string(JSON adapters LENGTH "${machine}" adapters)
  set(slot "")
  math(EXPR last "${adapters} - 1")
  foreach(i RANGE ${last})
    string(JSON interfaces GET "${machine}" adapters ${i} interfaces)
    if(interfaces MATCHES "\"ciss\"" AND slot STREQUAL "")
      string(JSON slot GET "${machine}" adapters ${i} controller identify slot)
      string(JSON drives GET "${machine}" adapters ${i} controller identify physicalDriveCount)
    endif()
  endforeach()
  if(slot STREQUAL "")
    message(FATAL_ERROR "the machine has no RAID controller")
  endif()
  string(REGEX MATCHALL "[^\n]* in Slot ${slot}\n" controllers "${log}")
  list(LENGTH controllers found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "expected one line ending in \" in Slot ${slot}\", found ${found}:\n${log}")
  endif()
  string(REGEX MATCHALL "\n\t+Drive [^\n]*" driveLines "${log}")
  list(LENGTH driveLines found)
  if(NOT found EQUAL drives)
    message(FATAL_ERROR "expected ${drives} drive lines, found ${found}:\n${log}")
  endif()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
