#pragma once
#include <functional>

// Runs `start` while another connection holds the server grabbed, then asks for Xlib's
// process-wide lock before it lets the server go, as the desktop toolkit does when it traps an
// error under its grab; all the while it holds the set-up lock, as the shell does around the
// toolkit's start.
void start_under_grab(const std::function<void()>& start);
