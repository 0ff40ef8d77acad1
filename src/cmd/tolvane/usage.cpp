/*
 * Holds the table of command words with their one-line descriptions, maps alias words to their
 * command, keeps a registry from word to handler, and prints the usage text. Handlers are added by
 * constructing Registration objects and found again through FindHandler. PrintUsage reads only the
 * table, so a word that is registered but has no table entry gets no usage line.
 */
#include <cstdio>
#include <map>

#include "cmd/tolvane/commands.h"
#include "common/output.h"

namespace cmd {

const std::vector<Command>& CommandTable() {
  // Built once on the first call and shared by every caller after that; its order is the order of
  // the usage listing.
  static const std::vector<Command> sTable = {
      {"api", "manage the API domains to be protected with Tolvane"},
      {"appattest", "manage AppAttest for validating instances of apps on iOS devices"},
      {"appsigncert", "manage app signing certificates"},
      {"customjwt", "manage creation of JWTs with a custom payload"},
      {"device", "manage device specific policies and state"},
      {"devicecheck", "manage DeviceCheck for assessing the authenticity of iOS devices"},
      {"filter", "manage filtering of device attributes for metrics or rejection"},
      {"forcefail", "manage any devices or app versions that should always be rejected"},
      {"forcepass", "manage any devices or development key that should always be accepted"},
      {"init", "initialize usage of this CLI tool"},
      {"keyset", "manage sets of keys that may be used to sign or encrypt Tolvane tokens"},
      {"metrics", "navigate to the Tolvane metrics graphs (live Tolvane activity metrics)"},
      {"monitoring", "manage Tolvane monitoring emails"},
      {"password", "set (and reset) passwords for protecting Tolvane access"},
      {"pin", "manage the pinning for the Tolvane API domains"},
      {"playintegrity", "manage Play Integrity for validating instances of apps on Android devices"},
      {"policy", "manage the security policy for the account"},
      {"registration", "manage app registrations for the account"},
      {"role", "select the role to use for subsequent commands"},
      {"safetynet", "manage SafetyNet for assessing Android device integrity"},
      {"sdk", "get Tolvane SDKs and initial configurations for them"},
      {"secret", "manage the Tolvane account symmetric secret"},
      {"secstrings", "manage secure strings that are only available to passing apps"},
      {"support", "provide information about how to contact Tolvane support"},
      {"token", "check Tolvane tokens or generate examples"},
      {"users", "issue and revoke access to the Tolvane account for other users"},
      {"web", "manage web integrations"},
      {"whoami", "show information about the current role"},
  };
  return sTable;
}

std::string CanonicalWord(const std::string& pWord) {
  // Aliases are searched in order and the first matching word gives the command; a word with no
  // alias comes back unchanged.
  for (const auto& a : sAliases)
    if (pWord == a.word) return a.command;
  return pWord;
}

namespace {
std::map<std::string, Handler>& registry() {
  // A function-local static is built on first use, so Registration objects constructed during
  // static initialisation in other files find the map ready.
  static std::map<std::string, Handler> sHandlers;
  return sHandlers;
}
}  // namespace

// Registering the same word a second time replaces the first handler.
Registration::Registration(const char* pWord, Handler pHandler) { registry()[pWord] = pHandler; }

Handler FindHandler(const std::string& pWord) {
  // An unregistered word gives nullptr, which the caller has to check before calling.
  auto it = registry().find(pWord);
  return it == registry().end() ? nullptr : it->second;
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
  for (const auto& c : CommandTable()) {
    char aWord[32];
    // %-16s pads the word with spaces to 16 characters so the descriptions line up: "api" becomes
    // "api" followed by 13 spaces. The 32-byte buffer cuts any word longer than 31 characters.
    std::snprintf(aWord, sizeof aWord, "%-16s", c.word);
    aText += std::string("  ") + aWord + c.description + "\n";
  }
  common::Out() << aText;
}

}  // namespace cmd
