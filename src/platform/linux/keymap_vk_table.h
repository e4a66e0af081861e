#pragma once
// The virtual-key code of every keycode of one keyboard map, so that every physical key has a
// code of its own on every layout. Decided from the keysyms and the XKB key names alone, with no
// look at the server, whenever our copy of the map changes.
#include <array>
#include <cstddef>
#include <cstdint>

namespace pb::platform::x11 {

inline constexpr std::size_t kKeycodes = 256;

// An XKB key name ("AE01", "TLDE", ...), padded with NULs; all NULs where the key has none.
using XkbKeyName = std::array<char, 4>;

// The code a key reports with NumLock on and off; the two differ only for the keypad keys
// whose level 0 is a navigation keysym.
struct KeyVk {
  std::uint16_t numlock_on = 0;
  std::uint16_t numlock_off = 0;
};

using VkTable = std::array<KeyVk, kKeycodes>;

// Codes keys without anything better: outside Windows' 1..254, one per keycode.
inline constexpr std::uint16_t kVkOfKeycodeBase = 0x100;

// Per keycode, the first that applies:
//  1. the digit row (AE01..AE10) gives '1'..'9', '0' by position, whatever it types;
//  2. the row of the level-0 keysym (letters, named keys, keypad, US punctuation);
//  3. the US code of the key's position (AD01 is Q, AC10 the semicolon key, ...), unless another
//     key of the map already has that code from 1 or 2, so two keys never share one;
//  4. the Windows code of a browser, volume, media or launch key;
//  5. for a punctuation position whose code another key has (the German sharp s, where the US
//     minus is), the first punctuation code with a label that no key of the map has, given in
//     keycode order;
//  6. kVkOfKeycodeBase + keycode.
VkTable vk_table(const std::array<std::uint32_t, kKeycodes>& level0,
                 const std::array<XkbKeyName, kKeycodes>& names);

}  // namespace pb::platform::x11
