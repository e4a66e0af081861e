#include "engine/top_keys.h"

#include <gtest/gtest.h>

#include <ranges>

namespace pb {
namespace {

using List = std::vector<KeyCount>;

TEST(TopKeys, RanksByCountThenByLabelBytes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    List want;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {{"Esc", 9}}, {{"Esc", 9}}},
      {"ties by label",
       {{"A", 3}, {"Space", 3}, {"Enter", 7}, {"B", 1}, {"Ctrl", 3}},
       {{"Enter", 7}, {"A", 3}, {"Ctrl", 3}, {"Space", 3}}},
      {"five equal",
       {{"Tab", 5}, {"Esc", 5}, {"Enter", 5}, {"Ctrl", 5}, {"Alt", 5}},
       {{"Alt", 5}, {"Ctrl", 5}, {"Enter", 5}, {"Esc", 5}}},
      {"F10 before F2", {{"F2", 4}, {"F10", 4}}, {{"F10", 4}, {"F2", 4}}},
      {"arrow after ASCII", {{"\u2190", 2}, {"Shift", 2}}, {{"Shift", 2}, {"\u2190", 2}}},
      {"prefix first, digits before letters",
       {{"Kp1", 1}, {"Kp", 1}, {"A", 1}, {"1", 1}},
       {{"1", 1}, {"A", 1}, {"Kp", 1}, {"Kp1", 1}}},
      {"unsigned counts",
       {{"A", 18446744073709551615ull}, {"B", 1}},
       {{"A", 18446744073709551615ull}, {"B", 1}}},
  };
  for (const auto& c : cases) {
    KeyMap forward, backward;
    for (const auto& [k, v] : c.entries) forward.emplace(k, v);
    for (const auto& entry : std::views::reverse(c.entries)) backward.emplace(entry);
    EXPECT_EQ(rank_top_keys(forward), c.want) << c.what;
    EXPECT_EQ(rank_top_keys(backward), c.want) << c.what;
  }
}

}  // namespace
}  // namespace pb
