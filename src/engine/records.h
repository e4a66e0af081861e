#pragma once
// The records that cross to the page and to the statistics server.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pb {

// Totals of one local day; `date` is the day key "%Y-%m-%d".
struct TodayStats {
  std::string date;
  std::uint64_t keypresses = 0;
  std::uint64_t clicks = 0;
  std::uint64_t words = 0;
  bool operator==(const TodayStats&) const = default;
};

// One key's count of the day.
struct KeyCount {
  std::string key;
  std::uint64_t count = 0;
  bool operator==(const KeyCount&) const = default;
};

// Key label to count; unordered, nothing relies on its walk order.
using KeyMap = std::unordered_map<std::string, std::uint64_t>;

}  // namespace pb
