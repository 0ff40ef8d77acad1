// SDK libraries as the service lists them, and their bitcode marking. Used by
// the sdk command and by app registration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"

namespace sdk {

struct LibraryOverview {
  std::string LibraryID;              // libraryID
  std::string LibraryVersion;         // libraryVersion
  std::string CompatibilityPlatform;  // compatibilityPlatform
};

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
