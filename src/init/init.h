// Giving this machine access to an account, or taking all access away.
#pragma once

#include <string>
#include <vector>

#include "common/configuration.h"
#include "common/error.h"
#include "common/flags.h"

namespace init {

// The service's initialisation host, used when no domain is given.
inline constexpr const char* sDefaultOnboardingBaseURL = "https://admin-init.tolvane.com";

std::string OnboardingURL(const std::string& pDomain);

// The forms of the command, as its usage lists them.
inline constexpr common::UsageForm sUsageForms[] = {
    {"tolvane init <account-name> <onboarding-code> [<domain>]",
     "initialize access to an tolvane account given an onboarding code received by email"},
    {"tolvane init <account-name> <email> [<domain>]", "request a new onboarding code by email to recover access"},
    {"tolvane init <management-token-path>", "initialize access given a path to an existing management token"},
    {"tolvane init remove-all", "removes access to all accounts"},
};

common::Error ImportWithOnboardingCode(common::Configuration& pConfig, const std::string& pAccount,
                                       const std::string& pCode, const std::string& pDomain);
common::Error ImportFromFile(common::Configuration& pConfig, const std::string& pPath);
common::Error RecoveryRequest(const std::string& pAccount, const std::string& pEmail, const std::string& pDomain);
common::Error RemoveAll();
// pArgs as given to the program: pArgs[1] is "init".
common::Error cmdInit(common::Configuration& pConfig, const std::vector<std::string>& pArgs);

// Checks a typed recovery PIN: white space at both ends removed, six decimal
// digits (a leading '+' is accepted).
common::Result<std::string> CheckRecoveryPIN(const std::string& pLine);

}  // namespace init
