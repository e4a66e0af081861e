#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace pb::platform {

// Bytes from the operating system's cryptographic random source.
std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes();

}  // namespace pb::platform
