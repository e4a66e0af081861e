// The configuration file and the masked form of its values.
#include "sync/api_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/sync_test_support.h"

namespace pb {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(XorUnmask, KeyBytesRepeatFromTheOffset) {
  Bytes input(33);
  // The 33 input bytes all differ, and with an 18-byte key the key wraps within them.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(0xA0 + i);
  Bytes key(18);
  // Each key byte is a single set bit, so a key index that is off by some places shows up as a
  // different bit.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(1u << (i % 8));

  // 21 starts where 3 does. The largest 64-bit value leaves 15 when taken modulo 18, so it starts
  // at key byte 15.
  for (std::uint64_t offset : {0ull, 5ull, 18ull + 3, ~0ull}) {
    SCOPED_TRACE(offset);
    const Bytes out = xor_unmask(input, key, offset);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      // Byte i is masked with key byte (offset % 18 + i) % 18. For example, offset 5 and i = 14
      // use key byte 1.
      EXPECT_EQ(out[i], input[i] ^ key[(offset % 18 + i) % 18]) << i;
    }
  }
  EXPECT_TRUE(xor_unmask({}, key, 0).empty());
}

TEST(XorUnmask, UnmaskingTheMaskedFormGivesTheTextBack) {
  // The fixed seed gives the same keys and texts on every run: keys of 1 to 40 bytes, texts of 0
  // to 99 bytes.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Bytes key(1 + rng() % 40);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    Bytes text(rng() % 100);
    for (auto& b : text) b = static_cast<std::uint8_t>(rng());
    // Masking twice with the same key and offset gives the input back, because XOR undoes itself.
    EXPECT_EQ(xor_unmask(xor_unmask(text, key, 0), key, 0), text);
  }
  for (const std::string text :
       {"", "https://leaderboard.pressborne.io", "t\xc3\xb6ken \xe2\x82\xac"}) {
    EXPECT_EQ(unmask_text(mask_text(text)), text);
    if (!text.empty()) {
      // The masked form of a non-empty text differs from its plain bytes.
      EXPECT_NE(Bytes(text.begin(), text.end()), mask_text(text));
    }
  }
}

TEST(UnmaskText, BytesThatAreNotUtf8GiveEmptyText) {
  // None of these byte strings is valid UTF-8. After a round trip through the mask, unmask_text
  // gives an empty string rather than the bytes.
  for (const std::string bytes : {"\xff", "ok\xc3", "\xed\xa0\x80", "a\xc0\xafz"}) {
    EXPECT_EQ(unmask_text(mask_text(bytes)), "") << testing::PrintToString(bytes);
  }
}

TEST(LoadApiConfig, NoFileMeansTheDefaultsQuietly) {
  // Other values are set first, so the checks show load_api_config falls back to the defaults when
  // there is no file.
  test::use_api("http://127.0.0.1:1", "tok");
  test::TempDir dir;
  CaptureStderr();
  load_api_config(dir.path().string());
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(unmasked_api_base_url(), kDefaultApiBaseUrl);
  EXPECT_EQ(unmasked_api_token(), "");
}

TEST(LoadApiConfig, ReadsBothValues) {
  test::TempDir dir;
  test::write_file(dir.path() / "config.json",
                   R"({"api_token":"t0k","api_base_url":"http://127.0.0.1:9","other":1})");
  load_api_config(dir.path().string());
  EXPECT_EQ(unmasked_api_base_url(), "http://127.0.0.1:9");
  EXPECT_EQ(unmasked_api_token(), "t0k");
}

TEST(LoadApiConfig, UnusableFileMeansTheDefaultsAndOneLineNamingIt) {
  // Cut-short JSON, a top level that is not an object, a missing token, a token that is not a
  // string, and a token that is not valid UTF-8 each make the whole file unusable.
  const char* contents[] = {
      R"({"api_base_url":"http://h","api_token":"s3cr3t")",  // cut short
      R"(["s3cr3t"])",
      R"({"api_base_url":"http://h"})",
      R"({"api_base_url":"http://h","api_token":7, "x":"s3cr3t"})",
      "{\"api_base_url\":\"http://h\",\"api_token\":\"s3cr3t\xff\"}",
  };
  for (const char* text : contents) {
    SCOPED_TRACE(text);
    test::use_api("http://127.0.0.1:1", "tok");
    test::TempDir dir;
    const auto path = dir.path() / "config.json";
    test::write_file(path, text);
    CaptureStderr();
    load_api_config(dir.path().string());
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find(path.string()), std::string::npos) << err;
    // The one stderr line names the file but never repeats the secret found in it.
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_EQ(unmasked_api_base_url(), kDefaultApiBaseUrl);
    EXPECT_EQ(unmasked_api_token(), "");
  }
}

TEST(LoadApiConfig, FileOver64KiBIsRefusedUnread) {
  // A usable object, padded with blanks to the given size.
  auto padded = [](std::size_t size) {
    std::string text = R"({"api_base_url":"http://127.0.0.1:9","api_token":"s3cr3t"})";
    text.resize(size, ' ');
    return text;
  };
  test::TempDir dir;
  const auto path = dir.path() / "config.json";

  // A file of exactly kMaxConfigBytes is still read, while one byte more is refused.
  test::write_file(path, padded(kMaxConfigBytes));
  load_api_config(dir.path().string());
  EXPECT_EQ(unmasked_api_base_url(), "http://127.0.0.1:9") << "a file of exactly 64 KiB is read";

  for (const bool sparse_gib : {false, true}) {
    SCOPED_TRACE(sparse_gib ? "1 GiB" : "64 KiB + 1");
    test::use_api("http://127.0.0.1:1", "tok");
    if (sparse_gib) {
      std::filesystem::resize_file(path, std::uintmax_t{1} << 30);  // takes no room on disk
    } else {
      test::write_file(path, padded(kMaxConfigBytes + 1));
    }
    CaptureStderr();
    load_api_config(dir.path().string());
    const std::string err = GetCapturedStderr();
    // The message is the same for a file one byte too large and for a 1 GiB sparse file, so the
    // limit is judged from the size and not from reading the file.
    EXPECT_EQ(err, "[pressborne] " + path.string() +
                       " is larger than 64 KiB; using the default statistics server\n");
    EXPECT_EQ(unmasked_api_base_url(), kDefaultApiBaseUrl);
    EXPECT_EQ(unmasked_api_token(), "");
  }
}

TEST(LoadApiConfig, UnreadableFileIsNamedToo) {
  test::TempDir dir;
  const auto path = dir.path() / "config.json";
  // A folder stands where the file belongs, so the file cannot be read, and its path still appears
  // in the message.
  std::filesystem::create_directory(path);
  CaptureStderr();
  load_api_config(dir.path().string());
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find(path.string()), std::string::npos) << err;
  EXPECT_EQ(unmasked_api_base_url(), kDefaultApiBaseUrl);
}

}  // namespace
}  // namespace pb
