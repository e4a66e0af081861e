#pragma once
// Which Windows virtual-key code an X keysym stands for.
#include <cstdint>
#include <optional>

namespace pb::platform::x11 {

// The code of a key whose level-0 keysym is `keysym`, when that keysym has a row: letters, digits,
// named keys, the keypad and the punctuation of the US layout. `numlock_on` matters only for the
// keypad keys whose level 0 is a navigation keysym: they report the keypad digit (or decimal)
// while NumLock is on and the navigation key while it is off, as the Windows keyboard hook does.
std::optional<std::uint16_t> vk_for_keysym(std::uint32_t keysym, bool numlock_on);

// The code of a browser, volume, media or launch keysym (XF86AudioMute, XF86Back, ...).
std::optional<std::uint16_t> media_vk_for_keysym(std::uint32_t keysym);

}  // namespace pb::platform::x11
