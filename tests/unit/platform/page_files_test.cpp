#include "platform/page_files.h"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "shell/app_config.h"
#include "shell/embedded_files.h"

namespace pb {
namespace {

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Streams kept alive for the views in the map.
struct Files {
  std::vector<std::unique_ptr<std::string>> streams;
  platform::PageFiles map;
  void add(const std::string& path, const std::string& stored) {
    streams.push_back(std::make_unique<std::string>(stored));
    map[path] = *streams.back();
  }
  void put(const std::string& path, const std::string& text) { add(path, compress(text)); }
};

TEST(PageFiles, LookupOrder) {
  Files f;
  f.put("/index.html", "entry");
  f.put("/about.html", "about page");
  f.put("/docs/index.html", "docs entry");
  f.put("/assets/app.js", "script");
  f.put("/a/b.css", "nested");
  f.add("/broken.html", "\x1b\x03not brotli at all");
  struct Case {
    std::string request, key, body;
  } cases[] = {
      {"", "/index.html", "entry"},
      {"/", "/index.html", "entry"},
      {"/index.html", "/index.html", "entry"},
      {"index.html", "/index.html", "entry"},
      {"/assets/app.js", "/assets/app.js", "script"},
      {"/a//b.css", "/a/b.css", "nested"},
      {"/about", "/about.html", "about page"},
      {"/docs", "/docs/index.html", "docs entry"},
      {"/docs/", "/docs/index.html", "docs entry"},
      {"/no/such/file.png", "/index.html", "entry"},
      {"/broken.html", "/index.html", "entry"},  // a stream that does not decode counts as absent
  };
  for (const auto& c : cases) {
    auto got = platform::serve_page_file(f.map, c.request, "");
    ASSERT_TRUE(got) << c.request;
    EXPECT_EQ(got->key, c.key) << c.request;
    EXPECT_EQ(got->body, c.body) << c.request;
  }
}

TEST(PageFiles, NothingFoundWithoutAnEntryPage) {
  Files f;
  f.put("/assets/app.js", "script");
  EXPECT_FALSE(platform::serve_page_file(f.map, "/missing", "default-src 'none'"));
  f.add("/index.html", compress("entry").substr(0, 3));  // truncated
  EXPECT_FALSE(platform::serve_page_file(f.map, "/", "default-src 'none'"));
}

TEST(PageFiles, EveryFileGoesOutWithThePolicyGiven) {
  Files f;
  f.put("/index.html", "entry");
  f.put("/assets/app.js", "script");
  for (const char* request : {"/", "/assets/app.js", "/no/such/file"}) {
    const auto with = platform::serve_page_file(f.map, request, "default-src 'none'");
    ASSERT_TRUE(with) << request;
    ASSERT_EQ(with->headers.size(), 1u) << request;
    EXPECT_EQ(with->headers[0].name, "Content-Security-Policy");
    EXPECT_EQ(with->headers[0].value, "default-src 'none'");
    const auto without = platform::serve_page_file(f.map, request, "");
    ASSERT_TRUE(without) << request;
    EXPECT_TRUE(without->headers.empty()) << request;
  }
}

TEST(PageFiles, ContentTypes) {
  struct Case {
    std::string key, type;
  } cases[] = {{"/index.html", "text/html"},
               {"/assets/index-CNbmrKzU.js", "text/javascript"},
               {"/assets/index-DLLhMgSY.css", "text/css"},
               {"/logo.svg", "image/svg+xml"},
               {"/x.v1/data", "application/octet-stream"},
               {"/README", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(platform::content_type_for(c.key), c.type) << c.key;
}

TEST(PageFiles, BrotliStreamWithTrailingBytesIsRefused) {
  const std::string ok = compress("hello");
  EXPECT_EQ(platform::brotli_decode(ok), "hello");
  EXPECT_FALSE(platform::brotli_decode(ok + "x"));
  EXPECT_FALSE(platform::brotli_decode(""));
}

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
  ASSERT_EQ(allowed.size(), 2u) << "the entry page has one inline script, the theme\n"
                                << entry->body;
  EXPECT_EQ(std::string_view(allowed[1]).size(), 53u);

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

}  // namespace
}  // namespace pb
