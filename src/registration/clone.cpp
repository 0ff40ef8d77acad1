#include "registration/clone.h"

namespace registration {

// Not built yet; the options are accepted so that the command's checks and order hold.
common::Error CloneTo(const common::ManagementToken&, const std::string&) {
  return common::Fail("cloning registrations is not available in this build");
}
common::Error CloneToAccounts(const common::ManagementToken&, const std::vector<std::string>&) {
  return common::Fail("cloning registrations is not available in this build");
}
common::Error CloneToAllDelegateAccounts(const common::ManagementToken&) {
  return common::Fail("cloning registrations is not available in this build");
}

}  // namespace registration
