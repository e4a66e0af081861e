#pragma once

namespace pb::platform {

// Makes the display library safe for connections opened and used on several threads (the shell's
// on the main thread, the input hook's on its own). Must run before any other use of it.
void prepare_display_for_threads();

}  // namespace pb::platform
