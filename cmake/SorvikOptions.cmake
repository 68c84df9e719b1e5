# Warnings and sanitizers shared by every target of the tree.
add_library(sorvik_warnings INTERFACE)
target_compile_options(sorvik_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
  $<$<BOOL:${SORVIK_WERROR}>:-Werror>
  # GCC 12's flow-based warnings misfire on std::expected/std::optional and on inlined string
  # copies at -O2 and above; they stay visible but do not fail the build.
  -Wno-error=maybe-uninitialized -Wno-error=restrict -Wno-error=array-bounds
  -Wno-error=stringop-overflow -Wno-error=stringop-overread)

if(SORVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SORVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SORVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SORVIK_SANITIZE must be empty, address or thread")
endif()
