// Custom devices with a policy, pinning and ban mode of their own, what the
// service captured about devices, recent token fetches, and clearing the
// persisted state of all devices.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace device {

using common::Error;
using common::Result;

// An element of GET /devices/.
struct Device {
  std::string DeviceID;
  std::string SecurityRules;
  std::string RejectionPolicy;
  std::string AnnotationPolicy;
  std::string PinMode;
  std::string BanMode;
  std::string UserName;
  std::string Label;
  std::string ProbeURL;
  bool IsPentest = false;
  std::vector<std::string> ConfigOptions;
};

constexpr auto Members(const Device*) {
  using common::Field;
  return common::MemberTable("devices item", Field("deviceID", &Device::DeviceID),
                             Field("securityPolicy", &Device::SecurityRules),
                             Field("rejectionPolicy", &Device::RejectionPolicy),
                             Field("annotationPolicy", &Device::AnnotationPolicy), Field("pinMode", &Device::PinMode),
                             Field("banMode", &Device::BanMode), Field("userName", &Device::UserName),
                             Field("label", &Device::Label), Field("probeURL", &Device::ProbeURL),
                             Field("isPentest", &Device::IsPentest), Field("configOptions", &Device::ConfigOptions));
}

// The body of PUT /devices/<id>/: every key, configOptions [] when empty.
struct AddDevicePolicy {
  std::string SecurityRules;
  std::string RejectionPolicy;
  std::string AnnotationPolicy;
  std::string PinMode;
  std::string BanMode;
  std::string Label;
  std::string ProbeURL;
  std::vector<std::string> ConfigOptions;
};

constexpr auto Members(const AddDevicePolicy*) {
  using common::Field;
  using P = AddDevicePolicy;
  return common::MemberTable("device policy", Field("securityPolicy", &P::SecurityRules),
                             Field("rejectionPolicy", &P::RejectionPolicy),
                             Field("annotationPolicy", &P::AnnotationPolicy), Field("pinMode", &P::PinMode),
                             Field("banMode", &P::BanMode), Field("label", &P::Label),
                             Field("probeURL", &P::ProbeURL), Field("configOptions", &P::ConfigOptions));
}

inline std::string EncodeAddDevicePolicy(const AddDevicePolicy& pPolicy) {
  return common::EncodeJSON(common::EncodeRecord(pPolicy));
}

// What a device last captured (GET /device-info/<id>/).
struct DeviceInfo {
  std::optional<std::string> CaptureTime;  // RFC 3339
  std::vector<std::string> Info;
};

constexpr auto Members(const DeviceInfo*) {
  using common::Field;
  return common::MemberTable("device info", Field("captureTime", &DeviceInfo::CaptureTime),
                             Field("info", &DeviceInfo::Info));
}

// GET /device-info/<id>/ decoded; "..., while getting device info" when refused.
Result<DeviceInfo> GetDeviceInfo(const common::ManagementToken& pToken, const std::string& pDeviceID);

Result<std::vector<Device>> DecodeDevices(std::string_view pBody);
// " <id> <rules>,<rejection>,<annotation>  <pin mode>..." as listed.
std::string DeviceLine(const Device& pDevice);

// A probe URL as the parser reads a request URI.
struct ProbeURL {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  std::string port;    // "" when none is named
};
Result<ProbeURL> ParseRequestURI(const std::string& pURL);
// The length, syntax and scheme checks of a device's probe URL.
Result<ProbeURL> CheckProbeURL(const std::string& pURL);

// The policy triple of a device: pPolicy as given, else the account's
// (refused when that has a custom rejection policy).
Result<std::vector<std::string>> DevicePolicyItems(const common::ManagementToken& pToken, const std::string& pPolicy);

Error AddDevice(const common::ManagementToken& pToken, const std::string& pDeviceID, const std::string& pRules,
                const std::string& pRejection, const std::string& pAnnotation, const std::string& pPinMode,
                const std::string& pBanMode, const std::vector<std::string>& pConfigOptions,
                const std::string& pLabel, const std::string& pProbeURL);
Error ListDevices(const common::ManagementToken& pToken);
Error RemoveDevice(const common::ManagementToken& pToken, const std::string& pDeviceID);
Error RemoveMatchingDevices(const common::ManagementToken& pToken, const std::string& pPattern);
Error ClearDeviceState(const common::ManagementToken& pToken);
Error ShowDeviceInfo(const common::ManagementToken& pToken, const std::string& pDeviceID);
Error ShowCapturedDeviceInfo(const common::ManagementToken& pToken, bool pIsFiltered, bool pDoClear);
Error ShowFetches(const common::ManagementToken& pToken, bool pShowTiming, bool pDoClear);

}  // namespace device
