// API domain configuration: listing, adding, removing, checking, export and
// import of the account's API domains, and the wildcard token mode.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"
#include "keyset/keyset.h"
#include "pin/records.h"
#include "secret/secret.h"

namespace api {

using common::Error;
using common::Result;

// Reply of GET /keyid/.
// GET and PUT /apis/wildcard/.
struct WildcardMode {
  bool Enabled = false;  // enabled
};
constexpr auto Members(const WildcardMode*) {
  return common::MemberTable("wildcard mode", common::Field("enabled", &WildcardMode::Enabled));
}
inline common::ojson ToJSON(const WildcardMode& pMode) { return common::EncodeRecord(pMode); }
inline Result<WildcardMode> DecodeWildcardMode(std::string_view pText) {
  return common::DecodeRecordReply<WildcardMode>(pText);
}

Error GetAPIs(const common::ManagementToken& pToken, const std::string& pPath);
Error ListAPIs(const common::ManagementToken& pToken);
Error SetAPIs(const common::ManagementToken& pToken, const std::string& pPath);
Error AddNewAPIDomain(const common::ManagementToken& pToken, const std::string& pDomain, const std::string& pPinType,
                      bool pJWE, const std::string& pKeySetKID, bool pNoToken, int pPort, bool pAllowWeb);
Error RemoveAPIDomain(const common::ManagementToken& pToken, const std::string& pDomain);
Error CheckAPIs(const common::ManagementToken& pToken);
Error SetWildcardMode(const common::ManagementToken& pToken, bool pEnabled);
Error ShowWildcardMode(const common::ManagementToken& pToken);

// Connects to the domain (monitor port, else 443) and looks for one of pPins
// among the certificates it sends. With pLogging the chain and the pins are
// printed.
Result<std::string> checkDomainPinnedOkay(const std::string& pDomain, const std::vector<std::string>& pPins,
                                          int64_t pMonitorPort, bool pLogging);

// The list line of one domain, after the padded name.
std::string describeAPI(const pin::APIConfiguration& pConfig);

}  // namespace api
