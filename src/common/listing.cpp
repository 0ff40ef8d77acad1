/*
 * Formats counted lists. CountHeader builds the header. PrintKeyedList sorts its own copy of the
 * items by key, finds the longest key in bytes and prints each padded line through Println.
 */
#include "common/listing.h"

#include <algorithm>

#include "common/output.h"

namespace common {

std::string CountHeader(size_t pCount, std::string_view pThings) {
  std::string_view aThings = pThings;
  // Only a count of exactly 1 drops the trailing "s". A name with no trailing "s" stays as given.
  if (pCount == 1 && !aThings.empty() && aThings.back() == 's') aThings.remove_suffix(1);
  return std::to_string(pCount) + " " + std::string(aThings) + ":";
}

void PrintKeyedList(std::string_view pThings, std::vector<ListItem> pItems, std::string_view pIndent) {
  std::sort(pItems.begin(), pItems.end(), [](const ListItem& a, const ListItem& b) { return a.key < b.key; });
  size_t aWidth = 0;
  for (const auto& i : pItems) aWidth = std::max(aWidth, i.key.size());
  Println(CountHeader(pItems.size(), pThings));
  for (const auto& i : pItems)
    Println(std::string(pIndent) + i.key + std::string(aWidth - i.key.size(), ' ') + i.rest);
}

}  // namespace common
