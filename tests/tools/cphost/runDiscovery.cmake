# cphost /d disc.xml in a fresh copy of the example folder: status 3,
# "Device discovery complete" in the message, disc.xml rooted at
# qj_rom_discovery.
# With MACHINE, the default machine's file (the run unsets CP_SIM_MACHINE, so
# that the component uses it):
# disc.xml has one device row per drive of the machine that the example
# component targets (a support rule's model name equals the drive's model and
# its path lies in the drive's interface, SAS, SATA or NVME), each with a
# controller id, the model as product id and the drive's revision as the
# active version, and no other row. Under wine (EMULATOR) there are no drives,
# so there is no row.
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
if(MACHINE)
  set(command ${CMAKE_COMMAND} -E env --unset=CP_SIM_MACHINE ${command})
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

if(MACHINE)
  # The support rules: model name and path (without "firmware:sd:").
  file(READ "${EXAMPLE}/CP000001.xml" component)
  string(REGEX MATCHALL "<sw_key name=\"[^\"]*\">[^<]*<sw_key_expectedpath>[^<]*" keys "${component}")
  set(rules "")
  foreach(key IN LISTS keys)
    string(REGEX REPLACE "^<sw_key name=\"([^\"]*)\">.*<sw_key_expectedpath>(firmware:sd:)?(.*)$"
                         "\\1|\\3" rule "${key}")
    string(TOUPPER "${rule}" rule)
    list(APPEND rules "${rule}")
  endforeach()
  # A drive of the machine (interface, model, revision) as "MODEL|REVISION"
  # when a rule targets it.
  set(expected "")
  macro(consider interface model revision)
    string(TOUPPER "${model}" upper)
    foreach(rule IN LISTS rules)
      string(REPLACE "|" ";" parts "${rule}")
      list(GET parts 0 name)
      list(GET parts 1 path)
      string(FIND "${interface}" "${path}" inInterface)
      if(NOT name STREQUAL "" AND NOT path STREQUAL "" AND upper STREQUAL name AND
         NOT inInterface EQUAL -1)
        list(APPEND expected "${model}|${revision}")
        break()
      endif()
    endforeach()
  endmacro()
  file(READ "${MACHINE}" machine)
  string(JSON adapters LENGTH "${machine}" adapters)
  math(EXPR lastAdapter "${adapters} - 1")
  foreach(a RANGE ${lastAdapter})
    string(JSON devices ERROR_VARIABLE none LENGTH "${machine}" adapters ${a} devices)
    if(none OR devices EQUAL 0)
      continue()
    endif()
    # Drives behind a host bus adapter take neither deferred nor immediate
    # flashing online: only the RAID controllers' drives are offered.
    string(JSON ignored ERROR_VARIABLE noController GET "${machine}" adapters ${a} controller)
    if(noController)
      continue()
    endif()
    math(EXPR lastDevice "${devices} - 1")
    foreach(d RANGE ${lastDevice})
      string(JSON model ERROR_VARIABLE notSata GET "${machine}" adapters ${a} devices ${d} ata model)
      if(NOT notSata)
        string(JSON revision GET "${machine}" adapters ${a} devices ${d} ata firmware)
        consider("SATA" "${model}" "${revision}")
        continue()
      endif()
      string(JSON type ERROR_VARIABLE plain GET "${machine}" adapters ${a} devices ${d} reportDeviceType)
      string(JSON tape ERROR_VARIABLE notTape GET "${machine}" adapters ${a} devices ${d} tape)
      string(JSON model ERROR_VARIABLE noInquiry GET "${machine}" adapters ${a} devices ${d} inquiry product)
      if(NOT noInquiry AND (plain OR type EQUAL 2) AND (notTape OR NOT tape))
        string(JSON revision GET "${machine}" adapters ${a} devices ${d} inquiry revision)
        consider("SAS" "${model}" "${revision}")
      endif()
    endforeach()
  endforeach()
  list(SORT expected)
  set(modelsConsidered "")
  foreach(entry IN LISTS expected)
    string(REGEX REPLACE "\\|.*$" "|" model "${entry}")
    list(APPEND modelsConsidered "${model}")
  endforeach()

  string(REPLACE ";" "<semicolon>" rowsText "${discovery}")
  string(REPLACE "<device id=" ";<device id=" rowsText "${rowsText}")
  list(REMOVE_AT rowsText 0)
  set(found "")
  foreach(row IN LISTS rowsText)
    string(REGEX MATCH "<product_id value=\"([^\"]*)\"" ignored "${row}")
    set(product "${CMAKE_MATCH_1}")
    string(REGEX MATCH "<active_version value=\"([^\"]*)\"" ignored "${row}")
    set(active "${CMAKE_MATCH_1}")
    if(NOT row MATCHES "<controller_id value=\"[^\"]+\"")
      message(FATAL_ERROR "a device row without a controller id:\n${row}")
    endif()
    # The rows of the other kinds (controllers, NVMe drives, the Tessaro and
    # NVMe boot drives) are not derived here.
    list(FIND modelsConsidered "${product}|" considered)
    if(considered EQUAL -1)
      continue()
    endif()
    list(APPEND found "${product}|${active}")
  endforeach()
  list(SORT found)
  if(EMULATOR)
    set(expected "")
  elseif(expected STREQUAL "")
    message(FATAL_ERROR "the example component targets no drive of ${MACHINE}")
  endif()
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "device rows (model|active version): \"${found}\", expected \"${expected}\":\n${discovery}")
  endif()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
