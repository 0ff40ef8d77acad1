/*
 * Handles the secstrings command: declares its flags, rejects contradictory combinations, then
 * applies each requested action through the secstrings module in a fixed order of enablement, add,
 * remove and status. The flag pointers live in a FlagSet built per call, and each action returns
 * its error at once, so later actions do not run.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "secstrings/secstrings.h"

namespace cmd {
namespace {

// Each field registers its flag on flags while the struct is built, so flags must stay the first
// member; later fields read it in their initializers.
struct Options {
  common::FlagSet& flags;
  bool* setEnabled = flags.Bool("setEnabled", "enables the secure strings feature");
  bool* setDisabled = flags.Bool("setDisabled", "disables the secure strings feature");
  common::SingleString* addKey = flags.Single("addKey", "adds a new predefined secure string with the given key name");
  common::SingleString* predefinedValue =
      flags.Single("predefinedValue", "used with -addKey to provide the value for a predefined secure string");
  common::SingleString* removeKey =
      flags.Single("removeKey", "removes a predefined secure string with the given key name");
  bool* get = flags.Bool("get", "gets the secure strings status");
};

common::Error cmdSecStrings(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                            common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  // Built before parsing so that every flag exists when ParseOrExit reads the arguments.
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (*o.setEnabled && *o.setDisabled) return common::Fail("cannot enable and disable secure strings");
  if (o.predefinedValue->given() && !o.addKey->given())
    return common::Fail("cannot use -predefinedValue without -addKey");

  if (*o.setEnabled)
    if (auto e = secstrings::SetEnablement(pToken, true)) return e;
  if (*o.setDisabled)
    if (auto e = secstrings::SetEnablement(pToken, false)) return e;
  if (o.addKey->given()) {
    // Checked only here, after any enablement change above has already been applied.
    if (!o.predefinedValue->given()) return common::Fail("cannot use -addKey without -predefinedValue");
    if (auto e = secstrings::AddKey(pToken, o.addKey->value(), o.predefinedValue->value())) return e;
  }
  if (o.removeKey->given())
    if (auto e = secstrings::RemoveKey(pToken, o.removeKey->value())) return e;
  if (*o.get)
    if (auto e = secstrings::ShowSecStrings(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sSecStringsCommand = {
    .word = "secstrings",
    .description = "manage secure strings that are only available to passing apps",
    .declare = DeclareOptions<Options>,
    .run = cmdSecStrings,
};

}  // namespace cmd
