# Checks the person model against nn/model-pin.txt before the build converts
# it: the notices name that package and version, and the converter was
# checked on that file only, so any other file (another version, or the same
# layout with other weights) stops the build.
#   cmake -DMODEL=FILE -DPIN=nn/model-pin.txt -P nn/check_model.cmake
foreach(var MODEL PIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_model.cmake: ${var} not given")
  endif()
endforeach()
file(STRINGS "${PIN}" pin_lines REGEX "^[a-z0-9]+=")
foreach(line IN LISTS pin_lines)
  if(line MATCHES "^([a-z0-9]+)=(.*)$")
    set(pin_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT pin_sha256 MATCHES "^[0-9a-f]+$" OR NOT pin_version OR NOT pin_package)
  message(FATAL_ERROR "nn: ${PIN} names no package, version and sha256")
endif()
if(NOT EXISTS "${MODEL}")
  message(FATAL_ERROR "nn: the person model ${MODEL} is missing; run scripts/fetch-model.sh")
endif()
file(SHA256 "${MODEL}" actual)
if(NOT actual STREQUAL pin_sha256)
  message(FATAL_ERROR
    "nn: ${MODEL} has SHA-256 ${actual}, not ${pin_sha256}, the ${pin_file} of "
    "${pin_package} ${pin_version} pinned in ${PIN}. The build embeds that "
    "model only (its notices name that version); run scripts/fetch-model.sh "
    "to fetch it.")
endif()
