/*
 * Fetches the library list, orders it, and marks or clears bitcode mode for one library over the
 * management API. SortLibraries uses LibraryVersionNumber and a numeric reading of the ID as its
 * keys. UpdateBitcodeUsage checks the ID against a fresh list before sending its PUT.
 */
#include "sdk/libraries.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/confirm.h"
#include "common/http.h"
#include "common/json.h"

namespace sdk {
namespace {

uint64_t idNumber(const std::string& pID) {
  uint64_t aValue = 0;
  auto [aEnd, aErr] = std::from_chars(pID.data(), pID.data() + pID.size(), aValue);
  // Empty text, signs, trailing characters and out-of-range values all give 0, so "+5" and "-5"
  // sort with IDs that are not numbers.
  if (aErr != std::errc() || aEnd != pID.data() + pID.size() || pID.empty()) return 0;
  return aValue;
}

}  // namespace

common::Result<std::vector<LibraryOverview>> GetLibraryList(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/libraries/");
  if (auto e = common::CheckStatus(aResponse, "getting libraries")) return e;
  return common::DecodeItemsReply<LibraryOverview>(aResponse.body, "library list", "library list item");
}

int64_t LibraryVersionNumber(const std::string& pVersion) {
  int aMajor = 0, aMinor = 0, aPatch = 0;
  // Only the three leading integers must read; "dev" gives 0, and 2.10.0 becomes 2010000, above
  // 2.9.5 at 2009005.
  if (std::sscanf(pVersion.c_str(), "%d.%d.%d", &aMajor, &aMinor, &aPatch) != 3) return 0;
  return int64_t(aMajor) * 1000000 + int64_t(aMinor) * 1000 + aPatch;
}

void SortLibraries(std::vector<LibraryOverview>& pLibraries) {
  // stable_sort keeps the service's order for libraries that tie on both version and ID.
  std::stable_sort(pLibraries.begin(), pLibraries.end(), [](const LibraryOverview& a, const LibraryOverview& b) {
    int64_t va = LibraryVersionNumber(a.LibraryVersion), vb = LibraryVersionNumber(b.LibraryVersion);
    if (va != vb) return va < vb;
    return idNumber(a.LibraryID) < idNumber(b.LibraryID);
  });
}

common::Error UpdateBitcodeUsage(const common::ManagementToken& pToken, const std::string& pLibraryID,
                                 bool pIsBitcodeUsage) {
  auto aList = GetLibraryList(pToken);
  if (!aList) return aList.error();
  bool aFound = std::any_of(aList->begin(), aList->end(),
                            [&](const LibraryOverview& l) { return l.LibraryID == pLibraryID; });
  if (!aFound) return common::Fail("Library ID " + pLibraryID + " not found");
  // Only clearing asks for confirmation; marking goes straight to the request.
  if (!pIsBitcodeUsage) {
    if (auto e = common::Confirm(&pToken,
                                 {common::ImpactWarning("removing bitcode mode")},
                                 "bitcode mode update aborted"))
      return e;
  }
  const BitcodeUsage aBody{pLibraryID, pIsBitcodeUsage};
  auto aResponse =
      common::DoHTTPRequest(pToken, "PUT", "/libraries/bitcode/", common::EncodeJSON(common::EncodeRecord(aBody)));
  // A transport error is returned before the status is read.
  if (aResponse.error) return aResponse.error;
  // Handled before CheckReply, so a 400 ignores any Message in the body.
  if (aResponse.status == 400) return common::Fail("Library ID " + pLibraryID + " is not bitcode compatible");
  return common::CheckReply(aResponse, "updating bitcode usage");
}

}  // namespace sdk
