/*
 * Picks the token a run uses when none is given, stores new tokens into the configuration, and
 * prints the role selection commands. GetActiveRole reads TOLVANE_ROLE as role:account and
 * otherwise falls back to the dev role when there is only one account. AddManagementToken may ask
 * the service before it replaces a stored token with one that expires earlier.
 */
#include "common/active_role.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/http.h"
#include "common/output.h"

namespace common {
namespace {

// Every separator starts a new part, so "admin:acme" gives two parts, "admin:acme:x" three, a
// string without c one part, and a trailing c an empty last part.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> aParts;
  size_t aStart = 0;
  for (;;) {
    size_t aPos = s.find(c, aStart);
    aParts.push_back(s.substr(aStart, aPos - aStart));
    if (aPos == std::string::npos) break;
    aStart = aPos + 1;
  }
  return aParts;
}

// A missing account or a missing role gives an empty string, which the callers treat as no token.
std::string storedToken(const Configuration& pConfig, const std::string& pAccount, const std::string& pRole) {
  auto a = pConfig.InitialisedAccounts.find(pAccount);
  if (a == pConfig.InitialisedAccounts.end()) return "";
  auto r = a->second.Roles.find(pRole);
  return r == a->second.Roles.end() ? "" : r->second;
}

}  // namespace

std::optional<ManagementToken> GetActiveRole(const Configuration& pConfig) {
  std::string aToken;
  if (const char* aEnv = std::getenv("TOLVANE_ROLE")) {
    auto aParts = split(aEnv, ':');
    // Any count other than two parts is ignored. The first part is the role and the second is the
    // account.
    if (aParts.size() == 2) aToken = storedToken(pConfig, aParts[1], aParts[0]);
  }
  // The dev fallback applies only when there is exactly one account, and also when the named role
  // was not found. With two accounts and no usable TOLVANE_ROLE there is no active role.
  if (aToken.empty() && pConfig.InitialisedAccounts.size() == 1)
    aToken = storedToken(pConfig, pConfig.InitialisedAccounts.begin()->first, "dev");
  if (aToken.empty()) return std::nullopt;
  auto aDecoded = DecodeManagementToken(aToken);
  // A stored token that does not decode gives no role, and the dev fallback is not tried after a
  // named role fails here.
  if (!aDecoded) return std::nullopt;
  return *aDecoded;
}

bool AddManagementToken(Configuration& pConfig, const ManagementToken& pToken) {
  // operator[] creates the account entry even when the token is then refused.
  AccountTokens& aAccount = pConfig.InitialisedAccounts[pToken.AccountID];
  auto it = aAccount.Roles.find(pToken.Role);
  if (it != aAccount.Roles.end()) {
    auto aStored = DecodeManagementToken(it->second);
    // With an equal or later expiry, or a stored token that does not decode, the new token
    // replaces the old one without any request.
    if (aStored && pToken.ExpiryTime < aStored->ExpiryTime) {
      // Keep the longer-lived token unless the service says it is revoked.
      HTTPResponse r = PerformHTTPRequest(*aStored, "", true, "GET", "/ppat/status/", nullptr, std::nullopt);
      // The old token is replaced only when the request completes with status 403; a transport
      // error or any other status keeps it.
      if (r.error || r.status != 403) return false;
    }
  }
  aAccount.Roles[pToken.Role] = pToken.TokenString;
  return true;
}

void WarnIfMultipleAccount(const ManagementToken& pToken) {
  auto aConfig = LoadConfiguration();
  if (!aConfig) return;
  if (aConfig->InitialisedAccounts.size() >= 2) Println("WARNING: active role is for account " + pToken.AccountID);
}

void ShowRoleOptions(const Configuration& pConfig, const std::string& pPrefix, bool pIncludeDot,
                     std::ostream& pOut) {
  bool aMulti = pConfig.InitialisedAccounts.size() > 1;
  std::vector<std::string> aLines;
  for (const auto& [aAccount, aTokens] : pConfig.InitialisedAccounts)
    for (const auto& [aRole, aToken] : aTokens.Roles)
      aLines.push_back("  eval `tolvane role " + aRole + (aMulti ? " " + aAccount : "") + "`");
  if (aLines.empty()) {
    pOut << "no roles available, use \"tolvane init\" to add them\n";
    return;
  }
  // Sorting the whole lines orders them by role and then by account, for example admin acme, then
  // dev acme, then dev beta.
  std::sort(aLines.begin(), aLines.end());
  if (!aMulti)
    pOut << pPrefix << "available role selection commands for account " << pConfig.InitialisedAccounts.begin()->first
         << ":\n";
  else pOut << pPrefix << "available role selection commands:\n";
  for (const auto& l : aLines) pOut << l << '\n';
  if (pIncludeDot) pOut << "  tolvane role .\n";
}

}  // namespace common
