/*
 * Carries out the management-token commands: adding a user or automation token, writing a chosen
 * token to a file, revoking one, listing them, and resending onboarding email. Most commands start
 * from getManagementTokens, the list from GET /access-tokens/. They pick entries by the ID that
 * common::GetManagementTokenID derives from each token string, and selectToken demands exactly one
 * match. Claims are read from the JWT without verifying it, through stringClaim and numberClaim.
 * Every change asks for confirmation through common::Confirm before its request is sent, and
 * tokens to keep go through writeTokenFile.
 */
#include "users/users.h"

#include <re2/re2.h>

#include <cmath>
#include <map>

#include "common/confirm.h"
#include "common/duration.h"
#include "common/http.h"
#include "common/json.h"
#include "common/listing.h"
#include "common/output.h"
#include "common/protected_token.h"
#include "common/reply.h"
#include "platform/jose.h"
#include "platform/replace_file.h"
#include "platform/system.h"

namespace users {

namespace {

// The pattern is built once, on first use. It accepts lowercase only, so an address with capital
// letters fails validEmailAddress. It also needs a final label of 2 to 24 letters.
const RE2& reEmailAddress() {
  static const RE2 sPattern("^[a-z0-9._%+\\-]+@[a-z0-9.\\-]+\\.[a-z]{2,24}$");
  return sPattern;
}

const char* const sTokenListRecord = "management tokens";

// Claims of a raw token as the list description reads them: a claim of the
// wrong type counts as empty (or 0 for exp).
std::string stringClaim(const nlohmann::json& pClaims, const char* pName) {
  auto it = pClaims.find(pName);
  return it != pClaims.end() && it->is_string() ? it->get<std::string>() : "";
}

// An unsigned integer above INT64_MAX is clamped to INT64_MAX. A floating value is truncated
// toward zero, so 1700000000.9 gives 1700000000. It is clamped at ±9.2e18 before the cast, because
// converting an out-of-range double to int64_t is undefined.
int64_t numberClaim(const nlohmann::json& pClaims, const char* pName) {
  auto it = pClaims.find(pName);
  if (it == pClaims.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->is_number_unsigned() && it->get<uint64_t>() > (uint64_t)INT64_MAX
                                           ? INT64_MAX
                                           : it->get<int64_t>();
  double d = std::trunc(it->get<double>());
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return (int64_t)d;
}

// GET /access-tokens/: status 200 with a body, decoded as a list.
common::Result<std::vector<managementToken>> getManagementTokens(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/access-tokens/");
  if (aResponse.error) return aResponse.error;
  // A 200 with an empty body also fails, with the reason "OK".
  if (aResponse.status != 200 || aResponse.body.empty())
    return common::Fail("could not get management tokens, error: " + common::ReasonPhrase(aResponse.status));
  return decodeManagementTokens(aResponse.body);
}

// The one entry of the list with the given token ID.
common::Result<managementToken> selectToken(const common::ManagementToken& pToken, const std::string& pTokenID) {
  auto aTokens = getManagementTokens(pToken);
  if (!aTokens) return aTokens.error();
  const managementToken* aMatch = nullptr;
  // The whole list is scanned, so a second token with the same ID fails even after a match is
  // found.
  for (const auto& t : *aTokens) {
    if (common::GetManagementTokenID(t.ManagementToken) != pTokenID) continue;
    if (aMatch) return common::Fail("multiple management tokens with the same ID");
    aMatch = &t;
  }
  if (!aMatch) return common::Fail("management token not found");
  return *aMatch;
}

// Token files hold a credential: owner only, and never left half written.
common::Error writeTokenFile(const std::string& pPath, const std::string& pToken) {
  return platform::WritePrivateFileAtomic(pPath, pToken);
}

// The first set flag wins, in the order admin, delegate, pentest, automation; with none set the
// role is "dev". The result only feeds the warning text, and the request still carries every flag.
std::string chosenRole(bool pIsAdmin, bool pIsDelegate, bool pIsPentest, bool pIsAutomation) {
  if (pIsAdmin) return "admin";
  if (pIsDelegate) return "delegate";
  if (pIsPentest) return "pentest";
  if (pIsAutomation) return "automation";
  return "dev";
}

}  // namespace

bool validEmailAddress(const std::string& pEmail) { return RE2::FullMatch(pEmail, reEmailAddress()); }

// The unit letters "ydh" allow years, days and hours. The __int128 result lets AddToken add it to
// the current time without overflow.
__int128 parseDurationSeconds(const std::string& pText) { return common::ParseDurationSeconds(pText, "ydh"); }

common::Result<std::vector<managementToken>> decodeManagementTokens(const std::string& pBody) {
  return common::DecodeItemsReply<managementToken>(pBody, sTokenListRecord, std::string(sTokenListRecord) + " item");
}

// A missing claim fails. An "rls" claim that contains 's' gives an empty description, which
// ListManagementTokens skips. The soft expiry is shown when it is set and earlier than exp: with
// exp 2000 and soft 1500 it shows 1500, and with soft 0 it shows 2000.
common::Result<std::string> tokenDescription(const std::string& pTokenString, int64_t pSoftExpiry) {
  auto aJWT = platform::ParseJWTUnverified(pTokenString);
  if (!aJWT) return aJWT.error();
  const nlohmann::json& aClaims = aJWT->payload;
  if (!aClaims.contains("rls")) return common::Fail("no rls claim");
  if (stringClaim(aClaims, "rls").find('s') != std::string::npos) return std::string();
  if (!aClaims.contains("eml")) return common::Fail("no eml claim");
  if (!aClaims.contains("usr")) return common::Fail("no usr claim");
  if (!aClaims.contains("exp")) return common::Fail("no exp claim");
  const int64_t aExpiry = numberClaim(aClaims, "exp");
  const int64_t aShown = pSoftExpiry != 0 && pSoftExpiry < aExpiry ? pSoftExpiry : aExpiry;
  return stringClaim(aClaims, "eml") + ", " + stringClaim(aClaims, "usr") + ", expires " +
         platform::FormatLocalTime(aShown);
}

common::Error AddToken(const common::ManagementToken& pToken, bool pIsAdmin, bool pIsDelegate, bool pIsPentest,
                       bool pIsAutomation, const std::string& pEmail, const std::string& pUserName,
                       const std::string& pExpireAfter, bool pNoPassword) {
  if (!validEmailAddress(pEmail)) return common::Fail(pEmail + " is not a validly formatted email address");
  const std::string aUserName = pUserName.empty() ? pEmail.substr(0, pEmail.find('@')) : pUserName;

  // The expiry defaults to that of the caller's own token. A given duration may shorten it but
  // never push it past that expiry.
  int64_t aExpiry = pToken.ExpiryTime;
  if (!pExpireAfter.empty()) {
    const __int128 aDuration = parseDurationSeconds(pExpireAfter);
    if (aDuration == 0) return common::Fail("invalid duration");
    const __int128 aWanted = (__int128)platform::NowUnix() + aDuration;
    if (aWanted > pToken.ExpiryTime)
      return common::Fail("cannot have an expiry time after " + platform::FormatLocalTime(pToken.ExpiryTime));
    aExpiry = (int64_t)aWanted;
  }

  // The password warning appears only for a passwordless non-automation token. The role warning
  // that follows is shown every time.
  if (pNoPassword && !pIsAutomation)
    if (auto e = common::Confirm(&pToken, {"WARNING: we recommend that you always set a password for access"},
                                 "adding user access aborted"))
      return e;
  const std::string aRole = chosenRole(pIsAdmin, pIsDelegate, pIsPentest, pIsAutomation);
  if (auto e = common::Confirm(&pToken,
                               {"WARNING: you are adding " + aRole + " role access to account " + pToken.AccountID +
                                " for " + pEmail + " (" + aUserName + ")"},
                               "adding user access aborted"))
    return e;

  const newManagementToken aRequest{.UserEmail = pEmail,
                                    .UserName = aUserName,
                                    .IsAdmin = pIsAdmin,
                                    .IsDelegate = pIsDelegate,
                                    .IsPentest = pIsPentest,
                                    .IsAutomation = pIsAutomation,
                                    .ExpiryTime = aExpiry,
                                    .RequirePassword = !pNoPassword && !pIsAutomation};
  auto aResponse =
      common::DoHTTPRequest(pToken, "POST", "/access-tokens/", common::EncodeJSON(common::EncodeRecord(aRequest)));
  if (aResponse.error) return aResponse.error;
  // The service's own message is preferred, and the reason phrase is used only when the body has
  // none.
  if (aResponse.status != 201 || aResponse.body.empty()) {
    std::string aMessage = common::GetResponseErrorMessage(aResponse.body);
    if (!aMessage.empty()) return common::Fail("error: " + aMessage);
    return common::Fail("error adding management token: " + common::ReasonPhrase(aResponse.status));
  }
  // For other roles the service sends the onboarding email. An automation token comes back in the
  // body and is written to "<token ID>.tok".
  if (!pIsAutomation) {
    common::Println("onboarding email has been sent to " + pEmail);
    return {};
  }
  auto aReply = common::DecodeReplyObject(aResponse.body, "management token");
  if (!aReply) return aReply.error();
  managementToken aCreated;
  if (auto e = common::member::String(*aReply, "accessToken", aCreated.ManagementToken, "management token")) return e;
  // Without a token there is nothing the build machine could use.
  if (aCreated.ManagementToken.empty()) return common::Fail("management token: accessToken: missing");
  const std::string aFile = common::GetManagementTokenID(aCreated.ManagementToken) + ".tok";
  if (auto e = writeTokenFile(aFile, aCreated.ManagementToken)) return e;
  common::Println("automation management token written to " + aFile);
  common::Println("set this in an TOLVANE_MANAGEMENT_TOKEN environment variable on the machine that requires it");
  return {};
}

common::Error GetManagementToken(const common::ManagementToken& pToken, const std::string& pTokenID,
                                 const std::string& pPath) {
  auto aSelected = selectToken(pToken, pTokenID);
  if (!aSelected) return aSelected.error();
  // The default file name is "<token ID>.tok".
  const std::string aFile = pPath.empty() ? pTokenID + ".tok" : pPath;
  if (auto e = writeTokenFile(aFile, aSelected->ManagementToken)) return e;
  common::Println("management token written to " + aFile);
  return {};
}

common::Error RevokeToken(const common::ManagementToken& pToken, const std::string& pTokenID) {
  auto aSelected = selectToken(pToken, pTokenID);
  if (!aSelected) return aSelected.error();
  const std::string& aTokenString = aSelected->ManagementToken;
  // A token whose "iss" is "tolvane" is refused. A token that does not parse skips this check.
  if (auto aJWT = platform::ParseJWTUnverified(aTokenString); aJWT) {
    auto it = aJWT->payload.find("iss");
    if (it != aJWT->payload.end() && it->is_string() && it->get<std::string>() == "tolvane")
      return common::Fail("cannot revoke access provided at signup, contact Tolvane support if you need to do this");
  }
  // This compares pTokenID with the ID of the token making the call.
  if (pTokenID == pToken.TokenID) return common::Fail("cannot revoke access to the role you are currently using");
  auto aStatus = common::GetPPATStatus(pToken);
  if (!aStatus) return aStatus.error();
  auto aDescription = tokenDescription(aTokenString, aStatus->SoftExpiryTime);
  // Any decode error is replaced with this fixed message.
  if (!aDescription) return common::Fail("cannot decode management token contents");
  if (auto e = common::Confirm(&pToken, {"WARNING: you are revoking " + pTokenID + " for " + *aDescription},
                               "user role revocation aborted"))
    return e;

  // The token is sent back with isPasswordProtected false, the body the legacy Revocation also
  // built.
  const managementToken aRequest{aTokenString, false};
  auto aResponse =
      common::DoHTTPRequest(pToken, "PUT", "/access-tokens/", common::EncodeJSON(common::EncodeRecord(aRequest)));
  if (aResponse.error) return aResponse.error;
  if (aResponse.status != 200)
    return common::Fail("could not revoke management token, error: " + common::ReasonPhrase(aResponse.status));
  common::Println("user access " + pTokenID + " revoked");
  return {};
}

common::Error ListManagementTokens(const common::ManagementToken& pToken) {
  auto aTokens = getManagementTokens(pToken);
  if (!aTokens) return aTokens.error();
  auto aStatus = common::GetPPATStatus(pToken);
  if (!aStatus) return aStatus.error();

  // Keying by ID sorts the output. A repeated ID keeps only the last description, after a notice
  // is printed.
  std::map<std::string, std::string> aLines;  // token ID -> what follows it
  for (const auto& t : *aTokens) {
    const std::string aID = common::GetManagementTokenID(t.ManagementToken);
    auto aDescription = tokenDescription(t.ManagementToken, aStatus->SoftExpiryTime);
    // A token that cannot be described is reported on its own line, and the rest are still listed.
    if (!aDescription) {
      common::Println(aID + ": error: " + aDescription.error().text());
      continue;
    }
    // An empty description comes from an "rls" claim containing 's', and that token is left out.
    if (aDescription->empty()) continue;
    if (aLines.count(aID)) common::Println(aID + ": multiple tokens with same ID");
    aLines[aID] = " " + *aDescription + (t.IsPasswordProtected ? ", password protected" : "");
  }
  std::vector<common::ListItem> aItems;
  for (auto& [aID, aRest] : aLines) aItems.push_back({aID, aRest});
  common::PrintKeyedList("user roles", std::move(aItems), " ");
  return {};
}

common::Error SendOnboardingTo(const common::ManagementToken& pToken, const std::string& pEmail) {
  auto aTokens = getManagementTokens(pToken);
  if (!aTokens) return aTokens.error();
  bool aKnown = false;
  for (const auto& t : *aTokens) {
    auto aJWT = platform::ParseJWTUnverified(t.ManagementToken);
    // The search stops at the first token whose "eml" claim equals the address. Tokens that do not
    // parse are passed over.
    if (aJWT && aJWT->payload.is_object() && stringClaim(aJWT->payload, "eml") == pEmail) {
      aKnown = true;
      break;
    }
  }
  if (!aKnown) return common::Fail("email " + pEmail + " is not associated with any existing users");

  auto aResponse = common::DoHTTPRequest(pToken, "POST", "/access-tokens-resend/",
                                         common::EncodeJSON(common::EncodeRecord(onboardingResend{pEmail})));
  if (aResponse.error) return aResponse.error;
  // Only 200 counts as success here.
  if (aResponse.status != 200)
    return common::Fail("error requesting onboarding resend: " + common::ReasonPhrase(aResponse.status));
  common::Println("onboarding email has been sent to " + pEmail);
  return {};
}

}  // namespace users
