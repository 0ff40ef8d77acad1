// The YES confirmation before an operation with an immediate effect.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"

namespace common {

// Gives the multiple-account warning when pToken is given, prints the
// warning lines and asks for YES. Fails with pAborted ("<operation> aborted").
Error Confirm(const ManagementToken* pToken, const std::vector<std::string>& pWarnings, const std::string& pAborted);

// "WARNING: <pAction> will have an immediate impact on your apps in production".
std::string ImpactWarning(const std::string& pAction);

// Only the prompt and the answer: true when the line began with YES and
// ended at a line feed.
bool AskYES();

}  // namespace common
