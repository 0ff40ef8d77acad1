// Device IDs: 16 bytes in standard base64 with padding, written URL-safe
// without padding in endpoint paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace device {

// The filtered security policy device.
inline constexpr const char* sFilteredSecPolicyDevice = "++FilteredSecPolicy++w==";

// "device <id> is not valid device ID" / "device <id> is not valid length for a device ID".
common::Error ValidateDeviceID(const std::string& pDeviceID);

// The path segment of a device ID: "/" -> "_", "+" -> "-", "=" dropped, then
// percent-encoded; "." and ".." are refused.
common::Result<std::string> DevicePathID(const std::string& pDeviceID);

struct StreamInfo {
  std::string DeviceID;
  std::string AddTime;  // RFC 3339
};

constexpr auto Members(const StreamInfo*) {
  using common::Field;
  return common::MemberTable("device stream", Field("deviceID", &StreamInfo::DeviceID),
                             Field("addTime", &StreamInfo::AddTime));
}

// GET /device-stream/<no-clear|clear>/ decoded as a GetDeviceStream.
common::Result<std::vector<StreamInfo>> GetDeviceStream(const common::ManagementToken& pToken, bool pDoClear);

// The one device that fetched a token within the last 120 seconds before pNow.
common::Result<std::string> LatestDeviceIDOf(const std::vector<StreamInfo>& pStream, int64_t pNow);

// GET /device-stream/no-clear/ and LatestDeviceIDOf now.
common::Result<std::string> GetLatestDeviceID(const common::ManagementToken& pToken);

// "latest" resolved through GetLatestDeviceID, any other ID returned as typed.
common::Result<std::string> ResolveDeviceID(const common::ManagementToken& pToken, const std::string& pDeviceID);

}  // namespace device
