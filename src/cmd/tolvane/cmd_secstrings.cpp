#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "secstrings/secstrings.h"

namespace cmd {
namespace {

common::Error cmdSecStrings(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  bool* aSetEnabled = aFlags.Bool("setEnabled", "enables the secure strings feature");
  bool* aSetDisabled = aFlags.Bool("setDisabled", "disables the secure strings feature");
  auto* aAddKey = aFlags.Single("addKey", "adds a new predefined secure string with the given key name",
                                "addKey option used multiple times");
  auto* aPredefinedValue =
      aFlags.Single("predefinedValue", "used with -addKey to provide the value for a predefined secure string",
                    "predefinedValue option used multiple times");
  auto* aRemoveKey = aFlags.Single("removeKey", "removes a predefined secure string with the given key name",
                                   "removeKey option used multiple times");
  bool* aGet = aFlags.Bool("get", "gets the secure strings status");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (*aSetEnabled && *aSetDisabled) return common::Fail("cannot enable and disable secure strings");
  if (aPredefinedValue->given() && !aAddKey->given())
    return common::Fail("cannot use -predefinedValue without -addKey");

  if (*aSetEnabled)
    if (auto e = secstrings::SetEnablement(pToken, true)) return e;
  if (*aSetDisabled)
    if (auto e = secstrings::SetEnablement(pToken, false)) return e;
  if (aAddKey->given()) {
    if (!aPredefinedValue->given()) return common::Fail("cannot use -addKey without -predefinedValue");
    if (auto e = secstrings::AddKey(pToken, aAddKey->value(), aPredefinedValue->value())) return e;
  }
  if (aRemoveKey->given())
    if (auto e = secstrings::RemoveKey(pToken, aRemoveKey->value())) return e;
  if (*aGet)
    if (auto e = secstrings::ShowSecStrings(pToken)) return e;
  return {};
}

const Registration sRegistration("secstrings", cmdSecStrings);

}  // namespace
}  // namespace cmd
