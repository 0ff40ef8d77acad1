/*
 * Sets, removes and shows an account's SafetyNet API key through one HTTP path. Setting and
 * removing both write the whole record with PUT, removal sending the record with an empty key, and
 * each first checks that the token may make changes and then asks for confirmation. Showing
 * fetches the record with GET, decodes it, and prints either the key or a note that none is set.
 */
#include "safetynet/safetynet.h"

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"

namespace safetynet {
namespace {

using common::Fail;
using common::Println;

constexpr const char* sPath = "/safetynet/";

Error put(const common::ManagementToken& pToken, const SNInfo& pInfo, const std::string& pActivity) {
  // The replace handler stops invalid UTF-8 in the key from failing serialisation; such bytes are
  // replaced instead.
  auto aBody = common::Marshal(ToJSON(pInfo), "SafetyNet information", nlohmann::json::error_handler_t::replace);
  if (!aBody) return aBody.error();
  return common::CheckReply(common::DoHTTPRequest(pToken, "PUT", sPath, *aBody), pActivity);
}

}  // namespace

Error SetAPIKey(const common::ManagementToken& pToken, const std::string& pAPIKey) {
  // The role check runs before the confirmation prompt, so a token that cannot make changes is
  // never prompted.
  if (!pToken.CanChange()) return Fail("setting requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, "setting safety net API key aborted")) return e;
  if (auto e = put(pToken, SNInfo{pAPIKey}, "trying to set the SafetyNet information")) return e;
  Println("SafetyNet API key set");
  return {};
}

Error RemoveAPIKey(const common::ManagementToken& pToken) {
  if (!pToken.CanChange()) return Fail("removing requires an admin or delegate role");
  if (auto e = common::Confirm(&pToken, {common::ImpactWarning("this")}, "removing safety net API key aborted")) return e;
  // Removal sends a default record, whose key is empty.
  if (auto e = put(pToken, SNInfo{}, "trying to remove SafetyNet information")) return e;
  Println("SafetyNet information removed");
  return {};
}

Error ShowAPIKey(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", sPath);
  if (auto e = common::CheckReply(aResponse, "trying to get SafetyNet information")) return e;
  auto aInfo = common::DecodeRecordReply<SNInfo>(aResponse.body);
  if (!aInfo) return aInfo.error();
  // An empty key is reported as none being set rather than printed as an empty value.
  Println(aInfo->APIKey.empty() ? std::string("no SafetyNet API key is set") : "APIKey: " + aInfo->APIKey);
  return {};
}

}  // namespace safetynet
