# cphost in a fresh copy of the example folder on the default machine, whose C
# drive lies in the scratch folder (TMPDIR): status 2 (the example firmware is
# installed, some of it at the next reboot), and the engineering log that the
# run wrote holds the device-tree print. The run is a whole install, not a
# discovery-only run: the engineering
# log file is opened only when initialisation completes, and a discovery-only
# run ends it early, leaving no file.
# With CHECK_LINES, the print also has one line per device of the machine's
# first RAID controller: its description ends in " in Slot " and the slot the
# machine file gives it; below it (deeper tab indents, the associate lists
# left out) each of its drives (as many as its identify data counts, one per
# actuator of a multi-actuator drive) reads "Drive ", and its expanders, processors, enclosures, cages, arrays,
# logical drives and ports have lines of their own.
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${SCRATCH}" --unset=CP_SIM_MACHINE
                        ${EMULATOR} "${HOST}"
  WORKING_DIRECTORY "${SCRATCH}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 240)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cphost ended with ${result}")
endif()
string(FIND "${output}" "Install: status 2" at)
if(at EQUAL -1)
  message(FATAL_ERROR "cphost output lacks \"Install: status 2\"")
endif()

file(GLOB logs "${SCRATCH}/cp-sim/default/C/zlksystem/log/CP000001_*.log")
list(LENGTH logs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one engineering log, found: ${logs}")
endif()
file(READ "${logs}" log)
# The log writes Windows line ends; each line starts with its time stamp.
string(REPLACE "\r" "" log "${log}")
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
      # A drive with more than one actuator is one device per actuator.
      string(JSON devices ERROR_VARIABLE none LENGTH "${machine}" adapters ${i} devices)
      if(NOT none AND devices GREATER 0)
        math(EXPR lastDevice "${devices} - 1")
        foreach(d RANGE ${lastDevice})
          string(JSON luns ERROR_VARIABLE single GET "${machine}" adapters ${i} devices ${d}
                 identifyPhysical lunCount)
          if(NOT single AND luns GREATER 1)
            math(EXPR drives "${drives} + ${luns} - 1")
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
  if(slot STREQUAL "")
    message(FATAL_ERROR "the machine has no RAID controller")
  endif()
  # The controller's own block (the first, the print may be logged again):
  # the lines after it that are indented deeper, leaving out the associate
  # lists, which name devices printed elsewhere.
  # Each line without its time stamp; the characters that a CMake list would
  # read (";", "[" and "]") replaced.
  string(REGEX REPLACE "\n\\[ [^]\n]*\\] " "\n" text "\n${log}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(inside FALSE)
  set(depth -1)
  set(associates FALSE)
  set(driveLines 0)
  set(block "")
  foreach(line IN LISTS lines)
    if(line MATCHES "===== ASSOCIATES =====$")
      set(associates TRUE)
      continue()
    elseif(line MATCHES "=== END ASSOCIATES ===$")
      set(associates FALSE)
      continue()
    endif()
    if(associates OR line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[^\t].*$" "" tabs "${line}")
    string(LENGTH "${tabs}" indent)
    if(inside)
      if(indent LESS_EQUAL depth)
        break()
      endif()
      string(APPEND block "${line}\n")
      # "Drive <location> (<controller>)"; a cage is "Drive Cage ...".
      if(line MATCHES "^\t+(4k Blocksize )?Drive [^ ]+ \\(.*\\)$" AND
         NOT line MATCHES "^\t+Drive Cage ")
        math(EXPR driveLines "${driveLines} + 1")
      endif()
    elseif(line MATCHES "^\t*[^\t:]+ in Slot ${slot}$")
      set(inside TRUE)
      set(depth ${indent})
    endif()
  endforeach()
  if(NOT inside)
    message(FATAL_ERROR "no line ending in \" in Slot ${slot}\":\n${log}")
  endif()
  if(NOT driveLines EQUAL drives)
    message(FATAL_ERROR "expected ${drives} drive lines below the controller, found ${driveLines}:\n${block}")
  endif()
  # Each kind of device the controller shows on this machine is printed.
  foreach(kind "Expander " "SEP " "Enclosure " "Drive Cage " "Array " "LUN " "Port ")
    string(FIND "${block}" "\t${kind}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no \"${kind}\" line below the controller:\n${block}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
