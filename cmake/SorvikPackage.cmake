# Helpers that keep every package's CMakeLists.txt a few lines long.

set_property(GLOBAL PROPERTY SORVIK_PACKAGES "")
set(SORVIK_UNITY_LIBRARIES 0 CACHE STRING "Compile the files of the libraries marked UNITY in batches of this many (0: one by one)")

# A tree of the layers' unit tests (SORVIK_UNIT_TESTS_ONLY) builds no package's own tests, but those
# of SORVIK_TESTED_PACKAGES: one ThreadSanitizer tree then runs the concurrent packages' tests and
# the threaded classes' on libraries built once. The target sorvik_tested_packages builds every
# target of those directories.
set(SORVIK_TESTED_PACKAGES "" CACHE STRING "Package directories whose own tests a unit-test tree builds too")

# sorvik_add_packages(dir...): adds each package directory that exists, in order. With
# SORVIK_PACKAGES_ONLY (a list of directories) set, only those are added, for quick partial builds.
function(sorvik_add_packages)
  set(build_tests ${SORVIK_BUILD_TESTS})
  foreach(dir IN LISTS ARGN)
    if(SORVIK_PACKAGES_ONLY AND NOT dir IN_LIST SORVIK_PACKAGES_ONLY)
      continue()
    endif()
    set(SORVIK_BUILD_TESTS ${build_tests})
    if(SORVIK_UNIT_TESTS_ONLY AND dir IN_LIST SORVIK_TESTED_PACKAGES)
      set(SORVIK_BUILD_TESTS ${SORVIK_BUILD_TESTS_OPTION})
    endif()
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
  if(SORVIK_TESTED_PACKAGES)
    add_custom_target(sorvik_tested_packages)
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL sorvik_collect_tested_packages)
  endif()
endfunction()

function(sorvik_collect_tested_packages)
  foreach(dir IN LISTS SORVIK_TESTED_PACKAGES)
    if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}")
      message(FATAL_ERROR "SORVIK_TESTED_PACKAGES: no package ${dir}")
    endif()
    sorvik_targets_under("${PROJECT_SOURCE_DIR}/${dir}" targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        add_dependencies(sorvik_tested_packages ${target})
      endif()
    endforeach()
  endforeach()
endfunction()

# sorvik_package(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [INCLUDE_ROOT dir] [UNITY])
# One static library per package. Its headers are included by path from the include root
# (engine/, packages/ or platform/'s parent), so `#include "sorvik_utils/thread.h"` works everywhere.
# UNITY compiles the library's files in batches of SORVIK_UNITY_LIBRARIES (0: one by one), as the
# test programs are: so file-local names (anonymous namespaces, statics, file-local types) must not
# repeat within the library. A file marked SKIP_UNITY_BUILD_INCLUSION compiles on its own.
function(sorvik_package name)
  cmake_parse_arguments(P "UNITY" "INCLUDE_ROOT" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  if(P_UNITY)
    sorvik_unity_library(${name})
  endif()
  if(NOT P_INCLUDE_ROOT)
    set(P_INCLUDE_ROOT "${PROJECT_SOURCE_DIR}/engine")
  endif()
  target_include_directories(${name} PUBLIC ${P_INCLUDE_ROOT} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${P_DEPS} PRIVATE sorvik_warnings ${P_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY SORVIK_PACKAGES ${name})
endfunction()

# sorvik_unity_library(TARGET): UNITY for a library that is not made by sorvik_package (the object
# layer's, the application's) or for a program: its files, including those added after this call in
# the same directory, compile in batches of SORVIK_UNITY_LIBRARIES.
function(sorvik_unity_library target)
  if(SORVIK_UNITY_LIBRARIES GREATER 0)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL sorvik_write_batches [[${target}]] ${SORVIK_UNITY_LIBRARIES})")
  endif()
endfunction()

# sorvik_unity_tests(TARGET): compiles a test program's files in batches of SORVIK_UNITY_TESTS (0: one
# by one). Test files share GoogleTest's and the packages' headers, whose parsing and inline code
# were most of their compile time; the batch pays for them once. So file-local names (anonymous
# namespaces, statics) must not repeat within one test program. Files marked
# SKIP_UNITY_BUILD_INCLUSION compile on their own.
#
# The batches are written here rather than by CMake's UNITY_BUILD, whose batch files name their
# sources by absolute path: the compiler cache would then miss for every batch in a clone in another
# folder. Ours include by a path relative to the batch, the same in every clone. They are written at
# the end of the directory, so sources and properties set after this call count, and only when
# their text changes, so a reconfigure recompiles nothing.
#
# The test programs also take SORVIK_TEST_COMPILE_OPTIONS, after the build type's own flags. The ci
# preset compiles them at -O0: optimising the test files' own code (GoogleTest's assertions, the
# fixtures, the headers' inline code they instantiate) was a third of their compile time and a
# handful of seconds of their run; the packages' libraries they test keep the build type's level.
set(SORVIK_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options for the test programs' own files, after the build type's")

# sorvik_test_options(TARGET): SORVIK_TEST_COMPILE_OPTIONS alone, for a test program whose files cannot
# share a batch (file-local names that repeat, a file shared with another program, a fixture in an
# anonymous namespace that GCC's -Wsubobject-linkage rejects inside a batch).
function(sorvik_test_options target)
  set_target_properties(${target} PROPERTIES SORVIK_TEST_PROGRAM TRUE)
  if(SORVIK_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${SORVIK_TEST_COMPILE_OPTIONS})
  endif()
  if(sorvik_sanitize_scoped)
    target_compile_options(${target} PRIVATE ${sorvik_sanitize_scoped})
  endif()
endfunction()

function(sorvik_unity_tests target)
  sorvik_test_options(${target})
  if(SORVIK_UNITY_TESTS GREATER 0)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL sorvik_write_batches [[${target}]] ${SORVIK_UNITY_TESTS})")
  endif()
endfunction()

function(sorvik_write_batches target size)
  get_target_property(sources ${target} SOURCES)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  set(batched "")
  set(batch_files "")
  set(text "")
  set(count 0)
  foreach(source IN LISTS sources)
    # A file with options of its own, or one written during the build, compiles alone.
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated "${source}" GENERATED)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    if(skip OR generated OR options OR definitions OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH relative "${dir}" "${path}")
    string(APPEND text "#include \"${relative}\"\n")
    list(APPEND batched "${source}")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      sorvik_add_batch()
    endif()
  endforeach()
  if(count GREATER 0)
    sorvik_add_batch()
  endif()
  if(batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batch_files})
  endif()
