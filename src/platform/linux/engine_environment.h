#pragma once
// Variables the program sets for its web engine and toolkit, apart from the user's own: the
// engine's helper processes inherit them, but a program started on the user's behalf (the
// browser for a download address) must see the environment the user gave us.
#include <vector>

namespace pb::platform::gtk {

// Sets `name` to `value` unless the user set it already, and then remembers that we did.
// Called before any thread of the program starts.
void set_engine_default(const char* name, const char* value);

// The process's environment without the variables that `set_engine_default` added; the
// pointers refer into the environment itself and end with a null pointer.
std::vector<char*> user_environment();

}  // namespace pb::platform::gtk
