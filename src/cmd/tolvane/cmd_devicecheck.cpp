/*
 * Defines the devicecheck subcommand. Options binds each flag to the FlagSet it is given.
 * cmdDeviceCheck parses the arguments and refuses contradictory combinations. It then runs add,
 * remove and get in that order, returning the first error. sDeviceCheckCommand publishes the
 * command word, with DeclareOptions<Options> as its declare hook.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "devicecheck/devicecheck.h"

namespace cmd {
namespace {

// flags must stay the first member: members are initialized in declaration order, and every later
// initializer calls into it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* addAuthKey = flags.Single(
      "addAuthKey", "adds the authorization private key with file <AuthKey_*.p8 file>", common::ValueIs::Path);
  common::SingleString* teamID =
      flags.Single("teamID", "specifies the team identifier, required with AddAuthKey option");
  bool* dev = flags.Bool("dev", "use the Apple development DeviceCheck API instead of production");
  common::SingleString* bits = flags.Single(
      "bits", "specifies the bit availability for DeviceCheck, may be none (the default), bit0, bit1 or both");
  common::SingleString* expiry =
      flags.Single("expiry", "specifies the expiry for DeviceCheck information (e.g. 3m for 3 months, default is 12m)");
  bool* remove = flags.Bool("remove", "removes the DeviceCheck information");
  bool* get = flags.Bool("get", "gets the DeviceCheck information");
};

common::Error cmdDeviceCheck(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                             common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Removal runs after the add step below, so allowing both would add a key and then remove it
  // straight away.
  if (o.addAuthKey->given() && *o.remove) return common::Fail("cannot add and remove DeviceCheck key");
  // Without addAuthKey, every add-only setting fails loudly instead of being ignored.
  if (!o.addAuthKey->given()) {
    if (o.teamID->given()) return common::Fail("cannot use teamID option without addAuthKey");
    if (*o.dev) return common::Fail("cannot use dev option without addAuthKey");
    if (o.bits->given()) return common::Fail("cannot use bits option without addAuthKey");
    if (o.expiry->given()) return common::Fail("cannot use expiry option without addAuthKey");
  } else {
    if (!o.teamID->given()) return common::Fail("teamID must be specified with addAuthKey");
    // bits and expiry reach their parsers even when omitted, so the parsers get whatever value()
    // holds for an absent flag and must treat that case as the default.
    auto aBitAvailability = devicecheck::ParseBitAvailability(o.bits->value());
    if (!aBitAvailability) return aBitAvailability.error();
    auto aMonths = devicecheck::ParseExpiryMonths(o.expiry->value());
    if (!aMonths) return aMonths.error();
    if (auto e =
            devicecheck::AddKey(pToken, o.teamID->value(), o.addAuthKey->value(), *aMonths, *o.dev, *aBitAvailability))
      return e;
  }
  // Remove and get run after any add, and each can also be used alone with only the token.
  if (*o.remove)
    if (auto e = devicecheck::RemoveKey(pToken)) return e;
  if (*o.get)
    if (auto e = devicecheck::ShowKey(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sDeviceCheckCommand = {
    .word = "devicecheck",
    .description = "manage DeviceCheck for assessing the authenticity of iOS devices",
    .declare = DeclareOptions<Options>,
    .run = cmdDeviceCheck,
};

}  // namespace cmd
