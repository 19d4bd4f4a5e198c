# qel_plugin_module(<target>): makes a MODULE library load the way hosts load
# FFGL plugins: no "lib" prefix, in the build folder's root, only the entry
# points visible, and on Windows no runtime DLLs to depend on.
function(qel_plugin_module target)
  target_compile_options(${target} PRIVATE ${QEL_WARNINGS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(NOT QEL_SANITIZE)  # the sanitiser runtime comes with the host program
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# qel_matte_entry(<target>): an OBJECT library with the host bridge's entry
# points compiled a second time for the matte plugin, under names of its own
# (QelMattePlugMain, QelMatteSetLogCallback) and hidden, for a binary that
# carries the matte beside the effect.
function(qel_matte_entry target)
  add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/host/plugin_main.cpp)
  target_compile_definitions(${target} PRIVATE
    QEL_PLUGIN_IDENTITY=qel::RegisteredMattePlugin
    QEL_PLUGMAIN_NAME=QelMattePlugMain
    QEL_SETLOG_NAME=QelMatteSetLogCallback
    QEL_ENTRY_HIDDEN)
  target_link_libraries(${target} PRIVATE qelmatte)
  target_compile_options(${target} PRIVATE ${QEL_WARNINGS})
endfunction()
