// The list of device IDs whose attestations always pass, and the
// development key with which an app build is forced to pass.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace forcepass {

using common::Error;
using common::Result;

// Reply of GET /forcepass/devkey/.
struct ForcePassDevKey {
  std::string DevKey;  // left out when empty
};

constexpr auto Members(const ForcePassDevKey*) {
  return common::MemberTable("development key", common::Field("devKey", &ForcePassDevKey::DevKey));
}

inline Result<ForcePassDevKey> DecodeForcePassDevKey(std::string_view pBody) {
  return common::DecodeRecordReply<ForcePassDevKey>(pBody);
}

Error AddDevice(const common::ManagementToken& pToken, const std::string& pDeviceID);
Error RemoveDevice(const common::ManagementToken& pToken, const std::string& pDeviceID);
Error ListDevices(const common::ManagementToken& pToken);
Error ShowDevKey(const common::ManagementToken& pToken);
Error ChangeDevKey(const common::ManagementToken& pToken);

}  // namespace forcepass
