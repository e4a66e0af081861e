#pragma once
#include <vector>

#include "engine/records.h"

namespace pb {

// At most 4 entries: count descending, ties by label in ascending byte order.
std::vector<KeyCount> rank_top_keys(const KeyMap& keys);

}  // namespace pb
