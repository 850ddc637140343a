# The shared object's load-time entry initialises the engine, so it must run
# after every static initialiser of the library. The loader runs the
# .init_array in order: its last slot must hold the entry's constructor.
execute_process(COMMAND "${READELF}" -S -W "${LIBRARY}" OUTPUT_VARIABLE sections
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the sections of ${LIBRARY}")
endif()
string(REGEX MATCH "\\.init_array +INIT_ARRAY +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)" found
  "${sections}")
if(NOT found)
  message(FATAL_ERROR "no .init_array in ${LIBRARY}")
endif()
math(EXPR last "0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2} - 8" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" last "${last}")

# The constructor's address.
# The symbol and relocation tables of the sanitized library run to a hundred
# megabytes: grep picks the one line wanted, since a regular expression of
# cmake's over the whole text takes minutes.
execute_process(COMMAND "${NM}" "${LIBRARY}" COMMAND grep -F " t _ZN12_GLOBAL__N_16onLoadEv"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
string(REGEX MATCH "([0-9a-f]+) t _ZN12_GLOBAL__N_16onLoadEv" found "${symbols}")
if(NOT found)
  message(FATAL_ERROR "no load-time constructor in ${LIBRARY}")
endif()
string(REGEX REPLACE "^0+" "" constructor "${CMAKE_MATCH_1}")

# The last slot is filled by a relative relocation whose addend is the
# function's address.
execute_process(COMMAND "${READELF}" -r -W "${LIBRARY}" COMMAND grep -E "^0*${last} "
  OUTPUT_VARIABLE relocations)
string(REGEX MATCH "0*${last} +[0-9a-f]+ +R_X86_64_RELATIVE +([0-9a-f]+)" found "${relocations}")
if(NOT found)
  message(FATAL_ERROR "no relocation for the last .init_array slot (${last})")
endif()
string(REGEX REPLACE "^0+" "" target "${CMAKE_MATCH_1}")
if(NOT target STREQUAL constructor)
  message(FATAL_ERROR
    "the last .init_array slot runs ${target}, not the load-time entry ${constructor}: "
    "the entry would initialise the engine before the library's static objects exist")
endif()
message("load-time entry runs last (${constructor})")
