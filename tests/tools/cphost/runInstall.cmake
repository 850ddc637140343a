# cphost installs the example firmware in a fresh copy of the example folder,
# on a scratch copy of the default machine that the run saves (CP_SIM_SAVE):
# status 2 (the NVMe boot drive takes its image at the next reboot), a
# "Complete flash" banner per flashed device in the engineering log, and the
# new revisions in the saved machine: the Tessaro drives' INQUIRY, ATA and
# Identify firmware, the controller's and the NVMe drive's pending images,
# the controller's SAS drives' INQUIRY revision, its SATA drive's image
# waiting for a power cycle, both SEPs' pending images, the host bus
# adapter's drives (one at once, one at the reboot, its SATA drive at once)
# and the NVMe boot drive's staged revision.
include("${CMAKE_CURRENT_LIST_DIR}/scratchFolder.cmake")
file(COPY "${EXAMPLE}/" DESTINATION "${SCRATCH}")
file(COPY_FILE "${MACHINE}" "${SCRATCH}/machine.json")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${SCRATCH}"
                        "CP_SIM_MACHINE=${SCRATCH}/machine.json" CP_SIM_SAVE=1
                        --unset=CP_SIM_RESTART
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
foreach(expected "Install: status 2" "cphost: unloaded")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "cphost output lacks \"${expected}\"")
  endif()
endforeach()

file(GLOB logs "${SCRATCH}/cp-sim/default/C/zlksystem/log/CP000001_*.log")
list(LENGTH logs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one engineering log, found: ${logs}")
endif()
file(STRINGS "${logs}" completed REGEX "Completed flash of device: ")
list(LENGTH completed flashed)
# The NVMe boot drive, three Tessaro drives, the controller, its four SAS
# drives of the maker and its SATA drive, the SEP behind the controller and
# the one behind the host bus adapter, the adapter's three drives and the
# NVMe drive.
if(flashed LESS 16)
  message(FATAL_ERROR "expected at least 16 completed flashes, found ${flashed}:\n${completed}")
endif()
foreach(expected "Power cycle needed to activate 1 new FW image")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "cphost output lacks \"${expected}\"")
  endif()
endforeach()

file(READ "${SCRATCH}/machine.json" machine)
macro(expect value)
  string(JSON actual ERROR_VARIABLE missing GET "${machine}" ${ARGN})
  if(missing OR NOT actual STREQUAL "${value}")
    message(FATAL_ERROR "saved machine: ${ARGN} is \"${actual}\", expected \"${value}\"")
  endif()
endmacro()
expect(QJD9 nvmeBoot drives 0 pending revision)
string(JSON adapters LENGTH "${machine}" adapters)
math(EXPR lastAdapter "${adapters} - 1")
set(tessaroDrives 0)
set(sataDrives 0)
set(seps 0)
set(hbaDrives 0)
foreach(a RANGE ${lastAdapter})
  string(JSON drives ERROR_VARIABLE notTessaro LENGTH "${machine}" adapters ${a} tessaro drives)
  if(NOT notTessaro)
    math(EXPR lastDrive "${drives} - 1")
    foreach(d RANGE ${lastDrive})
      expect(QJD9 adapters ${a} tessaro drives ${d} inquiry revision)
      string(JSON ata ERROR_VARIABLE notSata GET "${machine}" adapters ${a} tessaro drives ${d} ata)
      if(NOT notSata)
        expect(QJD9 adapters ${a} tessaro drives ${d} ata firmware)
        math(EXPR sataDrives "${sataDrives} + 1")
      endif()
      math(EXPR tessaroDrives "${tessaroDrives} + 1")
    endforeach()
  endif()
  # Both SEPs hold their images for the next reboot; of the host bus
  # adapter's drives the first takes its image at once, the second at the
  # reboot, its SATA drive at once; the controller's SATA drive waits for a
  # power cycle.
  string(JSON devices ERROR_VARIABLE noDevices LENGTH "${machine}" adapters ${a} devices)
  if(NOT noDevices AND devices GREATER 0)
    math(EXPR lastDevice "${devices} - 1")
    foreach(d RANGE ${lastDevice})
      string(JSON product ERROR_VARIABLE noProduct GET "${machine}" adapters ${a} devices ${d} inquiry product)
      if(noProduct)
        continue()
      endif()
      if(product STREQUAL "VELD-TWR-8LFF" OR product STREQUAL "TARN-X41-A")
        expect(ON adapters ${a} devices ${d} download pending)
        math(EXPR seps "${seps} + 1")
      elseif(product STREQUAL "QJ-SAS-ENC-1")
        expect(QJD9 adapters ${a} devices ${d} inquiry revision)
        math(EXPR hbaDrives "${hbaDrives} + 1")
      elseif(product STREQUAL "QJ-SAS-ENC-2" OR product STREQUAL "QJ-SATA-S0700")
        expect(ON adapters ${a} devices ${d} download pending)
        math(EXPR hbaDrives "${hbaDrives} + 1")
      elseif(product STREQUAL "QJ-SATA-S0500")
        expect(QJD9 adapters ${a} devices ${d} ata firmware)
        expect(QJD9 adapters ${a} devices ${d} inquiry revision)
        math(EXPR hbaDrives "${hbaDrives} + 1")
      endif()
    endforeach()
  endif()
  string(JSON nvme ERROR_VARIABLE notNvme GET "${machine}" adapters ${a} nvme)
  if(NOT notNvme)
    expect(ON adapters ${a} nvme download pending)
  endif()
endforeach()
if(NOT seps EQUAL 2)
  message(FATAL_ERROR "expected the two flashable SEPs, found ${seps}")
endif()
if(NOT hbaDrives EQUAL 4)
  message(FATAL_ERROR "expected the three drives of the host bus adapter and the controller's SATA drive, found ${hbaDrives}")
endif()
if(tessaroDrives EQUAL 0 OR sataDrives EQUAL 0)
  message(FATAL_ERROR "the machine has no Tessaro drive, or none of them is a SATA drive")
endif()
expect(QJD9 adapters 0 controller identify pendingFirmwareVersion)
# The maker's SAS drives behind the controller take their image at once.
set(makersDrives 0)
string(JSON devices LENGTH "${machine}" adapters 0 devices)
math(EXPR lastDevice "${devices} - 1")
foreach(d RANGE ${lastDevice})
  string(JSON product ERROR_VARIABLE noProduct GET "${machine}" adapters 0 devices ${d} inquiry product)
  if(NOT noProduct AND product MATCHES "^EX[0-9]+JFAKE$")
    expect(QJD9 adapters 0 devices ${d} inquiry revision)
    math(EXPR makersDrives "${makersDrives} + 1")
  endif()
endforeach()
if(makersDrives LESS 4)
  message(FATAL_ERROR "expected the controller's four SAS drives of the maker, found ${makersDrives}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
