/*
 * Commands for the AppAttest record at /appattest/, which is read with lower-case keys (GetAAInfo)
 * and written with field-name keys (SetAAInfo). Each setter goes through update: UpdateRecord gets
 * a function that decodes the record read, copies it into a SetAAInfo with CopyForWrite, applies
 * one change and encodes the result. This keeps every field the command does not touch. Changing
 * commands check the token's role and then prompt before reading or writing; Remove writes an
 * empty record without reading.
 */
#include "appattest/appattest.h"

#include <functional>

#include "appattest/auth_key.h"
#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "common/record.h"

namespace appattest {
namespace {

using common::Fail;
using common::Println;

constexpr const char* sNotEnabled = "AppAttest is not enabled, use -addTeamID";

// The path, record name and activity texts shared by reads, updates and setAppAttestInfo; built
// once, on the first call.
const common::RecordAccess& access() {
  static const common::RecordAccess sAccess = [] {
    common::RecordAccess a;
    a.path = "/appattest/";
    a.record = "AppAttest information";
    a.readActivity = "trying to get AppAttest information";
    a.writeActivity = "trying to set AppAttest information";
    a.readStatusOnly = false;
    return a;
  }();
  return sAccess;
}

Result<std::string> encode(const SetAAInfo& pInfo) {
  // Invalid UTF-8 in strings is replaced rather than making the encoding fail.
  return common::Marshal(ToJSON(pInfo), "AppAttest information", nlohmann::json::error_handler_t::replace);
}

Error confirm(const common::ManagementToken& pToken, const std::string& pAborted) {
  return common::Confirm(&pToken, {common::ImpactWarning("this")}, pAborted);
}

// The read-modify-write every setter shares: the current record copied,
// pChange applied to the copy, the copy written whole. pWritten receives
// what was sent.
Error update(const common::ManagementToken& pToken, bool pRequireEnabled,
             const std::function<void(SetAAInfo&)>& pChange, SetAAInfo* pWritten = nullptr) {
  return common::UpdateRecord(pToken, access(), [&](const nlohmann::json& pRead) -> Result<std::string> {
    auto aRead = DecodeGetAAInfo(pRead);
    if (!aRead) return aRead.error();
    // Every setter except AddTeamID and RemoveAuthKey needs App Attest enabled, meaning a
    // non-empty TeamID.
    if (pRequireEnabled && aRead->TeamID.empty()) return Fail(sNotEnabled);
    SetAAInfo aWrite = CopyForWrite(*aRead);
    pChange(aWrite);
    // Copied after the change, so the caller sees the values actually sent, including those
    // carried over from the read.
    if (pWritten) *pWritten = aWrite;
    return encode(aWrite);
  });
}

}  // namespace

Result<GetAAInfo> getAppAttestInfo(const common::ManagementToken& pToken) {
  auto aRead = common::ReadRecord(pToken, access());
  if (!aRead) return aRead.error();
  return DecodeGetAAInfo(*aRead);
}

Error setAppAttestInfo(const common::ManagementToken& pToken, const SetAAInfo& pInfo) {
  auto aBody = encode(pInfo);
  if (!aBody) return aBody.error();
  // Sends pInfo as given, with no read first.
  return common::CheckReply(common::DoHTTPRequest(pToken, "PUT", access().path, *aBody), access().writeActivity);
}

Error AddTeamID(const common::ManagementToken& pToken, const std::string& pTeamID) {
  if (!pToken.CanChange()) return Fail("adding requires an admin or delegate role");
  if (auto e = confirm(pToken, "adding AppAttest team ID aborted")) return e;
  if (auto e = update(pToken, false, [&](SetAAInfo& a) { a.TeamID = pTeamID; })) return e;
  Println("AppAttest team ID added");
  return {};
}

Error Remove(const common::ManagementToken& pToken) {
  if (!pToken.CanChange()) return Fail("removing requires an admin or delegate role");
  if (auto e = confirm(pToken, "removing AppAttest aborted")) return e;
  // An all-default record clears TeamID, which disables App Attest, along with the key, limits and
  // periods.
  if (auto e = setAppAttestInfo(pToken, SetAAInfo{})) return e;
  Println("AppAttest disabled");
  return {};
}

Error AddAuthKey(const common::ManagementToken& pToken, const std::string& pPath) {
  if (!pToken.CanChange()) return Fail("adding requires an admin or delegate role");
  if (auto e = confirm(pToken, "adding AppAttest authorization aborted")) return e;
  // The key file is read only after the user has confirmed.
  auto aKey = ReadAuthKeyFile(pPath);
  if (!aKey) return aKey.error();
  if (auto e = update(pToken, true, [&](SetAAInfo& a) {
        a.KeyID = aKey->KeyID;
        a.PrivateKey = aKey->PrivateKey;
        a.FraudLookupEnabled = true;
        // The default risk of 25 applies only when no limit is set; an existing limit is kept.
        if (a.FraudLookupLimit == 0) a.FraudLookupLimit = 25;
      }))
    return e;
  Println("AppAttest fraud lookup authorization added");
  return {};
}

Error RemoveAuthKey(const common::ManagementToken& pToken) {
  if (!pToken.CanChange()) return Fail("removing requires an admin or delegate role");
  if (auto e = confirm(pToken, "removing AppAttest authorization aborted")) return e;
  // Does not require App Attest to be enabled; FraudLookupLimit is kept for a later key.
  if (auto e = update(pToken, false, [](SetAAInfo& a) {
        a.KeyID.clear();
        a.PrivateKey.clear();
        a.FraudLookupEnabled = false;
      }))
    return e;
  Println("AppAttest fraud lookup authorization removed");
  return {};
}

Error SetMaxRisk(const common::ManagementToken& pToken, const std::string& pValue) {
  // The value is parsed before the role check and the prompt, so a bad value fails without asking.
  auto aLimit = ParseMaxRisk(pValue);
  if (!aLimit) return aLimit.error();
  if (!pToken.CanChange()) return Fail("update requires an admin or delegate role");
  if (auto e = confirm(pToken, "AppAttest max risk update aborted")) return e;
  SetAAInfo aWritten;
  if (auto e = update(
          pToken, true, [&](SetAAInfo& a) { a.FraudLookupLimit = *aLimit; }, &aWritten))
    return e;
  // Checks the copy that was sent, so the warning reflects the record's state after the write.
  if (!aWritten.FraudLookupEnabled)
    Println("WARNING: changing the max risk has no effect unless an authorization is added with -addAuthKey");
  Println("AppAttest max risk set");
  return {};
}

Error SetAssertionPeriod(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aPeriod = ParseAssertionPeriod(pValue);
  if (!aPeriod) return aPeriod.error();
  if (!pToken.CanChange()) return Fail("update requires an admin or delegate role");
  if (auto e = confirm(pToken, "AppAttest assertion period change aborted")) return e;
  if (auto e = update(pToken, true, [&](SetAAInfo& a) { a.AssertionPeriod = *aPeriod; })) return e;
  Println("AppAttest assertion period set");
  return {};
}

Error SetRateLimit(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aLimit = ParseRateLimit(pValue);
  if (!aLimit) return aLimit.error();
  if (!pToken.CanChange()) return Fail("update requires an admin or delegate role");
  if (auto e = confirm(pToken, "AppAttest rate limit change aborted")) return e;
  if (auto e = update(pToken, true, [&](SetAAInfo& a) { a.RateLimit = *aLimit; })) return e;
  Println("AppAttest rate limit set");
  return {};
}

Error ShowAppAttest(const common::ManagementToken& pToken) {
  auto aInfo = getAppAttestInfo(pToken);
  if (!aInfo) return aInfo.error();
  if (aInfo->TeamID.empty()) {
    Println("no AppAttest information set");
    return {};
  }
  Println("TeamID: " + aInfo->TeamID);
  Println(aInfo->KeyID.empty() ? std::string("KeyID: not set") : "KeyID: " + aInfo->KeyID);
  if (aInfo->FraudLookupEnabled) Println("MaxRisk: " + std::to_string(aInfo->FraudLookupLimit));
  // For example, 0 prints "always", 1 prints "1 hour" and 3 prints "3 hours".
  if (aInfo->AssertionPeriod == 0)
    Println("AssertionPeriod: always");
  else if (aInfo->AssertionPeriod == 1)
    Println("AssertionPeriod: 1 hour");
  else
    Println("AssertionPeriod: " + std::to_string(aInfo->AssertionPeriod) + " hours");
  // A rate limit of 0 means no limit.
  if (aInfo->RateLimit == 0)
    Println("RateLimit: unlimited");
  else
    Println("RateLimit: " + std::to_string(aInfo->RateLimit) + " per hour");
  if (!aInfo->AuthorizationError.empty()) Println("WARNING: Apple Authorization Error: " + aInfo->AuthorizationError);
  return {};
}

}  // namespace appattest
