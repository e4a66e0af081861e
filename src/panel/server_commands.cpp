#include "panel/server_commands.h"

#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "engine/store.h"
#include "engine/utf8_text.h"
#include "panel/async_runtime.h"
#include "panel/command_args.h"
#include "panel/leaderboard_name.h"
#include "sync/api_client.h"
#include "sync/leaderboard_sync.h"
#include "sync/update_check.h"

namespace pb {
namespace {

constexpr std::string_view kNameRule = "Name must be 2\u201324 characters";
constexpr std::string_view kSavedOffline =
    "Saved offline \u2014 the name will be reserved on the next sync";
constexpr std::string_view kNameTaken = "That name already exists \u2014 pick another one";

using Registration = std::expected<void, RegistrationError>;

void store_name(AppState& state, const std::string& name) {
  {
    std::lock_guard lock(state.username_mutex);
    state.username = name;
  }
  set_setting(state.db_path, "username", name);
}

// The reply of save_settings: keys in ascending byte order, a member that does not apply left
// out.
Json save_settings_reply(bool ok, const std::string& error, const std::string& warning) {
  Json j = Json::object();
  if (!ok) j["error"] = error;
  j["ok"] = ok;
  if (!warning.empty()) j["warning"] = warning;
  return j;
}

}  // namespace

void sync_now(SharedState state, platform::Invocation call) {
  spawn_task([state = std::move(state), call = std::move(call)]() mutable {
    spawn_blocking<SyncReport>([state] { return make_sync_report(*state, do_sync(*state)); },
                               [call](JobOutcome<SyncReport> outcome) {
                                 if (!outcome.value) {
                                   call.reject(outcome.failure);
                                 } else {
                                   call.resolve(to_json(*outcome.value));
                                 }
                               });
  });
}

void save_settings(SharedState state, platform::Invocation call) {
  spawn_task([state = std::move(state), call = std::move(call)]() mutable {
    auto username = take_string(parse_args(call.args_json), "save_settings", "username");
    if (!username) {
      call.reject(std::move(username.error()));
      return;
    }
    std::string name(trim_unicode_space(*username));
    if (!is_valid_leaderboard_name(name)) {
      call.resolve(dump_compact(save_settings_reply(false, std::string(kNameRule), "")));
      return;
    }
    std::string device_id = state->device_id;
    spawn_blocking<Registration>(
        [name, device_id] { return register_username(name, device_id); },
        [state, name, call](JobOutcome<Registration> outcome) {
          Json reply;
          if (!outcome.value) {
            reply = save_settings_reply(false, outcome.failure, "");
          } else if (outcome.value->has_value()) {
            store_name(*state, name);
            reply = save_settings_reply(true, "", "");
          } else {
            switch (const RegistrationError& why = outcome.value->error(); why.kind) {
              case RegistrationFailure::Network:
                store_name(*state, name);
                reply = save_settings_reply(true, "", std::string(kSavedOffline));
                break;
              case RegistrationFailure::Taken:
                reply = save_settings_reply(false, std::string(kNameTaken), "");
                break;
              case RegistrationFailure::Refused:
                reply = save_settings_reply(false, why.text, "");
                break;
            }
          }
          call.resolve(dump_compact(reply));
        });
  });
}

void check_update(platform::Invocation call) {
  spawn_task([call = std::move(call)]() mutable {
    using Result = std::expected<UpdateInfo, std::string>;
    spawn_blocking<Result>([] { return query_update(); },
                           [call](JobOutcome<Result> outcome) {
                             if (!outcome.value) {
                               call.reject(outcome.failure);
                             } else if (!outcome.value->has_value()) {
                               call.reject(outcome.value->error());
                             } else {
                               call.resolve(to_json(**outcome.value));
                             }
                           });
  });
}

}  // namespace pb
