/*
 * Sets, removes and shows a service's DeviceCheck configuration at one management path. AddKey
 * reads a key file, builds a full record from it and the already parsed options, and PUTs it.
 * RemoveKey PUTs a default record. ShowKey GETs the record and prints it. AddKey and RemoveKey
 * check the token's role and ask for confirmation before any request is made. The two option
 * parsers are meant to run before AddKey.
 */
#include "devicecheck/devicecheck.h"

#include <charconv>

#include "appattest/auth_key.h"
#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"

namespace devicecheck {
namespace {

using common::Fail;
using common::Println;

// All three actions use this path, and removal is a PUT, not a DELETE.
constexpr const char* sPath = "/devicecheck/";

Result<std::string> encode(const SetDCInfo& pInfo) {
  // With the replace handler, nlohmann substitutes U+FFFD for invalid UTF-8 instead of throwing
  // during the dump.
  return common::Marshal(ToJSON(pInfo), "DeviceCheck information", nlohmann::json::error_handler_t::replace);
}

Error put(const common::ManagementToken& pToken, const SetDCInfo& pInfo, const std::string& pActivity) {
  auto aBody = encode(pInfo);
  if (!aBody) return aBody.error();
  return common::CheckReply(common::DoHTTPRequest(pToken, "PUT", sPath, *aBody), pActivity);
}

}  // namespace

Result<std::string> ParseBitAvailability(const std::string& pValue) {
  if (pValue.empty()) return std::string("none");
  // Matching is exact and case sensitive.
  if (pValue == "none" || pValue == "both" || pValue == "bit0" || pValue == "bit1") return pValue;
  return Fail("option " + pValue + " is not valid");
}

Result<int64_t> ParseExpiryMonths(const std::string& pValue) {
  // Empty input means the default of 12 months.
  if (pValue.empty()) return int64_t{12};
  // Leading blanks, a decimal number, then "m"; the rest is ignored.
  const char* p = pValue.data();
  const char* aEnd = p + pValue.size();
  while (p != aEnd && (*p == ' ' || *p == '\t')) p++;
  // std::from_chars refuses a leading '+', so it is skipped here, but only when a digit follows.
  // "+-1m" fails for that reason, while "-2m" reaches from_chars and reads as -2.
  if (p != aEnd && *p == '+') {
    p++;
    if (p == aEnd || *p < '0' || *p > '9') return Fail("unable to parse expiry " + pValue);
  }
  int64_t aMonths = 0;
  auto [aStop, aErr] = std::from_chars(p, aEnd, aMonths);
  // from_chars fails on no digits and on values outside int64_t. The number must then be followed
  // by 'm', so "6" and "6 m" fail, while anything after the 'm' is ignored, as in "24months".
  if (aErr != std::errc() || aStop == aEnd || *aStop != 'm') return Fail("unable to parse expiry " + pValue);
  return aMonths;
}

Error AddKey(const common::ManagementToken& pToken, const std::string& pTeamID, const std::string& pPath,
             int64_t pExpiryMonths, bool pDevelopment, const std::string& pBitAvailability) {
  // The role check and the confirmation come before the key file is read.
  if (!pToken.CanChange()) return Fail("adding requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, "adding devicecheck information aborted")) return e;
  auto aKey = appattest::ReadAuthKeyFile(pPath);
  if (!aKey) return aKey.error();
  SetDCInfo aInfo;
  aInfo.TeamID = pTeamID;
  aInfo.KeyID = aKey->KeyID;
  aInfo.PrivateKey = aKey->PrivateKey;
  aInfo.ExpiryMonths = pExpiryMonths;
  aInfo.BitAvailability = pBitAvailability;
  aInfo.UseDevEndpoint = pDevelopment;
  if (auto e = put(pToken, aInfo, "trying to set the DeviceCheck information")) return e;
  Println("DeviceCheck information added");
  return {};
}

Error RemoveKey(const common::ManagementToken& pToken) {
  if (!pToken.CanChange()) return Fail("removing requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, "removing devicecheck information aborted")) return e;
  // A default SetDCInfo has empty strings, zero months and false, and sending it clears the
  // configuration.
  if (auto e = put(pToken, SetDCInfo{}, "trying to remove DeviceCheck information")) return e;
  Println("DeviceCheck information removed");
  return {};
}

Error ShowKey(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", sPath);
  if (auto e = common::CheckReply(aResponse, "trying to get DeviceCheck information")) return e;
  auto aInfo = common::DecodeRecordReply<GetDCInfo>(aResponse.body);
  if (!aInfo) return aInfo.error();
  // An empty team ID means nothing is configured, and this is not an error.
  if (aInfo->TeamID.empty()) {
    Println("no DeviceCheck key information set");
    return {};
  }
  Println("TeamID: " + aInfo->TeamID);
  Println("KeyID: " + aInfo->KeyID);
  // The months are printed in the same "<n>m" form that ParseExpiryMonths reads.
  Println("Expiry: " + std::to_string(aInfo->ExpiryMonths) + "m");
  Println("Bits: " + aInfo->BitAvailability);
  Println(aInfo->UseDevEndpoint ? "Apple Endpoint: Development" : "Apple Endpoint: Production");
  if (!aInfo->AuthorizationError.empty()) Println("WARNING: Apple Authorization Error: " + aInfo->AuthorizationError);
  return {};
}

}  // namespace devicecheck
