# Precompiled headers. A file of the application's Qt Widgets code parses some 180,000 lines of Qt and
# standard-library headers, half of its compile time, and a test file GoogleTest's on top of the
# standard library's; one precompiled copy per flag set is built once and the targets reuse it.
#
# GCC takes a precompiled header only when the optimisation level, position-independence and the
# macros it was built with match, clang refuses one whose position-independence differs; so there are
# three: Widgets libraries (the build type's flags), Widgets test programs
# (SORVIK_TEST_COMPILE_OPTIONS as well) and the other test programs. A target whose flags still
# differ is warned about by GCC ("not used because …") and compiles from the headers' text, as
# without. Only targets that compile with Qt Widgets take Qt's: its text needs Qt's paths.
# The engine's libraries take none: their files are few large batches whose code generation, not
# parsing, is the cost.
option(SORVIK_PCH "Reuse precompiled standard, Qt Widgets and GoogleTest headers" OFF)

# Clang's driver finds "<header>.pch" beside a header given by -include, as GCC finds its .gch;
# ccache makes that path relative, where it leaves the one after CMake's -Xclang absolute, which would
# key every file that uses the header to the clone's folder.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()

set(sorvik_pch_headers <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <unordered_map> <variant> <vector> <fmt/format.h>)

# sorvik_pch_carrier(NAME STATIC|EXECUTABLE [TEST] LINKS ... HEADERS ...): a target of its own that
# builds one precompiled header with the flags of its kind: a static library's or a program's
# position-independence, the test programs' options with TEST.
function(sorvik_pch_carrier name type)
  cmake_parse_arguments(C "TEST" "" "LINKS;HEADERS" ${ARGN})
  if(type STREQUAL "EXECUTABLE")
    set(source "${PROJECT_BINARY_DIR}/sorvik_pch/main.cpp")
    sorvik_write_if_changed("${source}" "// The precompiled headers' own program does nothing.\nint main() { return 0; }\n")
    add_executable(${name} "${source}")
  else()
    set(source "${PROJECT_BINARY_DIR}/sorvik_pch/empty.cpp")
    sorvik_write_if_changed("${source}" "// The precompiled headers' own target compiles nothing else.\n")
    add_library(${name} STATIC "${source}")
  endif()
  if(C_TEST)
    sorvik_test_options(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${C_LINKS} fmt::fmt sorvik_warnings)
  target_precompile_headers(${name} PRIVATE ${sorvik_pch_headers} ${C_HEADERS})
  # Clang records the headers' modification times, which a fresh clone changes: the header a
  # compiler cache brings back would be refused. Its header also holds the clone's paths, so the
  # cache is given a sum of what it is made of to hash instead.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/pch_checksum.sh"
        "${PROJECT_SOURCE_DIR}" "${CMAKE_CXX_COMPILER}" ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
  endif()
endfunction()

# sorvik_pch_carriers(): the two Widgets carriers; called where Qt 6 is found (app/), since its
# imported targets are seen only there.
function(sorvik_pch_carriers)
  if(NOT SORVIK_PCH)
    return()
  endif()
  sorvik_pch_carrier(sorvik_pch_widgets STATIC LINKS Qt6::Widgets HEADERS <QtWidgets/QtWidgets>)
  sorvik_pch_carrier(sorvik_pch_widgets_tests STATIC TEST LINKS Qt6::Widgets GTest::gmock
    HEADERS <QtWidgets/QtWidgets> <gtest/gtest.h>)
endfunction()

# sorvik_attach_pch(): deferred to the end of the top-level directory, when every target and its
# links are known.
function(sorvik_attach_pch)
  if(NOT SORVIK_PCH)
    return()
  endif()
  # The test programs without Qt are executables (position-independent as such).
  sorvik_pch_carrier(sorvik_pch_tests EXECUTABLE TEST LINKS GTest::gmock HEADERS <gtest/gtest.h> <gmock/gmock.h>)
  sorvik_targets_under("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
        OR target MATCHES "^sorvik_pch_")
      continue()
    endif()
    set(visited "")
    sorvik_links_qt(${target} LINK_LIBRARIES "Widgets|MultimediaWidgets" widgets)
    # Qt's other modules compile position-independent code for programs too (-fPIC), which no header
    # here is built with; clang refuses such a header outright.
    set(qt FALSE)
    if(NOT widgets)
      set(visited "")
      sorvik_links_qt(${target} LINK_LIBRARIES "[A-Za-z]+" qt)
    endif()
    get_target_property(test_program ${target} SORVIK_TEST_PROGRAM)
    if(widgets AND TARGET sorvik_pch_widgets)
      if(test_program)
        target_precompile_headers(${target} REUSE_FROM sorvik_pch_widgets_tests)
      else()
        target_precompile_headers(${target} REUSE_FROM sorvik_pch_widgets)
      endif()
    elseif(test_program AND type STREQUAL "EXECUTABLE" AND NOT qt)
      target_precompile_headers(${target} REUSE_FROM sorvik_pch_tests)
    else()
      continue()
    endif()
    # The carriers link fmt, whose macros (FMT_SHARED) GCC then requires of every user of the header.
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
    # A target whose flags the header does not fit is reported, not failed: it builds as before.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
  endforeach()
endfunction()

function(sorvik_targets_under dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    sorvik_targets_under("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether `target` compiles with the flags of a Qt module matching `modules`: Qt6::<module> among the
# links named by `property`, or in the public link interface of a target among them. `visited` (the
# caller's) keeps shared dependencies from being walked twice.
function(sorvik_links_qt target property modules out)
  set(found FALSE)
  get_target_property(links ${target} ${property})
  foreach(link IN LISTS links)
    if(link MATCHES "^Qt6?::(${modules})$")
      set(found TRUE)
      break()
    endif()
    # A link only for linking (a static library's private dependency) brings no compile flags.
    if(link MATCHES "^\\$<" OR NOT TARGET "${link}" OR link IN_LIST visited)
      continue()
    endif()
    get_target_property(aliased ${link} ALIASED_TARGET)
    if(aliased)
      set(link ${aliased})
    endif()
    list(APPEND visited ${link})
    get_target_property(imported ${link} IMPORTED)
    if(NOT imported)
      sorvik_links_qt(${link} INTERFACE_LINK_LIBRARIES "${modules}" found)
      if(found)
        break()
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
  set(visited ${visited} PARENT_SCOPE)
endfunction()
