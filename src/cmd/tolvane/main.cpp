// Entry point: settles the token in use, runs the login step, the version
// check and the support refresh, and dispatches on the command word.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tolvane/commands.h"
#include "common/active_role.h"
#include "common/configuration.h"
#include "common/output.h"
#include "common/protected_token.h"
#include "common/tool_info.h"
#include "platform/system.h"

namespace {

[[noreturn]] void finish(const common::Error& pError) {
  // An error may quote the service or a file: never raw control bytes.
  if (pError && !pError.text().empty()) common::Println(common::EscapeControls(pError.text()));
  // Buffered output fails only now, if at all: that ends the run with 1.
  common::Out() << std::flush;
  common::Err() << std::flush;
  std::exit(pError ? 1 : 0);
}

std::string stripLineFeedsAndSpaces(const std::string& pText) {
  std::string aOut;
  for (char c : pText)
    if (c != '\n' && c != ' ') aOut += c;
  return aOut;
}

// The token in use and where it came from.
struct TokenChoice {
  common::ManagementToken token;
  bool fromActiveRole = false;
  bool fromFile = false;  // a token file after the command word, which then leaves the arguments
};

common::Result<std::optional<common::ManagementToken>> tokenFromEnvironment() {
  const char* aEnv = std::getenv("TOLVANE_MANAGEMENT_TOKEN");
  if (!aEnv || !*aEnv) return std::optional<common::ManagementToken>();
  auto aDecoded = common::DecodeManagementToken(aEnv);
  if (!aDecoded) return common::Fail("TOLVANE_MANAGEMENT_TOKEN error: " + aDecoded.error().text());
  return std::optional<common::ManagementToken>(*aDecoded);
}

// A token file after the command word wins over the environment, which wins
// over the active role; each override is said.
common::Result<TokenChoice> chooseToken(std::optional<common::ManagementToken> pFromEnvironment,
                                        const common::Configuration& pConfig, const std::vector<std::string>& pArgs) {
  std::optional<common::ManagementToken> aToken = std::move(pFromEnvironment);
  TokenChoice aChoice;
  if (auto aActive = common::GetActiveRole(pConfig)) {
    if (aToken) {
      common::Warn("active role being overridden by TOLVANE_MANAGEMENT_TOKEN environment variable");
    } else {
      aToken = *aActive;
      aChoice.fromActiveRole = true;
    }
  }

  if (pArgs.size() > 2 && (pArgs[2].empty() || pArgs[2][0] != '-')) {
    struct stat aSt {};
    const std::string& aFile = pArgs[2];
    if (stat(aFile.c_str(), &aSt) == 0 || aFile.empty()) {
      if (aChoice.fromActiveRole) common::Warn("active role being overridden by management token parameter " + aFile);
      auto aData = platform::ReadWholeFile(aFile);
      if (!aData)
        return common::Fail("failed to load management token from file " + aFile + ", error: " + aData.error().text());
      auto aDecoded = common::DecodeManagementToken(stripLineFeedsAndSpaces(*aData));
      if (!aDecoded)
        return common::Fail("failed to decode management token from file " + aFile + ", error: " +
                            aDecoded.error().text());
      aToken = *aDecoded;
      aChoice.fromActiveRole = false;
      aChoice.fromFile = true;
    }
  }

  if (!aToken) {
    if (!pConfig.InitialisedAccounts.empty()) {
      common::ShowRoleOptions(pConfig, "there is no active role, ", false, common::Out());
      return common::Fail("");
    }
    return common::Fail("you need to setup Tolvane access with \"tolvane init\"");
  }
  aChoice.token = *aToken;
  return aChoice;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  common::CheckStandardStreams();
  std::vector<std::string> aArgs(argv, argv + argc);
  if (aArgs.size() < 2) {
    common::Println("Tolvane Tool " + std::string(common::sToolVersion));
    common::Println("");
    cmd::PrintUsage();
    finish(common::Fail(""));
  }
  const std::string aWord = aArgs[1];
  // A word not in the table goes through the usual start steps before it is refused.
  const cmd::Command* aCommand = cmd::FindCommand(aWord);
  const cmd::Phase aPhase = aCommand ? aCommand->phase : cmd::Phase::Usual;

  auto aFromEnvironment = tokenFromEnvironment();
  if (!aFromEnvironment) finish(aFromEnvironment.error());

  auto aConfig = common::LoadConfiguration();
  if (!aConfig) finish(common::Fail("cannot load configuration file: " + aConfig.error().text()));

  if (aPhase == cmd::Phase::Configuration) finish(aCommand->run(aArgs, common::ManagementToken{}, *aConfig));

  auto aChoice = chooseToken(*aFromEnvironment, *aConfig, aArgs);
  if (!aChoice) finish(aChoice.error());
  const common::ManagementToken& aToken = aChoice->token;
  const bool aFromActiveRole = aChoice->fromActiveRole;
  const bool aTokenFile = aChoice->fromFile;

  size_t aFirst = aTokenFile ? 2 : 1;
  std::vector<std::string> aCommandArgs(aArgs.begin() + (long)aFirst, aArgs.end());
  aCommandArgs[0] = "tolvane " + aWord;

  if (aPhase == cmd::Phase::Usual) {
    auto aVersion = common::PerformLoginIfRequired(*aConfig, aToken, aFromActiveRole);
    if (!aVersion) finish(aVersion.error());
    if (auto e = common::checkToolVersion(*aVersion)) finish(e);
    if (auto e = common::updateCachedSupportInfo(*aConfig, aToken))
      common::Warn("Cannot get support information: " + e.text());
  }

  if (!aCommand) {
    cmd::PrintUsage();
    finish(common::Fail("unknown command " + aWord));
  }
  finish(aCommand->run(aCommandArgs, aToken, *aConfig));
}
