#pragma once
// Which Windows virtual-key code an X key stands for, decided from the key's level-0 keysym.
#include <cstdint>

namespace pb::platform::x11 {

// Handed on for a key whose keysym has no row below; it has no label of its own either, so such
// presses are tallied as "Unknown(255)".
inline constexpr std::uint16_t kVkWithoutRow = 0xFF;

// `numlock_on` matters only for the keypad keys whose level 0 is a navigation keysym: they
// report the keypad digit (or decimal) while NumLock is on and the navigation key while it is
// off, as the Windows keyboard hook does.
std::uint16_t vk_for_keysym(std::uint32_t keysym, bool numlock_on);

}  // namespace pb::platform::x11
