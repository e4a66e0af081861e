/*
 * Tests serve_page_file, content_type_for and brotli_decode against a map from request path to
 * Brotli stream. Files compresses text and keeps each stream alive while the map refers to it. The
 * lookup cases expect a request to reach its exact key, the key with .html added, or its folder's
 * index.html. Any other path, including one whose stream does not decode, is expected to fall back
 * to /index.html. Each result carries the policy given as its only header.
 */
#include "platform/page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pb {
namespace {

std::string compress(const std::string& text) {
  // The buffer is sized with BrotliEncoderMaxCompressedSize so the encoder cannot run out of room.
  // It is then shrunk to the byte count the encoder writes back through size.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  // Quality 11 with a 22-bit window; a failure marks the calling test as failed instead of
  // throwing.
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Streams kept alive for the views in the map.
struct Files {
  // Each stream sits in its own unique_ptr, so growing the vector moves pointers, not strings, and
  // entries already placed in map keep pointing at live bytes.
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
  // add stores these bytes without compressing them, so they are not a valid stream.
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
  // Without /index.html there is nothing to fall back to, so a miss gives no result. A truncated
  // /index.html counts as absent too, so even "/" fails.
  EXPECT_FALSE(platform::serve_page_file(f.map, "/missing", "default-src 'none'"));
  f.add("/index.html", compress("entry").substr(0, 3));  // truncated
  EXPECT_FALSE(platform::serve_page_file(f.map, "/", "default-src 'none'"));
}

TEST(PageFiles, EveryFileGoesOutWithThePolicyGiven) {
  Files f;
  f.put("/index.html", "entry");
  f.put("/assets/app.js", "script");
  // The policy is attached the same way to a found file, to the entry page and to a fallback. An
  // empty policy string means no header at all.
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
  // A dot in a folder name, as in "/x.v1/data", does not give a type, and a name with no dot gets
  // the generic type.
  for (const auto& c : cases) EXPECT_EQ(platform::content_type_for(c.key), c.type) << c.key;
}

TEST(PageFiles, BrotliStreamWithTrailingBytesIsRefused) {
  const std::string ok = compress("hello");
  EXPECT_EQ(platform::brotli_decode(ok), "hello");
  // A valid stream followed by one extra byte is refused, not decoded up to the stream's end, and
  // empty input is refused as well.
  EXPECT_FALSE(platform::brotli_decode(ok + "x"));
  EXPECT_FALSE(platform::brotli_decode(""));
}

}  // namespace
}  // namespace pb
