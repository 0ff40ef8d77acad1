/*
 * Registers the app a device last ran, from the info lines the service holds for that device.
 * Expiry and device ID are validated before any request. The fetched info must carry an RFC 3339
 * capture time and at least one line. Fields are taken from lines of the form "prefix: value". In
 * play-signed mode the app ID signature replaces the app signature and "-psa" is appended to the
 * version; missing app signing certificates only produce a warning.
 */
#include "registration/device.h"

#include <optional>

#include "common/output.h"
#include "common/reply.h"
#include "device/device.h"
#include "device/device_id.h"
#include "platform/system.h"
#include "registration/registration.h"

namespace registration {

namespace {

const char* const sDeviceInfoRecord = "device info";

bool startsWith(const std::string& pText, const std::string& pPrefix) { return pText.compare(0, pPrefix.size(), pPrefix) == 0; }

}  // namespace

common::Error RegisterAppFromDevice(const common::ManagementToken& pToken, const std::string& pDeviceID,
                                    const std::string& pExpireAfter, bool pPlaySigned) {
  auto aExpiry = expiryTimeFrom(pExpireAfter);
  if (!aExpiry) return aExpiry.error();
  if (auto e = device::ValidateDeviceID(pDeviceID)) return e;

  auto aDevice = device::GetDeviceInfo(pToken, pDeviceID);
  if (!aDevice) return aDevice.error();
  // A capture time that is not RFC 3339 fails before missing information does.
  std::optional<int64_t> aCaptured;
  // Order of failures: an unparsable time, then empty info, then a missing time.
  if (aDevice->CaptureTime) {
    aCaptured = platform::ParseRFC3339(*aDevice->CaptureTime);
    if (!aCaptured)
      return common::Fail(std::string(sDeviceInfoRecord) + ": captureTime: invalid time " +
                          common::Excerpt(*aDevice->CaptureTime));
  }
  if (aDevice->Info.empty()) return common::Fail("no information available for the device " + pDeviceID);
  if (!aCaptured) return common::Fail(std::string(sDeviceInfoRecord) + ": captureTime: missing");

  if (pPlaySigned) {
    auto aPresent = checkAppSignCertsPresent(pToken);
    if (!aPresent) return common::Fail("error getting appsigncerts: " + aPresent.error().text());
    if (!*aPresent) common::Println("WARNING: App signing certificate needs to be added with tolvane appsigncert -add");
  }

  std::string aAppName, aLibraryID, aSignature, aAppIDSignature, aVersion;
  const std::pair<const char*, std::string*> aPrefixes[] = {{"appid: ", &aAppName},
                                                             {"sdkid: ", &aLibraryID},
                                                             {"app-sig: ", &aSignature},
                                                             {"app-id-sig: ", &aAppIDSignature},
                                                             {"app-version: ", &aVersion}};
  // Each line fills at most one field, and a later line with the same prefix overwrites an earlier
  // one: "appid: com.a" then "appid: com.b" gives "com.b".
  for (const auto& aLine : aDevice->Info)
    for (const auto& [aPrefix, aValue] : aPrefixes)
      if (startsWith(aLine, aPrefix)) {
        *aValue = aLine.substr(std::string(aPrefix).size());
        break;
      }
  if (aAppName.empty()) return common::Fail("app ID not provided");
  if (aLibraryID.empty()) return common::Fail("SDK ID not provided");
  if (aSignature.empty()) return common::Fail("app signature not provided");
  // The app ID signature is required only in play-signed mode.
  if (pPlaySigned && aAppIDSignature.empty()) return common::Fail("app ID signature not provided");
  if (aVersion.empty()) return common::Fail("app version not provided");
  // Swapped only after every check, so with play signing version "1.2" is registered as "1.2-psa"
  // under the app ID signature.
  if (pPlaySigned) {
    aSignature = aAppIDSignature;
    aVersion += "-psa";
  }

  common::Println("using app information captured at " + platform::FormatLocalTimeZone(*aCaptured));
  // The printed ID already uses the swapped signature and version, matching what is posted.
  common::Println("registering " + registrationID(aSignature, aAppName, aVersion, aLibraryID));
  AppRegistration aReg;
  aReg.LibraryID = aLibraryID;
  aReg.AppSignature = aSignature;
  aReg.AppName = aAppName;
  aReg.AppVersion = aVersion;
  aReg.ExpiryTime = *aExpiry;
  if (auto e = postRegistration(pToken, aReg, nullptr)) return e;
  common::Println("registration successful" + expiresText(*aExpiry));
  return {};
}

}  // namespace registration
