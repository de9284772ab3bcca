# Checks the include rule of the source tree: a folder under src/ includes only
# from its own layer or a lower one. Run as
#   cmake -DSOURCE_DIR=<project> -P cmake/check_layers.cmake
# and fails with one line per include that runs against the layering.

# Layer of each top folder under src/, from the ground up.
set(layer_platform 0)
set(layer_device 1)
set(layer_data 1)
set(layer_audio 1)
set(layer_math 2)
set(layer_scene 3)
set(layer_image 3)
set(layer_effects 3)
set(layer_video 3)
set(layer_shell 4)
set(layer_record 5)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<project folder>")
endif()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(faults 0)
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(NOT DEFINED layer_${folder})
    message(SEND_ERROR "src/${file}: folder '${folder}' has no layer in cmake/check_layers.cmake")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    if(NOT target MATCHES "/")
      continue()  # a header beside the file
    endif()
    string(REGEX MATCH "^[^/]+" target_folder "${target}")
    if(NOT DEFINED layer_${target_folder})
      continue()  # not one of ours (tools/, system headers found by a path)
    endif()
    if(layer_${target_folder} GREATER layer_${folder})
      message(SEND_ERROR "src/${file} includes \"${target}\": ${folder} (layer ${layer_${folder}}) "
                         "may not include from ${target_folder} (layer ${layer_${target_folder}})")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layering")
endif()
message(STATUS "layers: ${CMAKE_CURRENT_LIST_FILE}: every include of src/ goes down or sideways")
