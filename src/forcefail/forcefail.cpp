/*
 * Manages the forcefail lists of the service: a device list, handled by ChangeListDevice and
 * ShowListDevices, which take a DeviceList so any list described that way can reuse them, and a
 * list of app versions. A change sends a small JSON record by PUT or DELETE to the list's path and
 * prints a success line; on removal checkRemoval turns a 404 without a message into a not-found
 * error. Listings GET the path, decode the reply object into a map and print the lines built by
 * deviceLines or appLines. App changes first require an admin token and a confirmation.
 */
#include "forcefail/forcefail.h"

#include <algorithm>

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "common/reply.h"
#include "device/device_id.h"
#include "platform/system.h"

namespace forcefail {
namespace {

// The forcefail device list's path and the activity phrases its error messages use.
const DeviceList sDevices{"/forcefail/devices/", "adding forcefail device", "removing a forcefail device",
                          "getting forcefail devices"};

// A 404 without a message names what is missing; everything else is the usual reply check.
Error checkRemoval(const common::HTTPResponse& pResponse, const std::string& pActivity, const std::string& pMissing) {
  // Only a delivered 404 with no server message becomes pMissing; a 404 with a message, or any
  // other failure, goes through CheckReply.
  if (!pResponse.error && pResponse.status == 404 && common::GetResponseErrorMessage(pResponse.body).empty())
    return common::Fail(pMissing);
  return common::CheckReply(pResponse, pActivity);
}

Error changeApp(const common::ManagementToken& pToken, const std::string& pPackageName, const std::string& pVersion,
                bool pAdding) {
  // The role is checked before the confirmation, so a non-admin is never prompted and no request
  // is sent.
  if (!pToken.IsAdmin)
    return common::Fail(pAdding ? "adding a forcefail app requires an admin role"
                                : "removing a forcefail app requires an admin role");
  const std::string aWarning =
      pAdding ? common::ImpactWarning("forcing an app version failure")
              : common::ImpactWarning("removing an app version fail");
  // Any error from Confirm, such as a declined prompt, stops before the request.
  if (auto e = common::Confirm(&pToken, {aWarning}, "app version change aborted")) return e;
  // The same record goes with both PUT and DELETE; only the method differs.
  const std::string aBody = common::EncodeJSON(ToJSON(AppVersion{pPackageName, pVersion}));
  auto r = common::DoHTTPRequest(pToken, pAdding ? "PUT" : "DELETE", "/forcefail/apps/", aBody);
  // For example "com.a, version 1", used in both the success and the not-found message.
  const std::string aApp = pPackageName + ", version " + pVersion;
  if (pAdding) {
    if (auto e = common::CheckReply(r, "adding a forcefail app")) return e;
    common::Println("successfully added the app " + aApp);
  } else {
    if (auto e = checkRemoval(r, "removing a forcefail app", "app " + aApp + " could not be found")) return e;
    common::Println("successfully removed the app " + aApp);
  }
  return {};
}

}  // namespace

// ---- records

Result<std::map<std::string, int64_t>> DecodeDeviceTimes(std::string_view pBody, std::string_view pRecord) {
  auto aParsed = common::DecodeReplyObject(pBody, pRecord);
  if (!aParsed) return aParsed.error();
  std::map<std::string, int64_t> aDevices;
  // Not a plain map: entries are read as members, so a null one is 0 and names are not quoted.
  for (const auto& [aID, aValue] : aParsed->items()) {
    int64_t aTime = 0;
    // A bad entry fails the whole decode with pRecord and the ID, e.g. "device list: x: expected
    // an integer, got a string".
    if (auto e = common::member::Int64(*aParsed, aID, aTime, pRecord)) return e;
    aDevices[aID] = aTime;
  }
  return aDevices;
}

Result<std::map<std::string, std::vector<std::string>>> DecodeAppVersions(std::string_view pBody) {
  const std::string aRecord = "forcefail apps";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::map<std::string, std::vector<std::string>> aApps;
  // Not a plain map: entries are read as members, so a null one is empty and names are not quoted.
  for (const auto& [aName, aValue] : aParsed->items()) {
    std::vector<std::string> aVersions;
    if (auto e = common::member::StringList(*aParsed, aName, aVersions, aRecord)) return e;
    aApps[aName] = std::move(aVersions);
  }
  return aApps;
}

// ---- devices

Error ValidateDeviceID(const std::string& pDeviceID) {
  auto e = device::ValidateDeviceID(pDeviceID);
  if (!e) return {};
  // Same checks as for custom devices; only the wording of these lists differs.
  const std::string aPrefix = "device " + pDeviceID + " is not ";
  std::string aText = e.text();
  // The first test guarantees aText is at least as long as the prefix, so the second compare's
  // position is in range; "a " is inserted only when the text after "is not " does not already
  // start with it, and other messages pass through unchanged.
  if (aText.compare(0, aPrefix.size(), aPrefix) == 0 && aText.compare(aPrefix.size(), 2, "a ") != 0)
    aText.insert(aPrefix.size(), "a ");
  return common::Fail(aText);
}

Error ChangeListDevice(const common::ManagementToken& pToken, const DeviceList& pList, const std::string& pDeviceID,
                       bool pAdding) {
  // Validation runs before the request, so an invalid ID never reaches the service.
  if (auto e = ValidateDeviceID(pDeviceID)) return e;
  const std::string aBody = common::EncodeJSON(ToJSON(Device{pDeviceID}));
  auto r = common::DoHTTPRequest(pToken, pAdding ? "PUT" : "DELETE", pList.path, aBody);
  if (pAdding) {
    if (auto e = common::CheckReply(r, pList.addActivity)) return e;
    common::Println("successfully added the device " + pDeviceID);
  } else {
    if (auto e = checkRemoval(r, pList.removeActivity, "device " + pDeviceID + " could not be found")) return e;
    common::Println("successfully removed the device " + pDeviceID);
  }
  return {};
}

std::vector<std::string> deviceLines(const std::map<std::string, int64_t>& pDevices) {
  if (pDevices.empty()) return {"no devices have been added"};
  std::vector<std::pair<std::string, int64_t>> aEntries(pDevices.begin(), pDevices.end());
  // Sorting by time with a stable sort keeps equal times in the map's ascending ID order;
  // {"b",100},{"a",200} prints b first.
  std::stable_sort(aEntries.begin(), aEntries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> aLines;
  for (const auto& [aID, aTime] : aEntries) aLines.push_back(aID + " " + platform::FormatLocalTime(aTime));
  return aLines;
}

Error ShowListDevices(const common::ManagementToken& pToken, const DeviceList& pList) {
  auto r = common::DoHTTPRequest(pToken, "GET", pList.path);
  // Only the status is checked here, so a failing reply with a message still reports the status
  // phrase and the activity.
  if (auto e = common::CheckStatus(r, pList.listActivity)) return e;
  auto aDevices = DecodeDeviceTimes(r.body, "device list");
  if (!aDevices) return aDevices.error();
  for (const auto& aLine : deviceLines(*aDevices)) common::Println(aLine);
  return {};
}

Error AddDevice(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  return ChangeListDevice(pToken, sDevices, pDeviceID, true);
}

Error RemoveDevice(const common::ManagementToken& pToken, const std::string& pDeviceID) {
  return ChangeListDevice(pToken, sDevices, pDeviceID, false);
}

Error ListDevices(const common::ManagementToken& pToken) { return ShowListDevices(pToken, sDevices); }

// ---- app versions

Error AddApp(const common::ManagementToken& pToken, const std::string& pPackageName, const std::string& pVersion) {
  return changeApp(pToken, pPackageName, pVersion, true);
}

Error RemoveApp(const common::ManagementToken& pToken, const std::string& pPackageName, const std::string& pVersion) {
  return changeApp(pToken, pPackageName, pVersion, false);
}

std::vector<std::string> appLines(const std::map<std::string, std::vector<std::string>>& pApps) {
  if (pApps.empty()) return {"no apps have been added"};
  std::vector<std::string> aLines;
  for (const auto& [aName, aVersions] : pApps) {
    // Versions are copied and sorted as bytes: {"9","10","1.2"} becomes "1.2, 10, 9"; an empty
    // list leaves the line as "name: ".
    std::vector<std::string> aSorted = aVersions;
    std::sort(aSorted.begin(), aSorted.end());
    std::string aLine = aName + ": ";
    for (size_t i = 0; i < aSorted.size(); ++i) aLine += (i ? ", " : "") + aSorted[i];
    aLines.push_back(std::move(aLine));
  }
  return aLines;
}

Error ListApps(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/forcefail/apps/");
  if (auto e = common::CheckStatus(r, "getting forcefail apps")) return e;
  auto aApps = DecodeAppVersions(r.body);
  if (!aApps) return aApps.error();
  for (const auto& aLine : appLines(*aApps)) common::Println(aLine);
  return {};
}

}  // namespace forcefail
