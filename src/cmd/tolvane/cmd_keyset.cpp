#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "keyset/keyset.h"
#include "platform/url.h"

namespace cmd {
namespace {

common::Error cmdKeySet(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aKID = aFlags.Single("kid", "specifies key ID to use in conjunction with -add, -getPEM or -remove",
                             "kid option used multiple times");
  auto* aAdd = aFlags.Single("add",
                             "adds a new key with the given algorithm (may be HS256, HS384, HS512, RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384, ES512 or A256GCMKW)",
                             "add option used multiple times");
  auto* aKeyLength = aFlags.Single(
      "keyLength", "sets a key length override for RSA or symmetric keys in conjunction with the add option",
      "keyLength option used multiple times");
  bool* aList = aFlags.Bool("list", "list all of the current keys in the keyset");
  auto* aGetJWKS = aFlags.Single("getJWKS", "writes the JWKS (public keys only) to the given file",
                                 "getJWKS option used multiple times", common::ValueIs::Path);
  auto* aGetPEM = aFlags.Single("getPEM", "writes the PEM (public key only) for the given -kid to the given file",
                                "getPEM option used multiple times", common::ValueIs::Path);
  bool* aRemove = aFlags.Bool("remove", "remove the key ID specified with -kid");
  auto* aImport =
      aFlags.Single("import", "import a private key JWK from the specified file", "import option used multiple times",
                    common::ValueIs::Path);
  bool* aGetJWKSURI = aFlags.Bool("getJWKSURI", "gets the JWKS URI enablement policy");
  auto* aSetJWKSURI = aFlags.Single("setJWKSURI", "sets the JWKS URI enablement policy to either on or off",
                                    "setJWKSURI option used multiple times");
  common::ParseOrExit(aFlags, pArgs);

  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  if (aKID->given() && !aAdd->given() && !aGetPEM->given() && !*aRemove)
    return common::Fail("cannot use kid option without add, getPEM or remove option");
  if (aKeyLength->given() && !aAdd->given()) return common::Fail("cannot use keyLength option without add");
  if (aKID->given() && (aGetPEM->given() || *aRemove))
    if (auto s = platform::PathSegment(aKID->value(), "kid option"); !s) return s.error();

  if (aAdd->given()) {
    int64_t aLength = 0;
    if (aKeyLength->given() && !keyset::ParseKeyLength(aKeyLength->value(), aLength))
      return common::Fail("keyLength format is invalid");
    if (auto e = keyset::AddKey(pToken, aAdd->value(), aKID->value(), aLength)) return e;
  }
  if (aGetJWKS->given())
    if (auto e = keyset::GetJWKS(pToken, aGetJWKS->value())) return e;
  if (aGetPEM->given()) {
    if (!aKID->given()) return common::Fail("kid option required to specify which key to obtain PEM for");
    if (auto e = keyset::GetPEM(pToken, aGetPEM->value(), aKID->value())) return e;
  }
  if (*aRemove) {
    if (!aKID->given()) return common::Fail("kid option required to specify which key to remove");
    if (auto e = keyset::RemoveKey(pToken, aKID->value())) return e;
  }
  if (aImport->given())
    if (auto e = keyset::ImportKey(pToken, aImport->value())) return e;
  if (aSetJWKSURI->given()) {
    const std::string& v = aSetJWKSURI->value();
    if (v != "on" && v != "off") return common::Fail("illegal JWKS URI policy " + v);
    if (auto e = keyset::SetJWKSURIPolicy(pToken, v == "on")) return e;
  }
  if (*aGetJWKSURI)
    if (auto e = keyset::ShowJWKSURIPolicy(pToken)) return e;
  if (*aList)
    if (auto e = keyset::ListKeys(pToken)) return e;
  return {};
}

const Registration sRegistration("keyset", cmdKeySet);

}  // namespace
}  // namespace cmd
