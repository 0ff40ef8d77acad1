/*
 * Prints the caller's warning lines and then asks on the terminal for YES before an operation goes
 * ahead. Confirm returns an Error carrying pAborted when the answer is anything else.
 */
#include "common/confirm.h"

#include "common/active_role.h"
#include "common/output.h"
#include "platform/terminal.h"

namespace common {

bool AskYES() {
  Out() << "ATTENTION: If you wish to continue then please type YES and return: " << std::flush;
  auto aLine = platform::ReadLine();
  if (!aLine) return false;
  const std::string& s = *aLine;
  // A line read without its trailing line feed, as at end of input, counts as no, while any line
  // starting with YES passes, so "YESterday\n" is accepted too.
  return !s.empty() && s.back() == '\n' && s.size() >= 3 && s.compare(0, 3, "YES") == 0;
}

std::string ImpactWarning(const std::string& pAction) {
  return "WARNING: " + pAction + " will have an immediate impact on your apps in production";
}

Error Confirm(const ManagementToken* pToken, const std::vector<std::string>& pWarnings, const std::string& pAborted) {
  if (pToken) WarnIfMultipleAccount(*pToken);
  for (const auto& w : pWarnings) Println(w);
  if (!AskYES()) return Fail(pAborted);
  return {};
}

}  // namespace common
