#include "engine/top_keys.h"

#include <algorithm>

namespace pb {

std::vector<KeyCount> rank_top_keys(const KeyMap& keys) {
  std::vector<KeyCount> list;
  list.reserve(keys.size());
  for (const auto& [label, count] : keys) list.push_back({label, count});
  if (list.size() < 2) return list;

  // std::string compares as unsigned bytes (char_traits<char>::lt), a prefix first.
  const auto before = [](const KeyCount& a, const KeyCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  };
  const std::size_t n = std::min<std::size_t>(4, list.size());
  std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end(),
                    before);
  list.resize(n);
  return list;
}

}  // namespace pb
