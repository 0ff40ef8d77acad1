/*
 * Compares member keys for CopyMembers: keys match when their lengths are equal and every byte is
 * equal after std::tolower.
 */
#include "common/members.h"

#include <cctype>

namespace common::members_detail {

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

}  // namespace common::members_detail
