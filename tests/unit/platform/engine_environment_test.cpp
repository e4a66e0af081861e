// What the program sets for its web view stays out of the programs it starts for the user.
#include "platform/linux/engine_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/launcher.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace pb {
namespace {

bool has_entry(const std::vector<char*>& env, const std::string& entry) {
  for (const char* e : env)
    if (e != nullptr && entry == e) return true;
  return false;
}

bool has_name(const std::vector<char*>& env, const std::string& name) {
  for (const char* e : env)
    if (e != nullptr && std::string(e).starts_with(name + "=")) return true;
  return false;
}

TEST(EngineEnvironment, OurDefaultsReachOnlyUsAndTheUsersOwnValuesStay) {
  setenv("PB_TEST_USER_CHOICE", "mine", 1);
  platform::gtk::set_engine_default("PB_TEST_USER_CHOICE", "ours");
  platform::gtk::set_engine_default("PB_TEST_ENGINE_ONLY", "1");
  EXPECT_STREQ(std::getenv("PB_TEST_USER_CHOICE"), "mine");
  EXPECT_STREQ(std::getenv("PB_TEST_ENGINE_ONLY"), "1");

  const std::vector<char*> env = platform::gtk::user_environment();
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), nullptr);
  EXPECT_TRUE(has_entry(env, "PB_TEST_USER_CHOICE=mine"));
  EXPECT_FALSE(has_name(env, "PB_TEST_ENGINE_ONLY"));
  EXPECT_TRUE(has_name(env, "PATH"));

  // The opener started for a download address sees the user's environment.
  test::TempDir dir;
  const std::string opener = dir.file("xdg-open");
  const std::string log = dir.file("env");
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nenv > '" << log << ".tmp' && mv '" << log << ".tmp' '" << log << "'\n";
  }
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  const std::string saved_path = std::getenv("PATH");
  setenv("PATH", (dir.path().string() + ":" + saved_path).c_str(), 1);
  const auto opened = platform::open_with_default_handler("https://example.com/");
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(log); }));
  std::ifstream in(log);
  const std::string seen{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(seen.find("PB_TEST_USER_CHOICE=mine\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("PB_TEST_ENGINE_ONLY="), std::string::npos) << seen;
}

TEST(EngineEnvironment, AVariableKeptFromTheEngineStillReachesTheUsersPrograms) {
  setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9", 1);
  platform::gtk::withhold_from_engine("WEBKIT_INSPECTOR_HTTP_SERVER");
  platform::gtk::withhold_from_engine("PB_TEST_NEVER_SET");
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);

  const std::vector<char*> env = platform::gtk::user_environment();
  EXPECT_TRUE(has_entry(env, "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9"));
  EXPECT_FALSE(has_name(env, "PB_TEST_NEVER_SET"));
  EXPECT_EQ(env.back(), nullptr);
}

}  // namespace
}  // namespace pb
