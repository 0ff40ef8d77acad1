#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "secret/secret.h"

namespace cmd {
namespace {

bool isSecretForm(const std::string& pValue) { return pValue == "base64" || pValue == "base64url" || pValue == "raw"; }

bool isMessageSigningKeyOperation(const std::string& pValue) {
  return pValue == "get-base64" || pValue == "get-base64url" || pValue == "get-raw" || pValue == "change" ||
         pValue == "clear";
}

common::Error cmdSecret(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  bool* aChange = aFlags.Bool("change", "change the account secret key to a new random value");
  bool* aForcePrintable =
      aFlags.Bool("forcePrintable", "forces change to select secret that can be obtained with -get raw");
  bool* aJWE = aFlags.Bool("jwe", "get JWE secret in conjunction with -get, -getJWK or -getJWKS");
  bool* aPlain = aFlags.Bool("plain", "used in conjunction with -get to get the secret only");
  auto* aGet = aFlags.Single("get", "get the account secret key in the specified form, may be base64, base64url or raw",
                             "get option used multiple times");
  auto* aGetJWK =
      aFlags.Single("getJWK", "get a JWK, including the account secret key, and writes it to the specified file",
                    "getJWK option used multiple times", common::ValueIs::Path);
  auto* aGetJWKS =
      aFlags.Single("getJWKS", "get a JWKS, including the account secret key, and writes it to the specified file",
                    "getJWKS option used multiple times", common::ValueIs::Path);
  bool* aClearKeyID = aFlags.Bool("clearKeyID", "clear the key ID");
  auto* aSetKeyID =
      aFlags.Single("setKeyID", "set the key ID to the specified value", "setKeyID option used multiple times");
  bool* aGetKeyID = aFlags.Bool("getKeyID", "get the current key ID");
  auto* aMessageSigningKey = aFlags.Single(
      "messageSigningKey",
      "manage any message signing key with value being either get-base64, get-base64url, get-raw, clear or change",
      "messageSigningKey option used multiple times");
  common::ParseOrExit(aFlags, pArgs);

  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  if (*aJWE && !aGet->given() && !aGetJWK->given() && !aGetJWKS->given())
    return common::Fail("cannot use -jwe without -get, -getJWK or -getJWKS");
  if (*aPlain && !aGet->given()) return common::Fail("cannot use -plain without -get");
  if (*aForcePrintable && !*aChange) return common::Fail("cannot use -forcePrintable without -change");
  if (*aClearKeyID && aSetKeyID->given()) return common::Fail("clearKeyID and setKeyID cannot both be used");
  if (*aChange && aGet->given()) return common::Fail("change and get cannot both be used");

  if (*aChange)
    if (auto e = secret::ChangeTolvaneTokenSecret(pToken, *aForcePrintable)) return e;
  if (aGet->given()) {
    if (!isSecretForm(aGet->value())) return common::Fail("illegal argument to -get option");
    if (auto e = secret::GetTolvaneTokenSecret(pToken, aGet->value(), *aJWE, *aPlain)) return e;
  }
  if (aGetJWK->given())
    if (auto e = secret::GetJWK(pToken, aGetJWK->value(), *aJWE)) return e;
  if (aGetJWKS->given())
    if (auto e = secret::GetJWKS(pToken, aGetJWKS->value(), *aJWE)) return e;
  if (*aClearKeyID)
    if (auto e = secret::SetKeyID(pToken, "")) return e;
  if (aSetKeyID->given())
    if (auto e = secret::SetKeyID(pToken, aSetKeyID->value())) return e;
  if (*aGetKeyID)
    if (auto e = secret::GetKeyID(pToken)) return e;
  if (aMessageSigningKey->given()) {
    if (!isMessageSigningKeyOperation(aMessageSigningKey->value()))
      return common::Fail("illegal argument to -messageSigningKey option");
    if (auto e = secret::MessageSigningKey(pToken, aMessageSigningKey->value())) return e;
  }
  return {};
}

const Registration sRegistration("secret", cmdSecret);

}  // namespace
}  // namespace cmd
