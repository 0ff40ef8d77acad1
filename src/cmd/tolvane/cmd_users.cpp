/*
 * Handles the users command, which manages access for other users of the account. It requires an
 * admin management token and checks that role and add-only flags appear only with -add. It then
 * runs add, management-token retrieval, revoke, list and onboarding email in that order through
 * the users module, returning the first error. The word management selects the same command.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "users/users.h"

namespace cmd {
namespace {

struct Options {
  common::FlagSet& flags;
  common::SingleString* add =
      flags.Single("add", "provide access to user with the given email address (developer role by default)");
  bool* admin = flags.Bool("admin", "add a user with the administration role");
  bool* automation = flags.Bool("automation", "create a new automation management token");
  bool* delegate = flags.Bool("delegate", "add a user with the delegate role");
  common::SingleString* expireAfter =
      flags.Single("expireAfter", "duration for user access (e.g 1y, 30d)", "expireAfter specified multiple times");
  common::SingleString* file =
      flags.Single("file", "pathname for the file to be written for getManagementToken option", common::ValueIs::Path);
  common::SingleString* getManagementToken = flags.Single("getManagementToken", "gets the given raw management token");
  bool* list = flags.Bool("list", "lists all user roles");
  bool* noPassword = flags.Bool("noPassword", "add user access without requirement to set password");
  bool* pentest = flags.Bool("pentest", "add a user with the pentest role");
  common::SingleString* revoke = flags.Single("revoke", "revokes the given user access");
  common::SingleString* sendOnboardingTo =
      flags.Single("sendOnboardingTo", "sends an onboarding email to the given existing user email address");
  common::SingleString* userName =
      flags.Single("userName", "name of the user being issued with access", "userName specified multiple times");
};

common::Error cmdUsers(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                       common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  const bool aAdding = o.add->given();
  // Checked after help handling, so help still prints for a non-admin, but before any flag
  // validation.
  if (!pToken.IsAdmin) return common::Fail("user operations require an admin role");
  // A file path alone is refused, since only management-token retrieval takes one.
  if (o.file->given() && !o.getManagementToken->given())
    return common::Fail("file option must be used with getManagementToken option");
  // Counts the role flags given: -admin -pentest gives 2, which fails with -add, while any nonzero
  // count fails without it.
  const int aKinds = (int)*o.admin + (int)*o.delegate + (int)*o.pentest + (int)*o.automation;
  if (aAdding && aKinds > 1)
    return common::Fail("only one of the admin, delegate, pentest and automation options may be used");
  if (!aAdding && aKinds > 0)
    return common::Fail("the options admin, delegate, pentest or automation can only be used with add");
  if (o.expireAfter->given() && !aAdding) return common::Fail("expireAfter option must be used with add option");
  if (o.userName->given() && !aAdding) return common::Fail("userName option must be used with add option");
  if (*o.noPassword && !aAdding) return common::Fail("noPassword option must be used with add option");

  // All four role flags are passed so AddToken receives the chosen one; the flag help names
  // developer as the role when none is set. The userName and expireAfter values are passed whether
  // or not they were given.
  if (aAdding)
    if (auto e = users::AddToken(pToken, *o.admin, *o.delegate, *o.pentest, *o.automation, o.add->value(),
                                 o.userName->value(), o.expireAfter->value(), *o.noPassword))
      return e;
  // The file value is passed even when -file was not given.
  if (o.getManagementToken->given())
    if (auto e = users::GetManagementToken(pToken, o.getManagementToken->value(), o.file->value())) return e;
  if (o.revoke->given())
    if (auto e = users::RevokeToken(pToken, o.revoke->value())) return e;
  if (*o.list)
    if (auto e = users::ListManagementTokens(pToken)) return e;
  if (o.sendOnboardingTo->given())
    if (auto e = users::SendOnboardingTo(pToken, o.sendOnboardingTo->value())) return e;
  return {};
}

}  // namespace

// Extra words that select this command, matched exactly by FindCommand.
constexpr const char* sUsersAliases[] = {"management"};

extern const Command sUsersCommand = {
    .word = "users",
    .description = "issue and revoke access to the Tolvane account for other users",
    .aliases = sUsersAliases,
    .declare = DeclareOptions<Options>,
    .run = cmdUsers,
};

}  // namespace cmd
