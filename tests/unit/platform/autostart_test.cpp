#include "platform/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace pb {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a desktop makes of the entry's Exec= line: GLib's key-file reader for the string
// escapes, "%%" for a literal "%", then its shell-word reader for the quoting.
std::vector<std::string> exec_argv(const std::string& entry_path) {
  GKeyFile* kf = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(kf, entry_path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    std::string line = exec ? exec : "";
    g_free(exec);
    for (std::size_t p = 0; (p = line.find("%%", p)) != std::string::npos; ++p) line.erase(p, 1);
    gchar** argv = nullptr;
    if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
      g_strfreev(argv);
    }
  }
  g_key_file_free(kf);
  return out;
}

TEST(Autostart, EntryStartsTheExactProgramPath) {
  test::TempDir dir;
  test::EnvScope config("XDG_CONFIG_HOME", dir.file("config"));
  const std::string paths[] = {
      "/usr/bin/pressborne",
      "/home/a b/My Apps/pressborne",
      R"(/opt/100%/pb$HOME/`x`/"q"/it's/back\slash/pressborne)",
      "/tmp/tab\there/semi;colon&amp|pipe/pressborne",
  };
  for (const auto& exe : paths) {
    const platform::AutostartEntry entry{"com.pressborne.app.desktop", "Pressborne", exe, "", ""};
    ASSERT_TRUE(platform::autostart_enable(entry)) << exe;
    const std::string file = dir.file("config/autostart/com.pressborne.app.desktop");
    EXPECT_EQ(exec_argv(file), std::vector<std::string>{exe}) << read_file(file);
    EXPECT_NE(read_file(file).find("\nName=Pressborne\n"), std::string::npos);
    EXPECT_EQ(platform::autostart_is_enabled(entry), true);
  }
}

// The desktop's start-up settings list the entry with the program's icon and words, read back
// as a desktop reads them.
TEST(Autostart, EntryCarriesTheIconAndTheComment) {
  test::TempDir dir;
  test::EnvScope config("XDG_CONFIG_HOME", dir.file("config"));
  const platform::AutostartEntry entry{"com.pressborne.app.desktop", "Pressborne", "/bin/pb",
                                       "com.pressborne.app",
                                       "Daily keypress + word counter (00:00-23:59 local)\\n\tx"};
  ASSERT_TRUE(platform::autostart_enable(entry));
  const std::string file = dir.file("config/autostart/com.pressborne.app.desktop");
  g_autoptr(GKeyFile) kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr))
      << read_file(file);
  g_autofree gchar* icon = g_key_file_get_string(kf, "Desktop Entry", "Icon", nullptr);
  g_autofree gchar* comment = g_key_file_get_string(kf, "Desktop Entry", "Comment", nullptr);
  EXPECT_STREQ(icon, "com.pressborne.app") << read_file(file);
  EXPECT_STREQ(comment, entry.comment.c_str()) << read_file(file);
  EXPECT_EQ(exec_argv(file), std::vector<std::string>{"/bin/pb"});
}

TEST(Autostart, DisableRemovesTheEntryAndIsEnabledReadsIt) {
  test::TempDir dir;
  test::EnvScope config("XDG_CONFIG_HOME", std::nullopt);
  test::EnvScope home("HOME", dir.path().string());
  const platform::AutostartEntry entry{"com.pressborne.app.desktop", "Pressborne", "/bin/pb", "",
                                       ""};
  const std::string file = dir.file(".config/autostart/com.pressborne.app.desktop");

  EXPECT_EQ(platform::autostart_is_enabled(entry), false);
  EXPECT_TRUE(platform::autostart_disable(entry));  // nothing to remove is no failure
  ASSERT_TRUE(platform::autostart_enable(entry));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(platform::autostart_is_enabled(entry), true);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=/bin/pb\nHidden=true\n";
  EXPECT_EQ(platform::autostart_is_enabled(entry), false);

  ASSERT_TRUE(platform::autostart_disable(entry));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(platform::autostart_is_enabled(entry), false);
}

TEST(Autostart, FailsPlainlyWhenTheFolderCannotBeMade) {
  test::TempDir dir;
  std::ofstream(dir.file("config")) << "a file where the folder belongs";
  test::EnvScope config("XDG_CONFIG_HOME", dir.file("config"));
  const platform::AutostartEntry entry{"com.pressborne.app.desktop", "Pressborne", "/bin/pb", "",
                                       ""};
  auto r = platform::autostart_enable(entry);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("autostart"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace pb
