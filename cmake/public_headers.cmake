# A library's headers reach its users through a folder of its own under the build folder, never
# through src/ as a whole: whoever could include "engine/..." from src/ could as well include
# "platform/linux/..." and, through it, the desktop libraries. The folder holds one forwarding
# header per header directly in src/<folder>, so that a target sees the folders of the libraries
# it links and no other. Compiler messages and tools still name the real file in src/.
#   pb_public_headers(<target> <folder below src/>)
function(pb_public_headers target folder)
  string(REPLACE "/" "_" view ${folder})
  set(root ${CMAKE_BINARY_DIR}/headers/${view})
  file(GLOB headers CONFIGURE_DEPENDS ${PB_SRC}/${folder}/*.h)
  set(wanted "")
  foreach(header ${headers})
    cmake_path(GET header FILENAME name)
    list(APPEND wanted ${root}/${folder}/${name})
    # Rewritten only when its text changes, so a new configuration rebuilds nothing.
    file(CONFIGURE OUTPUT ${root}/${folder}/${name} CONTENT "#pragma once\n#include \"${header}\"\n")
  endforeach()
  # A header removed from src/ leaves no forwarder behind that would point at nothing.
  file(GLOB present ${root}/${folder}/*.h)
  foreach(old ${present})
    if(NOT old IN_LIST wanted)
      file(REMOVE ${old})
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
