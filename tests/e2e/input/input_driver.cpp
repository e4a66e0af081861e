// Runs the input listener of the program on the current display, the way start-up runs it, and
// answers on standard input:
//   dump   prints one JSON line with the in-memory totals, the per-key tally and `listening`
//   quit   (or end of input, or SIGTERM) stops listening, prints the dump and exits
// It prints "listening" once recording is set up, and exits by itself when the listener ends.
//
// With --trace it runs the platform hook alone, without counting or a database, and prints one
// line "event <kind> <vk> <steady-clock ns>" per delivered event (for the delivery benchmark).
//
// With --start-under-grab it starts the listener the way the desktop toolkit's own start can
// meet it: another connection has grabbed the server and, before letting go, asks for Xlib's
// process-wide lock (as the toolkit does when it traps an error under its grab).
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "engine/app_state.h"
#include "engine/listener.h"
#include "platform/display.h"
#include "platform/input_hook.h"
#include "server_grab.h"
#include "shell/startup.h"

namespace {

using namespace std::chrono_literals;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string dump(const pb::SharedState& state) {
  nlohmann::ordered_json j;
  j["listening"] = state->listening.load();
  {
    std::lock_guard lock(state->today_mutex);
    j["date"] = state->today.date;
    j["keypresses"] = state->today.keypresses;
    j["clicks"] = state->today.clicks;
    j["words"] = state->today.words;
  }
  nlohmann::ordered_json keys = nlohmann::ordered_json::object();
  {
    std::lock_guard lock(state->key_counts_mutex);
    for (const auto& [label, count] : state->key_counts) keys[label] = count;
  }
  j["keys"] = keys;
  return j.dump();
}

int signal_fd_for_termination() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // are only ever read from the descriptor.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC);
}

enum class Request { None, Dump, Quit };

// Waits up to `timeout` for a line on standard input or a termination signal.
Request next_request(int sig_fd, std::string& pending, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sig_fd, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return Request::None;
  if (fds[1].revents & POLLIN) return Request::Quit;
  if (fds[0].revents & (POLLIN | POLLHUP)) {
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return Request::Quit;
    pending.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = pending.find('\n');
  if (end == std::string::npos) return Request::None;
  const std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  if (line == "dump") return Request::Dump;
  if (line == "quit") return Request::Quit;
  return Request::None;
}

// Stops the listener and waits for its thread; a stop that comes before recording has started
// is repeated until the thread ends.
void stop_and_join(std::thread& listener, const std::atomic<bool>& ended) {
  while (!ended) {
    pb::platform::stop_listening();
    for (int i = 0; i < 10 && !ended; ++i) std::this_thread::sleep_for(10ms);
  }
  listener.join();
}

int run_counting(int sig_fd, bool under_grab) {
  auto state = pb::prepare_state(pb::resolve_data_paths());
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 101;
  }
  std::atomic<bool> ended{false};
  std::thread listener;
  auto start = [&] {
    listener = std::thread([s = *state, &ended] {
      pb::listener_thread(s);
      ended = true;
    });
  };
  if (under_grab) {
    start_under_grab(start);
  } else {
    start();
  }
  bool announced = false;
  std::string pending;
  while (true) {
    if (!announced && (*state)->listening) {
      print_line("listening");
      announced = true;
    }
    if (ended) {
      listener.join();
      print_line(dump(*state));
      return 0;
    }
    switch (next_request(sig_fd, pending, 20ms)) {
      case Request::Dump:
        print_line(dump(*state));
        break;
      case Request::Quit:
        stop_and_join(listener, ended);
        print_line(dump(*state));
        return 0;
      case Request::None:
        break;
    }
  }
}

const char* kind_name(pb::platform::InputKind kind) {
  using pb::platform::InputKind;
  switch (kind) {
    case InputKind::KeyPress:
      return "key_press";
    case InputKind::KeyRelease:
      return "key_release";
    case InputKind::ButtonPress:
      return "button_press";
    case InputKind::ButtonRelease:
      return "button_release";
    case InputKind::PointerMove:
      return "pointer_move";
    case InputKind::Wheel:
      return "wheel";
  }
  return "?";
}

int run_trace(int sig_fd) {
  std::atomic<bool> ended{false};
  std::thread listener([&ended] {
    auto listened = pb::platform::listen_input(
        [](const pb::platform::InputEvent& e) {
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
          print_line("event " + std::string(kind_name(e.kind)) + " " + std::to_string(e.vk) + " " +
                     std::to_string(ns));
        },
        [] { print_line("listening"); });
    if (!listened) std::fprintf(stderr, "listening failed (%d)\n", listened.error().code);
    ended = true;
  });
  std::string pending;
  while (!ended) {
    if (next_request(sig_fd, pending, 20ms) == Request::Quit) break;
  }
  stop_and_join(listener, ended);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pb::platform::prepare_display_for_threads();
  const int sig_fd = signal_fd_for_termination();
  if (sig_fd < 0) {
    std::perror("signalfd");
    return 1;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--trace") return run_trace(sig_fd);
  return run_counting(sig_fd, mode == "--start-under-grab");
}
