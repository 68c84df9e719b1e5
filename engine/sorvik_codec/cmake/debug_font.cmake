# The debug overlay's font: DejaVu Sans Mono from Debian's fonts-dejavu-core, turned into a byte
# array source at build time and compiled into sorvik_codec, so the program reads no font file.
find_package(Freetype REQUIRED)
find_file(SORVIK_DEBUG_FONT DejaVuSansMono.ttf
  PATHS /usr/share/fonts/truetype/dejavu
  DOC "Monospaced TrueType font of the debug tile overlay (fonts-dejavu-core)"
  REQUIRED NO_DEFAULT_PATH)

set(sorvik_debug_font_source ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_font.cpp)
add_custom_command(
  OUTPUT ${sorvik_debug_font_source}
  COMMAND ${CMAKE_COMMAND} -DFONT=${SORVIK_DEBUG_FONT} -DOUTPUT=${sorvik_debug_font_source}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_font.cmake
  DEPENDS ${SORVIK_DEBUG_FONT} ${CMAKE_CURRENT_LIST_DIR}/embed_font.cmake
  COMMENT "Embedding the debug overlay font"
  VERBATIM)
target_sources(sorvik_codec PRIVATE ${sorvik_debug_font_source})
target_link_libraries(sorvik_codec PRIVATE Freetype::Freetype)
