#pragma once
// Where the statistics server is and the token that authorises the program there.
//
// Both values come from `config.json` in the data folder, a JSON object with the string members
// `api_base_url` and `api_token`. They are held only masked and unmasked anew for every request;
// the token is never written anywhere.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

using Bytes = std::vector<std::uint8_t>;

// The base address when there is no usable `config.json`; the token is then empty.
inline constexpr std::string_view kDefaultApiBaseUrl = "https://leaderboard.pressborne.io";

// The largest `config.json` that is read; a larger one is refused unread.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{64} * 1024;

// Reads `<data_dir>/config.json` and replaces the values held for the process. No file: the
// defaults. A file that cannot be read, is larger than `kMaxConfigBytes` or is not such an
// object: the defaults and one line on standard error naming the file. Called once at start-up,
// before other threads ask for a value.
void load_api_config(const std::string& data_dir);

// Clear copies for one request; the caller wipes them when done.
std::string unmasked_api_base_url();
std::string unmasked_api_token();

// Byte i of the result is bytes[i] XOR key[(offset + i) mod key.size()]; `key` is not empty.
Bytes xor_unmask(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> key,
                 std::uint64_t offset);

// Unmasks with the program's key; empty text when the result is not UTF-8.
std::string unmask_text(std::span<const std::uint8_t> masked);

// The masked form of a text: the same operation as unmasking.
Bytes mask_text(std::string_view text);

// Overwrites a clear copy before its memory is given back.
void wipe(std::string& text);

}  // namespace pb
