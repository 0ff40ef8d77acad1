/*
 * Reads, shows and changes the custom JWT record at /customjwt/ on the service. Reads go through
 * ReadRecord and DecodeRecord. Both setters go through changeRecord, which checks the admin role,
 * asks for confirmation, then hands a read-modify-write to UpdateRecord. The record is therefore
 * sent back whole, with only the one field altered. Success messages are printed only after the
 * update returns no error.
 */
#include "customjwt/customjwt.h"

#include <functional>

#include "common/confirm.h"
#include "common/http.h"
#include "common/json.h"
#include "common/output.h"
#include "common/record.h"
#include "common/reply.h"

namespace customjwt {
namespace {

using common::Fail;

constexpr const char* sRecord = "custom JWT information";

// Describes the record to the shared record helpers: its endpoint path, the name used in decode
// errors, and the activity text that ends service errors, as in "error: Bad Gateway, while trying
// to get custom JWT information".
common::RecordAccess access() {
  common::RecordAccess a;
  a.path = "/customjwt/";
  a.record = sRecord;
  a.readActivity = "trying to get custom JWT information";
  a.writeActivity = "trying to set custom JWT information";
  a.readStatusOnly = false;
  return a;
}

// Encoding goes through the Members table of CustomJWTInfo, so both isEnabled and keySetKID are
// always present in the body.
common::Result<std::string> encodeCustomJWTInfo(const CustomJWTInfo& pInfo) {
  // A key ID that is not UTF-8 would otherwise be sent altered.
  return common::Marshal(common::EncodeRecord(pInfo), "custom JWT information");
}

// Admin check, warnings and YES, then the read-modify-write.
common::Error changeRecord(const common::ManagementToken& pToken, const std::string& pAdminMessage,
                           const std::string& pAborted, const std::function<common::Error(CustomJWTInfo&)>& pChange) {
  // The role is checked before Confirm, so a non-admin is refused without a prompt and without any
  // request.
  if (!pToken.IsAdmin) return Fail(pAdminMessage);
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, pAborted)) return e;
  return common::UpdateRecord(pToken, access(), [&](const nlohmann::json& pRead) -> common::Result<std::string> {
    auto aInfo = common::DecodeRecord<CustomJWTInfo>(pRead);
    if (!aInfo) return aInfo.error();
    // An error from the change, such as the disabled check, is returned in place of the encoded
    // record.
    if (auto e = pChange(*aInfo)) return e;
    return encodeCustomJWTInfo(*aInfo);
  });
}

}  // namespace

common::Result<CustomJWTInfo> getCustomJWTInfo(const common::ManagementToken& pToken) {
  auto aRecord = common::ReadRecord(pToken, access());
  if (!aRecord) return aRecord.error();
  return common::DecodeRecord<CustomJWTInfo>(*aRecord);
}

common::Error SetEnablement(const common::ManagementToken& pToken, bool pEnabled) {
  if (auto e = changeRecord(pToken, "changing enablement requires an admin role",
                            "changing custom JWT enablement aborted", [&](CustomJWTInfo& pInfo) {
                              pInfo.IsEnabled = pEnabled;
                              return common::Error();
                            }))
    return e;
  common::Println("custom JWT enablement updated");
  return {};
}

common::Error SetKeySetKID(const common::ManagementToken& pToken, const std::string& pKeyID) {
  if (auto e = changeRecord(pToken, "changing keyset KID requires an admin role",
                            "changing custom JWT key set KID aborted", [&](CustomJWTInfo& pInfo) {
                              // The check uses the enablement as just read from the service, so it
                              // reflects the stored record rather than anything held locally.
                              if (!pInfo.IsEnabled) return Fail("custom JWT is disabled");
                              pInfo.KeySetKID = pKeyID;
                              return common::Error();
                            }))
    return e;
  common::Println("custom JWT keyset KID changed");
  return {};
}

common::Error ShowCustomJWTConfig(const common::ManagementToken& pToken) {
  auto aInfo = getCustomJWTInfo(pToken);
  if (!aInfo) return aInfo.error();
  if (!aInfo->IsEnabled) {
    common::Println("custom JWT disabled");
    return {};
  }
  // An empty key ID is shown as the account secret. For example, {"isEnabled":true,"keySetKID":""}
  // prints "custom JWT enabled, using account secret".
  common::Println("custom JWT enabled, using " +
                  (aInfo->KeySetKID.empty() ? std::string("account secret") : "keyset KID " + aInfo->KeySetKID));
  return {};
}

}  // namespace customjwt
