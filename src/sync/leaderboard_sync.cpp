#include "sync/leaderboard_sync.h"

#include <mutex>
#include <thread>
#include <utility>

#include "engine/local_time.h"
#include "engine/top_keys.h"
#include "engine/utf8_text.h"
#include "platform/diagnostic_line.h"
#include "sync/api_client.h"

namespace pb {
namespace {

constexpr std::string_view kSubmitPath = "/api/v1/submit";
constexpr int kSubmitTimeoutSeconds = 10;
constexpr std::size_t kErrorCutChars = 80;

}  // namespace

Json to_json_value(const SubmitPayload& p) {
  Json top = Json::array();
  for (const auto& k : p.top_keys) top.push_back(to_json_value(k));
  Json j = Json::object();
  j["username"] = p.username;
  j["device_id"] = p.device_id;
  j["date"] = p.date;
  j["keypresses"] = p.keypresses;
  j["clicks"] = p.clicks;
  j["words"] = p.words;
  j["tz"] = p.tz;
  j["top_keys"] = std::move(top);
  return j;
}

Json to_json_value(const SyncReport& r) {
  Json j = Json::object();
  j["at"] = r.at;
  j["status"] = r.status;
  j["keypresses"] = r.keypresses;
  j["clicks"] = r.clicks;
  j["words"] = r.words;
  return j;
}

std::string to_json(const SyncReport& r) { return dump_compact(to_json_value(r)); }

std::string sync_tz() { return utc_offset_now().value_or("unknown"); }

std::string do_sync(AppState& state) {
  SubmitPayload payload;
  {
    std::lock_guard lock(state.username_mutex);
    payload.username = state.username;
  }
  if (payload.username.empty()) return "skipped (no leaderboard name)";
  {
    std::lock_guard lock(state.today_mutex);
    payload.date = state.today.date;
    payload.keypresses = state.today.keypresses;
    payload.clicks = state.today.clicks;
    payload.words = state.today.words;
  }
  {
    std::lock_guard lock(state.key_counts_mutex);
    payload.top_keys = rank_top_keys(state.key_counts);
  }
  payload.device_id = state.device_id;
  payload.tz = sync_tz();

  const auto reply = send_api_request(HttpMethod::Post, kSubmitPath, to_json_value(payload),
                                      kSubmitTimeoutSeconds);
  if (!reply) {
    const std::string cut(utf8_prefix(reply.error(), kErrorCutChars));
    platform::write_diagnostic_line(platform::DiagnosticStream::Err, "[sync] failed: " + cut);
    return "failed (" + cut + ")";
  }
  std::string status =
      reply->status == 409 ? std::string("failed (username taken)") : status_text(reply->status);
  platform::write_diagnostic_line(platform::DiagnosticStream::Out,
                                  "[sync] " + payload.date + " -> " + status);
  return status;
}

SyncReport make_sync_report(AppState& state, std::string status) {
  SyncReport report;
  {
    std::lock_guard lock(state.today_mutex);
    report.keypresses = state.today.keypresses;
    report.clicks = state.today.clicks;
    report.words = state.today.words;
  }
  report.at = local_hms_now();
  report.status = std::move(status);
  return report;
}

void startup_sync(const SharedState& state, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  (void)do_sync(*state);
}

}  // namespace pb
