// Opening a download address, with a recording stand-in for xdg-open first on PATH.
#include "sync/open_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/sync_test_support.h"
#include "support/wait_until.h"

namespace pb {
namespace {

// Puts the stand-in first on PATH; it writes its arguments, each ended by a NUL byte, to a file.
struct RecordingLauncher {
  // Prepends PB_FIXTURES_DIR to PATH so the recording xdg-open there is found before any system
  // one, and names the log it must write through PB_XDG_OPEN_LOG. The old PATH is kept in
  // saved_path for the destructor. If PATH was unset, saved_path stays empty and the new PATH ends
  // in a colon.
  RecordingLauncher() {
    if (const char* p = getenv("PATH")) saved_path = p;
    setenv("PATH", (std::string(PB_FIXTURES_DIR) + ":" + saved_path).c_str(), 1);
    setenv("PB_XDG_OPEN_LOG", log.c_str(), 1);
  }
  // Restoring both variables lets each test, and each loop pass that builds its own launcher,
  // start clean. A PATH that was unset comes back as an empty PATH, not as an unset one.
  ~RecordingLauncher() {
    setenv("PATH", saved_path.c_str(), 1);
    unsetenv("PB_XDG_OPEN_LOG");
  }

  // The arguments of the one call, once the stand-in has written them (it is not waited for).
  std::optional<std::vector<std::string>> arguments() const {
    // wait_until polls for the log file. If the file never appears, nullopt shows that the
    // launcher was not run in time.
    if (!test::wait_until([&] { return std::filesystem::exists(log); })) return std::nullopt;
    std::ifstream in(log, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> args;
    std::size_t start = 0;
    // Splits on NUL terminators. For example, "a\0\0b\0" gives {"a", "", "b"}. Any text after the
    // last NUL is dropped.
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    return args;
  }

  // Checks once without waiting, so a test expecting no call must first give a wrong launch time
  // to happen.
  bool called() const { return std::filesystem::exists(log); }

  // log is declared after dir, so dir is built first and dir.file can be used in log's
  // initializer. Swapping the two would read an unbuilt directory.
  test::TempDir dir;
  std::string log = dir.file("args");
  std::string saved_path;
};

TEST(OpenUrl, RefusesAnythingButAnExactWebPrefix) {
  RecordingLauncher launcher;
  for (const char* url : {"HTTPS://example.com", "Http://example.com", " https://example.com",
                          "ftp://example.com", "file:///etc/passwd", "mailto:a@b.c", "example.com",
                          "", "http:/x", "https:", "--help https://x"}) {
    const auto result = open_url(url);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_EQ(result.error(), "invalid update URL") << url;
  }
  // open_url does not wait for the launcher, so this pause lets a wrongly started one write its
  // log before called() looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(launcher.called());
}

TEST(OpenUrl, HandsTheAddressOverUnchangedAsOneArgument) {
  for (const char* url : {"http://", "https://dl.example/p ack$(touch x);'\"`a`&b=c|d>e\n",
                          "https://[not-even-a-host/\xc3\xa4"}) {
    SCOPED_TRACE(testing::PrintToString(url));
    // A fresh launcher per address gives each address its own log, so arguments() sees only this
    // call.
    RecordingLauncher launcher;
    ASSERT_TRUE(open_url(url).has_value());
    const auto args = launcher.arguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (std::vector<std::string>{url}));
  }
}

// PATH points at an empty directory, so no xdg-open can be found. The error text is the system's
// message followed by the errno in parentheses.
TEST(OpenUrl, HandlerThatCannotBeStartedGivesTheSystemsText) {
  test::TempDir empty;
  std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", empty.path().c_str(), 1);
  const auto result = open_url("https://example.com");
  // PATH is restored before asserting, so a failed ASSERT cannot leave PATH broken for later
  // tests.
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pb
