// The account's key set: adding, importing and removing keys, listing them,
// their public keys as a JWKS or PEM file, and the JWKS URI policy.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace keyset {

using common::Error;
using common::Result;

// Body of POST /keyset/.
struct AddKeyAttr {
  std::string KeyID;      // keyID: empty lets the service choose
  std::string Algorithm;  // algorithm, as typed
  int64_t KeyLength = 0;  // keyLength: 0 keeps the default
};
constexpr auto Members(const AddKeyAttr*) {
  using common::Field;
  return common::MemberTable("key", Field("keyID", &AddKeyAttr::KeyID), Field("algorithm", &AddKeyAttr::Algorithm),
                             Field("keyLength", &AddKeyAttr::KeyLength));
}
inline common::ojson ToJSON(const AddKeyAttr& pAttr) { return common::EncodeRecord(pAttr); }

// The values of GET /keyset/, keyed by key ID.
struct KeyAttr {
  std::string KeyUsage;           // keyUsage
  std::string KeyType;            // keyType
  std::string Algorithm;          // algorithm
  std::vector<std::string> APIs;  // apis
};
constexpr auto Members(const KeyAttr*) {
  using common::Field;
  return common::MemberTable("key set", Field("keyUsage", &KeyAttr::KeyUsage), Field("keyType", &KeyAttr::KeyType),
                             Field("algorithm", &KeyAttr::Algorithm), Field("apis", &KeyAttr::APIs));
}
Result<std::map<std::string, KeyAttr>> DecodeKeySet(std::string_view pText);

// GET and PUT /keyset/jwksuri/.
struct JWKSURIPolicy {
  bool EnableJWKSURI = false;  // enableJWKSURI
};
constexpr auto Members(const JWKSURIPolicy*) {
  return common::MemberTable("JWKS URI policy", common::Field("enableJWKSURI", &JWKSURIPolicy::EnableJWKSURI));
}
inline common::ojson ToJSON(const JWKSURIPolicy& pPolicy) { return common::EncodeRecord(pPolicy); }
inline Result<JWKSURIPolicy> DecodeJWKSURIPolicy(std::string_view pText) {
  return common::DecodeRecordReply<JWKSURIPolicy>(pText);
}

// Where the service publishes the key set's public keys.
std::string JWKSURI(const common::ManagementToken& pToken);

// pValue written again: members sorted by name at every level, two-space
// indent, no final line end, numbers as the shortest text of their double.
std::string EncodeSortedJSON(const nlohmann::json& pValue);
std::string FormatNumber(double pValue);

// A signed decimal integer ("+12", "-3", "007"); nothing else.
bool ParseKeyLength(const std::string& pText, int64_t& pOut);

// One line of the key list after the padded key ID.
std::string describeKey(const KeyAttr& pKey);

Error AddKey(const common::ManagementToken& pToken, const std::string& pAlgorithm, const std::string& pKeyID,
             int64_t pKeyLength);
Error GetJWKS(const common::ManagementToken& pToken, const std::string& pFile);
Error GetPEM(const common::ManagementToken& pToken, const std::string& pFile, const std::string& pKeyID);
Error RemoveKey(const common::ManagementToken& pToken, const std::string& pKeyID);
Error ImportKey(const common::ManagementToken& pToken, const std::string& pFile);
Error ListKeys(const common::ManagementToken& pToken);
Error ShowJWKSURIPolicy(const common::ManagementToken& pToken);
Error SetJWKSURIPolicy(const common::ManagementToken& pToken, bool pEnable);

}  // namespace keyset
