// Throws arbitrary command names and argument texts at the dispatcher. Every call of one of the
// program's commands must be answered exactly once; nothing may crash or hang.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/store.h"
#include "panel/dispatcher.h"
#include "sync/api_config.h"

namespace {

constexpr std::string_view kNames[] = {
    "get_today",     "get_status",
    "get_settings",  "get_history",
    "get_top_keys",  "save_settings",
    "sync_now",      "get_autostart",
    "set_autostart", "open_url",
    "check_update",  "Get_today",
    "get_today ",    "",
    "unknown",
};

struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
};

pb::CommandContext* context = nullptr;
std::string* fuzz_dir = nullptr;

pb::CommandContext* make_context() {
  // Nothing here may leave the machine or open anything: the server address refuses at once,
  // and no launcher can be found.
  // Kept for the whole run (never destroyed), so that the exit handler can still remove it.
  static const std::string& dir = *[] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pb-fuzz-XXXXXX").string();
    fuzz_dir = new std::string(mkdtemp(pattern.data()));
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*fuzz_dir, ec);
    });
    return fuzz_dir;
  }();
  std::ofstream(dir + "/config.json")
      << R"({"api_base_url":"http://127.0.0.1:1","api_token":"fuzz"})";
  pb::load_api_config(dir);
  setenv("PATH", (dir + "/no-launchers").c_str(), 1);

  auto* ctx = new pb::CommandContext;
  ctx->state = std::make_shared<pb::AppState>();
  ctx->state->db_path = dir + "/stats.db";
  ctx->state->device_id = "0b7e6f7a-3c1d-4e8f-9a2b-5c6d7e8f9a0b";
  ctx->state->today.date = "2026-01-31";
  if (!pb::init_db(ctx->state->db_path)) abort();
  auto enabled = std::make_shared<bool>(false);
  ctx->app.autostart_enable = [enabled]() -> pb::platform::Status {
    *enabled = true;
    return {};
  };
  ctx->app.autostart_disable = [enabled]() -> pb::platform::Status {
    *enabled = false;
    return {};
  };
  ctx->app.autostart_is_enabled = [enabled]() -> std::expected<bool, std::string> {
    return *enabled;
  };
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (context == nullptr) context = make_context();
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  auto answers = std::make_shared<Answers>();
  auto take = [answers](std::string) {
    std::lock_guard lock(answers->mutex);
    ++answers->count;
    answers->cv.notify_all();
  };
  pb::platform::Invocation call{
      .name = std::string(name),
      .args_json = std::string(reinterpret_cast<const char*>(data + 1), size - 1),
      .resolve = take,
      .reject = take,
  };
  const bool handled = pb::invoke_handler(*context, std::move(call));
  std::unique_lock lock(answers->mutex);
  if (!handled) {
    if (answers->count != 0) abort();
    return 0;
  }
  if (!answers->cv.wait_for(lock, std::chrono::seconds(15), [&] { return answers->count > 0; })) {
    std::fprintf(stderr, "command %.*s was not answered\n", static_cast<int>(name.size()),
                 name.data());
    abort();
  }
  if (answers->count != 1) abort();
  return 0;
}
