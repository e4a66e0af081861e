#include "engine/input_handler.h"

#include <mutex>
#include <string>

#include "engine/key_label.h"
#include "engine/local_time.h"
#include "engine/store.h"
#include "engine/write_failures.h"

namespace pb {
namespace {

constexpr std::uint16_t kVkTab = 0x09;
constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkSpace = 0x20;

bool ends_word(std::uint16_t vk) { return vk == kVkReturn || vk == kVkSpace || vk == kVkTab; }

}  // namespace

void on_input_event(InputHandlerState& handler, const platform::InputEvent& event) {
  using platform::InputKind;
  switch (event.kind) {
    case InputKind::KeyRelease:
      handler.pressed.erase(event.vk);
      return;
    case InputKind::KeyPress:
      if (!handler.pressed.insert(event.vk).second) return;  // auto-repeat
      break;
    case InputKind::ButtonPress:
      break;
    default:
      return;
  }

  AppState& state = *handler.state;
  const std::string day = today_date();
  TodayStats snapshot;
  {
    const TodayLock held(state, day);
    // A new day forgets which keys were held: their next repeat counts once more.
    if (held.started_new_day()) handler.pressed.clear();
    TodayStats& today = held.today();
    if (event.kind == InputKind::KeyPress) {
      ++today.keypresses;
      if (ends_word(event.vk)) ++today.words;
      std::lock_guard keys_lock(state.key_counts_mutex);
      ++state.key_counts[key_label(event.vk)];
    } else {
      ++today.clicks;
    }
    snapshot = today;
  }
  settle_day_write(state, snapshot, save_day(state.db_path, snapshot));
}

}  // namespace pb
