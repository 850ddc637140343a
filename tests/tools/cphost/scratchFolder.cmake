# Turns SCRATCH (a path prefix inside the build folder) into a new, empty
# folder of this run's own, so two test runs of one build side by side never
# remove or read each other's copies. A failed run leaves its folder for
# inspection; a passing one removes it.
execute_process(COMMAND mktemp -d "${SCRATCH}-XXXXXX"
  OUTPUT_VARIABLE SCRATCH RESULT_VARIABLE made OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT made EQUAL 0 OR NOT IS_DIRECTORY "${SCRATCH}")
  message(FATAL_ERROR "cannot create a scratch folder beside ${SCRATCH}")
endif()
