# Turns text files into C++ string views at build time.
#
# qel_embed_text(<target> <symbol-prefix> <file>...) adds a generated source to
# <target> that defines, for each file a/b/name.glsl, the symbol
#   qel::embedded::<name>   (std::string_view over the exact bytes of the file)
# and a generated header "embedded_text.h" declaring them all.

set(_QEL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedTextRun.cmake")

function(qel_embed_text target)
  set(files ${ARGN})
  set(out_dir "${CMAKE_BINARY_DIR}/generated")
  set(out_cpp "${out_dir}/embedded_text.cpp")
  set(out_h "${out_dir}/embedded_text.h")
  set(abs_files)
  foreach(f IN LISTS files)
    get_filename_component(af "${f}" ABSOLUTE)
    list(APPEND abs_files "${af}")
  endforeach()
  string(REPLACE ";" "|" joined "${abs_files}")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_h}"
    COMMAND ${CMAKE_COMMAND} "-DFILES=${joined}" "-DOUT_CPP=${out_cpp}" "-DOUT_H=${out_h}"
            -P "${_QEL_EMBED_SCRIPT}"
    DEPENDS ${abs_files} "${_QEL_EMBED_SCRIPT}"
    COMMENT "Embedding GLSL texts"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}" "${out_h}")
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
