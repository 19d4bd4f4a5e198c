# qel_library(<target> [TEXT <header>] SOURCES <file>... [GLSL <file>...]
#             LINK <target>...)
# One of the project's static libraries: its sources, its GLSL embedded
# (qel_embed_text, header "<header>.h", "embedded_text.h" without TEXT), the
# project root on the include path, the project's warnings, hidden symbols,
# and the libraries it builds on (public).
function(qel_library target)
  cmake_parse_arguments(ARG "" "TEXT" "SOURCES;GLSL;LINK" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  if(ARG_GLSL)
    if(ARG_TEXT)
      qel_embed_text(${target} NAME ${ARG_TEXT} ${ARG_GLSL})
    else()
      qel_embed_text(${target} ${ARG_GLSL})
    endif()
  endif()
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE ${QEL_WARNINGS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()
