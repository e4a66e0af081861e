#include "platform/linux/keymap_vk_table.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <ranges>
#include <string_view>
#include <vector>

#include "platform/linux/keysym_to_vk.h"

namespace pb::platform::x11 {
namespace {

struct Position {
  std::string_view name;
  std::uint16_t vk;
};

// The digit row counts by position on every layout, as Windows layouts report it.
constexpr Position kDigitRow[] = {
    {"AE01", 0x31}, {"AE02", 0x32}, {"AE03", 0x33}, {"AE04", 0x34}, {"AE05", 0x35},
    {"AE06", 0x36}, {"AE07", 0x37}, {"AE08", 0x38}, {"AE09", 0x39}, {"AE10", 0x30},
};

// What the key in each position types on a US keyboard: the code of keys whose keysym has no
// row, such as the letters of non-Latin scripts or the umlauts of the German layout.
constexpr Position kUsPositions[] = {
    {"TLDE", 0xC0}, {"AE11", 0xBD}, {"AE12", 0xBB}, {"AD01", 'Q'},  {"AD02", 'W'}, {"AD03", 'E'},
    {"AD04", 'R'},  {"AD05", 'T'},  {"AD06", 'Y'},  {"AD07", 'U'},  {"AD08", 'I'}, {"AD09", 'O'},
    {"AD10", 'P'},  {"AD11", 0xDB}, {"AD12", 0xDD}, {"BKSL", 0xDC}, {"AC01", 'A'}, {"AC02", 'S'},
    {"AC03", 'D'},  {"AC04", 'F'},  {"AC05", 'G'},  {"AC06", 'H'},  {"AC07", 'J'}, {"AC08", 'K'},
    {"AC09", 'L'},  {"AC10", 0xBA}, {"AC11", 0xDE}, {"LSGT", 0xE2}, {"AB01", 'Z'}, {"AB02", 'X'},
    {"AB03", 'C'},  {"AB04", 'V'},  {"AB05", 'B'},  {"AB06", 'N'},  {"AB07", 'M'}, {"AB08", 0xBC},
    {"AB09", 0xBE}, {"AB10", 0xBF},
};

// The punctuation keys' codes that have a label of their own: a key whose position's code
// another key has takes one of these that no key has.
constexpr std::uint16_t kPunctuation[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
                                          0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2};

std::string_view name_text(const XkbKeyName& name) {
  const auto end = std::ranges::find(name, '\0');
  return {name.begin(), end};
}

template <std::size_t N>
std::optional<std::uint16_t> vk_at(const Position (&positions)[N], std::string_view name) {
  if (name.empty()) return std::nullopt;
  const auto* found = std::ranges::find(positions, name, &Position::name);
  if (found == std::end(positions)) return std::nullopt;
  return found->vk;
}

constexpr KeyVk same_either_way(std::uint16_t vk) { return {vk, vk}; }

}  // namespace

VkTable vk_table(const std::array<std::uint32_t, kKeycodes>& level0,
                 const std::array<XkbKeyName, kKeycodes>& names) {
  VkTable table{};
  std::array<bool, kKeycodes> decided{};
  std::bitset<kVkOfKeycodeBase> used;  // codes some key of the map already has

  for (std::size_t kc = 0; kc < kKeycodes; ++kc) {
    if (auto digit = vk_at(kDigitRow, name_text(names[kc]))) {
      table[kc] = same_either_way(*digit);
    } else if (auto on = vk_for_keysym(level0[kc], true)) {
      table[kc] = {*on, vk_for_keysym(level0[kc], false).value_or(*on)};
    } else {
      continue;
    }
    decided[kc] = true;
    used.set(table[kc].numlock_on);
    used.set(table[kc].numlock_off);
  }

  // Two keys of the block may type the same punctuation (the backslash of both BKSL and LSGT on
  // US International): the key in that code's own position keeps it, the other is coded by its
  // position below, so that holding one while pressing the other counts both.
  for (std::size_t kc = 0; kc < kKeycodes; ++kc) {
    const auto position = vk_at(kUsPositions, name_text(names[kc]));
    if (!decided[kc] || !position || *position == table[kc].numlock_on) continue;
    const std::uint16_t vk = table[kc].numlock_on;
    if (std::ranges::find(kPunctuation, vk) == std::end(kPunctuation)) continue;
    const bool shared =
        std::ranges::any_of(std::views::iota(std::size_t{0}, kKeycodes), [&](std::size_t other) {
          return other != kc && decided[other] && table[other].numlock_on == vk;
        });
    if (shared) decided[kc] = false;
  }

  // Keys whose position's punctuation code another key has: they are coded last, so that the
  // code they take is no other key's own.
  std::vector<std::size_t> displaced;
  for (std::size_t kc = 0; kc < kKeycodes; ++kc) {
    if (decided[kc]) continue;
    if (auto position = vk_at(kUsPositions, name_text(names[kc])); position && !used[*position]) {
      table[kc] = same_either_way(*position);
      used.set(*position);
    } else if (auto media = media_vk_for_keysym(level0[kc])) {
      table[kc] = same_either_way(*media);
    } else if (position && std::ranges::find(kPunctuation, *position) != std::end(kPunctuation)) {
      displaced.push_back(kc);
    } else {
      table[kc] = same_either_way(static_cast<std::uint16_t>(kVkOfKeycodeBase + kc));
    }
  }

  // Each in keycode order takes the first punctuation code that no key has, so that a layout
  // gives the same codes at every start.
  for (const std::size_t kc : displaced) {
    const auto* free =
        std::ranges::find_if(kPunctuation, [&](std::uint16_t vk) { return !used[vk]; });
    const std::uint16_t vk =
        free != std::end(kPunctuation) ? *free : static_cast<std::uint16_t>(kVkOfKeycodeBase + kc);
    table[kc] = same_either_way(vk);
    if (vk < kVkOfKeycodeBase) used.set(vk);
  }
  return table;
}

}  // namespace pb::platform::x11
