// The setup step: the autostart default, then the tray, then the window and the threads.
#include "shell/setup.h"

#include <gtest/gtest.h>

#include "engine/store.h"
#include "shell/embedded_files.h"
#include "support/recording_app.h"
#include "support/test_support.h"

namespace pb {
namespace {

using Calls = std::vector<std::string>;

// The stored setting picks the call: only exactly "0" disables autostart, while anything else
// enables it, including "00", "false" and " 0". A missing or empty value is then stored as "1",
// and any other value is kept as it was.
TEST(Setup, AutostartDefaultFollowsTheSetting) {
  struct Case {
    std::optional<std::string> stored;
    std::string call;
    std::string after;
  } cases[] = {
      {std::nullopt, "autostart_enable", "1"}, {"", "autostart_enable", "1"},
      {"0", "autostart_disable", "0"},         {"1", "autostart_enable", "1"},
      {"00", "autostart_enable", "00"},        {"false", "autostart_enable", "false"},
      {" 0", "autostart_enable", " 0"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string db = dir.file("stats.db");
    ASSERT_TRUE(init_db(db));
    // set_setting runs only when the case gives a value, so the nullopt case starts from an
    // initialised database with no autostart key at all.
    if (c.stored) set_setting(db, "autostart", *c.stored);
    test::Recorder rec;
    apply_autostart_default(test::recording_app(rec), db);
    // The streamed value names the failing case, and value_or prints "(none)" for the case with
    // nothing stored.
    EXPECT_EQ(rec.take(), Calls{c.call}) << c.stored.value_or("(none)");
    EXPECT_EQ(get_setting(db, "autostart"), c.after) << c.stored.value_or("(none)");
  }
}

// The tray is built as configured, after the autostart default; when it cannot be made the step
// stops there: the panel is not hidden and no thread is started (none could touch the recorder
// once this test has returned).
TEST(Setup, FailedTrayStopsTheStepBeforeTheWindowAndTheThreads) {
  // A 2 by 1 image carries 2 * 1 * 4 = 8 RGBA bytes, so the tray image can be compared byte for
  // byte with it.
  const platform::Image window_icon{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    bool has_window_icon;
    int width, height;
    bool has_icon_list;
    std::vector<int> sizes;  // of the further sizes handed to the tray
  } cases[] = {{true, 2, 1, true, {16, 24, 32, 48, 64, 256}}, {false, 32, 32, false, {}}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string db = dir.file("stats.db");
    ASSERT_TRUE(init_db(db));
    auto state = std::make_shared<AppState>();
    state->db_path = db;

    test::Recorder rec;
    platform::AppContext context;
    if (c.has_window_icon) context.default_window_icon = window_icon;
    if (c.has_icon_list)
      for (const auto& icon : embedded_icons()) context.icon_pngs.push_back(icon.png);
    platform::SetupContext setup{test::recording_app(rec), &context, {}};
    platform::TrayIconSpec made;
    // The tray factory notes its call and keeps the spec, then fails, so setup_app must return
    // this very error and go no further.
    setup.create_tray = [&](platform::TrayIconSpec spec) -> platform::Status {
      rec.note("create_tray");
      made = std::move(spec);
      return std::unexpected("no tray today");
    };

    auto r = setup_app(setup, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no tray today");
    // Only the autostart call and the tray call were recorded, so nothing after the tray ran.
    EXPECT_EQ(rec.take(), (Calls{"autostart_enable", "create_tray"}));

    EXPECT_EQ(made.id, "tray");
    EXPECT_EQ(made.tooltip, "Pressborne \u2014 click to open");
    ASSERT_EQ(made.menu.size(), 2u);
    EXPECT_EQ(made.menu[0].id, "open");
    EXPECT_EQ(made.menu[0].text, "Open panel");
    EXPECT_EQ(made.menu[1].id, "quit");
    EXPECT_EQ(made.menu[1].text, "Quit Pressborne");
    EXPECT_EQ(made.image.width, c.width);
    EXPECT_EQ(made.image.height, c.height);
    EXPECT_EQ(made.image.rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    if (c.has_window_icon) {
      EXPECT_EQ(made.image.rgba, window_icon.rgba);
    }
    std::vector<int> sizes;
    for (const auto& img : made.sizes) {
      EXPECT_EQ(img.width, img.height);
      EXPECT_EQ(img.rgba.size(), static_cast<std::size_t>(img.width) * img.height * 4);
      sizes.push_back(img.width);
    }
    EXPECT_EQ(sizes, c.sizes);

    // The captured spec is cleared first. After that the test's own pointer must be the only
    // owner, which shows no thread took a copy of the state.
    made = {};
    EXPECT_EQ(state.use_count(), 1) << "a thread kept a reference to the state";
  }
}

}  // namespace
}  // namespace pb
