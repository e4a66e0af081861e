#pragma once
// The one origin whose pages may call the program's commands and be shown in its windows.

namespace pb::platform::gtk {

// True for addresses of the program's own page origin, pressborne://localhost (scheme and host
// in any case; no port, no user part). False for anything else, an unparsable address or null.
bool is_own_page_origin(const char* uri);

}  // namespace pb::platform::gtk
