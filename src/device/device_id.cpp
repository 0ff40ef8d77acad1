/*
 * Validates device IDs, turns them into path segments, and resolves "latest" through the device
 * stream of recent token fetches. GetDeviceStream reads the stream, and LatestDeviceIDOf picks the
 * single device seen in the last 120 seconds. ResolveDeviceID uses both only when the ID typed is
 * exactly "latest".
 */
#include "device/device_id.h"

#include "common/http.h"
#include "common/reply.h"
#include "platform/base64.h"
#include "platform/system.h"
#include "platform/url.h"

namespace device {

common::Error ValidateDeviceID(const std::string& pDeviceID) {
  // The ID must decode as standard base64 to exactly 16 bytes. A failed decode and a wrong length
  // give different messages.
  auto aBytes = platform::DecodeBase64Std(pDeviceID);
  if (!aBytes) return common::Fail("device " + pDeviceID + " is not valid device ID");
  if (aBytes->size() != 16) return common::Fail("device " + pDeviceID + " is not valid length for a device ID");
  return {};
}

common::Result<std::string> DevicePathID(const std::string& pDeviceID) {
  return platform::PathSegment(platform::PathSafe(pDeviceID), "device ID");
}

namespace {

// The deviceStream list of a GET /device-stream/ reply; none when absent.
common::Result<std::vector<StreamInfo>> decodeDeviceStream(std::string_view pBody) {
  const std::string aRecord = "device stream";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  const auto* aList = common::member::Find(*aParsed, "deviceStream");
  // An absent deviceStream gives an empty list rather than an error, so LatestDeviceIDOf then
  // reports that no devices were seen.
  if (!aList) return std::vector<StreamInfo>{};
  // Members are named after the reply, not the item: "device stream: deviceID".
  return common::DecodeItems<StreamInfo>(*aList, aRecord + ": deviceStream", aRecord + ": deviceStream item");
}

}  // namespace

common::Result<std::vector<StreamInfo>> GetDeviceStream(const common::ManagementToken& pToken, bool pDoClear) {
  auto r = common::DoHTTPRequest(pToken, "GET", pDoClear ? "/device-stream/clear/" : "/device-stream/no-clear/");
  if (auto e = common::CheckReply(r, "getting fetch info")) return e;
  return decodeDeviceStream(r.body);
}

common::Result<std::string> LatestDeviceIDOf(const std::vector<StreamInfo>& pStream, int64_t pNow) {
  // Entries at or before the cut-off are skipped. With pNow 1000, an addTime of 880 is dropped and
  // 881 is kept.
  const int64_t aCutOff = pNow - 120;
  std::string aFound;
  for (const auto& s : pStream) {
    auto aTime = platform::ParseRFC3339(s.AddTime);
    // Every entry's time is parsed, even one outside the window, so a single bad time fails the
    // whole lookup.
    if (!aTime) return common::Fail("device stream: addTime: invalid time " + common::Excerpt(s.AddTime));
    if (*aTime <= aCutOff) continue;
    // Repeated entries for the same device are accepted; a second, different ID inside the window
    // fails.
    if (!aFound.empty() && aFound != s.DeviceID)
      return common::Fail("multiple different devices have used the account in the last 2 minutes");
    aFound = s.DeviceID;
  }
  if (aFound.empty()) return common::Fail("no devices have used the account in the last 2 minutes");
  return aFound;
}

common::Result<std::string> GetLatestDeviceID(const common::ManagementToken& pToken) {
  auto aStream = GetDeviceStream(pToken, false);
  if (!aStream) return aStream.error();
  return LatestDeviceIDOf(*aStream, platform::NowUnix());
}

common::Result<std::string> ResolveDeviceID(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  // Any other ID, valid or not, is returned unchanged for the caller to check.
  if (pDeviceID != "latest") return pDeviceID;
  return GetLatestDeviceID(pToken);
}

}  // namespace device
