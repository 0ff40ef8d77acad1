#include "playintegrity/playintegrity.h"

#include <functional>

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "common/record.h"
#include "platform/base64.h"
#include "platform/system.h"

namespace playintegrity {
namespace {

using common::Fail;
using common::Println;


const common::RecordAccess& access() {
  static const common::RecordAccess sAccess = [] {
    common::RecordAccess a;
    a.path = "/playintegrity/";
    a.record = "Play Integrity information";
    a.readActivity = "trying to get Play Integrity information";
    a.writeActivity = "trying to set Play Integrity information";
    a.readStatusOnly = false;
    return a;
  }();
  return sAccess;
}

Result<std::string> encode(const SetPIInfo& pInfo) {
  return common::Marshal(ToJSON(pInfo), "Play Integrity information", nlohmann::json::error_handler_t::replace);
}

// The parser's message without its "[json.exception...]" tag and without
// the "last read" excerpt, which could quote the private key.
std::string parseErrorText(const nlohmann::json::exception& pError) {
  std::string aText = pError.what();
  if (aText.rfind("[json.exception.", 0) == 0) {
    size_t aTagEnd = aText.find("] ");
    if (aTagEnd != std::string::npos) aText.erase(0, aTagEnd + 2);
  }
  size_t aLastRead = aText.find("; last read:");
  if (aLastRead != std::string::npos) aText.erase(aLastRead);
  return aText;
}

// The read-modify-write every setter shares: Play Integrity must be enabled,
// the current record is copied, pChange applied to the copy, the copy
// written whole.
Error update(const common::ManagementToken& pToken, bool pRequireEnabled,
             const std::function<void(SetPIInfo&)>& pChange) {
  return common::UpdateRecord(pToken, access(), [&](const nlohmann::json& pRead) -> Result<std::string> {
    auto aRead = DecodeGetPIInfo(pRead);
    if (!aRead) return aRead.error();
    if (pRequireEnabled && aRead->KeyID.empty()) return Fail("Play Integrity is not enabled, use -addCredentials");
    SetPIInfo aWrite = CopyForWrite(*aRead);
    pChange(aWrite);
    return encode(aWrite);
  });
}

// The sequence of every setter but AddCredentials: role, confirmation,
// change, success line. The value has been parsed by the caller.
struct Setter {
  const char* aborted;
  const char* done;
};

Error runSetter(const common::ManagementToken& pToken, const Setter& pSetter,
                const std::function<void(SetPIInfo&)>& pChange) {
  if (!pToken.CanChange()) return Fail("update requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, pSetter.aborted)) return e;
  if (auto e = update(pToken, true, pChange)) return e;
  Println(pSetter.done);
  return {};
}

std::string joinVerdicts(const std::vector<std::string>& pList) {
  std::string aOut;
  for (size_t i = 0; i < pList.size(); i++) aOut += (i ? "|" : "") + pList[i];
  return aOut;
}

}  // namespace

Result<CredentialsFile> ReadCredentialsFile(const std::string& pPath) {
  std::string aName = platform::PathLeaf(pPath);
  size_t aDot = aName.rfind('.');
  if (aDot == std::string::npos || aName.substr(aDot) != ".json")
    return Fail("filename " + pPath + " not in expected format");
  auto aFile = platform::ReadWholeFile(pPath);
  if (!aFile) return Fail("error reading credentials file: " + aFile.error().text());
  nlohmann::json aValue;
  try {
    aValue = nlohmann::json::parse(*aFile);
  } catch (const nlohmann::json::exception& e) {
    return Fail(parseErrorText(e));
  }
  auto aRead = common::DecodeRecord<GoogleCredentials>(aValue);
  if (!aRead) return aRead.error();
  CredentialsFile aCredentials{std::move(*aRead), std::move(*aFile)};
  if (aCredentials.Credentials.Type != "service_account") return Fail("expected service_account credentials type");
  if (aCredentials.Credentials.PrivateKeyID.empty()) return Fail("expected credentials to have a private_key_id");
  return aCredentials;
}

Result<GetPIInfo> getPlayIntegrityInfo(const common::ManagementToken& pToken) {
  auto aRead = common::ReadRecord(pToken, access());
  if (!aRead) return aRead.error();
  return DecodeGetPIInfo(*aRead);
}

Error setPlayIntegrityInfo(const common::ManagementToken& pToken, const SetPIInfo& pInfo) {
  auto aBody = encode(pInfo);
  if (!aBody) return aBody.error();
  return common::CheckReply(common::DoHTTPRequest(pToken, "PUT", access().path, *aBody), access().writeActivity);
}

Error AddCredentials(const common::ManagementToken& pToken, const std::string& pPath) {
  if (!pToken.CanChange()) return Fail("adding requires an admin or delegate role");
  auto aFile = ReadCredentialsFile(pPath);
  if (!aFile) return aFile.error();
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, "adding Play Integrity API access credentials aborted"))
    return e;
  if (auto e = update(pToken, false, [&](SetPIInfo& a) {
        a.KeyID = aFile->Credentials.PrivateKeyID;
        a.CredentialsB64 = platform::Base64Std(aFile->Contents);
      }))
    return e;
  Println("Play Integrity API access credentials added");
  return {};
}

