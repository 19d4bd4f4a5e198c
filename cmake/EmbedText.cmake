# Turns text files into C++ string views at build time.
#
# qel_embed_text(<target> [NAME <name>] <file>...) adds a generated source to
# <target> that defines, for each file a/b/stem.glsl, the symbol
#   qel::embedded::<stem>   (std::string_view over the exact bytes of the file)
# and a generated header "<name>.h" declaring them (default name:
# embedded_text). Stems must be unique within the program.

set(_QEL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedTextRun.cmake")

function(qel_embed_text target)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME embedded_text)
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_generated")
  set(out_cpp "${out_dir}/${ARG_NAME}.cpp")
  set(out_h "${out_dir}/${ARG_NAME}.h")
  set(abs_files)
  foreach(f IN LISTS ARG_UNPARSED_ARGUMENTS)
    get_filename_component(af "${f}" ABSOLUTE)
    list(APPEND abs_files "${af}")
  endforeach()
  string(REPLACE ";" "|" joined "${abs_files}")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_h}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${CMAKE_COMMAND} "-DFILES=${joined}" "-DOUT_CPP=${out_cpp}" "-DOUT_H=${out_h}"
            -P "${_QEL_EMBED_SCRIPT}"
    DEPENDS ${abs_files} "${_QEL_EMBED_SCRIPT}"
    COMMENT "Embedding text files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}" "${out_h}")
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${out_dir}>")
endfunction()
