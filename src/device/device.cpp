/*
 * Implements the device commands against the service: listing, adding and removing devices,
 * removing by user name or label, clearing all device state, and showing captured device info and
 * token fetches. Requests go through DoHTTPRequest, and CheckStatus or CheckReply turns a refused
 * reply into an error ending in the activity text. Device IDs become one path segment through
 * DevicePathID. ShowCapturedDeviceInfo and ShowFetches decode and format the whole reply before
 * printing, so a malformed reply prints nothing. RemoveMatchingDevices stops at the first failed
 * deletion, and earlier deletions stay done.
 */
#include "device/device.h"

#include <chrono>
#include <thread>

#include "common/confirm.h"
#include "common/http.h"
#include "common/json.h"
#include "common/listing.h"
#include "common/output.h"
#include "common/reply.h"
#include "device/device_id.h"
#include "pin/certs.h"
#include "platform/system.h"
#include "policy/policy.h"

namespace device {
namespace {

const std::string sDevicesRecord = "devices";

// An element of newDevices in GET /new-device-info/ and /filtered-device-info/.
struct CapturedDevice {
  std::string DeviceID;
  std::string AddedTime;  // RFC 3339
  std::string MatchedFilters;
  std::vector<std::string> Info;
};

constexpr auto Members(const CapturedDevice*) {
  using common::Field;
  return common::MemberTable("captured devices: newDevices", Field("deviceID", &CapturedDevice::DeviceID),
                             Field("addedTime", &CapturedDevice::AddedTime),
                             Field("matchedFilters", &CapturedDevice::MatchedFilters),
                             Field("info", &CapturedDevice::Info));
}

// IDs as listed by the service are not checked again; they too stay one segment.
Result<std::string> devicePath(const std::string& pDeviceID) {
  // The segment is URL-safe and unpadded. For example, "ab+/cd==" gives the path
  // "/devices/ab-_cd/".
  auto aSegment = DevicePathID(pDeviceID);
  if (!aSegment) return aSegment.error();
  return "/devices/" + *aSegment + "/";
}

Result<std::vector<Device>> getDevices(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/devices/");
  if (auto e = common::CheckStatus(r, "getting devices")) return e;
  return DecodeDevices(r.body);
}

void printDevices(const std::vector<Device>& pDevices, const std::string& pDescription) {
  // pDescription is glued directly to "devices", so it carries its own trailing space, as in
  // "matched ".
  common::Println(common::CountHeader(pDevices.size(), pDescription + "devices"));
  for (const auto& d : pDevices) common::Println(DeviceLine(d));
}

// DELETE of one device: a message in the reply first, then 404 as not found.
Error deleteDevice(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  auto aPath = devicePath(pDeviceID);
  if (!aPath) return aPath.error();
  auto r = common::DoHTTPRequest(pToken, "DELETE", *aPath);
  if (r.error) return r.error;
  // 200 is the only success here; every other status falls to the checks below.
  if (r.status == 200) {
    common::Println("successfully removed device " + pDeviceID);
    return {};
  }
  // A 404 becomes "device <id> could not be found" only when the body has no service message. A
  // 404 with a message, and any other status, goes through CheckReply so the service's own text is
  // shown.
  if (common::GetResponseErrorMessage(r.body).empty() && r.status == 404)
    return common::Fail("device " + pDeviceID + " could not be found");
  return common::CheckReply(r, "removing a device");
}

Result<std::string> formatTime(const std::string& pRFC3339, const std::string& pWhat) {
  auto aTime = platform::ParseRFC3339(pRFC3339);
  // pWhat names where the time came from, as in "device info: captureTime: invalid time ...".
  if (!aTime) return common::Fail(pWhat + ": invalid time " + common::Excerpt(pRFC3339));
  return platform::FormatLocalTimeZone(*aTime);
}

// Probing only warns: the device is added whatever the outcome.
void probeHost(const ProbeURL& pURL) {
  // A URL without a port is probed on 443.
  const std::string aPort = pURL.port.empty() ? "443" : pURL.port;
  const std::string aAddress = pURL.host + ":" + aPort;
  int aPortNumber = 0;
  // Only strings of at most five characters are converted, and a longer port stays 0. For example,
  // "70000" converts but fails the range check, and "123456" is not converted at all.
  if (aPort.size() <= 5) aPortNumber = std::stoi(aPort);
  if (aPortNumber < 1 || aPortNumber > 65535) {
    common::Warn("cannot establish TLS with " + aAddress + ", error: invalid port " + aPort);
    return;
  }
  auto aConn = pin::DialDomainTLS(pURL.host, aPortNumber, true);
  if (!aConn) {
    common::Warn("cannot establish TLS with " + aAddress + ", error: " + aConn.error().text());
    return;
  }
  // Only the handshake matters, so the connection is closed as soon as it opens.
  aConn->Close();
}

}  // namespace

Result<std::vector<Device>> DecodeDevices(std::string_view pBody) {
  // The body must be a JSON array, and each element is decoded as a Device through its Members
  // table. The first bad element fails the whole list.
  auto aParsed = common::DecodeReplyArray(pBody, sDevicesRecord);
  if (!aParsed) return aParsed.error();
  std::vector<Device> aDevices;
  if (auto e = common::DecodeValue(*aParsed, aDevices, sDevicesRecord)) return e;
  return aDevices;
}

Result<DeviceInfo> GetDeviceInfo(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  auto aSegment = DevicePathID(pDeviceID);
  if (!aSegment) return aSegment.error();
  // Here the ID is only made into a path segment; it is not checked as 16 base64 bytes.
  auto r = common::DoHTTPRequest(pToken, "GET", "/device-info/" + *aSegment + "/");
  if (auto e = common::CheckReply(r, "getting device info")) return e;
  return common::DecodeRecordReply<DeviceInfo>(r.body);
}

std::string DeviceLine(const Device& pDevice) {
  // For example, ID "X", rules "a", rejection "b", annotation "c", pin "pin", ban "query", user
  // "u" and label "L" give " X a,b,c  pin  u (L)".
  std::string aLine = " " + pDevice.DeviceID + " " + pDevice.SecurityRules + "," + pDevice.RejectionPolicy + "," +
                      pDevice.AnnotationPolicy + "  " + pDevice.PinMode;
  if (!pDevice.BanMode.empty() && pDevice.BanMode != "query") aLine += "  " + pDevice.BanMode;
  if (!pDevice.UserName.empty()) {
    aLine += "  " + pDevice.UserName;
    if (!pDevice.Label.empty()) aLine += " (" + pDevice.Label + ")";
  } else if (!pDevice.Label.empty()) {
    aLine += "  " + pDevice.Label;
  }
  if (pDevice.IsPentest) aLine += "  pentest";
  if (!pDevice.ProbeURL.empty()) aLine += "  " + pDevice.ProbeURL;
  if (!pDevice.ConfigOptions.empty()) {
    aLine += "  configOptions:";
    // Options are joined with ", ": ["x","y"] appends "  configOptions:x, y".
    for (size_t i = 0; i < pDevice.ConfigOptions.size(); i++) aLine += (i ? ", " : "") + pDevice.ConfigOptions[i];
  }
  return aLine;
}

Result<std::vector<std::string>> DevicePolicyItems(const common::ManagementToken& pToken, const std::string& pPolicy) {
  std::string aPolicy = pPolicy;
  // An empty pPolicy inherits the account's triple, joined with commas so it is parsed like a
  // typed one.
  if (aPolicy.empty()) {
    auto aAccount = policy::GetSecurityPolicy(pToken);
    if (!aAccount) return aAccount.error();
    if (aAccount->RejectionPolicy == "custom")
      return common::Fail("device cannot inherit a custom rejection policy, use -policy option to override");
    aPolicy = aAccount->SecurityRules + "," + aAccount->RejectionPolicy + "," + aAccount->AnnotationPolicy;
  }
  return policy::ParsePolicyTriple(aPolicy);
}

Error AddDevice(const common::ManagementToken& pToken, const std::string& pDeviceID, const std::string& pRules,
                const std::string& pRejection, const std::string& pAnnotation, const std::string& pPinMode,
                const std::string& pBanMode, const std::vector<std::string>& pConfigOptions,
                const std::string& pLabel, const std::string& pProbeURL) {
  // "latest" is resolved first, so the special-device check and the ID validation apply to the
  // resolved ID.
  auto aDeviceID = ResolveDeviceID(pToken, pDeviceID);
  if (!aDeviceID) return aDeviceID.error();
  const std::string& aID = *aDeviceID;
  if (aID == sFilteredSecPolicyDevice) {
    if (pPinMode != "pin") return common::Fail("cannot set pin mode for special filtered security policy device");
    if (pBanMode != "query") return common::Fail("cannot set ban mode for special filtered security policy device");
  }
  // A malformed probe URL fails the add, while an unreachable host only warns. Both happen before
  // the device ID is validated.
  if (!pProbeURL.empty()) {
    auto aURL = CheckProbeURL(pProbeURL);
    if (!aURL) return aURL.error();
    probeHost(*aURL);
  }
  if (auto e = ValidateDeviceID(aID)) return e;
  auto aPath = devicePath(aID);
  if (!aPath) return aPath.error();
  AddDevicePolicy aPolicy{pRules, pRejection, pAnnotation, pPinMode, pBanMode, pLabel, pProbeURL, pConfigOptions};
  auto r = common::DoHTTPRequest(pToken, "PUT", *aPath, EncodeAddDevicePolicy(aPolicy));
  if (auto e = common::CheckReply(r, "setting device")) return e;
  common::Println("successfully set device " + aID);
  return {};
}

Error ListDevices(const common::ManagementToken& pToken) {
  auto aDevices = getDevices(pToken);
  if (!aDevices) return aDevices.error();
  printDevices(*aDevices, "");
  return {};
}

Error RemoveDevice(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  if (auto e = ValidateDeviceID(pDeviceID)) return e;
  return deleteDevice(pToken, pDeviceID);
}

Error RemoveMatchingDevices(const common::ManagementToken& pToken, const std::string& pPattern) {
  auto aDevices = getDevices(pToken);
  if (!aDevices) return aDevices.error();
  std::vector<Device> aMatches;
  // Matching is exact equality on user name or label; no pattern syntax is applied.
  for (const auto& d : *aDevices)
    if (d.UserName == pPattern || d.Label == pPattern) aMatches.push_back(d);
  if (aMatches.empty()) return common::Fail("no matching devices");
  printDevices(aMatches, "matched ");
  if (auto e = common::Confirm(&pToken, {"WARNING: are you sure you wish to remove these devices"},
                               "remove matching devices aborted"))
    return e;
  for (const auto& d : aMatches) {
    common::Println("removing " + d.DeviceID);
    // A failed deletion ends the loop, and the devices already removed stay removed.
    if (auto e = deleteDevice(pToken, d.DeviceID)) return e;
    // Spaces the deletions out for the service.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return {};
}

Error ClearDeviceState(const common::ManagementToken& pToken) {
  if (!pToken.IsAdmin) return common::Fail("clearing device state requires an admin role");
  if (auto e = common::Confirm(
          &pToken,
          {"WARNING: clearing device state will require all app installs to redo any DeviceCheck/AppAttest/SafetyNet/PlayIntegrity checks",
           "WARNING: consider SafetyNet or PlayIntegrity API quota limits as all devices will need to reattest after clearing",
           "WARNING: it is not advised to use this option if DeviceCheck autoban (bit availability of both) is being used",
           common::ImpactWarning("this")},
          "clearing device state aborted"))
    return e;
  auto r = common::DoHTTPRequest(pToken, "DELETE", "/devices-clear/");
  if (auto e = common::CheckReply(r, "clearing the device state")) return e;
  common::Println("successfully cleared all device state");
  return {};
}

Error ShowDeviceInfo(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  // A valid ID always makes a path segment: GetDeviceInfo cannot fail on it after the listing.
  if (auto e = ValidateDeviceID(pDeviceID)) return e;
  auto aDevices = getDevices(pToken);
  if (!aDevices) return aDevices.error();
  bool aKnown = false;
  // The ID must appear in the listing before its info is fetched, so an unknown device gets the
  // add hint instead of a service error.
  for (const auto& d : *aDevices) aKnown = aKnown || d.DeviceID == pDeviceID;
  if (!aKnown) return common::Fail(pDeviceID + " needs to be added as a custom device using `tolvane device -add`");
  auto aReply = GetDeviceInfo(pToken, pDeviceID);
  if (!aReply) return aReply.error();
  const auto& aInfo = aReply->Info;
  // With no info lines, the capture time is never read, so a missing time causes no error.
  if (aInfo.empty()) {
    common::Println("no information available for the device");
    return {};
  }
  // A missing captureTime becomes "" and fails as an invalid time when info lines exist.
  auto aCaptured = formatTime(aReply->CaptureTime.value_or(""), "device info: captureTime");
  if (!aCaptured) return aCaptured.error();
  common::Println("captured: " + *aCaptured);
  for (const auto& aLine : aInfo) common::Println(aLine);
  return {};
}

Error ShowCapturedDeviceInfo(const common::ManagementToken& pToken, bool pIsFiltered, bool pDoClear) {
  // pIsFiltered chooses filtered or new captures, and pDoClear chooses the clear/ or no-clear/
  // variant of that endpoint.
  const std::string aPath = std::string(pIsFiltered ? "/filtered-device-info/" : "/new-device-info/") +
                            (pDoClear ? "clear/" : "no-clear/");
  auto r = common::DoHTTPRequest(pToken, "GET", aPath);
  if (auto e = common::CheckReply(r, "getting captured device info")) return e;
  const std::string aRecord = "captured devices";
  auto aParsed = common::DecodeReplyObject(r.body, aRecord);
  if (!aParsed) return aParsed.error();
  const auto* aList = common::member::Find(*aParsed, "newDevices");
  // An absent newDevices member prints nothing and returns no error.
  if (!aList) return {};
  const std::string aWhat = aRecord + ": newDevices";
  if (auto e = common::ExpectArray(*aList, aWhat)) return e;
  // Decoded whole before anything is printed, so a bad reply shows nothing.
  std::vector<std::string> aLines;
  for (const auto& v : *aList) {
    // One item at a time: its time is checked before the next item is read.
    auto aDevice = common::DecodeItem<CapturedDevice>(v, aWhat + " item");
    if (!aDevice) return aDevice.error();
    auto aAdded = formatTime(aDevice->AddedTime, aWhat + ": addedTime");
    if (!aAdded) return aAdded.error();
    aLines.push_back("--- " + aDevice->DeviceID + " " + *aAdded + " ---");
    // Each device becomes a header line, an optional matched-filters line, its info lines, and a
    // blank separator line.
    if (!aDevice->MatchedFilters.empty()) aLines.push_back("matched-filters: " + aDevice->MatchedFilters);
    aLines.insert(aLines.end(), aDevice->Info.begin(), aDevice->Info.end());
    aLines.push_back("");
  }
  for (const auto& aLine : aLines) common::Println(aLine);
  return {};
}

Error ShowFetches(const common::ManagementToken& pToken, bool pShowTiming, bool pDoClear) {
  auto aStream = GetDeviceStream(pToken, pDoClear);
  if (!aStream) return aStream.error();
  std::vector<std::string> aLines;
  for (const auto& s : *aStream) {
    // Without timing, addTime is not parsed, so a bad time causes a failure only when timing is
    // shown.
    if (!pShowTiming) {
      aLines.push_back(s.DeviceID);
      continue;
    }
    auto aTime = formatTime(s.AddTime, "device stream: addTime");
    if (!aTime) return aTime.error();
    aLines.push_back(s.DeviceID + " " + *aTime);
  }
  for (const auto& aLine : aLines) common::Println(aLine);
  return {};
}

}  // namespace device
