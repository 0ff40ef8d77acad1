#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "pin/certs.h"
#include "pin/pins.h"
#include "pin/records.h"
#include "platform/url.h"

namespace cmd {
namespace {

bool isLeafPinType(const std::string& pValue) {
  return pValue == "matching" || pValue == "local" || pValue == "remote";
}

common::Error cmdPin(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAPI = aFlags.Single("api", "specify the API domain", "api option used multiple times");
  auto* aAdd = aFlags.Single("add", "adds the specified pin", "add option used multiple times");
  auto* aRemove = aFlags.Single("remove", "removes the specified pin", "remove option used multiple times");
  bool* aList = aFlags.Bool("list", "list the pins");
  auto* aAddLeafPin =
      aFlags.Single("addLeafPin", "adds the leaf certificate public key pin with option of matching, local or remote",
                    "addLeafPin option used multiple times");
  auto* aGetLeafPin =
      aFlags.Single("getLeafPin", "gets the leaf certificate public key pin with option of matching, local or remote",
                    "getLeafPin option used multiple times");
  bool* aGetCertChainPins = aFlags.Bool("getCertChainPins", "gets the public key pins");
  auto* aGetCertPin = aFlags.Single("getCertPin", "gets the public key pin for the given base64 encoded (PEM) certificate",
                                    "getCertPin option used multiple times", common::ValueIs::Path);
  auto* aPort = aFlags.Single("port", "sets the port to probe if not 443 (only for -getLeafPin or -getCertChainPins)",
                              "port option used multiple times");
  bool* aForceApplyPins = aFlags.Bool("forceApplyPins", "force the pins to be applied by all apps");
  bool* aGetPinningTestURL = aFlags.Bool("getPinningTestURL", "gets the URL used for pinning tests");
  bool* aRemovePinningTestURL = aFlags.Bool("removePinningTestURL", "removes the pinning test URL");
  auto* aSetPinningTestURL = aFlags.Single("setPinningTestURL", "sets the pinning test URL to the value specified",
                                           "setPinningTestURL option used multiple times");
  bool* aGetManagedTrustRoots = aFlags.Bool("getManagedTrustRoots", "gets the managed trust roots policy");
  auto* aSetManagedTrustRoots =
      aFlags.Single("setManagedTrustRoots", "sets the managed trust roots policy to either on or off",
                    "setManagedTrustRoots option used multiple times");
  common::ParseOrExit(aFlags, pArgs);

  if (aPort->given() && !*aGetCertChainPins && !aGetLeafPin->given() && !aAddLeafPin->given())
    return common::Fail("cannot use -port without -getCertChainPins, -getLeafPin or -addLeafPin");
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  if (aSetPinningTestURL->given() && *aRemovePinningTestURL)
    return common::Fail("cannot use -setPinningTestURL and -removePinningTestURL");
  if (!aAPI->given() && (aAdd->given() || aRemove->given() || aAddLeafPin->given() || *aList ||
                         *aGetCertChainPins || aGetLeafPin->given()))
    return common::Fail("domain must be specified using -api");
  if (aAPI->given())
    if (auto s = platform::PathSegment(aAPI->value(), "api option"); !s) return s.error();

  const std::string& aDomain = aAPI->value();
  auto port = [&]() { return pin::ParsePort(aPort->given() ? aPort->value() : "443"); };
  if (aAdd->given()) {
    if (auto e = pin::CheckTypedPin(aAdd->value(), "add")) return e;
    if (auto e = pin::AddPin(pToken, aDomain, aAdd->value())) return e;
  }
  if (aRemove->given()) {
    if (auto e = pin::CheckTypedPin(aRemove->value(), "remove")) return e;
    if (auto e = pin::RemovePin(pToken, aDomain, aRemove->value())) return e;
  }
  if (*aList)
    if (auto e = pin::ListPins(pToken, aDomain)) return e;
  if (aAddLeafPin->given()) {
    if (!isLeafPinType(aAddLeafPin->value())) return common::Fail("illegal argument to -addLeafPin option");
    auto aPortNumber = port();
    if (!aPortNumber) return aPortNumber.error();
    auto aPin = pin::GetAPILeafPin(pToken, aDomain, aAddLeafPin->value(), *aPortNumber);
    if (!aPin) return aPin.error();
    if (auto e = pin::AddPin(pToken, aDomain, *aPin)) return e;
  }
  if (aGetLeafPin->given()) {
    if (!isLeafPinType(aGetLeafPin->value())) return common::Fail("illegal argument to -getLeafPin option");
    auto aPortNumber = port();
    if (!aPortNumber) return aPortNumber.error();
    auto aPin = pin::GetAPILeafPin(pToken, aDomain, aGetLeafPin->value(), *aPortNumber);
    if (!aPin) return aPin.error();
    common::Println(aGetLeafPin->value() + " leaf pin for domain " + aDomain + ":" + std::to_string(*aPortNumber) +
                    " is " + *aPin);
  }
  if (*aGetCertChainPins) {
    auto aPortNumber = port();
    if (!aPortNumber) return aPortNumber.error();
    if (auto e = pin::ShowCertChainPins(aDomain, *aPortNumber)) return e;
  }
  if (aGetCertPin->given())
    if (auto e = pin::ShowCertFilePin(aGetCertPin->value())) return e;
  if (*aForceApplyPins)
    if (auto e = pin::ForceApplyPins(pToken)) return e;
  if (aSetPinningTestURL->given())
    if (auto e = pin::SetPinTestURL(pToken, aSetPinningTestURL->value())) return e;
  if (*aRemovePinningTestURL)
    if (auto e = pin::SetPinTestURL(pToken, "")) return e;
  if (*aGetPinningTestURL)
    if (auto e = pin::ShowPinTestURL(pToken)) return e;
  if (aSetManagedTrustRoots->given()) {
    const std::string& v = aSetManagedTrustRoots->value();
    if (v != "on" && v != "off") return common::Fail("illegal managed trust roots policy " + v);
    if (auto e = pin::SetManagedTrustRootsPolicy(pToken, v == "on")) return e;
  }
  if (*aGetManagedTrustRoots) {
    auto aPolicy = pin::GetManagedTrustRootsPolicy(pToken);
    if (!aPolicy) return aPolicy.error();
    common::Println("managed trust roots policy is " + *aPolicy);
  }
  return {};
}

const Registration sRegistration("pin", cmdPin);

}  // namespace
}  // namespace cmd
