/*
 * Holds the table of top-level commands and looks commands up by word. sCommands points at each
 * Command in usage order; FindCommand scans it, or a caller-given span of rows such as the web
 * integrations, and returns the first row whose word or alias equals the input exactly. PrintUsage
 * renders the same table as the top-level help text.
 */
#include "cmd/tolvane/commands.h"

#include <cstdio>

#include "common/output.h"

namespace cmd {

// Each defined in its cmd_<word>.cpp.
extern const Command sAPICommand;
extern const Command sAppAttestCommand;
extern const Command sAppSignCertCommand;
extern const Command sCustomJWTCommand;
extern const Command sDeviceCommand;
extern const Command sDeviceCheckCommand;
extern const Command sFilterCommand;
extern const Command sForceFailCommand;
extern const Command sForcePassCommand;
extern const Command sInitCommand;
extern const Command sKeySetCommand;
extern const Command sMetricsCommand;
extern const Command sMonitoringCommand;
extern const Command sPasswordCommand;
extern const Command sPinCommand;
extern const Command sPlayIntegrityCommand;
extern const Command sPolicyCommand;
extern const Command sRegistrationCommand;
extern const Command sRoleCommand;
extern const Command sSafetyNetCommand;
extern const Command sSDKCommand;
extern const Command sSecretCommand;
extern const Command sSecStringsCommand;
extern const Command sSupportCommand;
extern const Command sTokenCommand;
extern const Command sUsersCommand;
extern const Command sWebCommand;
extern const Command sWhoamiCommand;

namespace {

// In usage order.
const Command* const sCommands[] = {
    &sAPICommand,
    &sAppAttestCommand,
    &sAppSignCertCommand,
    &sCustomJWTCommand,
    &sDeviceCommand,
    &sDeviceCheckCommand,
    &sFilterCommand,
    &sForceFailCommand,
    &sForcePassCommand,
    &sInitCommand,
    &sKeySetCommand,
    &sMetricsCommand,
    &sMonitoringCommand,
    &sPasswordCommand,
    &sPinCommand,
    &sPlayIntegrityCommand,
    &sPolicyCommand,
    &sRegistrationCommand,
    &sRoleCommand,
    &sSafetyNetCommand,
    &sSDKCommand,
    &sSecretCommand,
    &sSecStringsCommand,
    &sSupportCommand,
    &sTokenCommand,
    &sUsersCommand,
    &sWebCommand,
    &sWhoamiCommand,
};

// Case-sensitive exact match against the row's word first, then each alias in order.
bool names(const Command& pRow, const std::string& pWord) {
  if (pWord == pRow.word) return true;
  for (const char* a : pRow.aliases)
    if (pWord == a) return true;
  return false;
}

}  // namespace

std::span<const Command* const> Commands() { return sCommands; }

// Linear scan in table order, so if two rows shared a word the earlier would win; returns nullptr
// when nothing matches.
const Command* FindCommand(const std::string& pWord) {
  for (const Command* c : sCommands)
    if (names(*c, pWord)) return c;
  return nullptr;
}

// Returns a pointer into pRows, valid only while the caller's rows live; web passes its static
// integration table.
const Command* FindCommand(std::span<const Command> pRows, const std::string& pWord) {
  for (const Command& c : pRows)
    if (names(c, pWord)) return &c;
  return nullptr;
}

void PrintUsage() {
  std::string aText =
      "Usage:\n"
      "  tolvane <command> [command specific options]...\n"
      "\n"
      "Help:\n"
      "  tolvane <command>\n"
      "\n"
      "Commands:\n";
  // Words are padded to 16 columns, wider than the 14 used for web integrations; the whole text is
  // built first and written to common::Out() once.
  for (const Command* c : sCommands) {
    char aWord[32];
    std::snprintf(aWord, sizeof aWord, "%-16s", c->word);
    aText += std::string("  ") + aWord + c->description + "\n";
  }
  common::Out() << aText;
}

}  // namespace cmd
