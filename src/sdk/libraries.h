// SDK libraries as the service lists them, and their bitcode marking. Used by
// the sdk command and by app registration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace sdk {

struct LibraryOverview {
  std::string LibraryID;
  std::string LibraryVersion;
  std::string CompatibilityPlatform;
};

constexpr auto Members(const LibraryOverview*) {
  using common::Field;
  return common::MemberTable("library list", Field("libraryID", &LibraryOverview::LibraryID),
                             Field("libraryVersion", &LibraryOverview::LibraryVersion),
                             Field("compatibilityPlatform", &LibraryOverview::CompatibilityPlatform));
}

// The body of PUT /libraries/bitcode/.
struct BitcodeUsage {
  std::string LibraryID;
  bool IsBitcodeUsage = false;
};

constexpr auto Members(const BitcodeUsage*) {
  using common::Field;
  return common::MemberTable("bitcode usage", Field("libraryID", &BitcodeUsage::LibraryID),
                             Field("isBitcodeUsage", &BitcodeUsage::IsBitcodeUsage));
}

// GET /libraries/; any status but 200 gives
// "error: <reason>, while getting libraries".
common::Result<std::vector<LibraryOverview>> GetLibraryList(const common::ManagementToken& pToken);

// major*1000000 + minor*1000 + patch; 0 when the text does not read.
int64_t LibraryVersionNumber(const std::string& pVersion);
// Ascending version number, then ascending numeric library ID.
void SortLibraries(std::vector<LibraryOverview>& pLibraries);

// Marks (true) or clears (false) bitcode mode for a library ID; clearing asks
// for confirmation.
common::Error UpdateBitcodeUsage(const common::ManagementToken& pToken, const std::string& pLibraryID,
                                 bool pIsBitcodeUsage);

}  // namespace sdk
