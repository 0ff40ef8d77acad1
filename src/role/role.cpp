#include "role/role.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/active_role.h"
#include "common/output.h"
#include "common/protected_token.h"

namespace role {

namespace {

bool plainShellByte(unsigned char c) {
  return std::isalnum(c) || std::strchr(":._-+@,/=", c) != nullptr;
}

}  // namespace

std::string SetRoleCommand(const std::string& pValue) {
  bool aPlain = !pValue.empty();
  for (unsigned char c : pValue) aPlain = aPlain && plainShellByte(c);
  if (aPlain) return "export TOLVANE_ROLE=" + pValue;
  // The eval lines run this through an unquoted command substitution, which
  // splits it at white space and expands globs before eval sees it; so no
  // byte of the value may appear as itself unless it is inert. printf turns
  // the octal escapes back into the exact bytes; the trailing '.' keeps any
  // final line feeds from being cut by the command substitution.
  std::string aFormat;
  for (unsigned char c : pValue) {
    if (plainShellByte(c)) {
      aFormat += (char)c;
    } else {
      char aEscape[5];
      std::snprintf(aEscape, sizeof aEscape, "\\%03o", c);
      aFormat += aEscape;
    }
  }
  return "TOLVANE_ROLE=\"$(printf '" + aFormat + ".')\"; TOLVANE_ROLE=\"${TOLVANE_ROLE%.}\"; export TOLVANE_ROLE";
}

std::pair<std::string, bool> SelectRole(common::Configuration& pConfig, const std::string& pRole,
                                        const std::string& pAccount) {
  if (pRole == ".") {
    auto aActive = common::GetActiveRole(pConfig);
    if (!aActive) return {"there is no active role", true};
    if (auto e = common::ExtendSession(pConfig, *aActive)) return {"error: " + e.text(), true};
    return {"", false};
  }
  std::string aAccount = pAccount;
  const auto& aAccounts = pConfig.InitialisedAccounts;
  if (aAccount.empty()) {
    if (aAccounts.empty()) return {"no roles available, use \"tolvane init\" to add them", true};
    if (aAccounts.size() > 1) return {"an account must be given as there are multiple accounts", true};
    aAccount = aAccounts.begin()->first;
  }
  auto a = aAccounts.find(aAccount);
  if (a == aAccounts.end()) return {"account " + aAccount + " is not initialized", true};
  auto r = a->second.Roles.find(pRole);
  if (r == a->second.Roles.end() || r->second.empty())
    return {"role " + pRole + " is not available for account " + aAccount, true};
  return {SetRoleCommand(pRole + ":" + aAccount), false};
}

common::Error cmdRole(common::Configuration& pConfig, const std::vector<std::string>& pArgs) {
  size_t aCount = pArgs.size() > 2 ? pArgs.size() - 2 : 0;
  if (aCount == 0) {
    std::ostringstream aText;
    common::ShowRoleOptions(pConfig, "", true, aText);
    common::Err() << aText.str() << std::flush;
    return {};
  }
  if (aCount > 2) {
    common::Err() << "incorrect number of parameters to role subcommand\n" << std::flush;
    return common::Fail("");
  }
  auto [aText, aFailed] = SelectRole(pConfig, pArgs[2], aCount == 2 ? pArgs[3] : "");
  if (aFailed) {
    common::Err() << aText << '\n' << std::flush;
    return common::Fail("");
  }
  if (!aText.empty()) common::Out() << aText << '\n' << std::flush;
  return {};
}

}  // namespace role
