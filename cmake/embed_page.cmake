# Build-time script: compresses every file of the page build (DIST) with Brotli (quality 11,
# 22-bit window) into WORK and writes OUT, a C++ source defining pb::embedded_page_files() and
# pb::embedded_content_security_policy(), the policy the page build wrote beside its files.
#   cmake -DDIST=... -DWORK=... -DOUT=... -DBROTLI=... -P embed_page.cmake
include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)

set(policy_file content-security-policy.txt)
if(NOT IS_DIRECTORY "${DIST}" OR NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "the page build left no ${DIST}/index.html")
endif()
if(NOT EXISTS "${DIST}/${policy_file}")
  message(FATAL_ERROR "the page build left no ${DIST}/${policy_file}")
endif()
# The policy travels as a header of every page file; it is not a file of the page itself.
file(READ "${DIST}/${policy_file}" policy)
string(STRIP "${policy}" policy)
if(policy MATCHES [=[["\]]=] OR policy MATCHES "\n")
  message(FATAL_ERROR "${DIST}/${policy_file} is not one plain line")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(REMOVE_ITEM files ${policy_file})
list(SORT files)

set(defs "")
set(entries "")
set(n 0)
foreach(rel ${files})
  set(src "${DIST}/${rel}")
  set(br "${WORK}/${n}.br")
  execute_process(COMMAND "${BROTLI}" -q 11 -w 22 -f -o "${br}" "${src}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${src}")
  endif()
  pb_bytes_array("${br}" "page_${n}" def)
  string(APPEND defs "${def}")
  string(APPEND entries "      {\"/${rel}\", {reinterpret_cast<const char*>(page_${n}), page_${n}_size}},\n")
  math(EXPR n "${n} + 1")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated from the page build; do not edit.
#include <cstddef>

#include \"shell/embedded_files.h\"

namespace {
${defs}}  // namespace

namespace pb {

platform::PageFiles embedded_page_files() {
  return {
${entries}  };
}

std::string_view embedded_content_security_policy() { return \"${policy}\"; }

}  // namespace pb
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
