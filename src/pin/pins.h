// Pin management: the pins of the API domains, forcing their application,
// the pinning test URL and the managed trust roots policy.
#pragma once

#include <string>

#include "common/error.h"
#include "common/management_token.h"
#include "pin/records.h"

namespace pin {

Result<APIConfigurationMap> getAllAPIConfiguration(const common::ManagementToken& pToken);
// Admin only; asks for confirmation before the PUT.
Error setAllAPIConfiguration(const common::ManagementToken& pToken, const APIConfigurationMap& pMap);

// A pin typed by the user: standard base64 of 32 bytes. pAction names the
// option in the messages ("add", "remove").
Error CheckTypedPin(const std::string& pPin, const std::string& pAction);

Error ListPins(const common::ManagementToken& pToken, const std::string& pDomain);
Error AddPin(const common::ManagementToken& pToken, const std::string& pDomain, const std::string& pPin);
Error RemovePin(const common::ManagementToken& pToken, const std::string& pDomain, const std::string& pPin);
Error ForceApplyPins(const common::ManagementToken& pToken);

Error ShowPinTestURL(const common::ManagementToken& pToken);
// An empty pURL clears the setting.
Error SetPinTestURL(const common::ManagementToken& pToken, const std::string& pURL);

// "on" or "off".
Result<std::string> GetManagedTrustRootsPolicy(const common::ManagementToken& pToken);
Error SetManagedTrustRootsPolicy(const common::ManagementToken& pToken, bool pUseManagedTrustRoots);

}  // namespace pin
