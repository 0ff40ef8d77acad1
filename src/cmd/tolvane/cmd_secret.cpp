/*
 * Implements the secret command, which changes or reads the account secret key, writes it as a JWK
 * or JWKS file, manages the key ID and runs message signing key operations through the secret
 * module. cmdSecret first rejects modifiers used without the option they qualify, along with
 * exclusive pairs, then runs the actions in order, validating the -get form and the
 * -messageSigningKey operation only when their step is reached.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "secret/secret.h"

namespace cmd {
namespace {

// Accepts only these exact, case sensitive strings; any other value makes the -get step fail
// before a request is made.
bool isSecretForm(const std::string& pValue) { return pValue == "base64" || pValue == "base64url" || pValue == "raw"; }

// Exact match against the five operations named in the option's description; any other value fails
// the -messageSigningKey step.
bool isMessageSigningKeyOperation(const std::string& pValue) {
  return pValue == "get-base64" || pValue == "get-base64url" || pValue == "get-raw" || pValue == "change" ||
         pValue == "clear";
}

struct Options {
  common::FlagSet& flags;
  bool* change = flags.Bool("change", "change the account secret key to a new random value");
  bool* forcePrintable =
      flags.Bool("forcePrintable", "forces change to select secret that can be obtained with -get raw");
  bool* jwe = flags.Bool("jwe", "get JWE secret in conjunction with -get, -getJWK or -getJWKS");
  bool* plain = flags.Bool("plain", "used in conjunction with -get to get the secret only");
  common::SingleString* get =
      flags.Single("get", "get the account secret key in the specified form, may be base64, base64url or raw");
  common::SingleString* getJWK =
      flags.Single("getJWK", "get a JWK, including the account secret key, and writes it to the specified file",
                   common::ValueIs::Path);
  common::SingleString* getJWKS =
      flags.Single("getJWKS", "get a JWKS, including the account secret key, and writes it to the specified file",
                   common::ValueIs::Path);
  bool* clearKeyID = flags.Bool("clearKeyID", "clear the key ID");
  common::SingleString* setKeyID = flags.Single("setKeyID", "set the key ID to the specified value");
  bool* getKeyID = flags.Bool("getKeyID", "get the current key ID");
  common::SingleString* messageSigningKey = flags.Single(
      "messageSigningKey",
      "manage any message signing key with value being either get-base64, get-base64url, get-raw, clear or change");
};

common::Error cmdSecret(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                        common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);

  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  // jwe qualifies any of the three get forms, plain only -get and forcePrintable only -change.
  if (*o.jwe && !o.get->given() && !o.getJWK->given() && !o.getJWKS->given())
    return common::Fail("cannot use -jwe without -get, -getJWK or -getJWKS");
  if (*o.plain && !o.get->given()) return common::Fail("cannot use -plain without -get");
  if (*o.forcePrintable && !*o.change) return common::Fail("cannot use -forcePrintable without -change");
  // Exclusive pairs: clearing and setting the key ID, and changing and reading the secret in one
  // run.
  if (*o.clearKeyID && o.setKeyID->given()) return common::Fail("clearKeyID and setKeyID cannot both be used");
  if (*o.change && o.get->given()) return common::Fail("change and get cannot both be used");

  if (*o.change)
    if (auto e = secret::ChangeTolvaneTokenSecret(pToken, *o.forcePrintable)) return e;
  if (o.get->given()) {
    if (!isSecretForm(o.get->value())) return common::Fail("illegal argument to -get option");
    if (auto e = secret::GetTolvaneTokenSecret(pToken, o.get->value(), *o.jwe, *o.plain)) return e;
  }
  if (o.getJWK->given())
    if (auto e = secret::GetJWK(pToken, o.getJWK->value(), *o.jwe)) return e;
  if (o.getJWKS->given())
    if (auto e = secret::GetJWKS(pToken, o.getJWKS->value(), *o.jwe)) return e;
  // Clearing is SetKeyID with an empty string; since clear and set are exclusive, their order does
  // not matter.
  if (*o.clearKeyID)
    if (auto e = secret::SetKeyID(pToken, "")) return e;
  if (o.setKeyID->given())
    if (auto e = secret::SetKeyID(pToken, o.setKeyID->value())) return e;
  // Reading the key ID follows the set and clear steps, so it shows the value this run left.
  if (*o.getKeyID)
    if (auto e = secret::GetKeyID(pToken)) return e;
  // A bad operation is rejected only at this last step, after every earlier action in the run has
  // been applied.
  if (o.messageSigningKey->given()) {
    if (!isMessageSigningKeyOperation(o.messageSigningKey->value()))
      return common::Fail("illegal argument to -messageSigningKey option");
    if (auto e = secret::MessageSigningKey(pToken, o.messageSigningKey->value())) return e;
  }
  return {};
}

}  // namespace

extern const Command sSecretCommand = {
    .word = "secret",
    .description = "manage the Tolvane account symmetric secret",
    .declare = DeclareOptions<Options>,
    .run = cmdSecret,
};

}  // namespace cmd
