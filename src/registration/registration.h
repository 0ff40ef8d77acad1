// App registrations: the signatures and identifiers by which the service
// recognises a build, registering builds, and listing, extending and removing
// registrations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"
#include "registration/parser.h"
#include "sdk/libraries.h"

namespace registration {

// The record sent to register a build.
struct AppRegistration {
  std::string LibraryID;
  std::string AppSignature;
  std::string AppName;
  std::string AppVersion;
  int64_t ExpiryTime = 0;        // 0 is permanent
  int64_t RegistrationTime = 0;  // left out when 0
};

// One registration as the service lists it.
struct ExistingAppReg {
  std::string LibraryID;
  std::string AppSignature;
  std::string AppName;
  int64_t RegistrationTime = 0;
  std::string AppVersion;
  std::string UserName;
  int64_t ExpiryTime = 0;
};

constexpr auto Members(const AppRegistration*) {
  using common::Field;
  using R = AppRegistration;
  return common::MemberTable("registration", Field("libraryID", &R::LibraryID),
                             Field("appSignature", &R::AppSignature), Field("appName", &R::AppName),
                             Field("appVersion", &R::AppVersion), Field("expiryTime", &R::ExpiryTime),
                             Field("lastMiningTimestamp", &R::RegistrationTime, common::sOmitEmpty));
}

constexpr auto Members(const ExistingAppReg*) {
  using common::Field;
  using R = ExistingAppReg;
  return common::MemberTable("registration", Field("libraryID", &R::LibraryID),
                             Field("appSignature", &R::AppSignature), Field("appName", &R::AppName),
                             Field("lastMiningTimestamp", &R::RegistrationTime), Field("appVersion", &R::AppVersion),
                             Field("userName", &R::UserName), Field("expiryTime", &R::ExpiryTime));
}

inline common::ojson ToJSON(const AppRegistration& pReg) { return common::EncodeRecord(pReg); }
inline common::ojson ToJSON(const ExistingAppReg& pReg) { return common::EncodeRecord(pReg); }
// Every member of the same key, the registration time included.
inline AppRegistration CopyForWrite(const ExistingAppReg& pReg) { return common::CopyMembers<AppRegistration>(pReg); }
common::Result<std::vector<ExistingAppReg>> DecodeAppRegistrations(const std::string& pBody);

// ---- signatures and identifiers

struct SigBlockStart {
  int64_t Offset = 0;  // where the hashed region ends
  bool Found = false;  // an APK signing block precedes the central directory
};
common::Result<SigBlockStart> GetAPKV2SigBlockStart(const std::string& pPath);

common::Result<std::string> getAndroidAPKSignature(const std::string& pPath, const AppInfo& pInfo);
std::string getAndroidAppIDSignature(const AppInfo& pInfo, bool pUnversioned);
common::Result<std::string> getTeamIdentifier(const std::string& pPath, bool pWatchOS, bool pAllowMultipleProfiles);
struct AppleAppSignature {
  std::string Signature;
  std::string TeamID;
};
common::Result<AppleAppSignature> getAppleAppSignature(const std::string& pPath, const AppInfo& pInfo, bool pWatchOS,
                                                      bool pAllowMultipleProfiles, bool pUnversioned);
common::Result<std::string> getLibraryID(const std::string& pPath, bool pWatchOS);

// Signature, name, "-", version, "-", library ID; "(" and ")" become "[" and
// "]", spaces are dropped.
std::string registrationID(const std::string& pSignature, const std::string& pName, const std::string& pVersion,
                           const std::string& pLibraryID);
std::string getAppUniqueSignature(const ExistingAppReg& pReg);
// SHA-256 in standard base64 with padding, the form of every app signature.
std::string sha256Base64(std::string_view pData);

common::Result<bool> checkAppSignCertsPresent(const common::ManagementToken& pToken);

// Prints whether an APK has a signing block (V2 or later) or not.
common::Error CheckSigType(const std::string& pPath);

// ---- registering

struct RegisterOptions {
  std::string LibraryID;      // override; empty reads it from the package
  std::string ExpireAfter;    // empty: permanent
  std::string VersionName;    // override of the whole version text
  bool Unversioned = false;
  std::string BundleTool;
  bool Bitcode = false;
  bool WatchOS = false;
  bool PlaySigned = false;
  bool AppExtensions = false;
};
common::Error RegisterApp(const common::ManagementToken& pToken, const std::string& pPath,
                          const RegisterOptions& pOptions);
// POST of a registration: 201 is success (pReplyBody, when given, gets the
// reply); otherwise "status: <message>" for 409, "error: <message>", or
// "error: <reason>, while performing registration".
common::Error postRegistration(const common::ManagementToken& pToken, const AppRegistration& pReg,
                               std::string* pReplyBody);
// ", expires <local time>" for a temporary registration, else empty.
std::string expiresText(int64_t pExpiryTime);
common::Error registerIOSAppExtensions(const common::ManagementToken& pToken, const std::string& pPath,
                                       const std::string& pTeamID, const std::string& pLibraryID, int64_t pExpiryTime,
                                       bool pUnversioned);

// Durations such as 2d, 4h30m or 1y6d in nanoseconds; 0 when the text does not
// begin with a component (and when the total does not fit 64 bits).
int64_t parseDurationNanos(const std::string& pText);
// 0 for an empty text, else now plus the duration; a zero duration is refused.
common::Result<int64_t> expiryTimeFrom(const std::string& pExpireAfter);

common::Result<std::vector<sdk::LibraryOverview>> getLibraryOverviews(const common::ManagementToken& pToken);
void showIfNewerLib(const common::ManagementToken& pToken, const std::vector<sdk::LibraryOverview>& pLibraries,
                    const std::string& pLibraryID);
// Reads the leading "%d.%d." (pCount 2) or "%d.%d.%d" (pCount 3) of a version.
bool scanVersion(const std::string& pText, int pCount, std::vector<int64_t>& pNumbers);

// ---- existing registrations

common::Result<std::vector<ExistingAppReg>> getAppRegistrations(const common::ManagementToken& pToken);
common::Error ListAppRegistrations(const common::ManagementToken& pToken);
common::Error UpdateExpiry(const common::ManagementToken& pToken, const std::string& pRegistrationID,
                           const std::string& pExpireAfter);
common::Error RemoveAppRegistration(const common::ManagementToken& pToken, const std::string& pRegistrationID);
common::Error RemoveMatchingRegistrations(const common::ManagementToken& pToken, const std::string& pAppName,
                                          const std::string& pAge);

}  // namespace registration
