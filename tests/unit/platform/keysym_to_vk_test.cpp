#include "platform/linux/keysym_to_vk.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/key_label.h"

namespace {

using pb::platform::x11::kVkWithoutRow;
using pb::platform::x11::vk_for_keysym;

struct Case {
  std::uint32_t keysym;
  std::uint16_t numlock_on;
  std::uint16_t numlock_off;
};

TEST(KeysymToVk, GivesTheWindowsCodeWithNumLockOnAndOff) {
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
      // Keysyms without a row.
      {XK_eacute, kVkWithoutRow, kVkWithoutRow},
      {XF86XK_AudioMute, kVkWithoutRow, kVkWithoutRow},
      {0, kVkWithoutRow, kVkWithoutRow},  // a keycode without a keysym
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vk_for_keysym(c.keysym, true), c.numlock_on) << std::hex << "keysym 0x" << c.keysym;
    EXPECT_EQ(vk_for_keysym(c.keysym, false), c.numlock_off) << std::hex << "keysym 0x" << c.keysym;
  }
}

TEST(KeysymToVk, KeysWithoutARowAreTalliedAsUnknown) {
  EXPECT_EQ(pb::key_label(vk_for_keysym(XK_eacute, true)), "Unknown(255)");
  EXPECT_EQ(pb::key_label(vk_for_keysym(XK_F13, true)), "Unknown(124)");
  EXPECT_EQ(pb::key_label(vk_for_keysym(XK_Super_R, true)), "Unknown(92)");
}

}  // namespace
