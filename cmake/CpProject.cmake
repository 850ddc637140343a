# Project-wide settings and the two helpers every folder uses:
#   cp_library([DEPS ...] [NATIVE_ONLY] [WINDOWS_ONLY] [EXTRA_SOURCES ...]
#              [UNITY_EXCLUDE file.cpp ...] [NO_UNITY])
#   cp_test([DEPS ...] [NATIVE_ONLY] [WINDOWS_ONLY] [UNITY_EXCLUDE file.cpp ...])
# A library is named after its folder relative to the source root, with "/"
# turned into "_" (os_common/xml -> os_common_xml). Its sources are the .cpp
# files of that folder alone; subfolders are libraries of their own. A test
# folder tests/<path> builds the executable test_<path as above>.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(CP_BUILD_TESTS "Build the test executables" ON)
option(CP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Most of a clean build is spent compiling the test files, each of them the
# same GoogleTest and library code again: a unity build compiles the .cpp
# files of a test folder in batches, one translation unit each. Two files of
# a batch that define the same internal helper fail to compile (a
# redefinition); rename one, or give the file the source property
# SKIP_UNITY_BUILD_INCLUSION. Turn it off to check a single file on its own.
# Libraries are batched the same way. A folder whose files each define the
# same internal name on purpose (one namespace alias per file, say) opts out
# with NO_UNITY. scripts/unitycheck --whole finds clashes whatever the batches.
option(CP_UNITY_BUILD "Compile the files of each test folder and library in batches" ON)
set(CP_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch")
set(CP_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Dependencies built by scripts/bootstrap.sh")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

if(WIN32)
  set(CP_WINDOWS ON)
  set(CP_NATIVE OFF)
else()
  set(CP_WINDOWS OFF)
  set(CP_NATIVE ON)
endif()

# The presets turn warnings into errors, so that a warning fails the build
# that brings it instead of piling up; a build by hand without a preset only
# prints them. Third-party code built here (GoogleTest for windows) is exempt.
option(CP_WARNINGS_AS_ERRORS "Fail the build on a compiler warning in the project's code" OFF)
add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The printf checks name gnu_printf, which the MinGW build needs and clang
  # (the fuzz builds) does not know: there the attribute is dropped.
  add_compile_options(-Wno-ignored-attributes)
endif()
if(CP_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
# Exceptions carry their throw site's source file into messages a user reads
# (an install's status text, the logs): the file is named from the source
# root, not by the path of the machine that built the library.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(CP_WINDOWS)
  # One self-contained DLL and test executables: no MinGW runtime DLLs at run time.
  add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
if(CP_NATIVE)
  # The native executables are large (debug information, sanitizers): lld
  # links them several times faster than the default linker.
  find_program(CP_LLD ld.lld)
  if(CP_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
# The fuzz preset: clang's libFuzzer instrumentation on every library, with
# the same sanitizers; only the fuzz/ executables link libFuzzer itself.
option(CP_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(CP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CP_FUZZ needs clang: use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# The coverage build of the fuzz targets' replay (scripts/fuzzcoverage):
# clang's source-based coverage on every library, no sanitizers.
option(CP_FUZZ_COVERAGE "Build the fuzz replay with source-based coverage (clang only)" OFF)
if(CP_FUZZ_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CP_FUZZ_COVERAGE needs clang: use the fuzzcoverage preset")
  endif()
  # A run without LLVM_PROFILE_FILE (scripts/fuzzcoverage sets it) writes its
  # profile into the build folder rather than default.profraw where it runs.
  set(_cp_profile "${CMAKE_BINARY_DIR}/profiles-unnamed/%p.profraw")
  add_compile_options("-fprofile-instr-generate=${_cp_profile}" -fcoverage-mapping)
  add_link_options("-fprofile-instr-generate=${_cp_profile}")
endif()
if(CP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ---- dependencies -----------------------------------------------------------
if(CP_WINDOWS)
  set(_cp_expat_flavour mingw)
else()
  set(_cp_expat_flavour native)
endif()
set(_cp_expat_prefix "${CP_DEPS_DIR}/expat-${_cp_expat_flavour}")
find_library(CP_EXPAT_LIBRARY NAMES expatw expat libexpatw.a libexpat.a
  PATHS "${_cp_expat_prefix}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT CP_EXPAT_LIBRARY OR NOT EXISTS "${_cp_expat_prefix}/include/expat.h")
  message(FATAL_ERROR "expat (16-bit XML_Char) not found in ${_cp_expat_prefix}: run scripts/bootstrap.sh")
endif()
add_library(cp_expat STATIC IMPORTED GLOBAL)
set_target_properties(cp_expat PROPERTIES
  IMPORTED_LOCATION "${CP_EXPAT_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${_cp_expat_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS "XML_UNICODE;XML_STATIC")
add_library(cp::expat ALIAS cp_expat)

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
if(CP_NATIVE)
  find_package(nlohmann_json 3 REQUIRED)
else()
  # The simulated machine also builds for Windows, for the tests. Its JSON
  # library is header-only: the host's headers are reached through a folder
  # of their own, since /usr/include itself would put the host's C headers
  # before MinGW's.
  find_path(CP_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CP_NLOHMANN_JSON_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found in /usr/include: run scripts/bootstrap.sh")
  endif()
  set(_cp_cross_include "${CMAKE_BINARY_DIR}/cross-include")
  file(MAKE_DIRECTORY "${_cp_cross_include}")
  file(CREATE_LINK "${CP_NLOHMANN_JSON_DIR}/nlohmann" "${_cp_cross_include}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_cp_cross_include}"
    INTERFACE_INCLUDE_DIRECTORIES "${_cp_cross_include}")
endif()

if(CP_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  if(CP_WINDOWS)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    foreach(_cp_gtest_target gtest gtest_main gmock gmock_main)
      if(TARGET ${_cp_gtest_target})
        target_compile_options(${_cp_gtest_target} PRIVATE -Wno-error)
      endif()
    endforeach()
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  # Test code is compiled lighter than the code it tests: natively without the
  # undefined-behaviour checks (they nearly double the compile time of the
  # template-heavy test files; the libraries keep them, and the address
  # checks stay everywhere, so inline code of the libraries that a test file
  # also instantiates is still checked for memory errors), and in the windows
  # build at -O1 rather than the release level the library ships with (-O0
  # built the test programs no faster).
  function(_cp_light_test_flags target)
    if(CP_SANITIZE)
      get_target_property(options ${target} COMPILE_OPTIONS)
      list(REMOVE_ITEM options -fsanitize=address,undefined -fno-sanitize-recover=undefined)
      list(APPEND options -fsanitize=address)
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
    if(CP_WINDOWS)
      target_compile_options(${target} PRIVATE -O1)
    endif()
    # Natively, test files carry line tables only (-g1): enough for the
    # sanitizers' reports and a debugger's backtrace with file and line, while
    # the full information (types, local variables) of GoogleTest's templates
    # cost about a seventh of their compile and link time. The libraries keep -g.
    if(CP_NATIVE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${target} PRIVATE -g1)
    endif()
  endfunction()
  # The main every test executable links: it gives each test process a fresh
  # temporary folder of its own and removes it at the end.
  add_library(cp_test_main STATIC "${CMAKE_SOURCE_DIR}/tests/fixtures/testMain.cpp")
  target_link_libraries(cp_test_main PUBLIC GTest::gtest)
  # The GoogleTest header is the largest part of every test file: it is
  # compiled once, here, and every test target reuses it (cp_test). The
  # compiler takes it only where the flags match, so the main is compiled as
  # the test executables' own sources are (-Winvalid-pch warns otherwise).
  set_target_properties(cp_test_main PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_precompile_headers(cp_test_main PRIVATE <gtest/gtest.h>)
  _cp_light_test_flags(cp_test_main)
  # ccache caches a compile that uses a precompiled header only under this
  # sloppiness (the header's time stamps and macros are checked by the compiler).
  if(CCACHE_PROGRAM)
    set(CP_TEST_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
    set_target_properties(cp_test_main PROPERTIES CXX_COMPILER_LAUNCHER "${CP_TEST_LAUNCHER}")
    target_compile_options(cp_test_main PRIVATE -fpch-preprocess)
  endif()
  set(CP_GTEST_MAIN cp_test_main)
endif()

# Under wine the tests need a prefix of their own; the first start of a new
# prefix prints noise, so it is created here, once, before any test runs.
if(CP_WINDOWS AND CP_BUILD_TESTS)
  set(CP_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  find_program(CP_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CP_WINE64)
    message(FATAL_ERROR "wine64 not found in /usr/lib/wine: run scripts/bootstrap.sh")
  endif()
  configure_file("${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
  if(NOT EXISTS "${CP_WINEPREFIX}/system.reg")
    message(STATUS "Creating the wine prefix ${CP_WINEPREFIX}")
    execute_process(COMMAND "${CMAKE_BINARY_DIR}/wine-run.sh" wineboot --init
      OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND "${CMAKE_BINARY_DIR}/wine-run.sh" --wait-server OUTPUT_QUIET ERROR_QUIET)
  endif()
endif()

# ---- helpers ----------------------------------------------------------------
function(_cp_folder_name out)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "${rel}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Whether this build wants a target declared with these arguments
# (NATIVE_ONLY / WINDOWS_ONLY among them; the rest is ignored).
function(_cp_wanted out)
  cmake_parse_arguments(W "NATIVE_ONLY;WINDOWS_ONLY" "" "" ${ARGN})
  set(ok TRUE)
  if(W_NATIVE_ONLY AND NOT CP_NATIVE)
    set(ok FALSE)
  endif()
  if(W_WINDOWS_ONLY AND NOT CP_WINDOWS)
    set(ok FALSE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

function(_cp_unity target)
  if(CP_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${CP_UNITY_BATCH_SIZE})
  endif()
endfunction()

function(cp_library)
  cmake_parse_arguments(L "NATIVE_ONLY;WINDOWS_ONLY;SHARED;NO_UNITY" "NAME" "DEPS;EXTRA_SOURCES;UNITY_EXCLUDE" ${ARGN})
  _cp_wanted(ok ${ARGN})
  if(NOT ok)
    return()
  endif()
  _cp_folder_name(name)
  if(L_NAME)
    set(name ${L_NAME})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(APPEND sources ${L_EXTRA_SOURCES})
  if(sources)
    if(L_SHARED)
      add_library(${name} SHARED ${sources})
    else()
      add_library(${name} STATIC ${sources})
    endif()
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    if(NOT L_NO_UNITY)
      _cp_unity(${name})
    endif()
    foreach(f ${L_UNITY_EXCLUDE})
      set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/${f}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# In the windows build a test program runs on the simulated machine, as
# natively (its `platform` is the simulated backend), unless it is declared
# REAL_PLATFORM: a program that tests the real Windows calls themselves.
function(cp_test)
  cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY;REAL_PLATFORM" "" "DEPS;UNITY_EXCLUDE" ${ARGN})
  _cp_wanted(ok ${ARGN})
  if(NOT ok)
    return()
  endif()
  _cp_folder_name(name)
  string(REGEX REPLACE "^tests_" "" name "${name}")
  set(exe test_${name})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    message(WARNING "${CMAKE_CURRENT_SOURCE_DIR}: no test sources yet")
    return()
  endif()
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${exe} PRIVATE ${T_DEPS} ${CP_GTEST_MAIN})
  target_precompile_headers(${exe} REUSE_FROM cp_test_main)
  if(CP_WINDOWS AND NOT T_REAL_PLATFORM)
    set_target_properties(${exe} PROPERTIES CP_SIMULATED_MACHINE ON)
  endif()
  _cp_light_test_flags(${exe})
  _cp_unity(${exe})
  # Files whose helpers clash with a neighbour's are compiled on their own.
  foreach(f ${T_UNITY_EXCLUDE})
    set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/${f}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(CP_TEST_LAUNCHER)
    set_target_properties(${exe} PROPERTIES CXX_COMPILER_LAUNCHER "${CP_TEST_LAUNCHER}")
    target_compile_options(${exe} PRIVATE -fpch-preprocess)
  endif()
  # Fixtures are read from the source tree; under wine the same path is reached
  # through the Z: drive, which maps the host's root.
  target_compile_definitions(${exe} PRIVATE
    CP_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    CP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # One test per program: every start of a sanitized program, and far more
  # of one under wine, costs more than most of its tests take to run, so a
  # process per test case made the suite several times slower on two cores.
  # A failure still names its test case in the program's own output.
  add_test(NAME ${exe} COMMAND ${exe})
  set_tests_properties(${exe} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1"
    TIMEOUT 1500)
endfunction()

# Adds every folder below the given roots that has a CMakeLists.txt, parents
# before children, in a fixed order.
function(cp_add_source_folders)
  foreach(top ${ARGN})
    if(EXISTS "${CMAKE_SOURCE_DIR}/${top}")
      file(GLOB_RECURSE lists RELATIVE "${CMAKE_SOURCE_DIR}" CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt" "${CMAKE_SOURCE_DIR}/${top}/*/CMakeLists.txt")
      list(SORT lists)
      foreach(l ${lists})
        get_filename_component(dir "${l}" DIRECTORY)
        add_subdirectory("${CMAKE_SOURCE_DIR}/${dir}" "${CMAKE_BINARY_DIR}/${dir}")
      endforeach()
    endif()
  endforeach()
endfunction()
