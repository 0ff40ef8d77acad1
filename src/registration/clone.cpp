/*
 * Clones the source account's permanent registrations into delegate accounts. The three entry
 * points differ only in where the delegate tokens come from: .tok files under a directory or one
 * such file, named accounts of the configuration, or every configured account that holds a
 * delegate role token. Each hands its list to performCloning. performCloning keeps the source
 * registrations whose expiry time is 0, checks them, asks for confirmation and posts one shared
 * request body to each delegate. It then uses ensureBitcodeUsage to mark in each target the
 * bitcode libraries that the kept registrations use.
 */
#include "registration/clone.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/active_role.h"
#include "common/configuration.h"
#include "common/confirm.h"
#include "common/http.h"
#include "common/json.h"
#include "common/output.h"
#include "common/protected_token.h"
#include "platform/system.h"
#include "registration/registration.h"

namespace registration {

namespace {

namespace fs = std::filesystem;

// More permanent registrations than this fails the whole clone before confirmation, so no target
// receives anything.
constexpr size_t sMaxClonedRegistrations = 50;
// Key looked up in an account's role map by delegateTokenOf.
const char* const sDelegateRole = "delegate";

// The suffix may be the whole text, so a file named just ".tok" matches.
bool endsWith(const std::string& pText, const std::string& pSuffix) {
  return pText.size() >= pSuffix.size() && pText.compare(pText.size() - pSuffix.size(), pSuffix.size(), pSuffix) == 0;
}

// Depth first, entries of each directory in byte order of their names; what
// cannot be read is left out. Links are not followed into directories.
void walkTokenFiles(const fs::path& pDir, std::vector<std::string>& pFiles) {
  // Error codes rather than exceptions: an unreadable directory adds nothing, and an error
  // mid-iteration keeps the entries gathered so far.
  std::error_code aError;
  fs::directory_iterator aIt(pDir, aError);
  if (aError) return;
  std::vector<fs::directory_entry> aEntries;
  for (; aIt != fs::directory_iterator(); aIt.increment(aError)) {
    if (aError) break;
    aEntries.push_back(*aIt);
  }
  // Sorting by native filename bytes makes the token order, and so the cloning order, independent
  // of the file system's listing order.
  std::sort(aEntries.begin(), aEntries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& aEntry : aEntries) {
    std::error_code aStatusError;
    // is_directory follows links, so the is_symlink test is what keeps a link to a directory from
    // being descended; a status error makes the entry count as a non-directory.
    const bool aIsDirectory = aEntry.is_directory(aStatusError) && !aEntry.is_symlink(aStatusError);
    if (aIsDirectory) walkTokenFiles(aEntry.path(), pFiles);
    else if (endsWith(aEntry.path().filename().native(), ".tok")) pFiles.push_back(aEntry.path().native());
  }
}

// A failed status becomes an error naming "getting bitcode libraries"; on success only the decoded
// ID list is returned.
common::Result<std::vector<std::string>> getBitcodeLibraries(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/libraries-bitcode/");
  if (auto e = common::CheckStatus(aResponse, "getting bitcode libraries")) return e;
  auto aReply = common::DecodeRecordReply<BitcodeLibraries>(aResponse.body);
  if (!aReply) return aReply.error();
  return std::move(aReply->LibraryIDs);
}

// The token stored for the delegate role of an account, if any.
const std::string* delegateTokenOf(const common::AccountTokens& pAccount) {
  auto it = pAccount.Roles.find(sDelegateRole);
  // A role stored with an empty token counts as no delegate role at all.
  return it == pAccount.Roles.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

// One GET, then a PUT for each requested ID absent from it, in input order. The first failed PUT
// returns at once and earlier PUTs stay done. The present list is not updated, so an ID given
// twice is PUT twice.
common::Error ensureBitcodeUsage(const std::vector<std::string>& pLibraryIDs, const common::ManagementToken& pDelegate) {
  auto aPresent = getBitcodeLibraries(pDelegate);
  if (!aPresent) return aPresent.error();
  for (const auto& aID : pLibraryIDs) {
    if (std::find(aPresent->begin(), aPresent->end(), aID) != aPresent->end()) continue;
    auto aResponse = common::DoHTTPRequest(pDelegate, "PUT", "/libraries/bitcode/",
                                           common::EncodeJSON(common::EncodeRecord(BitcodeUsage{aID, true})));
    if (auto e = common::CheckReply(aResponse, "updating bitcode usage")) return e;
  }
  return {};
}

common::Error performCloning(common::Configuration& pConfig, const common::ManagementToken& pSource,
                             const std::vector<common::ManagementToken>& pDelegates) {
  auto aAll = getAppRegistrations(pSource);
  if (!aAll) return aAll.error();
  std::vector<ExistingAppReg> aKept;
  for (const auto& aReg : *aAll)
    if (aReg.ExpiryTime == 0) aKept.push_back(aReg);
  // Checked before the source/target check, so an oversized source fails first.
  if (aKept.size() > sMaxClonedRegistrations)
    return common::Fail("too many permanent registrations to be cloned (" + std::to_string(aKept.size()) +
                        " but maximum is " + std::to_string(sMaxClonedRegistrations) + ")");
  // Targets are compared with the source by AccountID only.
  for (const auto& aDelegate : pDelegates)
    if (aDelegate.AccountID == pSource.AccountID)
      return common::Fail("cannot clone into the source account " + aDelegate.AccountID);

  auto aSourceBitcode = getBitcodeLibraries(pSource);
  if (!aSourceBitcode) return aSourceBitcode.error();
  // Only source bitcode libraries used by some kept registration are carried over: source bitcode
  // {A, B} with kept registrations all on A gives {A}.
  std::vector<std::string> aBitcode;
  for (const auto& aID : *aSourceBitcode)
    if (std::any_of(aKept.begin(), aKept.end(), [&](const ExistingAppReg& r) { return r.LibraryID == aID; }))
      aBitcode.push_back(aID);

  common::Println("registrations will be cloned to the following accounts:");
  for (const auto& aDelegate : pDelegates) common::Println("  " + aDelegate.AccountID);
  // Confirmation is asked against the source token after the target list is printed; declining
  // returns its error and nothing is sent.
  if (auto e = common::Confirm(&pSource, {"WARNING: this will have an immediate impact on production of the target accounts"},
                               "registration cloning aborted"))
    return e;

  CloneRequest aRequest{pSource.AccountID, {}};
  // Permanent ones only, so each clone's expiry time is 0.
  for (const auto& aReg : aKept) aRequest.Registrations.push_back(CopyForWrite(aReg));
  // Encoded once, so every delegate receives an identical body.
  const std::string aBodyText = common::EncodeJSON(common::EncodeRecord(aRequest));

  bool aWarned = false;
  for (const auto& aDelegate : pDelegates) {
    const std::string& aAccount = aDelegate.AccountID;
    common::Println("cloning " + std::to_string(aKept.size()) + " permanent registrations into account " + aAccount);
    // A failed login skips this target completely, including its bitcode step.
    if (auto aLogin = common::PerformLoginIfRequired(pConfig, aDelegate, false); !aLogin) {
      common::Warn("error accessing delegate account " + aAccount + ", incorrect password - skipping");
      aWarned = true;
      continue;
    }
    auto aResponse = common::DoHTTPRequest(aDelegate, "POST", "/registrations/clone/", aBodyText);
    // A transport error and a status other than 201 are both only warnings; the body's message is
    // preferred, else the status reason phrase.
    if (aResponse.error) {
      common::Warn("error cloning to " + aAccount + ": " + aResponse.error.text());
      aWarned = true;
    } else if (aResponse.status != 201) {
      std::string aMessage = common::GetResponseErrorMessage(aResponse.body);
      common::Warn("error cloning to " + aAccount + ": " +
                   (aMessage.empty() ? common::ReasonPhrase(aResponse.status) : aMessage));
      aWarned = true;
    }
    // Runs whatever the clone POST's outcome was, so bitcode marking may succeed in a target whose
    // clone failed.
    if (!aBitcode.empty())
      if (auto e = ensureBitcodeUsage(aBitcode, aDelegate)) {
        common::Warn("error cloning bitcode mode to " + aAccount + ": " + e.text());
        aWarned = true;
      }
  }
  // Once confirmation passes the result is success; per-target failures show only as warnings.
  // With no delegates the loop does nothing and success is printed.
  if (aWarned) common::Warn("some accounts could not be cloned into");
  else common::Println("registration cloning completed successfully");
  return {};
}

common::Error CloneTo(const common::ManagementToken& pToken, const std::string& pDirectory) {
  std::vector<std::string> aFiles;
  std::error_code aError;
  // Errors from these queries are ignored: a path that cannot be checked simply yields no files
  // and the "no delegate token files" failure.
  if (fs::is_directory(pDirectory, aError)) walkTokenFiles(pDirectory, aFiles);
  else if (fs::exists(pDirectory, aError) && endsWith(fs::path(pDirectory).filename().native(), ".tok"))
    aFiles.push_back(pDirectory);
  if (aFiles.empty()) return common::Fail("no delegate token files found");

  std::vector<common::ManagementToken> aDelegates;
  for (const auto& aFile : aFiles) {
    auto aData = platform::ReadWholeFile(aFile);
    if (!aData) return common::Fail("cannot read file " + aFile + ": " + aData.error().text());
    std::string aText;
    // Only newlines and spaces are stripped, so a token file with carriage returns or tabs fails
    // to decode.
    for (char c : *aData)
      if (c != '\n' && c != ' ') aText += c;
    auto aToken = common::DecodeManagementToken(aText);
    if (!aToken) return common::Fail("token in file " + aFile + " is invalid: " + aToken.error().text());
    // Any unreadable, invalid or non-delegate file aborts before the configuration is loaded or
    // anything is sent.
    if (!aToken->IsDelegate) return common::Fail("token in file " + aFile + " is not a delegate token");
    aDelegates.push_back(std::move(*aToken));
  }
  auto aConfig = common::LoadConfiguration();
  if (!aConfig) return aConfig.error();
  return performCloning(*aConfig, pToken, aDelegates);
}

common::Error CloneToAccounts(const common::ManagementToken& pToken, const std::vector<std::string>& pAccounts) {
  auto aConfig = common::LoadConfiguration();
  if (!aConfig) return aConfig.error();
  std::set<std::string> aSeen;
  std::vector<common::ManagementToken> aDelegates;
  for (const auto& aID : pAccounts) {
    // Duplicates are rejected outright rather than merged, and before the account is looked up.
    if (!aSeen.insert(aID).second) return common::Fail("account " + aID + " is specified more than once");
    auto aAccount = aConfig->InitialisedAccounts.find(aID);
    if (aAccount == aConfig->InitialisedAccounts.end()) return common::Fail("account " + aID + " is not known");
    const std::string* aTokenString = delegateTokenOf(aAccount->second);
    if (!aTokenString) return common::Fail("account " + aID + " has no delegate role");
    auto aToken = common::DecodeManagementToken(*aTokenString);
    if (!aToken) return aToken.error();
    aDelegates.push_back(std::move(*aToken));
  }
  return performCloning(*aConfig, pToken, aDelegates);
}

common::Error CloneToAllDelegateAccounts(const common::ManagementToken& pToken) {
  auto aConfig = common::LoadConfiguration();
  if (!aConfig) return aConfig.error();
  std::vector<common::ManagementToken> aDelegates;
  for (const auto& [aID, aAccount] : aConfig->InitialisedAccounts) {
    const std::string* aTokenString = delegateTokenOf(aAccount);
    // Accounts without a delegate role are skipped silently, but one undecodable delegate token
    // aborts the whole clone.
    if (!aTokenString) continue;
    auto aToken = common::DecodeManagementToken(*aTokenString);
    if (!aToken) return aToken.error();
    aDelegates.push_back(std::move(*aToken));
  }
  return performCloning(*aConfig, pToken, aDelegates);
}

}  // namespace registration
