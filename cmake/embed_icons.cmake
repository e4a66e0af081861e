# Build-time script: writes OUT, a C++ source with the icon PNGs of ICONS (a folder holding
# <n>x<n>.png for each size in SIZES) and the tray's built-in 32 x 32 image.
#   cmake -DICONS=... -DSIZES="16;32" -DOUT=... -P embed_icons.cmake
include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)

set(defs "")
set(entries "")
foreach(s ${SIZES})
  pb_bytes_array("${ICONS}/${s}x${s}.png" "icon_${s}" def)
  string(APPEND defs "${def}")
  string(APPEND entries "      {${s}, {reinterpret_cast<const char*>(icon_${s}), icon_${s}_size}},\n")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated from icons/; do not edit.
#include <cstddef>

#include \"shell/embedded_files.h\"

namespace {
${defs}}  // namespace

namespace pb {

const std::vector<EmbeddedIcon>& embedded_icons() {
  static const std::vector<EmbeddedIcon> icons{
${entries}  };
  return icons;
}

std::string_view tray_fallback_png() {
  return {reinterpret_cast<const char*>(icon_32), icon_32_size};
}

}  // namespace pb
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
