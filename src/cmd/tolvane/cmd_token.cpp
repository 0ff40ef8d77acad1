#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "token/token.h"

namespace cmd {
namespace {

common::Error cmdToken(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aCheck = aFlags.Single("check", "check the validity of an Tolvane token or loggable token",
                               "check specified multiple times");
  auto* aGenExample = aFlags.Single(
      "genExample", "generates an example Tolvane token for the given API domain with a 1 hour expiry time",
      "genExample specified multiple times");
  auto* aGenLongLived =
      aFlags.Single("genLongLived", "generates a long lived Tolvane token with <issuer>,<duration (e.g 1y, 30d)>",
                    "genLongLived specified multiple times");
  auto* aType = aFlags.Single("type", "sets the type of an example Tolvane token of valid (default) or invalid",
                              "type specified multiple times");
  auto* aDataHash = aFlags.Single("setDataHashInToken", "sets data to be hashed for an example Tolvane token",
                                  "setDataHashInToken specified multiple times");
  bool* aTokenInfoCurl = aFlags.Bool("showTokenInfoCurl", "show curl command to get additional token information");
  bool* aArcInfoCurl = aFlags.Bool("showArcInfoCurl", "show curl command to decode an ARC (Attestation Response Code)");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (aType->given() && !aGenExample->given()) return common::Fail("type is only valid with genExample");
  if (aDataHash->given() && !aGenExample->given())
    return common::Fail("setDataHashInToken is only valid with genExample");
  if (aGenExample->given() && aGenLongLived->given())
    return common::Fail("genExample and genLongLived options are not valid together");

  if (aCheck->given())
    if (auto e = token::Check(pToken, aCheck->value())) return e;
  if (aGenExample->given()) {
    std::string aTypeValue = "valid";
    if (aType->given()) {
      if (aType->value() != "valid" && aType->value() != "invalid")
        return common::Fail("type " + aType->value() + " is not recognized");
      aTypeValue = aType->value();
    }
    auto aExample = token::GenExample(pToken, aGenExample->value(), aTypeValue, aDataHash->value());
    if (!aExample) return aExample.error();
    common::Println(*aExample);
  }
  if (aGenLongLived->given()) {
    auto aItems = common::SplitAtCommas(aGenLongLived->value());
    if (aItems.size() != 2)
      return common::Fail("parameter " + aGenLongLived->value() + " is not two comma separated items");
    auto aLongLived = token::GenLongLived(pToken, aItems[0], aItems[1]);
    if (!aLongLived) return aLongLived.error();
    // clang-format off
    common::Println("WARNING: Long lived token should never be integrated into public clients and their security must be carefully managed");
    // clang-format on
    common::Println(*aLongLived);
  }
  if (*aTokenInfoCurl)
    if (auto e = token::ShowTokenInfoCurl(pToken)) return e;
  if (*aArcInfoCurl)
    if (auto e = token::ShowArcInfoCurl(pToken)) return e;
  return {};
}

const Registration sRegistration("token", cmdToken);

}  // namespace
}  // namespace cmd
