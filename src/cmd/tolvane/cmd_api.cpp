#include "api/apis.h"
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "pin/records.h"
#include "platform/url.h"

namespace cmd {
namespace {

common::Error cmdAPI(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAdd = aFlags.Single("add", "adds an API with the given domain", "add option used multiple times");
  auto* aRemove = aFlags.Single("remove", "removes API with the given domain", "remove option used multiple times");
  auto* aGetAll = aFlags.Single("getAll", "gets all the API configurations and writes them to the specified JSON file",
                                "get option used multiple times", common::ValueIs::Path);
  auto* aSetAll = aFlags.Single("setAll", "sets all the API configurations from the specified JSON file",
                                "set option used multiple times", common::ValueIs::Path);
  auto* aPinType = aFlags.Single("pinType", "sets the type of pin to be obtained, either matching, local, remote or none",
                                 "pinType option used multiple times");
  auto* aPort = aFlags.Single("port", "sets the port for probing if not 443", "port option used multiple times");
  bool* aNoToken = aFlags.Bool("noTolvaneToken",
                               "indicates an added API domain does not need to be protected with an Tolvane token");
  bool* aJWE = aFlags.Bool("jwe", "makes an added API use encrypted Tolvane tokens");
  bool* aAllowWeb = aFlags.Bool("allowWeb", "allows an added API to be used with web attestation");
  auto* aKeySetKID = aFlags.Single("keySetKID", "makes an added API use the specified key ID from the keyset",
                                   "keySetKID option used multiple times");
  bool* aList = aFlags.Bool("list", "list the API domains");
  bool* aCheck = aFlags.Bool("check", "check the API domains and their pins");
  auto* aSetWildcard = aFlags.Single("setWildcardMode", "sets wildcard Tolvane token generation to be either on or off",
                                     "setWildcardMode option used multiple times");
  bool* aGetWildcard = aFlags.Bool("getWildcardMode", "shows if wildcard Tolvane token generation is on or off");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  const bool aAdding = aAdd->given();
  if (aPinType->given() && !aAdding) return common::Fail("illegal use of pinType option");
  if (*aNoToken && !aAdding) return common::Fail("noTolvaneToken cannot be used unless adding an API domain");
  if (*aJWE && !aAdding) return common::Fail("jwe cannot be used unless adding an API domain");
  if (*aAllowWeb && !aAdding) return common::Fail("allowWeb cannot be used unless adding an API domain");
  if (aKeySetKID->given() && !aAdding) return common::Fail("keySetKID cannot be used unless adding an API domain");
  if (aKeySetKID->given() && *aJWE) return common::Fail("keySetKID cannot be used with jwe option");
  if (*aNoToken && (*aJWE || *aAllowWeb || aKeySetKID->given()))
    return common::Fail("noTolvaneToken cannot be used with jwe, allowWeb or keySetKID options");
  if (aSetAll->given() && (aAdding || aRemove->given()))
    return common::Fail("setAll cannot be used with add or remove options");
  std::string aPinTypeValue = "default";
  if (aPinType->given()) {
    const std::string& v = aPinType->value();
    if (v != "matching" && v != "none" && v != "local" && v != "remote")
      return common::Fail("illegal pinType option " + v);
    aPinTypeValue = v;
  }
  if (aPort->given() && aPinTypeValue == "none")
    return common::Fail("port option cannot be used with -pinType none");
  if (aAdding)
    if (auto s = platform::PathSegment(aAdd->value(), "add option"); !s) return s.error();

  if (aSetAll->given())
    if (auto e = api::SetAPIs(pToken, aSetAll->value())) return e;
  if (aGetAll->given())
    if (auto e = api::GetAPIs(pToken, aGetAll->value())) return e;
  if (aAdding) {
    auto aPortNumber = pin::ParsePort(aPort->given() ? aPort->value() : "443");
    if (!aPortNumber) return aPortNumber.error();
    if (auto e = api::AddNewAPIDomain(pToken, aAdd->value(), aPinTypeValue, *aJWE, aKeySetKID->value(), *aNoToken,
                                      *aPortNumber, *aAllowWeb))
      return e;
  }
  if (aRemove->given())
    if (auto e = api::RemoveAPIDomain(pToken, aRemove->value())) return e;
  if (*aList)
    if (auto e = api::ListAPIs(pToken)) return e;
  if (*aCheck)
    if (auto e = api::CheckAPIs(pToken)) return e;
  if (aSetWildcard->given()) {
    const std::string& v = aSetWildcard->value();
    if (v != "on" && v != "off") return common::Fail("wildcard mode must be set to either on or off");
    if (auto e = api::SetWildcardMode(pToken, v == "on")) return e;
  }
  if (*aGetWildcard)
    if (auto e = api::ShowWildcardMode(pToken)) return e;
  return {};
}

const Registration sRegistration("api", cmdAPI);

}  // namespace
}  // namespace cmd
