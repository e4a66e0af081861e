#pragma once
// Variables the program sets for its web engine and toolkit, or keeps from it, apart from the
// user's own: the engine's helper processes inherit the process's environment, but a program
// started on the user's behalf (the browser for a download address) must see the environment the
// user gave us.
#include <vector>

namespace pb::platform::gtk {

// Sets `name` to `value` unless the user set it already, and then remembers that we did.
// Called before any thread of the program starts.
void set_engine_default(const char* name, const char* value);

// Removes `name` from the process's environment, so that the engine never sees it, and
// remembers the user's value. Called before any thread of the program starts.
void withhold_from_engine(const char* name);

// The process's environment without the variables that `set_engine_default` added and with
// those that `withhold_from_engine` removed; the pointers refer into the environment itself or
// into the values kept, and end with a null pointer.
std::vector<char*> user_environment();

}  // namespace pb::platform::gtk
