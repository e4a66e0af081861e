#include "platform/linux/x_error_trap.h"

#include <mutex>
#include <unordered_map>

// Xlibint.h is the only home of the per-connection error hook; it also defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace pb::platform::x11 {
namespace {

std::mutex g_mutex;
std::unordered_map<Display*, int> g_first_error;  // trapped connection to its first error code

int on_error(Display* dpy, xError* error, XExtCodes*, int* ret_code) {
  std::lock_guard lock(g_mutex);
  auto it = g_first_error.find(dpy);
  if (it == g_first_error.end()) return 0;  // not ours: the usual handler takes it
  if (it->second == 0) it->second = error->errorCode;
  *ret_code = 0;  // the request waited on has failed
  return 1;
}

int on_close(Display* dpy, XExtCodes*) {
  std::lock_guard lock(g_mutex);
  g_first_error.erase(dpy);
  return 0;
}

}  // namespace

bool trap_errors(Display* dpy) {
  XExtCodes* codes = XAddExtension(dpy);
  if (codes == nullptr) return false;
  {
    std::lock_guard lock(g_mutex);
    g_first_error[dpy] = 0;
  }
  XESetError(dpy, codes->extension, on_error);
  XESetCloseDisplay(dpy, codes->extension, on_close);
  return true;
}

int take_trapped_error(Display* dpy) {
  std::lock_guard lock(g_mutex);
  auto it = g_first_error.find(dpy);
  if (it == g_first_error.end()) return 0;
  int code = it->second;
  it->second = 0;
  return code;
}

}  // namespace pb::platform::x11
