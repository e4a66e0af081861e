// Prints the text of the X CLIPBOARD selection as UTF-8, so that a test can read what the panel
// page put there after a real Ctrl+A, Ctrl+C. Exit status 1 when there is no owner or no text
// within the time given (seconds, default 5). With "--clear" it takes the selection and ends,
// which leaves it without owner: a later read then sees only a fresh copy.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const bool clear = argc > 1 && std::string(argv[1]) == "--clear";
  const double wait_s = argc > 1 && !clear ? std::atof(argv[1]) : 5.0;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 2;
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  const Atom target_prop = XInternAtom(dpy, "PB_SELECTION", False);
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, w, PropertyChangeMask);
  if (clear) {
    XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
    XCloseDisplay(dpy);  // the owner's window goes, and with it the ownership
    return 0;
  }
  if (XGetSelectionOwner(dpy, clipboard) == None) return 1;
  XConvertSelection(dpy, clipboard, utf8, target_prop, w, CurrentTime);
  XFlush(dpy);

  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
  std::string text;
  bool incremental = false;
  while (std::chrono::steady_clock::now() < end) {
    if (XPending(dpy) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    const bool notified = ev.type == SelectionNotify;
    const bool chunk = incremental && ev.type == PropertyNotify &&
                       ev.xproperty.state == PropertyNewValue && ev.xproperty.atom == target_prop;
    if (notified && ev.xselection.property == None) return 1;
    if (!notified && !chunk) continue;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, w, target_prop, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                       &items, &after, &data);
    if (type == incr) {
      incremental = true;  // the owner sends the text in chunks, each one a new property value
    } else if (incremental && items == 0) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    } else if (data != nullptr) {
      text.append(reinterpret_cast<const char*>(data), items * (format / 8));
      if (!incremental) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
      }
    }
    if (data != nullptr) XFree(data);
  }
  return 1;
}