endfunction()

# Writes the batch collected in `text` as the next of `batch_files` (both in the caller's scope).
macro(sorvik_add_batch)
  list(LENGTH batch_files batch_index)
  sorvik_write_if_changed("${dir}/batch_${batch_index}.cpp" "${text}")
  list(APPEND batch_files "${dir}/batch_${batch_index}.cpp")
  set(text "")
  set(count 0)
endmacro()

function(sorvik_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

# sorvik_own_network(TARGET): the target's tests run through scripts/with-own-network.sh, each in a
# network namespace of its own, so that servers on the fixed ports and their DNS-SD names run side by
# side instead of one at a time. SORVIK_OWN_NETWORK prefixes a test command that is not a target.
set(SORVIK_OWN_NETWORK "${PROJECT_SOURCE_DIR}/scripts/with-own-network.sh")
function(sorvik_own_network target)
  # CMake 3.29 runs a target's tests through TEST_LAUNCHER and keeps the emulator for cross builds.
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    set_property(TARGET ${target} PROPERTY TEST_LAUNCHER "${SORVIK_OWN_NETWORK}")
  else()
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${SORVIK_OWN_NETWORK}")
  endif()
endfunction()

# sorvik_package_tests(NAME SOURCES ... [DEPS ...] [LABELS ...] [ENVIRONMENT ...] [OWN_NETWORK])
# One test executable per package; each test case becomes one ctest test. OWN_NETWORK: each test in
# a network namespace of its own (sorvik_own_network), for servers on fixed ports.
function(sorvik_package_tests name)
  if(NOT SORVIK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "OWN_NETWORK" "" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  # The environment is one property value holding a list; escape it so the PROPERTIES pairs stay pairs.
  string(REPLACE ";" "\\;" T_ENVIRONMENT "${T_ENVIRONMENT}")
  list(PREPEND T_LABELS ${name})
  string(REPLACE ";" "\\;" T_LABELS "${T_LABELS}")
  add_executable(${name}_tests ${T_SOURCES})
  sorvik_unity_tests(${name}_tests)
  target_link_libraries(${name}_tests PRIVATE ${name} ${T_DEPS} sorvik_warnings GTest::gmock GTest::gtest_main)
  # Under ThreadSanitizer a test's threads cost several times their plain price; two processors a test
  # keeps parallel runs from starving the session tests' timers.
  set(processors 1)
  if(SORVIK_SANITIZE STREQUAL "thread")
    set(processors 2)
  endif()
  # An empty value would swallow the next property's name, so optional ones go in only when set.
  set(properties LABELS "${T_LABELS}" TIMEOUT 120 PROCESSORS ${processors})
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_OWN_NETWORK)
    sorvik_own_network(${name}_tests)
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    PROPERTIES ${properties})
endfunction()

# sorvik_wrap_ui(TARGET): the target's .ui files (those among its sources) through uic, each a build
# step whose ui_<name>.h the build knows as its output, so one build after an edit recompiles the
# files (or unity batches) that include it. AUTOUIC writes the header where the #include names it but
# declares it where the .ui lies; where the two differ, ninja saw the new header only in the next
# build. The headers go to the target's build folder, found as "ui_<name>.h" and as
# "<folder from the top>/ui_<name>.h".
function(sorvik_wrap_ui target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.ui$")
  qt_wrap_ui(headers ${sources})
  set_source_files_properties(${headers} PROPERTIES SKIP_AUTOGEN ON)
  set_target_properties(${target} PROPERTIES AUTOUIC OFF)
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR})
  # AUTOUIC's headers left by an earlier build would come first where AUTOMOC keeps its include folder.
  file(GLOB_RECURSE stale "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/include/ui_*.h")
  if(stale)
    file(REMOVE ${stale})
  endif()
endfunction()
