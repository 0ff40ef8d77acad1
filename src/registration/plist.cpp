/*
 * Wraps a property-list root parsed by libplist for keyed lookups. Parse rejects oversized input,
 * unparsable data and a root that is not a dictionary. The root is held in a shared_ptr with a
 * deleter that frees it, so copies of a PlistDict share one tree. String and StringArray treat an
 * absent key as empty and a value of the wrong type as an error.
 */
#include "registration/plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "tolvane_features.h"

namespace registration {

void PlistDict::Freer::operator()(void* p) const {
  if (p) plist_free((plist_t)p);
}

common::Result<PlistDict> PlistDict::Parse(std::string_view pData) {
  // The library takes a 32-bit length, so larger input is refused rather than truncated by the
  // cast.
  if (pData.size() > std::numeric_limits<uint32_t>::max()) return common::Fail("plist: document too large");
  plist_t aRoot = nullptr;
#if TV_PLIST_FROM_MEMORY_HAS_FORMAT
  plist_from_memory(pData.data(), (uint32_t)pData.size(), &aRoot, nullptr);
#else
  plist_from_memory(pData.data(), (uint32_t)pData.size(), &aRoot);
#endif
  if (!aRoot) return common::Fail("plist: invalid property list");
  PlistDict aDict;
  // Ownership is taken before the type check, so on that failure the tree is freed when aDict goes
  // out of scope.
  aDict.mRoot = std::shared_ptr<void>(aRoot, Freer());
  if (plist_get_node_type(aRoot) != PLIST_DICT) return common::Fail("plist: root element is not a dictionary");
  return aDict;
}

namespace {
std::string nodeString(plist_t pNode) {
  char* aValue = nullptr;
  plist_get_string_val(pNode, &aValue);
  std::string aText = aValue ? aValue : "";
  // The library allocates the returned string, so the copy is taken before it is freed. A null
  // result becomes "".
  free(aValue);
  return aText;
}
}  // namespace

common::Result<std::string> PlistDict::String(const std::string& pKey) const {
  plist_t aNode = plist_dict_get_item((plist_t)mRoot.get(), pKey.c_str());
  if (!aNode) return std::string();
  if (plist_get_node_type(aNode) != PLIST_STRING)
    return common::Fail("plist: value of " + pKey + " is not a string");
  return nodeString(aNode);
}

common::Result<std::vector<std::string>> PlistDict::StringArray(const std::string& pKey) const {
  std::vector<std::string> aItems;
  plist_t aNode = plist_dict_get_item((plist_t)mRoot.get(), pKey.c_str());
  if (!aNode) return aItems;
  if (plist_get_node_type(aNode) != PLIST_ARRAY)
    return common::Fail("plist: value of " + pKey + " is not an array");
  uint32_t aCount = plist_array_get_size(aNode);
  for (uint32_t i = 0; i < aCount; ++i) {
    plist_t aItem = plist_array_get_item(aNode, i);
    // A single element that is missing or not a string fails the whole call; no partial list is
    // returned.
    if (!aItem || plist_get_node_type(aItem) != PLIST_STRING)
      return common::Fail("plist: element of " + pKey + " is not a string");
    aItems.push_back(nodeString(aItem));
  }
  return aItems;
}

}  // namespace registration
