# Warnings and sanitizers shared by every target of the tree.
add_library(sorvik_warnings INTERFACE)
target_compile_options(sorvik_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<BOOL:${SORVIK_WERROR}>:-Werror>
  # Clang reports libstdc++ 12's own use of the deprecated get_temporary_buffer (stable_sort).
  $<$<CXX_COMPILER_ID:Clang>:-Wno-error=deprecated-declarations>
  # GCC 12's flow-based warnings misfire on std::expected/std::optional and on inlined string
  # copies at -O2 and above; they stay visible but do not fail the build.
  "$<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized;-Wno-error=restrict;-Wno-error=array-bounds;-Wno-error=stringop-overflow;-Wno-error=stringop-overread>")

if(SORVIK_SANITIZE STREQUAL "address")
  set(sorvik_sanitize_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SORVIK_SANITIZE STREQUAL "thread")
  set(sorvik_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SORVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SORVIK_SANITIZE must be empty, address or thread")
endif()

# SORVIK_SANITIZE_ONLY: instrument only the targets under these folders and the test programs; every
# other library compiles with the plain tree's command lines, so the compiler cache gives back what
# the plain build stored, and is linked into the instrumented programs uninstrumented. (ThreadSanitizer
# needs every access instrumented; this is for AddressSanitizer + UBSan.) The instrumented targets
# also take SORVIK_SANITIZE_COMPILE_OPTIONS after the build type's flags.
set(SORVIK_SANITIZE_ONLY "" CACHE STRING "Instrument only the targets under these folders and the test programs (empty: every target)")
set(SORVIK_SANITIZE_COMPILE_OPTIONS "" CACHE STRING "Compile options of the instrumented targets when SORVIK_SANITIZE_ONLY is set")
if(sorvik_sanitize_flags AND NOT SORVIK_SANITIZE_ONLY)
  add_compile_options(${sorvik_sanitize_flags})
elseif(sorvik_sanitize_flags)
  set(sorvik_sanitize_scoped ${sorvik_sanitize_flags} ${SORVIK_SANITIZE_COMPILE_OPTIONS})
  # Test programs take them in sorvik_test_options(); the libraries of the folders at the end, when
  # every target is known.
  cmake_language(DEFER CALL sorvik_sanitize_folders)
endif()

function(sorvik_sanitize_folders)
  foreach(folder IN LISTS SORVIK_SANITIZE_ONLY)
    sorvik_targets_under("${PROJECT_SOURCE_DIR}/${folder}" targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(test_program ${target} SORVIK_TEST_PROGRAM)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT test_program)
        target_compile_options(${target} PRIVATE ${sorvik_sanitize_scoped})
      endif()
    endforeach()
  endforeach()
endfunction()

# Build speed: CI has 90 minutes on a machine that may have only 2 cores.
# ccache, when installed, with paths taken relative to the source tree so that a fresh clone in
# another folder hits what an earlier clone stored. The cache lives where CCACHE_DIR says
# (.ci/run keeps it outside the clone). Not depend mode: it saves the preprocessor's run on a miss
# (4% of a cold build) but has no fallback when the direct hash differs, and the absolute paths some
# packages defined then (SORVIK_RESOURCES_DIR, now in cmake/SorvikBuildPaths.cmake) made it differ
# in every clone; not tried again since. pch_defines and time_macros
# let it cache the files that reuse a precompiled header (cmake/SorvikPch.cmake), and PCH_EXTSUM
# has it hash the sum written beside clang's header instead of the header.
option(SORVIK_CCACHE "Compile through ccache when it is installed" ON)
find_program(SORVIK_CCACHE_PROGRAM ccache)
if(SORVIK_CCACHE AND SORVIK_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(sorvik_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_PCH_EXTSUM=1
    ${SORVIK_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${sorvik_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${sorvik_launcher})
endif()

# The linker: mold, else lld, else the compiler's default. Linking the many test programs is a
# large share of a build.
find_program(SORVIK_MOLD mold)
find_program(SORVIK_LLD ld.lld)
if(SORVIK_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(SORVIK_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Disk: line tables are over four fifths of a linked test program's bytes, and the ci build links
# many, so CI stores them compressed (zstd: a sixth of zlib's time for the same size). Only mold
# is known here to write them; objects stay as they are, for ccache and the archives.
option(SORVIK_COMPRESS_DEBUG "Link programs with zstd-compressed debug sections (mold only)" OFF)
if(SORVIK_COMPRESS_DEBUG AND SORVIK_MOLD)
  add_link_options(-Wl,--compress-debug-sections=zstd)
endif()
