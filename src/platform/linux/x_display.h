#pragma once
// An X connection with one owner: closed when the owner lets go.
#include <X11/Xlib.h>

#include <memory>

namespace pb::platform::x11 {

struct CloseDisplay {
  void operator()(Display* dpy) const { XCloseDisplay(dpy); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

}  // namespace pb::platform::x11
