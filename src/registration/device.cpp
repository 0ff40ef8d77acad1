#include "registration/device.h"

namespace registration {

// Not built yet; the option is accepted so that the command's checks and order hold.
common::Error RegisterAppFromDevice(const common::ManagementToken&, const std::string&, const std::string&, bool) {
  return common::Fail("registration from device information is not available in this build");
}

}  // namespace registration
