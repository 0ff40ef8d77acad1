#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "password/password.h"

namespace cmd {
namespace {

common::Error cmdPassword(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aClearWithCode = aFlags.Single("clearWithCode", "clear password for the current user role given a reset code",
                                       "clearWithCode option used multiple times");
  bool* aSendCode =
      aFlags.Bool("sendCode", "send a password reset code to the email associated with the current user role");
  auto* aSetWithCode = aFlags.Single("setWithCode", "set a password for current user role given a reset code",
                                     "setWithCode option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  if (*aSendCode)
    if (auto e = password::SendCode(pToken)) return e;
  if (aSetWithCode->given())
    if (auto e = password::SetWithCode(pToken, aSetWithCode->value())) return e;
  if (aClearWithCode->given())
    if (auto e = password::ClearWithCode(pToken, aClearWithCode->value())) return e;
  return {};
}

const Registration sRegistration("password", cmdPassword);

}  // namespace
}  // namespace cmd
