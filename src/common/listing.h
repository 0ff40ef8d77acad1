// Counted lists: a "<n> <things>:" header and one line per item, keyed items
// sorted in byte order and padded so that what follows the key lines up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// "<n> <things>:", the final "s" of pThings dropped when n is 1.
std::string CountHeader(size_t pCount, std::string_view pThings);

struct ListItem {
  std::string key;
  std::string rest;  // printed right after the padded key
};

// The header, then per item, in ascending byte order of the keys:
// pIndent, the key, spaces up to the width of the longest key (in bytes), rest.
void PrintKeyedList(std::string_view pThings, std::vector<ListItem> pItems, std::string_view pIndent = " ");

}  // namespace common
