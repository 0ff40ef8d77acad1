// Registrations that exist already: listing, expiry changes and removal.
#include <chrono>
#include <map>
#include <thread>

#include "common/confirm.h"
#include "common/http.h"
#include "common/listing.h"
#include "common/output.h"
#include "common/reply.h"
#include "platform/base64.h"
#include "platform/system.h"
#include "platform/url.h"
#include "registration/registration.h"

namespace registration {

namespace {

// Durations come back in nanoseconds but registration times are compared in seconds.
constexpr int64_t sNanosPerSecond = 1000000000;
// Wait after each deletion in a bulk removal, the last one included.
constexpr auto sRemovalPause = std::chrono::milliseconds(500);

// The one registration whose ID begins with pGiven.
common::Result<ExistingAppReg> selectRegistration(const common::ManagementToken& pToken, const std::string& pGiven) {
  auto aRegs = getAppRegistrations(pToken);
  if (!aRegs) return aRegs.error();
  const ExistingAppReg* aMatch = nullptr;
  for (const auto& aReg : *aRegs) {
    if (getAppUniqueSignature(aReg).compare(0, pGiven.size(), pGiven) != 0) continue;
    if (aMatch)
      return common::Fail(pGiven + " matches multiple registrations, please try again with the full registration ID");
    aMatch = &aReg;
  }
  if (!aMatch) return common::Fail("app registration " + pGiven + " not found");
  // Returned by value, since aMatch points into a list that ends here.
  return *aMatch;
}

common::Error deleteRegistration(const common::ManagementToken& pToken, const ExistingAppReg& pReg) {
  // Both path parts are validated as single segments, the signature after PathSafe, before the
  // DELETE path is built.
  auto aLibrary = platform::PathSegment(pReg.LibraryID, "library ID");
  if (!aLibrary) return aLibrary.error();
  auto aSignature = platform::PathSegment(platform::PathSafe(pReg.AppSignature), "app signature");
  if (!aSignature) return aSignature.error();
  auto aResponse = common::DoHTTPRequest(pToken, "DELETE", "/registrations/" + *aLibrary + "/" + *aSignature + "/");
  return common::CheckStatus(aResponse, "trying to delete app registration");
}

}  // namespace

common::Result<std::vector<ExistingAppReg>> DecodeAppRegistrations(const std::string& pBody) {
  auto aJSON = common::DecodeReply(pBody);
  if (!aJSON) return aJSON.error();
  // A null reply means no registrations, not an error.
  if (aJSON->is_null()) return std::vector<ExistingAppReg>{};
  // An item's errors name the record alone ("registration: ..."), not "registrations item".
  return common::DecodeItems<ExistingAppReg>(*aJSON, "registrations", "registration");
}

common::Result<std::vector<ExistingAppReg>> getAppRegistrations(const common::ManagementToken& pToken) {
  auto aResponse = common::DoHTTPRequest(pToken, "GET", "/registrations/");
  if (auto e = common::CheckStatus(aResponse, "getting registrations")) return e;
  return DecodeAppRegistrations(aResponse.body);
}

common::Error ListAppRegistrations(const common::ManagementToken& pToken) {
  // Library overviews are fetched first, so if that fetch fails nothing is listed.
  auto aLibraries = getLibraryOverviews(pToken);
  if (!aLibraries) return aLibraries.error();
  std::map<std::string, sdk::LibraryOverview> aByID;
  for (const auto& aLib : *aLibraries) aByID[aLib.LibraryID] = aLib;

  auto aRegs = getAppRegistrations(pToken);
  if (!aRegs) return aRegs.error();
  std::vector<std::string> aIDs;
  size_t aWidth = 0;
  for (const auto& aReg : *aRegs) {
    aIDs.push_back(getAppUniqueSignature(aReg));
    aWidth = std::max(aWidth, aIDs.back().size());
  }

  common::Println(common::CountHeader(aRegs->size(), "app registrations"));
  for (size_t i = 0; i < aRegs->size(); ++i) {
    const ExistingAppReg& aReg = (*aRegs)[i];
    // IDs are padded to the widest: widest 10 and this one 7 gives 3 spaces, then the two
    // separating spaces.
    std::string aLine = " " + aIDs[i] + std::string(aWidth - aIDs[i].size(), ' ') + "  ";
    if (auto aLib = aByID.find(aReg.LibraryID); aLib != aByID.end())
      aLine += "SDK:" + aLib->second.CompatibilityPlatform + "(" + aLib->second.LibraryVersion + ")  ";
    aLine += "registered:" + platform::FormatLocalTime(aReg.RegistrationTime);
    // The registering user is shown only for permanent registrations; temporary ones show their
    // expiry instead.
    if (aReg.ExpiryTime == 0 && !aReg.UserName.empty()) aLine += " by " + aReg.UserName;
    if (aReg.ExpiryTime != 0) aLine += "  expiry:" + platform::FormatLocalTime(aReg.ExpiryTime);
    common::Println(aLine);
  }
  return {};
}

common::Error UpdateExpiry(const common::ManagementToken& pToken, const std::string& pRegistrationID,
                           const std::string& pExpireAfter) {
  auto aNew = expiryTimeFrom(pExpireAfter);
  if (!aNew) return aNew.error();
  auto aReg = selectRegistration(pToken, pRegistrationID);
  if (!aReg) return aReg.error();
  const int64_t aOld = aReg->ExpiryTime;
  // Permitted changes: a temporary registration may get a later expiry or become permanent (0).
  // With old expiry 100, the new value 50 fails and 0 passes.
  if (*aNew == aOld) return common::Fail("no change to registration " + pRegistrationID + " needed");
  if (aOld == 0) return common::Fail("permanent registration " + pRegistrationID + " cannot be made temporary");
  if (*aNew != 0 && *aNew < aOld)
    return common::Fail("temporary registration " + pRegistrationID + " cannot be given an earlier expiry time");

  AppRegistration aUpdate = CopyForWrite(*aReg);
  aUpdate.ExpiryTime = *aNew;
  aUpdate.RegistrationTime = 0;  // an expiry change is sent without the registration time
  if (auto e = postRegistration(pToken, aUpdate, nullptr)) return e;
  common::Println("registration update successful" + expiresText(*aNew));
  return {};
}

common::Error RemoveAppRegistration(const common::ManagementToken& pToken, const std::string& pRegistrationID) {
  auto aReg = selectRegistration(pToken, pRegistrationID);
  if (!aReg) return aReg.error();
  // Only permanent registrations need ownership or admin and a confirmation; temporary ones are
  // deleted at once.
  if (aReg->ExpiryTime == 0) {
    if (!pToken.IsAdmin && aReg->UserName != pToken.UserName)
      return common::Fail("removing permanent app registrations made by a different developer requires an admin role");
    if (auto e = common::Confirm(
            &pToken, {common::ImpactWarning("removing app registration")},
            "remove app registration aborted"))
      return e;
  }
  if (auto e = deleteRegistration(pToken, *aReg)) return e;
  common::Println("app registration " + getAppUniqueSignature(*aReg) + " has been removed");
  return {};
}

common::Error RemoveMatchingRegistrations(const common::ManagementToken& pToken, const std::string& pAppName,
                                          const std::string& pAge) {
  if (!pToken.IsAdmin) return common::Fail("removing matching app registrations requires an admin role");
  const int64_t aAge = parseDurationNanos(pAge);
  // A parse result of 0 counts as invalid, so a zero duration is rejected as well.
  if (aAge == 0) return common::Fail("invalid duration");
  // Nanoseconds to seconds: a two-hour age (7200e9 ns) gives a cut-off of now minus 7200.
  const int64_t aCutOff = platform::NowUnix() - aAge / sNanosPerSecond;

  auto aRegs = getAppRegistrations(pToken);
  if (!aRegs) return aRegs.error();
  std::vector<ExistingAppReg> aMatches;
  bool aNameSeen = false;
  for (const auto& aReg : *aRegs) {
    if (aReg.AppName != pAppName) continue;
    aNameSeen = true;
    // Strictly older than the cut-off; a registration made exactly at it is kept.
    if (aReg.RegistrationTime < aCutOff) aMatches.push_back(aReg);
  }
  // The message tells apart "name never seen" from "name seen but every match too recent".
  if (aMatches.empty())
    return common::Fail(aNameSeen ? "no matching - some with correct app name but are registered more recently than "
                                    "the age specified"
                                  : "no matching registrations");

  common::Println(std::to_string(aMatches.size()) + " matched registration" + (aMatches.size() == 1 ? "" : "s") +
                  " to be removed:");
  for (const auto& aReg : aMatches)
    // Appended in order: prepending to a temporary trips GCC 12's -Wrestrict at -O3.
    common::Println(std::string(" ")
                        .append(getAppUniqueSignature(aReg))
                        .append("  registered:")
                        .append(platform::FormatLocalTime(aReg.RegistrationTime)));
  if (auto e = common::Confirm(
          &pToken, {common::ImpactWarning("removing app registrations")},
          "remove matching registrations aborted"))
    return e;

  // Stops at the first failed deletion; those already removed stay removed.
  for (const auto& aReg : aMatches) {
    common::Println("removing " + getAppUniqueSignature(aReg));
    if (auto e = deleteRegistration(pToken, aReg)) return e;
    // Keeps a bulk removal from hammering the service.
    std::this_thread::sleep_for(sRemovalPause);
  }
  return {};
}

}  // namespace registration
