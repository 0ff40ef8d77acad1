// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "platform/system.h"
#include "registration/clone.h"
#include "registration/device.h"
#include "registration/registration.h"

namespace registration {
namespace {
namespace legacy {
const char* sRegistrationRecord = "registration";
const char* const sDeviceInfoRecord = "device info";
const char* const sBitcodeRecord = "bitcode libraries";

// Hand-written encoder kept for comparison: lastMiningTimestamp is written only when
// RegistrationTime is non-zero.
common::ojson ToJSON(const AppRegistration& pReg) {
  common::ojson aJSON;
  aJSON["libraryID"] = pReg.LibraryID;
  aJSON["appSignature"] = pReg.AppSignature;
  aJSON["appName"] = pReg.AppName;
  aJSON["appVersion"] = pReg.AppVersion;
  aJSON["expiryTime"] = pReg.ExpiryTime;
  if (pReg.RegistrationTime != 0) aJSON["lastMiningTimestamp"] = pReg.RegistrationTime;
  return aJSON;
}

common::Error decodeString(const nlohmann::json& pObject, const char* pKey, std::string& pOut) {
  return common::member::String(pObject, pKey, pOut, sRegistrationRecord);
}

common::Error decodeInteger(const nlohmann::json& pObject, const char* pKey, int64_t& pOut) {
  return common::member::Int64(pObject, pKey, pOut, sRegistrationRecord);
}

common::ojson ToJSON(const ExistingAppReg& pReg) {
  common::ojson aJSON;
  aJSON["libraryID"] = pReg.LibraryID;
  aJSON["appSignature"] = pReg.AppSignature;
  aJSON["appName"] = pReg.AppName;
  aJSON["lastMiningTimestamp"] = pReg.RegistrationTime;
  aJSON["appVersion"] = pReg.AppVersion;
  aJSON["userName"] = pReg.UserName;
  aJSON["expiryTime"] = pReg.ExpiryTime;
  return aJSON;
}

common::Result<std::vector<ExistingAppReg>> DecodeAppRegistrations(const std::string& pBody) {
  auto aJSON = common::DecodeReply(pBody);
  if (!aJSON) return aJSON.error();
  std::vector<ExistingAppReg> aRegs;
  if (aJSON->is_null()) return aRegs;
  // A null reply means no registrations. Any other non-array fails with "registrations" as the
  // context.
  if (auto e = common::ExpectArray(*aJSON, "registrations")) return e;
  for (const auto& aItem : *aJSON) {
    if (auto e = common::ExpectObject(aItem, sRegistrationRecord)) return e;
    ExistingAppReg aReg;
    // The braced list evaluates every decode left to right before the loop looks at them. So all
    // fields are attempted, and the first error in this field order is the one returned.
    for (auto e : {decodeString(aItem, "libraryID", aReg.LibraryID), decodeString(aItem, "appSignature", aReg.AppSignature),
                   decodeString(aItem, "appName", aReg.AppName),
                   decodeInteger(aItem, "lastMiningTimestamp", aReg.RegistrationTime),
                   decodeString(aItem, "appVersion", aReg.AppVersion), decodeString(aItem, "userName", aReg.UserName),
                   decodeInteger(aItem, "expiryTime", aReg.ExpiryTime)})
      if (e) return e;
    aRegs.push_back(std::move(aReg));
  }
  return aRegs;
}

// The copy UpdateExpiry made.
AppRegistration updateCopy(const ExistingAppReg* aReg, int64_t aNew) {
  // RegistrationTime is left as constructed. The test zeroes it on the new copy so that both sides
  // encode the same way.
  AppRegistration aUpdate;
  aUpdate.LibraryID = aReg->LibraryID;
  aUpdate.AppSignature = aReg->AppSignature;
  aUpdate.AppName = aReg->AppName;
  aUpdate.AppVersion = aReg->AppVersion;
  aUpdate.ExpiryTime = aNew;
  return aUpdate;
}

// The body performCloning sent.
std::string cloneBody(const std::string& aSourceAccount, const std::vector<ExistingAppReg>& aKept) {
  common::ojson aRegistrations = common::ojson::array();
  for (const auto& aReg : aKept) {
    AppRegistration aClone;
    aClone.LibraryID = aReg.LibraryID;
    aClone.AppSignature = aReg.AppSignature;
    aClone.AppName = aReg.AppName;
    aClone.AppVersion = aReg.AppVersion;
    // Each cloned copy gets ExpiryTime 0 but keeps its timestamp, which ToJSON drops when it is
    // zero.
    aClone.ExpiryTime = 0;
    aClone.RegistrationTime = aReg.RegistrationTime;
    aRegistrations.push_back(legacy::ToJSON(aClone));
  }
  common::ojson aBody;
  aBody["sourceAccount"] = aSourceAccount;
  aBody["registrations"] = std::move(aRegistrations);
  return common::EncodeJSON(aBody);
}

// The body ensureBitcodeUsage sent.
std::string bitcodeBody(const std::string& aID) {
  common::ojson aBody;
  aBody["libraryID"] = aID;
  aBody["isBitcodeUsage"] = true;
  return common::EncodeJSON(aBody);
}

// The reply getBitcodeLibraries read.
common::Result<std::vector<std::string>> bitcodeLibraries(const std::string& pBody) {
  auto aReply = common::DecodeReplyObject(pBody, sBitcodeRecord);
  if (!aReply) return aReply.error();
  std::vector<std::string> aIDs;
  if (auto e = common::member::StringList(*aReply, "libraryIDs", aIDs, sBitcodeRecord)) return e;
  return aIDs;
}

struct GetDeviceLatestInfo {
  std::optional<int64_t> CaptureTime;  // captureTime, RFC 3339 on the wire
  std::vector<std::string> Info;  // info
};

common::Result<GetDeviceLatestInfo> decodeDeviceLatestInfo(const std::string& pBody) {
  auto aReply = common::DecodeReplyObject(pBody, sDeviceInfoRecord);
  if (!aReply) return aReply.error();
  GetDeviceLatestInfo aInfo;
  std::string aTime;
  // captureTime and info are type-checked before any time parsing, so with both wrong, the info
  // error comes before an invalid-time error.
  if (auto e = common::member::String(*aReply, "captureTime", aTime, sDeviceInfoRecord)) return e;
  if (auto e = common::member::StringList(*aReply, "info", aInfo.Info, sDeviceInfoRecord)) return e;
  // Parsing runs only when the key is present; an absent key leaves CaptureTime empty.
  if (common::member::Find(*aReply, "captureTime")) {
    auto aParsed = platform::ParseRFC3339(aTime);
    if (!aParsed)
      return common::Fail(std::string(sDeviceInfoRecord) + ": captureTime: invalid time " + common::Excerpt(aTime));
    aInfo.CaptureTime = *aParsed;
  }
  return aInfo;
}
}  // namespace legacy

template <class R, class F>
std::string outcome(const R& pResult, F pShow) {
  // Errors are compared by their text, so the two decoders must agree on the wording, not just on
  // failure.
  if (!pResult) return "error: " + pResult.error().text();
  return pShow(*pResult);
}

std::string showRegs(const std::vector<ExistingAppReg>& pRegs) {
  std::string aOut;
  for (const auto& r : pRegs) aOut += common::EncodeJSON(common::testing::Dump(r)) + ";";
  return aOut;
}

template <class D>
std::string showDevice(const D& pInfo) {
  // Written as a template so the same rendering serves both the new and the legacy struct.
  return (pInfo.CaptureTime ? std::to_string(*pInfo.CaptureTime) : "none") + " " +
         nlohmann::json(pInfo.Info).dump();
}

TEST(LegacyRecords, Registration) {
  using namespace common::testing;
  ExpectSameEncoding<AppRegistration>([](const AppRegistration& r) { return legacy::ToJSON(r); },
                                      [](const AppRegistration& r) { return ToJSON(r); });
  ExpectSameEncoding<ExistingAppReg>([](const ExistingAppReg& r) { return legacy::ToJSON(r); },
                                     [](const ExistingAppReg& r) { return ToJSON(r); });

  std::vector<std::string> aBodies = {"null", "[]", "{}", "[", "\"x\"", "[null]", "[[]]"};
  for (const auto& s : Samples<ExistingAppReg>()) {
    aBodies.push_back(nlohmann::json::array({s}).dump());
    // Each sample is checked both alone and after a valid object, so an error in the second
    // element must be reported the same way.
    aBodies.push_back(nlohmann::json::array({SampleObject<ExistingAppReg>(3), s}).dump());
  }
  for (const auto& b : aBodies)
    EXPECT_EQ(outcome(DecodeAppRegistrations(b), showRegs), outcome(legacy::DecodeAppRegistrations(b), showRegs)) << b;

  auto aRecords = SampleRecords<ExistingAppReg>();
  auto aOther = aRecords.front();  // only permanent registrations are cloned
  aOther.ExpiryTime = 0;
  aOther.LibraryID = "other";
  // r is a copy, so clearing its ExpiryTime below affects only the clone check.
  for (auto r : aRecords) {
    auto aUpdate = CopyForWrite(r);
    aUpdate.ExpiryTime = 12345;
    aUpdate.RegistrationTime = 0;
    EXPECT_EQ(common::EncodeJSON(ToJSON(aUpdate)), common::EncodeJSON(ToJSON(legacy::updateCopy(&r, 12345))));
    // Zeroed after the update check, so the clone comparison runs on a permanent registration.
    r.ExpiryTime = 0;
    CloneRequest aRequest{"acme", {CopyForWrite(r), CopyForWrite(aOther)}};
    EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(aRequest)), legacy::cloneBody("acme", {r, aOther}));
  }
  EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(CloneRequest{"a", {}})), legacy::cloneBody("a", {}));
  EXPECT_EQ(common::EncodeJSON(common::EncodeRecord(BitcodeUsage{"L<1>", true})), legacy::bitcodeBody("L<1>"));

  ExpectSameDecoding<BitcodeLibraries>(
      [](const nlohmann::json& s) -> common::Result<BitcodeLibraries> {
        auto r = legacy::bitcodeLibraries(s.dump());
        if (!r) return r.error();
        return BitcodeLibraries{*r};
      },
      [](const nlohmann::json& s) { return common::DecodeRecordReply<BitcodeLibraries>(s.dump()); });

  std::vector<std::string> aDeviceBodies = {"", "[]", "null", "{"};
  for (const auto& s : Samples<GetDeviceLatestInfo>()) aDeviceBodies.push_back(s.dump());
  // Each time string is tried with a valid info list and then with info set to 1. The second
  // variant checks that the info type error takes precedence over any time parse error.
  for (const char* t : {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05.5+02:00", "", "2024-13-02T03:04:05Z", "x\x01"}) {
    auto s = SampleObject<GetDeviceLatestInfo>(0);
    s["captureTime"] = t;
    aDeviceBodies.push_back(s.dump());
    s["info"] = 1;
    aDeviceBodies.push_back(s.dump());
  }
  for (const auto& b : aDeviceBodies)
    EXPECT_EQ(outcome(DecodeDeviceLatestInfo(b), showDevice<GetDeviceLatestInfo>),
              outcome(legacy::decodeDeviceLatestInfo(b), showDevice<legacy::GetDeviceLatestInfo>))
        << b;
}

}  // namespace
}  // namespace registration
