/*
 * Implements the "appsigncert" subcommand. It decides from the -add path whether the file is a
 * keystore and checks that keystore-only and add-only options are used correctly. It then adds,
 * removes and lists certificates in that order. The keystore decision is passed to AddAppSignCert
 * together with the optional password, alias and label.
 */
#include "appsigncert/appsigncert.h"
#include "appsigncert/certificate_file.h"
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "platform/url.h"

namespace cmd {
namespace {

// flags comes first because the other members register their flags on it during initialization.
struct Options {
  common::FlagSet& flags;
  common::SingleString* add =
      flags.Single("add", "adds the public signing certificate in the specified .der/.cer/.pem/.keystore/.jks file",
                   common::ValueIs::Path);
  common::SingleString* remove =
      flags.Single("remove", "remove the app signing certificate with the given fingerprint");
  bool* list = flags.Bool("list", "list the added app signing certificates");
  bool* autoReg = flags.Bool("autoReg", "marks a newly added app signing certificate as auto-registering");
  bool* dev = flags.Bool("dev", "marks a newly added app signing certificate as being used for development");
  common::SingleString* alias =
      flags.Single("alias", "specifies a key alias when using add for a JKS format .keystore/.jks file");
  common::SingleString* storePassword =
      flags.Single("storePassword", "specifies an optional password when adding from a .keystore/.jks file");
  common::SingleString* label =
      flags.Single("label", "specifies an optional label when adding an app signing certificate");
};

common::Error cmdAppSignCert(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                             common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Keystore mode needs -add and a ".keystore" or ".jks" path, so "-add app.pem" gives false.
  bool aKeystore = o.add->given() && appsigncert::IsKeystorePath(o.add->value());
  if ((*o.autoReg || *o.dev) && !o.add->given()) return common::Fail("cannot use autoReg or dev without add");
  // alias and storePassword are refused for PEM and DER files and when nothing is added.
  if (!aKeystore && o.alias->given())
    return common::Fail("alias option can only be used with add for a .keystore/.jks file");
  if (!aKeystore && o.storePassword->given())
    return common::Fail("storePassword option can only be used with add for a .keystore/.jks file");
  if (o.label->given() && !o.add->given()) return common::Fail("label option can only be used with add");
  // The fingerprint to remove must pass as a path segment before anything is added.
  if (o.remove->given())
    if (auto s = platform::PathSegment(o.remove->value(), "remove option"); !s) return s.error();

  // Adding runs before removing, so one run can add one certificate and remove another.
  if (o.add->given())
    if (auto e = appsigncert::AddAppSignCert(pToken, o.add->value(), aKeystore, *o.autoReg, *o.dev,
                                             o.storePassword->value(), o.alias->value(), o.label->value()))
      return e;
  if (o.remove->given())
    if (auto e = appsigncert::RemoveAppSignCert(pToken, o.remove->value())) return e;
  if (*o.list)
    if (auto e = appsigncert::ListAppSignCerts(pToken)) return e;
  return {};
}

}  // namespace

// Registers the command under the word "appsigncert".
extern const Command sAppSignCertCommand = {
    .word = "appsigncert",
    .description = "manage app signing certificates",
    .declare = DeclareOptions<Options>,
    .run = cmdAppSignCert,
};

}  // namespace cmd
