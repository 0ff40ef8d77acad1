/*
 * Implements the "customjwt" subcommand. It rejects contradictory pairs of options, then sets
 * enablement, sets or clears the keyset KID, and shows the configuration last, stopping at the
 * first failure.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "customjwt/customjwt.h"

namespace cmd {
namespace {

// flags must precede the other members, which register their flags on it.
struct Options {
  common::FlagSet& flags;
  bool* setEnabled = flags.Bool("setEnabled", "enables custom JWT feature");
  bool* setDisabled = flags.Bool("setDisabled", "disables custom JWT feature");
  bool* get = flags.Bool("get", "gets the custom JWT information");
  common::SingleString* keySetKID = flags.Single("keySetKID", "provides the key ID to be used from the keyset");
  bool* clearKeySetKID = flags.Bool("clearKeySetKID", "clears any keyset KID");
};

common::Error cmdCustomJWT(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                           common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (*o.setEnabled && *o.setDisabled) return common::Fail("cannot enable and disable");
  if (o.keySetKID->given() && *o.clearKeySetKID) return common::Fail("cannot add and remove the keyset KID");

  if (*o.setEnabled)
    if (auto e = customjwt::SetEnablement(pToken, true)) return e;
  if (*o.setDisabled)
    if (auto e = customjwt::SetEnablement(pToken, false)) return e;
  if (o.keySetKID->given())
    if (auto e = customjwt::SetKeySetKID(pToken, o.keySetKID->value())) return e;
  // Clearing sends an empty key ID through the same setter that -keySetKID uses.
  if (*o.clearKeySetKID)
    if (auto e = customjwt::SetKeySetKID(pToken, "")) return e;
  // Shown last, so the output includes the changes made in this run.
  if (*o.get)
    if (auto e = customjwt::ShowCustomJWTConfig(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sCustomJWTCommand = {
    .word = "customjwt",
    .description = "manage creation of JWTs with a custom payload",
    .declare = DeclareOptions<Options>,
    .run = cmdCustomJWT,
};

}  // namespace cmd
