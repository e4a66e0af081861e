#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pb::platform {

// Straight (not premultiplied) RGBA pixels, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG file held in memory; the error is the decoder's description.
std::expected<Image, std::string> decode_png(std::string_view png);

}  // namespace pb::platform
