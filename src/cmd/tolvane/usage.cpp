#include <cstdio>

#include "cmd/tolvane/commands.h"
#include "common/output.h"

namespace cmd {

const std::vector<Command>& CommandTable() {
  static const std::vector<Command> sTable = {
      {"api", "manage the API domains to be protected with Tolvane", nullptr},
      {"appattest", "manage AppAttest for validating instances of apps on iOS devices", nullptr},
      {"appsigncert", "manage app signing certificates", nullptr},
      {"customjwt", "manage creation of JWTs with a custom payload", nullptr},
      {"device", "manage device specific policies and state", nullptr},
      {"devicecheck", "manage DeviceCheck for assessing the authenticity of iOS devices", nullptr},
      {"filter", "manage filtering of device attributes for metrics or rejection", nullptr},
      {"forcefail", "manage any devices or app versions that should always be rejected", nullptr},
      {"forcepass", "manage any devices or development key that should always be accepted", nullptr},
      {"init", "initialize usage of this CLI tool", nullptr},
      {"keyset", "manage sets of keys that may be used to sign or encrypt Tolvane tokens", nullptr},
      {"metrics", "navigate to the Tolvane metrics graphs (live Tolvane activity metrics)", nullptr},
      {"monitoring", "manage Tolvane monitoring emails", nullptr},
      {"password", "set (and reset) passwords for protecting Tolvane access", nullptr},
      {"pin", "manage the pinning for the Tolvane API domains", nullptr},
      {"playintegrity", "manage Play Integrity for validating instances of apps on Android devices", nullptr},
      {"policy", "manage the security policy for the account", nullptr},
      {"registration", "manage app registrations for the account", nullptr},
      {"role", "select the role to use for subsequent commands", nullptr},
      {"safetynet", "manage SafetyNet for assessing Android device integrity", nullptr},
      {"sdk", "get Tolvane SDKs and initial configurations for them", nullptr},
      {"secret", "manage the Tolvane account symmetric secret", nullptr},
      {"secstrings", "manage secure strings that are only available to passing apps", nullptr},
      {"support", "provide information about how to contact Tolvane support", cmdSupport},
      {"token", "check Tolvane tokens or generate examples", nullptr},
      {"users", "issue and revoke access to the Tolvane account for other users", nullptr},
      {"web", "manage web integrations", nullptr},
      {"whoami", "show information about the current role", cmdWhoami},
  };
  return sTable;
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
    std::snprintf(aWord, sizeof aWord, "%-16s", c.word);
    aText += std::string("  ") + aWord + c.description + "\n";
  }
  common::Out() << aText;
}

}  // namespace cmd
