# Precompiled headers. A file of the application's Qt Widgets code parses some 180,000 lines of Qt and
# standard-library headers, half of its compile time, and a test file GoogleTest's on top of the
# standard library's; one precompiled copy per flag set is built once and the targets reuse it.
#
# GCC takes a precompiled header only when the optimisation level, position-independence and the
# macros it was built with match, so there are three: Widgets libraries (the build type's flags),
# Widgets test programs (SORVIK_TEST_COMPILE_OPTIONS as well) and the other test programs. A target
# whose flags still differ is warned about ("not used because …") and compiles from the headers'
# text, as without. Only targets that compile with Qt Widgets take Qt's: its text needs Qt's paths.
# The engine's libraries take none: their files are few large batches whose code generation, not
# parsing, is the cost.
option(SORVIK_PCH "Reuse precompiled standard, Qt Widgets and GoogleTest headers" OFF)

set(sorvik_pch_headers <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <unordered_map> <variant> <vector> <fmt/format.h>)

# sorvik_pch_carriers(): the two targets that build the precompiled headers; called where Qt 6 is
# found (app/), since its imported targets are seen only there.
function(sorvik_pch_carriers)
  if(NOT SORVIK_PCH)
    return()
  endif()
  set(carrier_source "${PROJECT_BINARY_DIR}/sorvik_pch/empty.cpp")
  sorvik_write_if_changed("${carrier_source}" "// The precompiled headers' own target compiles nothing else.\n")
  add_library(sorvik_pch_widgets STATIC "${carrier_source}")
  add_library(sorvik_pch_widgets_tests STATIC "${carrier_source}")
  sorvik_test_options(sorvik_pch_widgets_tests)
  foreach(carrier sorvik_pch_widgets sorvik_pch_widgets_tests)
    target_link_libraries(${carrier} PRIVATE Qt6::Widgets fmt::fmt sorvik_warnings)
  endforeach()
  target_precompile_headers(sorvik_pch_widgets PRIVATE ${sorvik_pch_headers} <QtWidgets/QtWidgets>)
  target_link_libraries(sorvik_pch_widgets_tests PRIVATE GTest::gmock)
  target_precompile_headers(sorvik_pch_widgets_tests PRIVATE ${sorvik_pch_headers} <QtWidgets/QtWidgets>
    <gtest/gtest.h>)
endfunction()

# sorvik_attach_pch(): deferred to the end of the top-level directory, when every target and its
# links are known.
function(sorvik_attach_pch)
  if(NOT SORVIK_PCH)
    return()
  endif()
  # The test programs without Qt: executables (position-independent as such), GoogleTest's headers.
  set(carrier_source "${PROJECT_BINARY_DIR}/sorvik_pch/main.cpp")
  sorvik_write_if_changed("${carrier_source}" "// The precompiled headers' own program does nothing.\nint main() { return 0; }\n")
  add_executable(sorvik_pch_tests "${carrier_source}")
  sorvik_test_options(sorvik_pch_tests)
  target_link_libraries(sorvik_pch_tests PRIVATE fmt::fmt GTest::gmock sorvik_warnings)
  target_precompile_headers(sorvik_pch_tests PRIVATE ${sorvik_pch_headers} <gtest/gtest.h> <gmock/gmock.h>)
  sorvik_targets_under("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
        OR target MATCHES "^sorvik_pch_")
      continue()
    endif()
    set(visited "")
    sorvik_links_widgets(${target} LINK_LIBRARIES widgets)
    get_target_property(test_program ${target} SORVIK_TEST_PROGRAM)
    if(widgets AND TARGET sorvik_pch_widgets)
      if(test_program)
        target_precompile_headers(${target} REUSE_FROM sorvik_pch_widgets_tests)
      else()
        target_precompile_headers(${target} REUSE_FROM sorvik_pch_widgets)
      endif()
    elseif(test_program AND type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM sorvik_pch_tests)
    else()
      continue()
    endif()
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

# Whether `target` compiles with Qt Widgets' flags: Qt6::Widgets among the links named by
# `property`, or in the public link interface of a target among them. `visited` (the caller's)
# keeps shared dependencies from being walked twice.
function(sorvik_links_widgets target property out)
  get_target_property(links ${target} ${property})
  foreach(link IN LISTS links)
    if(link MATCHES "^Qt6?::(Widgets|MultimediaWidgets)$")
      set(${out} TRUE PARENT_SCOPE)
      set(visited ${visited} PARENT_SCOPE)
      return()
    endif()
    # A link only for linking (a static library's private dependency) brings no compile flags.
    if(link MATCHES "^\\$<" OR NOT TARGET "${link}" OR link IN_LIST visited)
      continue()
    endif()
    get_target_property(aliased ${link} ALIASED_TARGET)
    if(aliased)
      set(link ${aliased})
    endif()
    get_target_property(imported ${link} IMPORTED)
    list(APPEND visited ${link})
    if(imported)
      continue()
    endif()
    sorvik_links_widgets(${link} INTERFACE_LINK_LIBRARIES found)
    if(found)
      set(${out} TRUE PARENT_SCOPE)
      set(visited ${visited} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
  set(visited ${visited} PARENT_SCOPE)
endfunction()
