/*
 * Carries out the token commands: checking a token text with the service, asking for an example
 * token, signing a long-lived token locally, and printing curl lines for the token-info and
 * arc-info endpoints. Check passes its argument through checkText, which sends an issued token or
 * a JSON object unchanged, and a single-quoted loggable token after reinsertQuotes restores its
 * double quotes. GenLongLived reads the key ID and then the base64 token secret from the service,
 * and signs through signLongLived. Both curl helpers first fetch the API key through getAPIKey.
 */
#include "token/token.h"

#include "common/duration.h"
#include "common/http.h"
#include "common/json.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/base64.h"
#include "platform/jose.h"
#include "platform/system.h"

namespace token {
namespace {

using common::Fail;

// Allows letters, digits, '-', '_' and '.', so '+' and '=' are refused, as the checkText tests
// show.
bool isIssuedTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Text that parses but is not an object, such as "[1]", gives false, and so does text that does
// not parse at all.
bool isJSONObject(const std::string& pText) {
  auto aParsed = common::ParseJSON(pText);
  return aParsed && aParsed->is_object();
}

// The text goes into a request header: a line break there would end it.
constexpr const char* sOneLine = "loggable token must be on a single line";
bool holdsLineBreak(const std::string& pText) { return pText.find_first_of("\r\n") != std::string::npos; }

// The reply body must be a JSON object with a string member pKey. pRecord names the record in any
// error text.
common::Result<std::string> readString(const common::HTTPResponse& pResponse, const char* pKey, const char* pRecord) {
  auto aRecord = common::DecodeReplyObject(pResponse.body, pRecord);
  if (!aRecord) return aRecord.error();
  std::string aValue;
  if (auto e = common::member::String(*aRecord, pKey, aValue, pRecord)) return e;
  return aValue;
}

// A 200 with an empty body also fails, giving "error: OK, while getting API key".
common::Result<std::string> getAPIKey(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/server-secrets/api-key/");
  if (r.error) return r.error;
  if (r.status != 200 || r.body.empty())
    return Fail("error: " + common::ReasonPhrase(r.status) + ", while getting API key");
  return readString(r, "apiKey", "API key");
}

}  // namespace

// Walks the text one character at a time and adds the quotes back around keys and values. The
// position of the first "exp:" is kept in aExp. For example, '{exp:123,did:abc}' becomes
// {"exp":123,"did":"abc"}.
std::string reinsertQuotes(const std::string& pText) {
  const size_t aExp = pText.find("exp:");
  const size_t n = pText.size();
  bool aExpFlag = false;
  std::string aOut;
  for (size_t i = 0; i < n; ++i) {
    const char c = pText[i];
    const char aNext = i + 1 < n ? pText[i + 1] : '\0';
    const char aPrev = i > 0 ? pText[i - 1] : '\0';
    if (c == '[' || c == '{') {
      aOut += c;
      // An opening bracket is followed by a quote unless it closes at once, so '{}' stays {} and
      // '[]' stays [].
      if (aNext != ']' && aNext != '}') aOut += '"';
    } else if ((c == ']' || c == '}') && !aExpFlag) {
      // After a closing bracket the value was closed already, as a list ending an object shows.
      if (i != 0 && aPrev != '[' && aPrev != '{' && aPrev != ']' && aPrev != '}') aOut += '"';
      aOut += c;
    } else if (c == ':') {
      // The colon ends a key. At the colon of the first exp (i == aExp + 3) no value quote is
      // opened, so the value stays a number. aExpFlag then keeps the next ',' or closing bracket
      // from closing a quote that was never opened.
      aOut += "\":";
      if (aExp != std::string::npos && i == aExp + 3)
        aExpFlag = true;
      else if (aNext != '[')
        aOut += '"';
    } else if (c == ',') {
      // After a quoted value, abc,did becomes abc","did. After a bracket, or after the bare exp
      // value, only the next key's quote is opened. The flag is then cleared, so any later exp
      // gets a quoted value.
      if (!aExpFlag && i != 0 && aPrev != ']' && aPrev != '}') {
        aOut += "\",\"";
      } else {
        aOut += ",\"";
        aExpFlag = false;
      }
    } else if (c != '\'') {
      aOut += c;
    }
  }
  return aOut;
}

// The unit letters "yd" allow only years and days, so "2h" gives 0.
int64_t parseDurationNanos(const std::string& pText) { return common::ParseDurationNanos(pText, "yd"); }

// The first character picks the case. '{' means a JSON object sent as typed. A single quote means
// a loggable token that must end in a quote. Anything else must consist only of issued-token
// characters. An empty text falls through to the character loop and is returned unchanged.
common::Result<std::string> checkText(const std::string& pText) {
  if (!pText.empty() && pText[0] == '{') {
    if (!isJSONObject(pText))
      return Fail("badly formatted loggable token, should be enclosed in single quotes: " + pText);
    // JSON allows a line break between tokens, so the text can parse and still break the header.
    if (holdsLineBreak(pText)) return Fail(sOneLine);
    return pText;
  }
  if (!pText.empty() && pText[0] == '\'') {
    // The size check stops a lone "'" from passing, since its last character is also its first.
    if (pText.size() < 2 || pText.back() != '\'')
      return Fail("loggable token is not enclosed in single quotes: " + pText);
    std::string aJSON = reinsertQuotes(pText);
    if (!isJSONObject(aJSON)) return Fail("badly formatted loggable token: " + aJSON);
    if (holdsLineBreak(aJSON)) return Fail(sOneLine);
    return aJSON;
  }
  for (char c : pText)
    if (!isIssuedTokenChar(c))
      return Fail("badly formatted token parameter (loggable tokens should be in single quotes)");
  return pText;
}

common::Error Check(const common::ManagementToken& pToken, const std::string& pText) {
  auto aText = checkText(pText);
  if (!aText) return aText.error();
  // The test of Check sees these sent as Tolvane-Token and Pretty-Print.
  const common::Headers aHeaders = {{"tolvane-token", *aText}, {"pretty-print", "yes"}};
  auto r = common::DoHTTPRequestWithHeaders(pToken, "GET", false, "/token-check/", &aHeaders, std::nullopt);
  // A 409 is the service's negative verdict, not an error, and prints as "failed".
  if (auto e = common::CheckStatus(r, "checking Tolvane token", {200, 409})) return e;
  std::string aVerdict = r.status == 200 ? "passed" : "failed";
  if (!r.body.empty()) aVerdict += ": " + r.body;
  common::Println(aVerdict);
  return {};
}

common::Result<std::string> GenExample(const common::ManagementToken& pToken, const std::string& pDomain,
                                       const std::string& pType, const std::string& pPayData) {
  const GenExampleReq aReq{pType, pDomain, pPayData};
  auto r = common::DoHTTPRequest(pToken, "GET", "/token-example/", common::EncodeJSON(ToJSON(aReq)));
  if (r.error) return r.error;
  // The 400 is handled before CheckStatus, so the domain message replaces any message the service
  // sent.
  if (r.status == 400) return Fail("API domain " + pDomain + " is not valid");
  if (auto e = common::CheckStatus(r, "creating an example Tolvane token")) return e;
  return r.body;
}

// ojson keeps insertion order, so the header is alg, kid, typ and the claims are exp, iss. kid and
// iss are left out when empty. An empty result from SignHS256 is treated as a signing failure.
common::Result<std::string> signLongLived(const std::string& pKey, const std::string& pKeyID,
                                          const std::string& pIssuer, int64_t pExpiry) {
  common::ojson aHeader = common::ojson::object();
  aHeader["alg"] = "HS256";
  if (!pKeyID.empty()) aHeader["kid"] = pKeyID;
  aHeader["typ"] = "JWT";
  common::ojson aClaims = common::ojson::object();
  aClaims["exp"] = pExpiry;
  if (!pIssuer.empty()) aClaims["iss"] = pIssuer;
  std::string aToken = platform::SignHS256(common::EncodeJSON(aHeader), common::EncodeJSON(aClaims), pKey);
  if (aToken.empty()) return Fail("cannot sign the long lived Tolvane token");
  return aToken;
}

common::Result<std::string> GenLongLived(const common::ManagementToken& pToken, const std::string& pIssuer,
                                         const std::string& pDuration) {
  // The role is checked before any request is made.
  if (!pToken.IsAdmin) return Fail("generating a long lived Tolvane token requires an admin role");
  const int64_t aDuration = parseDurationNanos(pDuration);
  if (aDuration == 0) return Fail("invalid duration");
  // The nanoseconds are cut to whole seconds. For example, "1d" gives 86400000000000 ns, so the
  // expiry is now + 86400.
  const int64_t aExpiry = platform::NowUnix() + aDuration / common::sNanosPerSecond;

  auto aKeyReply = common::DoHTTPRequest(pToken, "GET", "/keyid/");
  if (auto e = common::CheckStatus(aKeyReply, "getting key ID")) return e;
  auto aKeyID = readString(aKeyReply, "keyID", "key ID");
  if (!aKeyID) return aKeyID.error();

  auto r = common::DoHTTPRequest(pToken, "GET", "/server-secrets/token-secret/");
  if (r.error) return r.error;
  // A 200 with an empty body fails too, with the reason "OK".
  if (r.status != 200 || r.body.empty())
    return Fail("could not get Tolvane token secret, error: " + common::ReasonPhrase(r.status));
  auto aSecretText = readString(r, "tokenSecret", "token secret");
  if (!aSecretText) return aSecretText.error();
  size_t aBad = 0;
  auto aSecret = platform::DecodeBase64Std(*aSecretText, &aBad);
  // aBad reports where decoding stopped. For "c2V*" that is byte 3.
  if (!aSecret) return Fail("illegal base64 data at input byte " + std::to_string(aBad));

  auto aToken = signLongLived(*aSecret, *aKeyID, pIssuer, aExpiry);
  if (!aToken) return aToken.error();
  // This line is printed only after signing succeeds, so every failure leaves the output empty.
  common::Println("token will expire at " + platform::FormatLocalTime(aExpiry));
  return aToken;
}

common::Error ShowTokenInfoCurl(const common::ManagementToken& pToken) {
  auto aKey = getAPIKey(pToken);
  if (!aKey) return aKey.error();
  common::Println("curl -X PUT -H \"Authorization: " + *aKey + "\" -H \"Tolvane-Token: <token>\" " + pToken.URL +
                  "/token-info/");
  common::Println("  add `-H \"Report-Message: <message>\"` to report a particular token");
  return {};
}

common::Error ShowArcInfoCurl(const common::ManagementToken& pToken) {
  auto aKey = getAPIKey(pToken);
  if (!aKey) return aKey.error();
  common::Println("curl -H \"Authorization: " + *aKey + "\" -H \"Arc: <arc>\" " + pToken.URL + "/arc-info/");
  return {};
}

}  // namespace token
