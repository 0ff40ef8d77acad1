/*
 * Handles the token command: checks a given token, generates an example or a long-lived token, and
 * shows curl commands, all against the caller's management token. Flags are registered on a
 * per-call FlagSet, and cross-flag rules are checked before any action runs. The actions then run
 * in the order check, example, long-lived, token-info curl, ARC curl, returning the first error.
 * Generated tokens are printed with common::Println.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "token/token.h"

namespace cmd {
namespace {

struct Options {
  common::FlagSet& flags;
  common::SingleString* check = flags.Single("check", "check the validity of an Tolvane token or loggable token",
                                             "check specified multiple times");
  common::SingleString* genExample = flags.Single(
      "genExample", "generates an example Tolvane token for the given API domain with a 1 hour expiry time",
      "genExample specified multiple times");
  common::SingleString* genLongLived =
      flags.Single("genLongLived", "generates a long lived Tolvane token with <issuer>,<duration (e.g 1y, 30d)>",
                   "genLongLived specified multiple times");
  common::SingleString* type =
      flags.Single("type", "sets the type of an example Tolvane token of valid (default) or invalid",
                   "type specified multiple times");
  common::SingleString* dataHash =
      flags.Single("setDataHashInToken", "sets data to be hashed for an example Tolvane token",
                   "setDataHashInToken specified multiple times");
  bool* tokenInfoCurl = flags.Bool("showTokenInfoCurl", "show curl command to get additional token information");
  bool* arcInfoCurl = flags.Bool("showArcInfoCurl", "show curl command to decode an ARC (Attestation Response Code)");
};

common::Error cmdToken(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                       common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // type and setDataHashInToken only shape an example, and example and long-lived generation are
  // exclusive, so these combinations fail before any token is checked.
  if (o.type->given() && !o.genExample->given()) return common::Fail("type is only valid with genExample");
  if (o.dataHash->given() && !o.genExample->given())
    return common::Fail("setDataHashInToken is only valid with genExample");
  if (o.genExample->given() && o.genLongLived->given())
    return common::Fail("genExample and genLongLived options are not valid together");

  if (o.check->given())
    if (auto e = token::Check(pToken, o.check->value())) return e;
  if (o.genExample->given()) {
    // Defaults to valid; a given type must be exactly valid or invalid, compared case-sensitively.
    std::string aTypeValue = "valid";
    if (o.type->given()) {
      if (o.type->value() != "valid" && o.type->value() != "invalid")
        return common::Fail("type " + o.type->value() + " is not recognized");
      aTypeValue = o.type->value();
    }
    // The data-hash value is passed whether or not its flag was given.
    auto aExample = token::GenExample(pToken, o.genExample->value(), aTypeValue, o.dataHash->value());
    if (!aExample) return aExample.error();
    common::Println(*aExample);
  }
  if (o.genLongLived->given()) {
    // Expects exactly issuer,duration: 'issuerA,30d' splits into two items and proceeds, while
    // 'issuerA' or 'issuerA,30d,x' fails.
    auto aItems = common::SplitAtCommas(o.genLongLived->value());
    if (aItems.size() != 2)
      return common::Fail("parameter " + o.genLongLived->value() + " is not two comma separated items");
    auto aLongLived = token::GenLongLived(pToken, aItems[0], aItems[1]);
    // On success the warning is printed before the token itself.
    if (!aLongLived) return aLongLived.error();
    // clang-format off
    common::Println("WARNING: Long lived token should never be integrated into public clients and their security must be carefully managed");
    // clang-format on
    common::Println(*aLongLived);
  }
  // Both curl flags may be given together; each shows its command in turn.
  if (*o.tokenInfoCurl)
    if (auto e = token::ShowTokenInfoCurl(pToken)) return e;
  if (*o.arcInfoCurl)
    if (auto e = token::ShowArcInfoCurl(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sTokenCommand = {
    .word = "token",
    .description = "check Tolvane tokens or generate examples",
    .declare = DeclareOptions<Options>,
    .run = cmdToken,
};

}  // namespace cmd
