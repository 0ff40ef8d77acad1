/*
 * Implements the password subcommand, which sends a reset code and sets or clears the current
 * role's password with such a code. It runs in the NoLogin phase. The three actions run in the
 * order send, set, clear, stopping at the first error.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "common/output.h"
#include "password/password.h"

namespace cmd {
namespace {

// flags is first because the members after it are initialized by calling it.
struct Options {
  common::FlagSet& flags;
  common::SingleString* clearWithCode =
      flags.Single("clearWithCode", "clear password for the current user role given a reset code");
  bool* sendCode =
      flags.Bool("sendCode", "send a password reset code to the email associated with the current user role");
  common::SingleString* setWithCode =
      flags.Single("setWithCode", "set a password for current user role given a reset code");
};

common::Error cmdPassword(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                          common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }
  // Sending comes first, though a code sent now cannot yet be used by set or clear in the same
  // run.
  if (*o.sendCode)
    if (auto e = password::SendCode(pToken)) return e;
  // Set precedes clear, so giving both sets a password and then clears it.
  if (o.setWithCode->given())
    if (auto e = password::SetWithCode(pToken, o.setWithCode->value())) return e;
  if (o.clearWithCode->given())
    if (auto e = password::ClearWithCode(pToken, o.clearWithCode->value())) return e;
  return {};
}

}  // namespace

extern const Command sPasswordCommand = {
    .word = "password",
    .description = "set (and reset) passwords for protecting Tolvane access",
    .phase = Phase::NoLogin,
    .declare = DeclareOptions<Options>,
    .run = cmdPassword,
};

}  // namespace cmd
