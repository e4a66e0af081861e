#pragma once
#include <cstdint>
#include <string>

namespace pb {

// The text under which a key press is tallied; a fixed function of the virtual-key code.
std::string key_label(std::uint16_t vk);

}  // namespace pb
