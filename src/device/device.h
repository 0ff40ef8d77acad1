// Custom devices with a policy, pinning and ban mode of their own, what the
// service captured about devices, recent token fetches, and clearing the
// persisted state of all devices.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/management_token.h"

namespace device {

using common::Error;
using common::Result;

// An element of GET /devices/.
struct Device {
  std::string DeviceID;          // "deviceID"
  std::string SecurityRules;     // "securityPolicy"
  std::string RejectionPolicy;   // "rejectionPolicy"
  std::string AnnotationPolicy;  // "annotationPolicy"
  std::string PinMode;           // "pinMode"
  std::string BanMode;           // "banMode"
  std::string UserName;          // "userName"
  std::string Label;             // "label"
  std::string ProbeURL;          // "probeURL"
  bool IsPentest = false;        // "isPentest"
  std::vector<std::string> ConfigOptions;  // "configOptions"
};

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
std::string EncodeAddDevicePolicy(const AddDevicePolicy& pPolicy);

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
