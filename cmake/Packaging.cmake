# What `cmake --install` puts where, and the Debian package CPack makes of it
# (scripts/package.sh). Paths are those of a Debian system with prefix /usr:
#   bin/qelrender                       the renderer
#   lib/qel-vantrel/QelVantrel.so, QelMatte.so   the FFGL plugins (qelrender looks
#                                       in <exe dir>/../lib/qel-vantrel)
#   lib/frei0r-1/qelvantrel.so          the frei0r module, where ffmpeg, MLT and
#                                       GStreamer look without FREI0R_PATH
#   lib/<multiarch>/obs-plugins/qel-vantrel.so   the OBS Studio module, where
#                                       Debian's OBS loads modules from, with its data
#                                       folder share/obs/obs-plugins/qel-vantrel
#   share/man/man1/qelrender.1.gz       made from `qelrender --help` by help2man
#   share/kdenlive/effects/, share/shotcut/qml/filters/qelvantrel/   the editors' forms
#   share/doc/qel-vantrel/copyright     the licence notices
#   share/doc/qel-vantrel/person-model-LICENSE  the person model's licence
# The version is the project's (project(QelVantrel VERSION ...)), the one the
# plugins report to hosts.
if(WIN32)
  return()
endif()

set(QEL_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
# Installing (and cpack) builds nothing: build first (scripts/build.sh,
# scripts/package.sh), so that the package test under ctest compiles nothing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS QelVantrel QelMatte LIBRARY DESTINATION lib/qel-vantrel)
if(TARGET qelrender)
  install(TARGETS qelrender RUNTIME DESTINATION bin)
endif()
if(TARGET qelvantrel)
  install(TARGETS qelvantrel LIBRARY DESTINATION lib/frei0r-1)
endif()
if(TARGET qel-vantrel-obs)
  install(TARGETS qel-vantrel-obs LIBRARY DESTINATION lib/${CMAKE_LIBRARY_ARCHITECTURE}/obs-plugins)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/tools/obs/data/" DESTINATION share/obs/obs-plugins/qel-vantrel)
endif()

# The manual page, from the renderer's own --help (so it lists the options the
# built program takes) and packaging/man/qelrender.h2m.
find_program(QEL_HELP2MAN help2man)
if(TARGET qelrender AND QEL_HELP2MAN)
  set(man "${CMAKE_BINARY_DIR}/packaging/qelrender.1")
  add_custom_command(
    OUTPUT "${man}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging"
    COMMAND "${QEL_HELP2MAN}" --no-info --section=1 --version-string=${PROJECT_VERSION}
            "--name=render video through an FFGL 2 effect plugin"
            "--include=${QEL_PACKAGING_DIR}/man/qelrender.h2m" --output=${man} $<TARGET_FILE:qelrender>
    COMMAND gzip -9nf "${man}"
    DEPENDS qelrender "${QEL_PACKAGING_DIR}/man/qelrender.h2m"
    COMMENT "Manual page qelrender.1 from qelrender --help"
    VERBATIM)
  add_custom_target(qelrender_man ALL DEPENDS "${man}.gz")
  install(FILES "${man}.gz" DESTINATION share/man/man1)
elseif(TARGET qelrender)
  message(STATUS "help2man not found: no manual page for qelrender (Debian help2man)")
endif()

install(FILES "${QEL_PACKAGING_DIR}/kdenlive/frei0r_qelvantrel.xml" DESTINATION share/kdenlive/effects)
install(FILES "${QEL_PACKAGING_DIR}/shotcut/qelvantrel/meta.qml"
              "${QEL_PACKAGING_DIR}/shotcut/qelvantrel/ui.qml"
        DESTINATION share/shotcut/qml/filters/qelvantrel)
install(FILES "${QEL_PACKAGING_DIR}/notices/copyright" DESTINATION share/doc/qel-vantrel)
# The person model's licence (Apache-2.0), as fetched with the model: its
# weights are embedded in QelMatte.so and the frei0r module.
get_filename_component(qel_model_dir "${QEL_NN_MODEL}" DIRECTORY)
install(FILES "${qel_model_dir}/LICENSE" DESTINATION share/doc/qel-vantrel
        RENAME person-model-LICENSE)
if(EXISTS "${PROJECT_SOURCE_DIR}/LICENSE")
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION share/doc/qel-vantrel)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qel-vantrel)
set(CPACK_PACKAGE_VENDOR "Qel Vantrel developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "glowing poster-print video effect (FFGL 2, frei0r) and its renderer")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Qel Vantrel developers <qel-vantrel@localhost>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Qel Vantrel turns the picture into a flat, glowing poster print: the person\n\
repainted in one hue that steps with the bars, white glitter on the bright\n\
parts, over a hue-cycling background with scanlines.\n\
This package holds the FFGL 2 plugins Qel Vantrel and Qel Matte (a person\n\
matte) in /usr/lib/qel-vantrel, the renderer qelrender, and the effect as a\n\
frei0r filter (qelvantrel) for ffmpeg, MLT (Kdenlive, Shotcut) and GStreamer,\n\
with its forms for Kdenlive and Shotcut, and both as OBS Studio filters.")
# The libraries the binaries link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A GL driver: Mesa's, for machines without a GPU vendor's EGL.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libegl-mesa0, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "melt, ffmpeg, kdenlive, shotcut, obs-studio")
set(CPACK_STRIP_FILES ON)
include(CPack)