Error Remove(const common::ManagementToken& pToken) {
  if (!pToken.CanChange()) return Fail("removing requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, "removing Play Integrity aborted")) return e;
  if (auto e = setPlayIntegrityInfo(pToken, SetPIInfo{})) return e;
  Println("Play Integrity disabled");
  return {};
}

Error SetCloudProjectNumber(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aNumber = ParseCloudProjectNumber(pValue);
  if (!aNumber) return aNumber.error();
  return runSetter(pToken,
                   {"Play Integrity cloud project number change aborted", "Play Integrity cloud project number set"},
                   [&](SetPIInfo& a) { a.CloudProjectNumber = *aNumber; });
}

Error SetRequireAppCert(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aOn = ParseOnOff(pValue);
  if (!aOn) return aOn.error();
  return runSetter(
      pToken,
      {"setting Play Integrity app certificate check aborted", "Play Integrity app certificate check state set"},
      [&](SetPIInfo& a) { a.CheckAppCert = *aOn; });
}

Error SetRequireAppIntegrity(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aList = SplitVerdicts(pValue);
  return runSetter(pToken,
                   {"setting Play Integrity app integrity required verdicts aborted",
                    "Play Integrity required app integrity required verdicts set"},
                   [&](SetPIInfo& a) { a.RequireVerdictsAppIntegrity = aList; });
}

Error SetRequireDeviceIntegrity(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aList = SplitVerdicts(pValue);
  return runSetter(pToken,
                   {"setting Play Integrity device integrity required verdicts aborted",
                    "Play Integrity device integrity required verdicts set"},
                   [&](SetPIInfo& a) { a.RequireVerdictsDeviceIntegrity = aList; });
}

Error SetRateLimit(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aLimit = ParseRateLimit(pValue);
  if (!aLimit) return aLimit.error();
  return runSetter(pToken, {"Play Integrity rate limit change aborted", "Play Integrity rate limit set"},
                   [&](SetPIInfo& a) { a.RateLimit = *aLimit; });
}

Error SetRecheckPeriod(const common::ManagementToken& pToken, const std::string& pValue) {
  auto aPeriod = ParseRecheckPeriod(pValue);
  if (!aPeriod) return aPeriod.error();
  return runSetter(pToken, {"Play Integrity recheck period change aborted", "Play Integrity recheck period set"},
                   [&](SetPIInfo& a) { a.RecheckPeriod = *aPeriod; });
}

Error ShowPlayIntegrity(const common::ManagementToken& pToken) {
  auto aInfo = getPlayIntegrityInfo(pToken);
  if (!aInfo) return aInfo.error();
  if (aInfo->KeyID.empty()) {
    Println("no Play Integrity information set");
    return {};
  }
  Println("KeyID: " + aInfo->KeyID);
  if (aInfo->CloudProjectNumber != 0) Println("CloudProjectNumber: " + std::to_string(aInfo->CloudProjectNumber));
  Println(aInfo->CheckAppCert ? "RequireAppCert: on" : "RequireAppCert: off");
  if (!aInfo->RequireVerdictsAppIntegrity.empty())
    Println("RequireAppIntegrity: " + joinVerdicts(aInfo->RequireVerdictsAppIntegrity));
  if (!aInfo->RequireVerdictsDeviceIntegrity.empty())
    Println("RequireDeviceIntegrity: " + joinVerdicts(aInfo->RequireVerdictsDeviceIntegrity));
  if (aInfo->RateLimit == 0)
    Println("RateLimit: unlimited");
  else
    Println("RateLimit: " + std::to_string(aInfo->RateLimit) + " per hour");
  if (aInfo->RecheckPeriod == 0)
    Println("RecheckPeriod: never");
  else if (aInfo->RecheckPeriod == 1)
    Println("RecheckPeriod: 1 hour");
  else
    Println("RecheckPeriod: " + std::to_string(aInfo->RecheckPeriod) + " hours");
  if (!aInfo->AuthorizationError.empty()) Println("WARNING: Google Authorization Error: " + aInfo->AuthorizationError);
  return {};
}

}  // namespace playintegrity
