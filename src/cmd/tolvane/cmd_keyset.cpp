/*
 * Implements the keyset subcommand for signing and encryption keys: add, import, remove, list,
 * export of public keys as JWKS or PEM, and the JWKS URI policy. cmdKeySet validates option
 * pairing and vets -kid first. It then runs add, JWKS export, PEM export, remove, import, set
 * policy, show policy and list in that order, returning the first failure.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "keyset/keyset.h"
#include "platform/url.h"

namespace cmd {
namespace {

// flags must be the first member, as every other initializer registers through it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* kid =
      flags.Single("kid", "specifies key ID to use in conjunction with -add, -getPEM or -remove");
  common::SingleString* add = flags.Single(
      "add",
      "adds a new key with the given algorithm (may be HS256, HS384, HS512, RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384, ES512 or A256GCMKW)");
  common::SingleString* keyLength = flags.Single(
      "keyLength", "sets a key length override for RSA or symmetric keys in conjunction with the add option");
  bool* list = flags.Bool("list", "list all of the current keys in the keyset");
  common::SingleString* getJWKS =
      flags.Single("getJWKS", "writes the JWKS (public keys only) to the given file", common::ValueIs::Path);
  common::SingleString* getPEM = flags.Single(
      "getPEM", "writes the PEM (public key only) for the given -kid to the given file", common::ValueIs::Path);
  bool* remove = flags.Bool("remove", "remove the key ID specified with -kid");
  common::SingleString* importFile =
      flags.Single("import", "import a private key JWK from the specified file", common::ValueIs::Path);
  bool* getJWKSURI = flags.Bool("getJWKSURI", "gets the JWKS URI enablement policy");
  common::SingleString* setJWKSURI =
      flags.Single("setJWKSURI", "sets the JWKS URI enablement policy to either on or off");
};

common::Error cmdKeySet(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                        common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);

  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  // -kid only has meaning for add, getPEM or remove; any other use is refused.
  if (o.kid->given() && !o.add->given() && !o.getPEM->given() && !*o.remove)
    return common::Fail("cannot use kid option without add, getPEM or remove option");
  if (o.keyLength->given() && !o.add->given()) return common::Fail("cannot use keyLength option without add");
  // For getPEM and remove, the kid is vetted by platform::PathSegment; a kid given with add alone
  // skips this check.
  if (o.kid->given() && (o.getPEM->given() || *o.remove))
    if (auto s = platform::PathSegment(o.kid->value(), "kid option"); !s) return s.error();

  if (o.add->given()) {
    int64_t aLength = 0;
    // aLength stays 0 when -keyLength is omitted, and that 0 is what AddKey receives.
    if (o.keyLength->given() && !keyset::ParseKeyLength(o.keyLength->value(), aLength))
      return common::Fail("keyLength format is invalid");
    // kid may be absent here, and AddKey then gets the absent-flag value.
    if (auto e = keyset::AddKey(pToken, o.add->value(), o.kid->value(), aLength)) return e;
  }
  if (o.getJWKS->given())
    if (auto e = keyset::GetJWKS(pToken, o.getJWKS->value())) return e;
  if (o.getPEM->given()) {
    if (!o.kid->given()) return common::Fail("kid option required to specify which key to obtain PEM for");
    if (auto e = keyset::GetPEM(pToken, o.getPEM->value(), o.kid->value())) return e;
  }
  // Removal follows the exports, so -getPEM f -remove -kid k writes that key's PEM before deleting
  // it.
  if (*o.remove) {
    if (!o.kid->given()) return common::Fail("kid option required to specify which key to remove");
    if (auto e = keyset::RemoveKey(pToken, o.kid->value())) return e;
  }
  if (o.importFile->given())
    if (auto e = keyset::ImportKey(pToken, o.importFile->value())) return e;
  // Only the exact words on and off are accepted, mapped to true and false; e.g. On fails.
  if (o.setJWKSURI->given()) {
    const std::string& v = o.setJWKSURI->value();
    if (v != "on" && v != "off") return common::Fail("illegal JWKS URI policy " + v);
    if (auto e = keyset::SetJWKSURIPolicy(pToken, v == "on")) return e;
  }
  if (*o.getJWKSURI)
    if (auto e = keyset::ShowJWKSURIPolicy(pToken)) return e;
  // Listing is last, so it reflects any add, remove or import made in the same run.
  if (*o.list)
    if (auto e = keyset::ListKeys(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sKeySetCommand = {
    .word = "keyset",
    .description = "manage sets of keys that may be used to sign or encrypt Tolvane tokens",
    .declare = DeclareOptions<Options>,
    .run = cmdKeySet,
};

}  // namespace cmd
