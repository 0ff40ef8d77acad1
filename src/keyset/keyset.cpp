/*
 * Runs the keyset commands against the service's /keyset/ endpoints. Each operation checks the
 * admin role where it needs one and sends a single request with the management token. On success
 * it prints a line; otherwise it returns an Error. The remaining functions are text helpers.
 * DecodeKeySet maps the key listing by key ID, and ParseKeyLength reads a signed 64-bit option.
 * EncodeSortedJSON, with FormatNumber for numbers, writes the JWKS file with members in key order
 * and two-space indentation.
 */
#include "keyset/keyset.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/confirm.h"
#include "common/http.h"
#include "common/listing.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/replace_file.h"
#include "platform/system.h"
#include "platform/url.h"

namespace keyset {
namespace {

using common::Fail;
using common::Println;

// Writes a JSON string literal, quotes and escapes included, through common::EncodeJSON.
std::string quoted(const std::string& pText) { return common::EncodeJSON(nlohmann::json(pText)); }

// Appends pValue at indent level pDepth, putting each member or item on its own line indented
// 2*(pDepth+1) spaces, with the closing bracket at 2*pDepth. Empty containers stay inline. For
// example {"b":1,"a":[true]} becomes "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}".
void encodeSorted(const nlohmann::json& pValue, int pDepth, std::string& pOut) {
  const std::string aInner(2 * (pDepth + 1), ' ');
  if (pValue.is_object()) {
    if (pValue.empty()) {
      pOut += "{}";
      return;
    }
    pOut += "{\n";
    bool aFirst = true;
    // nlohmann::json keeps object members in a std::map: ascending byte order.
    for (const auto& [aKey, aMember] : pValue.items()) {
      if (!aFirst) pOut += ",\n";
      aFirst = false;
      pOut += aInner + quoted(aKey) + ": ";
      encodeSorted(aMember, pDepth + 1, pOut);
    }
    pOut += "\n" + std::string(2 * pDepth, ' ') + "}";
  } else if (pValue.is_array()) {
    if (pValue.empty()) {
      pOut += "[]";
      return;
    }
    pOut += "[\n";
    bool aFirst = true;
    for (const auto& aItem : pValue) {
      if (!aFirst) pOut += ",\n";
      aFirst = false;
      pOut += aInner;
      encodeSorted(aItem, pDepth + 1, pOut);
    }
    pOut += "\n" + std::string(2 * pDepth, ' ') + "]";
  } else if (pValue.is_number()) {
    // Every number, integer or not, goes through double and FormatNumber, so 3 is written as 3 and
    // 2.5 as 2.5.
    pOut += FormatNumber(pValue.get<double>());
  } else if (pValue.is_string()) {
    pOut += quoted(pValue.get<std::string>());
  } else {
    pOut += pValue.dump();  // true, false, null
  }
}

}  // namespace

// ---- records

// A key's null reads as an empty key; errors name the key ID as it is.
Result<std::map<std::string, KeyAttr>> DecodeKeySet(std::string_view pText) {
  const char* aRecord = "key set";
  // A body that is not a JSON object fails here under the name "key set".
  auto aParsed = common::DecodeReplyObject(pText, aRecord);
  if (!aParsed) return aParsed.error();
  std::map<std::string, KeyAttr> aKeys;
  // Members arrive in key-ID order, which the returned map keeps.
  for (const auto& [aKID, aValue] : aParsed->items()) {
    KeyAttr k;
    if (!aValue.is_null())
      if (auto e = common::DecodeInto(aValue, k, std::string(aRecord) + ": " + aKID)) return e;
    aKeys[aKID] = std::move(k);
  }
  return aKeys;
}

std::string JWKSURI(const common::ManagementToken& pToken) {
  // The account ID is appended as it is, without escaping.
  return pToken.URL + "/keyset/" + pToken.AccountID + "/jwks.json";
}

std::string FormatNumber(double pValue) {
  // The fewest significant digits that read back as the same double, in
  // exponent form only for very small or very large magnitudes, with the
  // exponent as short as it reads ("1e-7", "1e+21").
  char aBuf[64];
  auto aResult = std::to_chars(aBuf, aBuf + sizeof aBuf, pValue, std::chars_format::scientific);
  std::string aText(aBuf, aResult.ptr);
  double aAbs = std::fabs(pValue);
  // A two-digit negative exponent loses its leading zero, so 1.5e-7, which to_chars writes as
  // "1.5e-07", becomes "1.5e-7"; 1e21 stays "1e+21".
  if (aAbs != 0 && (aAbs < 1e-6 || aAbs >= 1e21)) {
    size_t n = aText.size();
    if (n >= 4 && aText[n - 4] == 'e' && aText[n - 3] == '-' && aText[n - 2] == '0') aText.erase(n - 2, 1);
    return aText;
  }
  // "-d.ddde+XX" to fixed notation, padding with zeros rather than digits
  // the double does not need.
  size_t aE = aText.find('e');
  // For example 1234.5 gives "1.2345e+03", so aExp is 3 and aDigits "12345".
  int aExp = std::stoi(aText.substr(aE + 1));
  std::string aSign = aText[0] == '-' ? "-" : "";
  std::string aDigits;
  for (size_t i = aSign.size(); i < aE; i++)
    if (aText[i] != '.') aDigits += aText[i];
  // Zero prints as "0" and negative zero as "-0", since to_chars writes "-0e+00" and aSign keeps
  // the minus.
  if (pValue == 0) return aSign + "0";
  std::string aOut;
  if (aExp < 0) {
    // 0.00125 ("1.25e-03", aExp -3) gives "0." then two zeros then "125", i.e. "0.00125".
    aOut = "0." + std::string(-aExp - 1, '0') + aDigits;
  } else if ((size_t)aExp + 1 >= aDigits.size()) {
    // Whole numbers are padded with zeros: 1e20 gives "1" followed by 20 zeros.
    aOut = aDigits + std::string(aExp + 1 - aDigits.size(), '0');
  } else {
    aOut = aDigits.substr(0, aExp + 1) + "." + aDigits.substr(aExp + 1);
  }
  return aSign + aOut;
}

std::string EncodeSortedJSON(const nlohmann::json& pValue) {
  std::string aOut;
  encodeSorted(pValue, 0, aOut);
  return aOut;
}

// Accepts an optional sign followed by decimal digits filling the whole text, within int64_t
// range; on false, pOut is left unchanged. "", "+", "12a" and "--5" all fail.
bool ParseKeyLength(const std::string& pText, int64_t& pOut) {
  std::string_view s = pText;
  bool aNegative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    aNegative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t aMagnitude = 0;
  auto [aEnd, aErr] = std::from_chars(s.data(), s.data() + s.size(), aMagnitude);
  if (aErr != std::errc() || aEnd != s.data() + s.size()) return false;
  const uint64_t aMax = (uint64_t)std::numeric_limits<int64_t>::max();
  // A negative value may reach one past the positive maximum, so "-9223372036854775808" is
  // accepted and "9223372036854775808" is not.
  if (aMagnitude > aMax + (aNegative ? 1 : 0)) return false;
  // 0 - aMagnitude wraps modulo 2^64, so the cast gives the negative value, including the int64_t
  // minimum for 2^63.
  pOut = aNegative ? (int64_t)(0 - aMagnitude) : (int64_t)aMagnitude;
  return true;
}

std::string describeKey(const KeyAttr& pKey) {
  // Builds e.g. "  alg:RS256  apis:a,b"; without APIs only the alg part appears.
  std::string aLine = "  alg:" + pKey.Algorithm;
  if (!pKey.APIs.empty()) {
    aLine += "  apis:";
    for (size_t i = 0; i < pKey.APIs.size(); i++) aLine += (i ? "," : "") + pKey.APIs[i];
  }
  return aLine;
}

// ---- operations

Error AddKey(const common::ManagementToken& pToken, const std::string& pAlgorithm, const std::string& pKeyID,
             int64_t pKeyLength) {
  // AddKeyAttr's members are filled in declaration order from pKeyID, pAlgorithm and pKeyLength.
  AddKeyAttr aAttr{pKeyID, pAlgorithm, pKeyLength};
  auto aResponse = common::DoHTTPRequest(pToken, "POST", "/keyset/", common::EncodeJSON(ToJSON(aAttr)));
  if (auto e = common::CheckReply(aResponse, "adding key")) return e;
  Println("successfully added key");
  return {};
}

Error GetJWKS(const common::ManagementToken& pToken, const std::string& pFile) {
  if (!pToken.IsAdmin) return Fail("getting the keyset JWKS requires an admin role");
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/keyset/jwks/");
  if (auto e = common::CheckStatus(aResponse, "getting keyset jwks")) return e;
  auto aJWKS = common::DecodeReply(aResponse.body);
  if (!aJWKS) return aJWKS.error();
  // The reply is parsed and rewritten with EncodeSortedJSON rather than saved as received, so the
  // file gets sorted members and a fixed layout; the file mode is 0644.
  if (auto e = platform::WriteFileAtomic(pFile, EncodeSortedJSON(*aJWKS), 0644)) return e;
  Println("jwks file written to " + pFile);
  return {};
}

Error GetPEM(const common::ManagementToken& pToken, const std::string& pFile, const std::string& pKeyID) {
  // The key ID must pass PathSegment before it goes into the URL; failures are labelled "kid
  // option".
  auto aSegment = platform::PathSegment(pKeyID, "kid option");
  if (!aSegment) return aSegment.error();
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/keyset/pem/" + *aSegment + "/");
  if (aResponse.error) return aResponse.error;
  // 404 is checked before CheckStatus so a missing key gets its own message.
  if (aResponse.status == 404) return Fail("key " + pKeyID + " not found");
  if (auto e = common::CheckStatus(aResponse, "getting keyset PEM")) return e;
  // A 200 reply with an empty body means the key has no PEM form.
  if (aResponse.body.empty()) return Fail("key " + pKeyID + " is not of a type for which PEM can be generated");
  if (auto e = platform::WriteFileAtomic(pFile, aResponse.body, 0644)) return e;
  Println("PEM file written to " + pFile);
  return {};
}

Error RemoveKey(const common::ManagementToken& pToken, const std::string& pKeyID) {
  if (!pToken.IsAdmin) return Fail("removing a key requires an admin role");
  auto aSegment = platform::PathSegment(pKeyID, "kid option");
  if (!aSegment) return aSegment.error();
  // The role and key ID are checked before the prompt, so an invalid request never asks for
  // confirmation.
  if (auto e = common::Confirm(&pToken, {"WARNING: it is not possible to undo a remove key operation"},
                               "key remove operation aborted"))
    return e;
  auto aResponse = common::DoHTTPRequest(pToken, "DELETE", "/keyset/" + *aSegment + "/");
  if (auto e = common::CheckReply(aResponse, "removing key")) return e;
  Println("key " + pKeyID + " removed");
  return {};
}

Error ImportKey(const common::ManagementToken& pToken, const std::string& pFile) {
  if (!pToken.IsAdmin) return Fail("importing a key requires an admin role");
  auto aData = platform::ReadWholeFile(pFile);
  if (!aData) return aData.error();
  // DecodeReply only validates here; the file's bytes are sent as read, not re-encoded.
  if (!common::DecodeReply(*aData)) return Fail("file " + pFile + " is not valid JSON");
  auto aResponse = common::DoHTTPRequest(pToken, "POST", "/keyset/import/", *aData);
  if (auto e = common::CheckReply(aResponse, "importing key")) return e;
  Println("private key imported");
  return {};
}

Error ListKeys(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/keyset/");
  if (auto e = common::CheckStatus(aResponse, "getting keyset")) return e;
  auto aKeys = DecodeKeySet(aResponse.body);
  if (!aKeys) return aKeys.error();
  if (aKeys->empty()) {
    Println("no keys have been added to the keyset");
    return {};
  }
  std::vector<common::ListItem> aItems;
  for (const auto& [aKID, aKey] : *aKeys) aItems.push_back({aKID, describeKey(aKey)});
  common::PrintKeyedList("keys", std::move(aItems));
  return {};
}

Error ShowJWKSURIPolicy(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/keyset/jwksuri/");
  if (auto e = common::CheckStatus(aResponse, "getting JWKS URI policy")) return e;
  auto aPolicy = DecodeJWKSURIPolicy(aResponse.body);
  if (!aPolicy) return aPolicy.error();
  // The URI shown is built locally from the token by JWKSURI.
  if (aPolicy->EnableJWKSURI) Println("JWKS URI: " + JWKSURI(pToken));
  else Println("JWKS URI is disabled");
  return {};
}

Error SetJWKSURIPolicy(const common::ManagementToken& pToken, bool pEnable) {
  if (!pToken.IsAdmin) return Fail("setting JWKS URI policy requires an admin role");
  // The confirmation comes after the role check and before the PUT.
  if (auto e = common::Confirm(
          &pToken, {common::ImpactWarning("updating the JWKS URI policy")},
          "JWKS URI policy update aborted"))
    return e;
  auto aResponse =
      common::DoHTTPRequest(pToken, "PUT", "/keyset/jwksuri/", common::EncodeJSON(ToJSON(JWKSURIPolicy{pEnable})));
  if (auto e = common::CheckReply(aResponse, "setting JWKS URI policy")) return e;
  Println("JWKS URI policy was updated successfully");
  if (pEnable) Println("JWKS URI: " + JWKSURI(pToken));
  return {};
}

}  // namespace keyset
