# Fuzz targets: each fuzz/<name>/ holds one LLVMFuzzerTestOneInput target with its seed inputs in
# corpus/, the inputs of past findings in regressions/ and, where the format has magic bytes, a
# libFuzzer dictionary <name>.dict (docs/FUZZING.md).
#
# Two builds of the same sources:
# - SORVIK_BUILD_FUZZ (the fuzz preset, clang 19): every package gets libFuzzer's coverage
#   instrumentation and each target links libFuzzer, for scripts/fuzz.sh.
# - SORVIK_BUILD_TESTS (every GCC preset): each target's sources link into a replay program that one
#   ctest test runs over corpus/ and regressions/, so CI keeps a fixed finding fixed without a
#   second compiler's build of the packages.

if(SORVIK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SORVIK_BUILD_FUZZ needs clang with libFuzzer: use the fuzz preset (clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The shared warning list names GCC-only warnings; libstdc++ 12's stable_sort calls its own
  # deprecated get_temporary_buffer, which clang reports at every use (visible, not fatal).
  target_compile_options(sorvik_warnings INTERFACE -Wno-unknown-warning-option -Wno-error=deprecated-declarations)
  add_custom_target(fuzz_targets)
endif()

# sorvik_fuzz_target(NAME SOURCES ... DEPS ...), called from fuzz/<NAME>/CMakeLists.txt: the libFuzzer
# program `fuzz_<NAME>` (fuzz preset) or the ctest test `fuzz_<NAME>.replay` (test builds).
function(sorvik_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  get_filename_component(dir_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT dir_name STREQUAL name)
    # scripts/fuzz.sh finds a target's corpus, regressions and dictionary by this name.
    message(FATAL_ERROR "fuzz target ${name} must live in fuzz/${name}/")
  endif()
  foreach(dep IN LISTS F_DEPS)
    if(NOT TARGET ${dep})
      if(SORVIK_PACKAGES_ONLY)
        return()  # a partial build without this target's packages
      endif()
      message(FATAL_ERROR "fuzz target ${name}: ${dep} is not a target")
    endif()
  endforeach()

  if(SORVIK_BUILD_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS} sorvik_warnings)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets fuzz_${name})
  endif()

  if(SORVIK_BUILD_TESTS)
    add_executable(fuzz_${name}_replay ${F_SOURCES})
    target_link_libraries(fuzz_${name}_replay PRIVATE ${F_DEPS} sorvik_fuzz_replay sorvik_warnings)
    # The harness is test code: it takes the test programs' options, the packages it drives keep
    # the build type's.
    sorvik_test_options(fuzz_${name}_replay)
    add_test(NAME fuzz_${name}.replay
      COMMAND fuzz_${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/regressions)
    set_tests_properties(fuzz_${name}.replay PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endfunction()
