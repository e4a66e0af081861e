#include <X11/Xlib.h>

#include "platform/display.h"

namespace pb::platform {

void prepare_display_for_threads() { XInitThreads(); }

}  // namespace pb::platform
