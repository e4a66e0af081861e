/*
 * Checks two lookups from X keysyms to Windows virtual-key codes. vk_for_keysym takes a NumLock
 * flag, and media_vk_for_keysym handles browser and media keys. Each table row is run through its
 * lookup, and every failure prints the keysym in hex. Keysyms that a lookup does not list must
 * give std::nullopt rather than some code, and that includes the zero keysym.
 */
#include "platform/linux/keysym_to_vk.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace {

using pb::platform::x11::media_vk_for_keysym;
using pb::platform::x11::vk_for_keysym;

// One expected row holds the code with NumLock on and the code with it off. Most rows repeat one
// value; only the keypad navigation keysyms differ, for example XK_KP_Insert gives 0x60 with
// NumLock on and 0x2D with it off.
struct Case {
  std::uint32_t keysym;
  std::uint16_t numlock_on;
  std::uint16_t numlock_off;
};

TEST(KeysymToVk, GivesTheWindowsCodeWithNumLockOnAndOff) {
  // Distinct keysyms may share a code: XK_Return and XK_KP_Enter both give 0x0D,
  // XK_ISO_Level3_Shift gives the same 0xA5 as XK_Alt_R, and XK_KP_Delete with NumLock on matches
  // XK_KP_Decimal at 0x6E.
  const Case cases[] = {
      {XK_a, 0x41, 0x41},
      {XK_z, 0x5A, 0x5A},
      {XK_Q, 0x51, 0x51},
      {XK_0, 0x30, 0x30},
      {XK_9, 0x39, 0x39},
      {XK_F1, 0x70, 0x70},
      {XK_F12, 0x7B, 0x7B},
      {XK_F13, 0x7C, 0x7C},
      {XK_F24, 0x87, 0x87},
      {XK_Return, 0x0D, 0x0D},
      {XK_KP_Enter, 0x0D, 0x0D},
      {XK_Tab, 0x09, 0x09},
      {XK_space, 0x20, 0x20},
      {XK_BackSpace, 0x08, 0x08},
      {XK_Escape, 0x1B, 0x1B},
      {XK_Delete, 0x2E, 0x2E},
      {XK_Next, 0x22, 0x22},
      {XK_Left, 0x25, 0x25},
      {XK_Down, 0x28, 0x28},
      // Keypad: level 0 is the navigation keysym, NumLock picks the digit.
      {XK_KP_Insert, 0x60, 0x2D},
      {XK_KP_End, 0x61, 0x23},
      {XK_KP_Begin, 0x65, 0x0C},
      {XK_KP_Prior, 0x69, 0x21},
      {XK_KP_Delete, 0x6E, 0x2E},
      {XK_KP_5, 0x65, 0x65},
      {XK_KP_Decimal, 0x6E, 0x6E},
      {XK_KP_Multiply, 0x6A, 0x6A},
      {XK_KP_Add, 0x6B, 0x6B},
      {XK_KP_Subtract, 0x6D, 0x6D},
      {XK_KP_Divide, 0x6F, 0x6F},
      {XK_Shift_L, 0xA0, 0xA0},
      {XK_Shift_R, 0xA1, 0xA1},
      {XK_Control_R, 0xA3, 0xA3},
      {XK_Alt_L, 0xA4, 0xA4},
      {XK_Alt_R, 0xA5, 0xA5},
      {XK_ISO_Level3_Shift, 0xA5, 0xA5},
      {XK_Super_L, 0x5B, 0x5B},
      {XK_Super_R, 0x5C, 0x5C},
      {XK_Menu, 0x5D, 0x5D},
      {XK_Caps_Lock, 0x14, 0x14},
      {XK_Num_Lock, 0x90, 0x90},
      {XK_Scroll_Lock, 0x91, 0x91},
      {XK_Pause, 0x13, 0x13},
      {XK_Print, 0x2C, 0x2C},
      {XK_semicolon, 0xBA, 0xBA},
      {XK_grave, 0xC0, 0xC0},
      {XK_bracketleft, 0xDB, 0xDB},
      {XK_apostrophe, 0xDE, 0xDE},
      {XK_less, 0xE2, 0xE2},
  };
  for (const Case& c : cases) {
    // std::hex applies to the streamed failure message, so a failing keysym is printed in the same
    // hex form as the expected codes.
    EXPECT_EQ(vk_for_keysym(c.keysym, true), c.numlock_on) << std::hex << "keysym 0x" << c.keysym;
    EXPECT_EQ(vk_for_keysym(c.keysym, false), c.numlock_off) << std::hex << "keysym 0x" << c.keysym;
  }
}

TEST(KeysymToVk, KeysymsWithoutARowHaveNoCode) {
  // XK_plus has no row although other punctuation such as XK_semicolon does. XF86XK_AudioMute
  // belongs to media_vk_for_keysym, so the ordinary lookup must refuse it. Only the NumLock-on
  // case is tried here.
  for (const std::uint32_t keysym :
       {std::uint32_t{XK_eacute}, std::uint32_t{XK_Cyrillic_a}, std::uint32_t{XK_plus},
        std::uint32_t{XF86XK_AudioMute}, std::uint32_t{0}}) {
    EXPECT_EQ(vk_for_keysym(keysym, true), std::nullopt) << std::hex << "keysym 0x" << keysym;
  }
}

TEST(KeysymToVk, MediaKeysGetTheWindowsBrowserAndMediaCodes) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {
      {XF86XK_Back, 0xA6},
      {XF86XK_Forward, 0xA7},
      {XF86XK_Refresh, 0xA8},
      {XF86XK_Stop, 0xA9},
      {XF86XK_Search, 0xAA},
      {XF86XK_Favorites, 0xAB},
      {XF86XK_HomePage, 0xAC},
      {XF86XK_AudioMute, 0xAD},
      {XF86XK_AudioLowerVolume, 0xAE},
      {XF86XK_AudioRaiseVolume, 0xAF},
      {XF86XK_AudioNext, 0xB0},
      {XF86XK_AudioPrev, 0xB1},
      {XF86XK_AudioStop, 0xB2},
      {XF86XK_AudioPlay, 0xB3},
      {XF86XK_Mail, 0xB4},
      {XF86XK_AudioMedia, 0xB5},
      {XF86XK_Launch0, 0xB6},
      {XF86XK_MyComputer, 0xB6},
      {XF86XK_Launch1, 0xB7},
      {XF86XK_Calculator, 0xB7},
  };
  // Two launch keysyms map to each of 0xB6 and 0xB7, so the media lookup is many-to-one. The two
  // checks after the loop show that a plain keysym and an unlisted media keysym both give no code.
  for (const auto& [keysym, vk] : cases) {
    EXPECT_EQ(media_vk_for_keysym(keysym), vk) << std::hex << "keysym 0x" << keysym;
  }
  EXPECT_EQ(media_vk_for_keysym(XK_a), std::nullopt);
  EXPECT_EQ(media_vk_for_keysym(XF86XK_Tools), std::nullopt);
}

}  // namespace
