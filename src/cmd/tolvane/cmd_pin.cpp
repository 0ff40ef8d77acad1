/*
 * Implements the pin subcommand for certificate public key pins on API domains. It adds and
 * removes typed pins, lists them, fetches leaf or chain pins from a live endpoint, and computes a
 * pin from a certificate file. It also manages the pinning test URL and the managed trust roots
 * policy. cmdPin checks -port and -api pairing and vets the domain, then runs each requested
 * action in a fixed order, returning the first error. Probing actions share one port parser that
 * defaults to 443.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "pin/certs.h"
#include "pin/pins.h"
#include "pin/records.h"
#include "platform/url.h"

namespace cmd {
namespace {

// The three modes for -addLeafPin and -getLeafPin; matching is exact and case-sensitive, so Local
// fails.
bool isLeafPinType(const std::string& pValue) {
  return pValue == "matching" || pValue == "local" || pValue == "remote";
}

// flags heads the struct since every later initializer registers its flag through it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* api = flags.Single("api", "specify the API domain");
  common::SingleString* add = flags.Single("add", "adds the specified pin");
  common::SingleString* remove = flags.Single("remove", "removes the specified pin");
  bool* list = flags.Bool("list", "list the pins");
  common::SingleString* addLeafPin =
      flags.Single("addLeafPin", "adds the leaf certificate public key pin with option of matching, local or remote");
  common::SingleString* getLeafPin =
      flags.Single("getLeafPin", "gets the leaf certificate public key pin with option of matching, local or remote");
  bool* getCertChainPins = flags.Bool("getCertChainPins", "gets the public key pins");
  common::SingleString* getCertPin = flags.Single(
      "getCertPin", "gets the public key pin for the given base64 encoded (PEM) certificate", common::ValueIs::Path);
  common::SingleString* port =
      flags.Single("port", "sets the port to probe if not 443 (only for -getLeafPin or -getCertChainPins)");
  bool* forceApplyPins = flags.Bool("forceApplyPins", "force the pins to be applied by all apps");
  bool* getPinningTestURL = flags.Bool("getPinningTestURL", "gets the URL used for pinning tests");
  bool* removePinningTestURL = flags.Bool("removePinningTestURL", "removes the pinning test URL");
  common::SingleString* setPinningTestURL =
      flags.Single("setPinningTestURL", "sets the pinning test URL to the value specified");
  bool* getManagedTrustRoots = flags.Bool("getManagedTrustRoots", "gets the managed trust roots policy");
  common::SingleString* setManagedTrustRoots =
      flags.Single("setManagedTrustRoots", "sets the managed trust roots policy to either on or off");
};

common::Error cmdPin(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                     common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);

  // This runs before the help check, so -help with -port but no probing option still fails instead
  // of printing help.
  if (o.port->given() && !*o.getCertChainPins && !o.getLeafPin->given() && !o.addLeafPin->given())
    return common::Fail("cannot use -port without -getCertChainPins, -getLeafPin or -addLeafPin");
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  if (o.setPinningTestURL->given() && *o.removePinningTestURL)
    return common::Fail("cannot use -setPinningTestURL and -removePinningTestURL");
  // Domain-scoped actions need -api; -getCertPin, -forceApplyPins, the test URL options and the
  // trust root options do not.
  if (!o.api->given() && (o.add->given() || o.remove->given() || o.addLeafPin->given() || *o.list ||
                          *o.getCertChainPins || o.getLeafPin->given()))
    return common::Fail("domain must be specified using -api");
  // The domain is vetted by platform::PathSegment before any action uses it.
  if (o.api->given())
    if (auto s = platform::PathSegment(o.api->value(), "api option"); !s) return s.error();

  // Read even without -api; the check above keeps every domain-scoped action from reaching that
  // case.
  const std::string& aDomain = o.api->value();
  // Port text is parsed each time a probing action asks, so a bad -port fails only when such an
  // action runs, after earlier actions succeeded.
  auto port = [&]() { return pin::ParsePort(o.port->given() ? o.port->value() : "443"); };
  if (o.add->given()) {
    // The typed pin is vetted locally before any server call.
    if (auto e = pin::CheckTypedPin(o.add->value(), "add")) return e;
    if (auto e = pin::AddPin(pToken, aDomain, o.add->value())) return e;
  }
  if (o.remove->given()) {
    if (auto e = pin::CheckTypedPin(o.remove->value(), "remove")) return e;
    if (auto e = pin::RemovePin(pToken, aDomain, o.remove->value())) return e;
  }
  // -list runs before -addLeafPin, so it shows the pins as they were before a leaf pin added in
  // the same run.
  if (*o.list)
    if (auto e = pin::ListPins(pToken, aDomain)) return e;
  // The fetched leaf pin is stored through the same AddPin call that -add uses.
  if (o.addLeafPin->given()) {
    if (!isLeafPinType(o.addLeafPin->value())) return common::Fail("illegal argument to -addLeafPin option");
    auto aPortNumber = port();
    if (!aPortNumber) return aPortNumber.error();
    auto aPin = pin::GetAPILeafPin(pToken, aDomain, o.addLeafPin->value(), *aPortNumber);
    if (!aPin) return aPin.error();
    if (auto e = pin::AddPin(pToken, aDomain, *aPin)) return e;
  }
  if (o.getLeafPin->given()) {
    if (!isLeafPinType(o.getLeafPin->value())) return common::Fail("illegal argument to -getLeafPin option");
    auto aPortNumber = port();
    if (!aPortNumber) return aPortNumber.error();
    auto aPin = pin::GetAPILeafPin(pToken, aDomain, o.getLeafPin->value(), *aPortNumber);
    if (!aPin) return aPin.error();
    // E.g. -getLeafPin remote -api example.com prints "remote leaf pin for domain example.com:443
    // is " followed by the pin.
    common::Println(o.getLeafPin->value() + " leaf pin for domain " + aDomain + ":" + std::to_string(*aPortNumber) +
                    " is " + *aPin);
  }
  if (*o.getCertChainPins) {
    auto aPortNumber = port();
    if (!aPortNumber) return aPortNumber.error();
    // Unlike the other probing calls, ShowCertChainPins takes no token, only the domain and port.
    if (auto e = pin::ShowCertChainPins(aDomain, *aPortNumber)) return e;
  }
  // Works from a local certificate file and needs neither -api nor the token.
  if (o.getCertPin->given())
    if (auto e = pin::ShowCertFilePin(o.getCertPin->value())) return e;
  if (*o.forceApplyPins)
    if (auto e = pin::ForceApplyPins(pToken)) return e;
  if (o.setPinningTestURL->given())
    if (auto e = pin::SetPinTestURL(pToken, o.setPinningTestURL->value())) return e;
  // Removal is a set with an empty string; doing both was refused earlier.
  if (*o.removePinningTestURL)
    if (auto e = pin::SetPinTestURL(pToken, "")) return e;
  if (*o.getPinningTestURL)
    if (auto e = pin::ShowPinTestURL(pToken)) return e;
  if (o.setManagedTrustRoots->given()) {
    const std::string& v = o.setManagedTrustRoots->value();
    // Only lowercase on or off is accepted, mapped to true and false.
    if (v != "on" && v != "off") return common::Fail("illegal managed trust roots policy " + v);
    if (auto e = pin::SetManagedTrustRootsPolicy(pToken, v == "on")) return e;
  }
  if (*o.getManagedTrustRoots) {
    auto aPolicy = pin::GetManagedTrustRootsPolicy(pToken);
    if (!aPolicy) return aPolicy.error();
    // The policy comes back as text and is printed unchanged.
    common::Println("managed trust roots policy is " + *aPolicy);
  }
  return {};
}

}  // namespace

extern const Command sPinCommand = {
    .word = "pin",
    .description = "manage the pinning for the Tolvane API domains",
    .declare = DeclareOptions<Options>,
    .run = cmdPin,
};

}  // namespace cmd
