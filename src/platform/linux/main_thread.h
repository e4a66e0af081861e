#pragma once
// Running work on the GTK main thread from any thread.
#include <functional>

namespace pb::platform::gtk {

// Queues `fn` for the main loop; runs it at once when already on the main loop's thread.
void run_on_main(std::function<void()> fn);
// Runs `fn` on the main loop's thread and returns once it has run there.
void run_on_main_and_wait(std::function<void()> fn);

}  // namespace pb::platform::gtk
