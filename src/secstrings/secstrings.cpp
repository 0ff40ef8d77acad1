/*
 * Manages the account's secure strings record at /secstrings/, which holds an enabled flag and an
 * optional map of predefined name and value strings. Reads go through ReadRecord and
 * decodeSecStringsInfo. Each change goes through changeRecord, which checks the admin role, asks
 * for confirmation and then gives UpdateRecord a callback that decodes the record just read,
 * applies the change and encodes it again. addEntry applies the count and size limits to the
 * merged map, and ShowSecStrings lists the names in std::map order.
 */
#include "secstrings/secstrings.h"

#include <algorithm>
#include <functional>

#include "common/confirm.h"
#include "common/http.h"
#include "common/json.h"
#include "common/listing.h"
#include "common/output.h"
#include "common/record.h"
#include "common/reply.h"

namespace secstrings {
namespace {

using common::Fail;

constexpr const char* sRecord = "secure strings information";

// A single description is shared by reads and writes: the path, the record name used in errors,
// and the activity texts.
common::RecordAccess access() {
  common::RecordAccess a;
  a.path = "/secstrings/";
  a.record = sRecord;
  a.readActivity = "trying to get secure strings information";
  a.writeActivity = "trying to set secure strings information";
  a.readStatusOnly = false;
  return a;
}

// Admin check, warnings and YES, then the read-modify-write.
common::Error changeRecord(const common::ManagementToken& pToken, const std::string& pAdminMessage,
                           const std::string& pAborted, const std::function<common::Error(SecStringsInfo&)>& pChange) {
  // The role check comes before both the confirmation and any request.
  if (!pToken.IsAdmin) return Fail(pAdminMessage);
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, pAborted)) return e;
  // The change is applied to the record just read, so the fields it does not touch are written
  // back as they were read; a failure at any step is returned from the callback in place of the
  // new text.
  return common::UpdateRecord(pToken, access(), [&](const nlohmann::json& pRead) -> common::Result<std::string> {
    auto aInfo = decodeSecStringsInfo(pRead);
    if (!aInfo) return aInfo.error();
    if (auto e = pChange(*aInfo)) return e;
    return encodeSecStringsInfo(*aInfo);
  });
}

}  // namespace

// The error names the record.
common::Result<std::string> encodeSecStringsInfo(const SecStringsInfo& pInfo) {
  // A name or value that is not UTF-8 would otherwise be stored altered.
  return common::Marshal(common::EncodeRecord(pInfo), "secure strings information");
}

// Creates the map if there is none, then assigns, replacing any value under the same name, and
// only afterwards checks the limits on the result. With sMaxEntries names already present, a new
// name gives sMaxEntries + 1 and fails, while replacing an existing one passes. The total counts
// the bytes of every name plus its value. On failure pInfo is already changed, but changeRecord
// returns before encoding it.
common::Error addEntry(SecStringsInfo& pInfo, const std::string& pKey, const std::string& pValue) {
  if (!pInfo.Predefined) pInfo.Predefined.emplace();
  auto& aMap = *pInfo.Predefined;
  aMap[pKey] = pValue;
  if (aMap.size() > sMaxEntries) return Fail("error: too many secure strings defined");
  size_t aTotal = 0;
  for (const auto& [aKey, aValue] : aMap) aTotal += aKey.size() + aValue.size();
  if (aTotal > sMaxTotalBytes) return Fail("error: predefined strings too large");
  return {};
}

common::Result<SecStringsInfo> getSecStringsInfo(const common::ManagementToken& pToken) {
  auto aRecord = common::ReadRecord(pToken, access());
  if (!aRecord) return aRecord.error();
  return decodeSecStringsInfo(*aRecord);
}

common::Error SetEnablement(const common::ManagementToken& pToken, bool pEnabled) {
  if (auto e = changeRecord(pToken, "changing enablement requires an admin role",
                            "secure strings enablement change aborted", [&](SecStringsInfo& pInfo) {
                              pInfo.IsEnabled = pEnabled;
                              return common::Error();
                            }))
    return e;
  common::Println("secure strings enablement updated");
  return {};
}

common::Error AddKey(const common::ManagementToken& pToken, const std::string& pKey, const std::string& pValue) {
  // The length of the name is checked before the role check and before any request.
  if (pKey.size() > sMaxKeyNameBytes) return Fail("key name is too long");
  if (auto e = changeRecord(pToken, "adding a predefined secure string requires an admin role",
                            "secure strings addition aborted", [&](SecStringsInfo& pInfo) {
                              // Additions to a disabled feature are refused before any limit is
                              // checked.
                              if (!pInfo.IsEnabled) return Fail("error: secure strings feature is not enabled");
                              return addEntry(pInfo, pKey, pValue);
                            }))
    return e;
  common::Println("secure strings updated");
  return {};
}

common::Error RemoveKey(const common::ManagementToken& pToken, const std::string& pKey) {
  if (auto e = changeRecord(pToken, "removing a predefined secure string requires an admin role",
                            "secure strings removal aborted", [&](SecStringsInfo& pInfo) {
                              if (!pInfo.IsEnabled) return Fail("secure strings feature is not enabled");
                              // erase returns how many entries it removed, so 0 means the name was
                              // absent; a missing map fails the same way.
                              if (!pInfo.Predefined || pInfo.Predefined->erase(pKey) == 0)
                                return Fail("secure string not found");
                              return common::Error();
                            }))
    return e;
  common::Println("secure strings updated");
  return {};
}

common::Error ShowSecStrings(const common::ManagementToken& pToken) {
  auto aInfo = getSecStringsInfo(pToken);
  if (!aInfo) return aInfo.error();
  // When the feature is disabled, the map is not shown even if it exists.
  if (!aInfo->IsEnabled) {
    common::Println("secure strings feature is disabled");
    return {};
  }
  common::Println("secure strings feature is enabled");
  // An enabled feature with no entries prints only the enabled line.
  if (!aInfo->Predefined || aInfo->Predefined->empty()) return {};
  const auto& aMap = *aInfo->Predefined;  // std::map: ascending byte order
  size_t aWidth = 0;
  // Names are padded to the longest one so the values line up; with names "a" and "abc", "a" gets
  // two spaces after its colon plus the one separator.
  for (const auto& [aKey, aValue] : aMap) aWidth = std::max(aWidth, aKey.size());
  common::Println(common::CountHeader(aMap.size(), "predefined strings"));
  for (const auto& [aKey, aValue] : aMap)
    common::Println(" " + aKey + ":" + std::string(aWidth - aKey.size(), ' ') + " " + aValue);
  return {};
}

}  // namespace secstrings
