#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "customjwt/customjwt.h"

namespace cmd {
namespace {

common::Error cmdCustomJWT(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  bool* aSetEnabled = aFlags.Bool("setEnabled", "enables custom JWT feature");
  bool* aSetDisabled = aFlags.Bool("setDisabled", "disables custom JWT feature");
  bool* aGet = aFlags.Bool("get", "gets the custom JWT information");
  auto* aKeySetKID = aFlags.Single("keySetKID", "provides the key ID to be used from the keyset",
                                   "keySetKID option used multiple times");
  bool* aClearKeySetKID = aFlags.Bool("clearKeySetKID", "clears any keyset KID");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (*aSetEnabled && *aSetDisabled) return common::Fail("cannot enable and disable");
  if (aKeySetKID->given() && *aClearKeySetKID) return common::Fail("cannot add and remove the keyset KID");

  if (*aSetEnabled)
    if (auto e = customjwt::SetEnablement(pToken, true)) return e;
  if (*aSetDisabled)
    if (auto e = customjwt::SetEnablement(pToken, false)) return e;
  if (aKeySetKID->given())
    if (auto e = customjwt::SetKeySetKID(pToken, aKeySetKID->value())) return e;
  if (*aClearKeySetKID)
    if (auto e = customjwt::SetKeySetKID(pToken, "")) return e;
  if (*aGet)
    if (auto e = customjwt::ShowCustomJWTConfig(pToken)) return e;
  return {};
}

const Registration sRegistration("customjwt", cmdCustomJWT);

}  // namespace
}  // namespace cmd
