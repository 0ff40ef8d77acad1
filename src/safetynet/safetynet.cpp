#include "safetynet/safetynet.h"

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"

namespace safetynet {
namespace {

using common::Fail;
using common::Println;

constexpr const char* sPath = "/safetynet/";
constexpr const char* sProductionWarning = "WARNING: this will have an immediate impact on your apps in production";

bool canChange(const common::ManagementToken& pToken) { return pToken.IsAdmin || pToken.IsDelegate; }

Error put(const common::ManagementToken& pToken, const SNInfo& pInfo, const std::string& pActivity) {
  std::string aBody;
  try {
    aBody = common::EncodeJSON(ToJSON(pInfo));
  } catch (const nlohmann::json::exception&) {
    return Fail("cannot marshal SafetyNet information");
  }
  return common::CheckReply(common::DoHTTPRequest(pToken, "PUT", sPath, aBody), pActivity);
}

}  // namespace

Error SetAPIKey(const common::ManagementToken& pToken, const std::string& pAPIKey) {
  if (!canChange(pToken)) return Fail("setting requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {sProductionWarning}, "setting safety net API key aborted")) return e;
  if (auto e = put(pToken, SNInfo{pAPIKey}, "trying to set the SafetyNet information")) return e;
  Println("SafetyNet API key set");
  return {};
}

Error RemoveAPIKey(const common::ManagementToken& pToken) {
  if (!canChange(pToken)) return Fail("removing requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {sProductionWarning}, "removing safety net API key aborted")) return e;
  if (auto e = put(pToken, SNInfo{}, "trying to remove SafetyNet information")) return e;
  Println("SafetyNet information removed");
  return {};
}

Error ShowAPIKey(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", sPath);
  if (auto e = common::CheckReply(aResponse, "trying to get SafetyNet information")) return e;
  auto aInfo = common::DecodeRecordReply<SNInfo>(aResponse.body);
  if (!aInfo) return aInfo.error();
  Println(aInfo->APIKey.empty() ? std::string("no SafetyNet API key is set") : "APIKey: " + aInfo->APIKey);
  return {};
}

}  // namespace safetynet
