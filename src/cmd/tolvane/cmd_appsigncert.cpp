#include "appsigncert/appsigncert.h"
#include "appsigncert/certificate_file.h"
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "platform/url.h"

namespace cmd {
namespace {

common::Error cmdAppSignCert(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAdd = aFlags.Single("add", "adds the public signing certificate in the specified .der/.cer/.pem/.keystore/.jks file",
                             "add option used multiple times", common::ValueIs::Path);
  auto* aRemove = aFlags.Single("remove", "remove the app signing certificate with the given fingerprint",
                                "remove option used multiple times");
  bool* aList = aFlags.Bool("list", "list the added app signing certificates");
  bool* aAutoReg = aFlags.Bool("autoReg", "marks a newly added app signing certificate as auto-registering");
  bool* aDev = aFlags.Bool("dev", "marks a newly added app signing certificate as being used for development");
  auto* aAlias = aFlags.Single("alias", "specifies a key alias when using add for a JKS format .keystore/.jks file",
                               "alias option used multiple times");
  auto* aStorePassword =
      aFlags.Single("storePassword", "specifies an optional password when adding from a .keystore/.jks file",
                    "storePassword option used multiple times");
  auto* aLabel = aFlags.Single("label", "specifies an optional label when adding an app signing certificate",
                               "label option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  bool aKeystore = aAdd->given() && appsigncert::IsKeystorePath(aAdd->value());
  if ((*aAutoReg || *aDev) && !aAdd->given()) return common::Fail("cannot use autoReg or dev without add");
  if (!aKeystore && aAlias->given())
    return common::Fail("alias option can only be used with add for a .keystore/.jks file");
  if (!aKeystore && aStorePassword->given())
    return common::Fail("storePassword option can only be used with add for a .keystore/.jks file");
  if (aLabel->given() && !aAdd->given()) return common::Fail("label option can only be used with add");
  if (aRemove->given())
    if (auto s = platform::PathSegment(aRemove->value(), "remove option"); !s) return s.error();

  if (aAdd->given())
    if (auto e = appsigncert::AddAppSignCert(pToken, aAdd->value(), aKeystore, *aAutoReg, *aDev,
                                             aStorePassword->value(), aAlias->value(), aLabel->value()))
      return e;
  if (aRemove->given())
    if (auto e = appsigncert::RemoveAppSignCert(pToken, aRemove->value())) return e;
  if (*aList)
    if (auto e = appsigncert::ListAppSignCerts(pToken)) return e;
  return {};
}

const Registration sRegistration("appsigncert", cmdAppSignCert);

}  // namespace
}  // namespace cmd
