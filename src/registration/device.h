// Registering the app that a device last ran, from the information it captured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace registration {

// What a device last captured (GET /device-info/<id>/).
struct GetDeviceLatestInfo {
  std::optional<std::string> CaptureTimeText;  // RFC 3339
  std::vector<std::string> Info;
  std::optional<int64_t> CaptureTime;  // the text in Unix seconds; not on the wire
};

constexpr auto Members(const GetDeviceLatestInfo*) {
  return common::MemberTable("device info", common::Field("captureTime", &GetDeviceLatestInfo::CaptureTimeText),
                             common::Field("info", &GetDeviceLatestInfo::Info));
}

// The reply body; a capture time that is not RFC 3339 fails.
common::Result<GetDeviceLatestInfo> DecodeDeviceLatestInfo(const std::string& pBody);

common::Error RegisterAppFromDevice(const common::ManagementToken& pToken, const std::string& pDeviceID,
                                    const std::string& pExpireAfter, bool pPlaySigned);

}  // namespace registration
