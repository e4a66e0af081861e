#include "platform/linux/keysym_to_vk.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

namespace pb::platform::x11 {
namespace {

// One row per keysym or run of consecutive keysyms; `first_vk` is the code of `first`, the
// following keysyms of the run take the following codes. `vk_numlock_off`, when set, is the
// code the key reports while NumLock is off.
struct KeysymRow {
  std::uint32_t first;
  std::uint32_t last;
  std::uint16_t first_vk;
  std::uint16_t vk_numlock_off = 0;
};

constexpr KeysymRow row(std::uint32_t keysym, std::uint16_t vk, std::uint16_t vk_numlock_off = 0) {
  return {keysym, keysym, vk, vk_numlock_off};
}
constexpr KeysymRow run(std::uint32_t first, std::uint32_t last, std::uint16_t first_vk) {
  return {first, last, first_vk, 0};
}

constexpr std::array kRows{
    // Letters: the level-0 keysym is the small letter; a capital one appears when a client
    // maps a key that way.
    run(XK_a, XK_z, 0x41),
    run(XK_A, XK_Z, 0x41),
    run(XK_0, XK_9, 0x30),
    run(XK_F1, XK_F24, 0x70),

    row(XK_BackSpace, 0x08),
    row(XK_Tab, 0x09),
    row(XK_ISO_Left_Tab, 0x09),
    row(XK_Return, 0x0D),
    row(XK_KP_Enter, 0x0D),
    row(XK_Pause, 0x13),
    row(XK_Caps_Lock, 0x14),
    row(XK_Escape, 0x1B),
    row(XK_space, 0x20),
    row(XK_Prior, 0x21),
    row(XK_Next, 0x22),
    row(XK_End, 0x23),
    row(XK_Home, 0x24),
    row(XK_Left, 0x25),
    row(XK_Up, 0x26),
    row(XK_Right, 0x27),
    row(XK_Down, 0x28),
    row(XK_Print, 0x2C),
    row(XK_Insert, 0x2D),
    row(XK_Delete, 0x2E),
    row(XK_Super_L, 0x5B),
    row(XK_Super_R, 0x5C),
    row(XK_Menu, 0x5D),
    row(XK_Num_Lock, 0x90),
    row(XK_Scroll_Lock, 0x91),
    row(XK_Shift_L, 0xA0),
    row(XK_Shift_R, 0xA1),
    row(XK_Control_L, 0xA2),
    row(XK_Control_R, 0xA3),
    row(XK_Alt_L, 0xA4),
    row(XK_Alt_R, 0xA5),
    row(XK_ISO_Level3_Shift, 0xA5),

    // Keypad. With the usual maps its level 0 is the navigation keysym and NumLock picks the
    // digit; a map whose level 0 is the digit itself reports the digit either way.
    run(XK_KP_0, XK_KP_9, 0x60),
    row(XK_KP_Insert, 0x60, 0x2D),
    row(XK_KP_End, 0x61, 0x23),
    row(XK_KP_Down, 0x62, 0x28),
    row(XK_KP_Next, 0x63, 0x22),
    row(XK_KP_Left, 0x64, 0x25),
    row(XK_KP_Begin, 0x65, 0x0C),
    row(XK_KP_Right, 0x66, 0x27),
    row(XK_KP_Home, 0x67, 0x24),
    row(XK_KP_Up, 0x68, 0x26),
    row(XK_KP_Prior, 0x69, 0x21),
    row(XK_KP_Delete, 0x6E, 0x2E),
    row(XK_KP_Decimal, 0x6E),
    row(XK_KP_Multiply, 0x6A),
    row(XK_KP_Add, 0x6B),
    row(XK_KP_Separator, 0x6C),
    row(XK_KP_Subtract, 0x6D),
    row(XK_KP_Divide, 0x6F),

    // Punctuation keys of the US layout, by their unshifted keysym.
    row(XK_semicolon, 0xBA),
    row(XK_equal, 0xBB),
    row(XK_comma, 0xBC),
    row(XK_minus, 0xBD),
    row(XK_period, 0xBE),
    row(XK_slash, 0xBF),
    row(XK_grave, 0xC0),
    row(XK_bracketleft, 0xDB),
    row(XK_backslash, 0xDC),
    row(XK_bracketright, 0xDD),
    row(XK_apostrophe, 0xDE),
    // The extra key beside the left Shift of ISO keyboards.
    row(XK_less, 0xE2),
};

// The browser and media keys, with the codes of Windows' VK_BROWSER_BACK to VK_LAUNCH_APP2.
constexpr std::array kMediaRows{
    row(XF86XK_Back, 0xA6),
    row(XF86XK_Forward, 0xA7),
    row(XF86XK_Refresh, 0xA8),
    row(XF86XK_Stop, 0xA9),
    row(XF86XK_Search, 0xAA),
    row(XF86XK_Favorites, 0xAB),
    row(XF86XK_HomePage, 0xAC),
    row(XF86XK_AudioMute, 0xAD),
    row(XF86XK_AudioLowerVolume, 0xAE),
    row(XF86XK_AudioRaiseVolume, 0xAF),
    row(XF86XK_AudioNext, 0xB0),
    row(XF86XK_AudioPrev, 0xB1),
    row(XF86XK_AudioStop, 0xB2),
    row(XF86XK_AudioPlay, 0xB3),
    row(XF86XK_Mail, 0xB4),
    row(XF86XK_AudioMedia, 0xB5),
    row(XF86XK_Launch0, 0xB6),
    row(XF86XK_MyComputer, 0xB6),
    row(XF86XK_Launch1, 0xB7),
    row(XF86XK_Calculator, 0xB7),
};

template <std::size_t N>
std::optional<std::uint16_t> find_vk(const std::array<KeysymRow, N>& rows, std::uint32_t keysym,
                                     bool numlock_on) {
  for (const KeysymRow& r : rows) {
    if (keysym < r.first || keysym > r.last) continue;
    if (!numlock_on && r.vk_numlock_off != 0) return r.vk_numlock_off;
    return static_cast<std::uint16_t>(r.first_vk + (keysym - r.first));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> vk_for_keysym(std::uint32_t keysym, bool numlock_on) {
  return find_vk(kRows, keysym, numlock_on);
}

std::optional<std::uint16_t> media_vk_for_keysym(std::uint32_t keysym) {
  return find_vk(kMediaRows, keysym, true);
}

}  // namespace pb::platform::x11
