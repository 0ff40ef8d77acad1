// The lists of device IDs and app versions whose attestations always fail,
// and the device list handling shared with the force-pass list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace forcefail {

using common::Error;
using common::Result;

// Body of PUT and DELETE /forcefail/devices/ and /forcepass/devices/.
struct Device {
  std::string DeviceID;
};

constexpr auto Members(const Device*) {
  return common::MemberTable("device", common::Field("deviceID", &Device::DeviceID));
}

inline common::ojson ToJSON(const Device& pDevice) { return common::EncodeRecord(pDevice); }

// Body of PUT and DELETE /forcefail/apps/.
struct AppVersion {
  std::string AppPackageName;
  std::string Version;
};

constexpr auto Members(const AppVersion*) {
  using common::Field;
  return common::MemberTable("app version", Field("appPackageName", &AppVersion::AppPackageName),
                             Field("version", &AppVersion::Version));
}

inline common::ojson ToJSON(const AppVersion& pAppVersion) { return common::EncodeRecord(pAppVersion); }

// Device ID -> Unix seconds it was added.
Result<std::map<std::string, int64_t>> DecodeDeviceTimes(std::string_view pBody, std::string_view pRecord);
// Package or bundle name -> versions.
Result<std::map<std::string, std::vector<std::string>>> DecodeAppVersions(std::string_view pBody);

// The device ID check of the force lists, worded with an article:
// "device <id> is not a valid device ID" / "... is not a valid length for a device ID".
Error ValidateDeviceID(const std::string& pDeviceID);

// A device list of the service and the activities its errors name.
struct DeviceList {
  const char* path;            // "/forcefail/devices/"
  const char* addActivity;     // "adding forcefail device"
  const char* removeActivity;  // "removing a forcefail device"
  const char* listActivity;    // "getting forcefail devices"
};

// Validates the ID, then PUTs (pAdding) or DELETEs the device.
Error ChangeListDevice(const common::ManagementToken& pToken, const DeviceList& pList, const std::string& pDeviceID,
                       bool pAdding);
// GET the list and print the devices, oldest first.
Error ShowListDevices(const common::ManagementToken& pToken, const DeviceList& pList);

Error AddDevice(const common::ManagementToken& pToken, const std::string& pDeviceID);
Error RemoveDevice(const common::ManagementToken& pToken, const std::string& pDeviceID);
Error ListDevices(const common::ManagementToken& pToken);
Error AddApp(const common::ManagementToken& pToken, const std::string& pPackageName, const std::string& pVersion);
Error RemoveApp(const common::ManagementToken& pToken, const std::string& pPackageName, const std::string& pVersion);
Error ListApps(const common::ManagementToken& pToken);

// The lines of a device list, oldest first ("no devices have been added" when empty).
std::vector<std::string> deviceLines(const std::map<std::string, int64_t>& pDevices);
// "<name>: <versions in byte order, joined with ", ">" per name.
std::vector<std::string> appLines(const std::map<std::string, std::vector<std::string>>& pApps);

}  // namespace forcefail
