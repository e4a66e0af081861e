// The page files and icons compiled into this build, as the program serves and shows them.
#include "shell/embedded_files.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/image.h"
#include "platform/page_files.h"
#include "shell/app_config.h"

namespace pb {
namespace {

// The build's own page: every file decodes, and whatever the entry page refers to is in the map.
TEST(EmbeddedPage, EveryFileDecodesAndTheEntryPageFindsItsAssets) {
  const platform::PageFiles files = embedded_page_files();
  ASSERT_TRUE(files.contains("/index.html"));
  for (const auto& [path, stream] : files) {
    EXPECT_TRUE(platform::brotli_decode(stream)) << path;
  }
  const auto entry = platform::serve_page_file(files, "/", "");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->content_type, "text/html");
  const std::regex ref(R"((?:src|href)="(/assets/[^"]+)\")");
  std::set<std::string> refs;
  for (std::sregex_iterator it(entry->body.begin(), entry->body.end(), ref), end; it != end; ++it)
    refs.insert((*it)[1]);
  ASSERT_FALSE(refs.empty()) << entry->body;
  for (const auto& r : refs) {
    auto got = platform::serve_page_file(files, r, "");
    ASSERT_TRUE(got) << r;
    EXPECT_EQ(got->key, r);
    EXPECT_FALSE(got->body.empty()) << r;
  }
}

// Directive name to its sources, from a policy's text.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    if (!(words >> name)) continue;
    auto& sources = out[name];
    for (std::string word; words >> word;) sources.push_back(word);
  }
  return out;
}

// How a policy names a script by its content: 'sha256-' and the Base64 digest, in quotes.
std::string policy_hash(const std::string& script) {
  g_autoptr(GChecksum) sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize size = sizeof digest;
  g_checksum_get_digest(sum, digest, &size);
  g_autofree gchar* base64 = g_base64_encode(digest, size);
  return "'sha256-" + std::string(base64) + "'";
}

// The page as the program serves it: every file carries the policy, and the policy lets script
// run only from the page's own files and as the entry page's inline scripts, known by hash.
TEST(EmbeddedPage, ServedFilesCarryAPolicyThatAllowsOnlyThePagesOwnScript) {
  const platform::AppContext ctx = build_app_context(embedded_page_files());
  ASSERT_FALSE(ctx.content_security_policy.empty());
  for (const auto& [path, stream] : ctx.page_files) {
    const auto got = platform::serve_page_file(ctx.page_files, path, ctx.content_security_policy);
    ASSERT_TRUE(got) << path;
    ASSERT_EQ(got->headers.size(), 1u) << path;
    EXPECT_EQ(got->headers[0].name, "Content-Security-Policy") << path;
    EXPECT_EQ(got->headers[0].value, ctx.content_security_policy) << path;
  }

  const auto entry = platform::serve_page_file(ctx.page_files, "/", ctx.content_security_policy);
  ASSERT_TRUE(entry);
  const std::regex inline_script(R"(<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)</script>)");
  std::vector<std::string> allowed = {"'self'"};
  for (std::sregex_iterator it(entry->body.begin(), entry->body.end(), inline_script), end;
       it != end; ++it)
    allowed.push_back(policy_hash((*it)[1]));
  ASSERT_EQ(allowed.size(), 3u) << "the entry page has two inline scripts, the theme and the "
                                   "font stack\n"
                                << entry->body;
  for (std::size_t i = 1; i < allowed.size(); ++i)
    EXPECT_EQ(std::string_view(allowed[i]).size(), 53u) << allowed[i];

  const auto policy = directives(ctx.content_security_policy);
  ASSERT_TRUE(policy.contains("script-src")) << ctx.content_security_policy;
  EXPECT_EQ(policy.at("script-src"), allowed) << ctx.content_security_policy;
  const std::vector<std::string> none = {"'none'"};
  for (const char* shut : {"default-src", "object-src", "base-uri", "form-action"}) {
    ASSERT_TRUE(policy.contains(shut)) << shut;
    EXPECT_EQ(policy.at(shut), none) << shut;
  }
  EXPECT_EQ(ctx.content_security_policy.find("unsafe"), std::string::npos);
}

TEST(EmbeddedIcons, TrayImageIsThe32PixelIcon) {
  const auto& icons = embedded_icons();
  ASSERT_FALSE(icons.empty());
  bool found = false;
  for (const auto& icon : icons) {
    EXPECT_EQ(icon.png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << icon.size;
    if (icon.size == 32) found = icon.png == tray_fallback_png();
  }
  EXPECT_TRUE(found);
}

// The tile has rounded corners: what lies outside them is see-through in every size, or every
// panel shows black corners around it.
TEST(EmbeddedIcons, CornersAreTransparentAndTheTileOpaque) {
  for (const auto& icon : embedded_icons()) {
    auto img = platform::decode_png(icon.png);
    ASSERT_TRUE(img) << icon.size << ": " << img.error();
    ASSERT_EQ(img->width, icon.size);
    ASSERT_EQ(img->height, icon.size);
    const auto alpha = [&](int x, int y) -> int {
      return img->rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img->width) +
                        static_cast<std::size_t>(x)) *
                           4 +
                       3];
    };
    const int last = icon.size - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}})
      EXPECT_EQ(alpha(x, y), 0) << icon.size << " px at " << x << "," << y;
    EXPECT_EQ(alpha(icon.size / 2, icon.size / 8), 255) << icon.size << " px: near the top";
    EXPECT_EQ(alpha(icon.size / 2, icon.size / 2), 255) << icon.size << " px: the middle";
  }
}

}  // namespace
}  // namespace pb
