# Paths of the build handed to a target's code as C string constants.

# sorvik_build_paths(TARGET NAME VALUE [NAME VALUE ...]): NAME, in every C and C++ file of TARGET,
# names a const char array holding VALUE (generator expressions allowed). One call per target.
# A -D holding a path puts the clone's folder into each file's preprocessed text, so a fresh clone
# elsewhere missed the compiler cache for all of them; here only one generated file holds the
# paths, and the header every file takes declares them by name alone, the same in every clone.
function(sorvik_build_paths target)
  list(LENGTH ARGN count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "sorvik_build_paths(${target}): give NAME VALUE pairs")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths")
  string(MAKE_C_IDENTIFIER "sorvik_build_path_${target}" prefix)
  set(declarations "")
  set(macros "")
  set(definitions "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR value_index "${index} + 1")
    list(GET ARGN ${index} name)
    list(GET ARGN ${value_index} value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND declarations "extern const char ${prefix}_${name}[];\n")
    string(APPEND macros "#define ${name} ${prefix}_${name}\n")
    string(APPEND definitions "const char ${prefix}_${name}[] = \"${value}\";\n")
  endforeach()
  set(header "// Generated: the build's paths for ${target} (values beside it).\n#pragma once\n")
  string(APPEND header "#ifdef __cplusplus\nextern \"C\" {\n#endif\n${declarations}")
  string(APPEND header "#ifdef __cplusplus\n}\n#endif\n${macros}")
  sorvik_write_if_changed("${dir}/sorvik_build_paths.h" "${header}")
  # In the target's own language, so that its options (C++-only warnings) fit the file.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources EXCLUDE REGEX "\\.c$")
  if(sources)
    set(source "${dir}/sorvik_build_paths.cpp")
    set(compiler "${CMAKE_CXX_COMPILER_ID}")
    string(REPLACE "const char " "extern \"C\" const char " definitions "${definitions}")
  else()
    set(source "${dir}/sorvik_build_paths.c")
    set(compiler "${CMAKE_C_COMPILER_ID}")
  endif()
  file(GENERATE OUTPUT "${source}" CONTENT "/* Generated: the build's paths for ${target}. */\n${definitions}")
  set_source_files_properties("${source}" PROPERTIES GENERATED ON SKIP_PRECOMPILE_HEADERS ON
    SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE "${source}")
  # Found through the include path, which the compiler cache takes relative to the source tree.
  # Clang's driver looks for a precompiled header only at the first -include, which CMake puts
  # after the target's options; -Xclang hands this one to the compiler proper, which reads the
  # precompiled header first whatever the order.
  target_include_directories(${target} PRIVATE "${dir}")
  if(compiler MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -include -Xclang sorvik_build_paths.h")
  else()
    target_compile_options(${target} PRIVATE "SHELL:-include sorvik_build_paths.h")
  endif()
endfunction()
