#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "users/users.h"

namespace cmd {
namespace {

common::Error cmdUsers(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAdd = aFlags.Single("add", "provide access to user with the given email address (developer role by default)",
                             "add option used multiple times");
  bool* aAdmin = aFlags.Bool("admin", "add a user with the administration role");
  bool* aAutomation = aFlags.Bool("automation", "create a new automation management token");
  bool* aDelegate = aFlags.Bool("delegate", "add a user with the delegate role");
  auto* aExpireAfter = aFlags.Single("expireAfter", "duration for user access (e.g 1y, 30d)",
                                     "expireAfter specified multiple times");
  auto* aFile = aFlags.Single("file", "pathname for the file to be written for getManagementToken option",
                              "file option used multiple times", common::ValueIs::Path);
  auto* aGetManagementToken = aFlags.Single("getManagementToken", "gets the given raw management token",
                                            "getManagementToken option used multiple times");
  bool* aList = aFlags.Bool("list", "lists all user roles");
  bool* aNoPassword = aFlags.Bool("noPassword", "add user access without requirement to set password");
  bool* aPentest = aFlags.Bool("pentest", "add a user with the pentest role");
  auto* aRevoke = aFlags.Single("revoke", "revokes the given user access", "revoke option used multiple times");
  auto* aSendOnboardingTo =
      aFlags.Single("sendOnboardingTo", "sends an onboarding email to the given existing user email address",
                    "sendOnboardingTo option used multiple times");
  auto* aUserName = aFlags.Single("userName", "name of the user being issued with access",
                                  "userName specified multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  const bool aAdding = aAdd->given();
  if (!pToken.IsAdmin) return common::Fail("user operations require an admin role");
  if (aFile->given() && !aGetManagementToken->given())
    return common::Fail("file option must be used with getManagementToken option");
  const int aKinds = (int)*aAdmin + (int)*aDelegate + (int)*aPentest + (int)*aAutomation;
  if (aAdding && aKinds > 1)
    return common::Fail("only one of the admin, delegate, pentest and automation options may be used");
  if (!aAdding && aKinds > 0)
    return common::Fail("the options admin, delegate, pentest or automation can only be used with add");
  if (aExpireAfter->given() && !aAdding) return common::Fail("expireAfter option must be used with add option");
  if (aUserName->given() && !aAdding) return common::Fail("userName option must be used with add option");
  if (*aNoPassword && !aAdding) return common::Fail("noPassword option must be used with add option");

  if (aAdding)
    if (auto e = users::AddToken(pToken, *aAdmin, *aDelegate, *aPentest, *aAutomation, aAdd->value(), aUserName->value(),
                                 aExpireAfter->value(), *aNoPassword))
      return e;
  if (aGetManagementToken->given())
    if (auto e = users::GetManagementToken(pToken, aGetManagementToken->value(), aFile->value())) return e;
  if (aRevoke->given())
    if (auto e = users::RevokeToken(pToken, aRevoke->value())) return e;
  if (*aList)
    if (auto e = users::ListManagementTokens(pToken)) return e;
  if (aSendOnboardingTo->given())
    if (auto e = users::SendOnboardingTo(pToken, aSendOnboardingTo->value())) return e;
  return {};
}

// Also reached as "management" (sAliases in commands.h).
const Registration sUsers("users", cmdUsers);

}  // namespace
}  // namespace cmd
