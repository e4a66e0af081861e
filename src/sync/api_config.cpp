#include "sync/api_config.h"

#include <array>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "engine/utf8_text.h"
#include "platform/diagnostic_line.h"

namespace pb {
namespace {

constexpr std::size_t kMaskKeyLength = 18;
using MaskKey = std::array<std::uint8_t, kMaskKeyLength>;

// The key exists only while a value is masked or unmasked: it is put together from these parts
// each time and wiped afterwards, so no one piece of the program's image spells it out.
constexpr std::array<std::uint8_t, kMaskKeyLength> kKeyPartA = {0x3a, 0xc7, 0x51, 0x9e, 0x02, 0xbb,
                                                                0x64, 0xf0, 0x1d, 0x87, 0x4e, 0xd9,
                                                                0x2c, 0x75, 0xa3, 0x08, 0xe6, 0x59};
constexpr std::array<std::uint8_t, kMaskKeyLength> kKeyPartB = {0x91, 0x2e, 0xb4, 0x63, 0xf8, 0x17,
                                                                0xca, 0x45, 0x7e, 0xd0, 0x39, 0x8b,
                                                                0xe2, 0x16, 0x5f, 0xad, 0x43, 0xcc};

void wipe_bytes(void* data, std::size_t n) {
  auto* p = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) p[i] = 0;
}

MaskKey assemble_mask_key() {
  MaskKey key{};
  const volatile std::uint8_t* a = kKeyPartA.data();
  const volatile std::uint8_t* b = kKeyPartB.data();
  for (std::size_t i = 0; i < kMaskKeyLength; ++i) {
    key[i] = static_cast<std::uint8_t>(a[i] ^ b[(i * 7) % kMaskKeyLength] ^ (0x5b + 13 * i));
  }
  return key;
}

Bytes apply_mask(std::span<const std::uint8_t> bytes) {
  MaskKey key = assemble_mask_key();
  Bytes out = xor_unmask(bytes, key, 0);
  wipe_bytes(key.data(), key.size());
  return out;
}

Bytes mask_bytes_of(std::string_view text) {
  return apply_mask(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct MaskedConfig {
  Bytes base_url;
  Bytes token;
};

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

MaskedConfig& config_storage() {
  static MaskedConfig config{mask_bytes_of(kDefaultApiBaseUrl), {}};
  return config;
}

void store(std::string_view base_url, std::string_view token) {
  MaskedConfig masked{mask_bytes_of(base_url), mask_bytes_of(token)};
  std::lock_guard lock(config_mutex());
  config_storage() = std::move(masked);
}

Bytes masked_copy(Bytes MaskedConfig::* member) {
  std::lock_guard lock(config_mutex());
  return config_storage().*member;
}

enum class ReadFailure { Unreadable, TooLarge };

// The file's text, read only when it is no larger than `limit`: a huge file would hold up the
// start and take its size in memory for nothing, since no configuration comes near it.
std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(ReadFailure::Unreadable);
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > limit) return std::unexpected(ReadFailure::TooLarge);
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!f) return std::unexpected(ReadFailure::Unreadable);
  // Never more than one byte past the limit, whatever the size said: the file may have grown.
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const std::size_t n = std::fread(text.data() + got, 1, text.size() - got, f.get());
    if (n == 0) break;
    got += n;
  }
  const bool failed = std::ferror(f.get()) != 0;
  const bool too_large = got > limit;
  text.resize(got);
  if (failed || too_large) {
    wipe(text);
    return std::unexpected(failed ? ReadFailure::Unreadable : ReadFailure::TooLarge);
  }
  return text;
}

std::string* string_member(nlohmann::json& json, const char* name) {
  if (!json.is_object()) return nullptr;
  auto it = json.find(name);
  if (it == json.end() || !it->is_string()) return nullptr;
  return &it->get_ref<std::string&>();
}

}  // namespace

Bytes xor_unmask(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> key,
                 std::uint64_t offset) {
  Bytes out(bytes.size());
  if (key.empty()) return out;  // never the case: its one user passes the 18-byte key
  const std::uint64_t start = offset % key.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[i] = bytes[i] ^ key[(start + i) % key.size()];
  }
  return out;
}

std::string unmask_text(std::span<const std::uint8_t> masked) {
  Bytes clear = apply_mask(masked);
  std::string text(clear.begin(), clear.end());
  wipe_bytes(clear.data(), clear.size());
  if (!is_valid_utf8(text)) {
    wipe(text);
    return {};
  }
  return text;
}

Bytes mask_text(std::string_view text) { return mask_bytes_of(text); }

void wipe(std::string& text) {
  wipe_bytes(text.data(), text.size());
  text.clear();
}

std::string unmasked_api_base_url() { return unmask_text(masked_copy(&MaskedConfig::base_url)); }

std::string unmasked_api_token() { return unmask_text(masked_copy(&MaskedConfig::token)); }

void load_api_config(const std::string& data_dir) {
  const std::filesystem::path path = std::filesystem::path(data_dir) / "config.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    store(kDefaultApiBaseUrl, "");
    return;
  }

  auto text = read_small_file(path, kMaxConfigBytes);
  if (!text) {
    store(kDefaultApiBaseUrl, "");
    platform::write_diagnostic_line(
        platform::DiagnosticStream::Err,
        text.error() == ReadFailure::TooLarge
            ? "[pressborne] " + path.string() +
                  " is larger than 64 KiB; using the default statistics server"
            : "[pressborne] cannot read " + path.string() +
                  "; using the default statistics server");
    return;
  }

  auto json = nlohmann::json::parse(*text, nullptr, false);
  wipe(*text);
  std::string* base_url = string_member(json, "api_base_url");
  std::string* token = string_member(json, "api_token");
  if (base_url == nullptr || token == nullptr) {
    store(kDefaultApiBaseUrl, "");
    platform::write_diagnostic_line(
        platform::DiagnosticStream::Err,
        "[pressborne] " + path.string() +
            " is not a JSON object with the strings api_base_url and api_token; using "
            "the default statistics server");
    return;
  }
  store(*base_url, *token);
  wipe(*base_url);
  wipe(*token);
}

}  // namespace pb
