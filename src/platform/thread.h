#pragma once
// Threads with an explicit stack size, failing as values rather than exceptions.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace pb::platform {

// Starts `body` on a new detached thread; the stack is the system's default when no size is
// given. The error is the system's reason.
std::expected<void, std::string> spawn_detached(std::function<void()> body,
                                                std::optional<std::size_t> stack_size = {});

// Runs `body` on a new thread with the given stack size and waits for it to end.
std::expected<void, std::string> run_on_thread(std::function<void()> body, std::size_t stack_size);

}  // namespace pb::platform
