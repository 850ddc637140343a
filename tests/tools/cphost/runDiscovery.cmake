# cphost /d disc.xml in a fresh copy of the example folder: status 3,
# "Device discovery complete" in the message, disc.xml rooted at
# qj_rom_discovery.
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
# The host's temporary folder (the simulated system drive among it) lies
# inside the scratch folder too, away from a user's own runs.
file(MAKE_DIRECTORY "${SCRATCH}/tmp")
set(ENV{TMPDIR} "${SCRATCH}/tmp")
set(command "${HOST}" /d disc.xml)
if(EMULATOR)
  set(command "${EMULATOR}" ${command})
endif()
execute_process(COMMAND ${command}
  WORKING_DIRECTORY "${SCRATCH}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 240)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cphost ended with ${result}")
endif()
foreach(expected "GetInterfaceVersion: result 1, version 100" "Install: status 3"
                 "Device discovery complete" "cphost: unloaded")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "cphost output lacks \"${expected}\"")
  endif()
endforeach()
if(NOT EXISTS "${SCRATCH}/disc.xml")
  message(FATAL_ERROR "no disc.xml in ${SCRATCH}")
endif()
file(READ "${SCRATCH}/disc.xml" discovery)
if(NOT discovery MATCHES "^<qj_rom_discovery version=\"2.0.2.0\">")
  message(FATAL_ERROR "disc.xml is not rooted at qj_rom_discovery:\n${discovery}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
