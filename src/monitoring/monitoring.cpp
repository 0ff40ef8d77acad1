/*
 * Manages the account's monitoring settings and a few related service calls. Each setter goes
 * through changeMonitoringConfig, which reads the /monitoring/ record, decodes it, applies one
 * edit and writes the whole record back, so the other fields keep their read values. An edit that
 * returns an error stops the write. UpdateAPIs does the same read-edit-write itself on the /apis2/
 * map, while the health check, metrics and test-email calls each send one request and turn the
 * status into a message.
 */
#include "monitoring/monitoring.h"

#include <re2/re2.h>

#include <algorithm>
#include <functional>

#include "common/confirm.h"
#include "common/http.h"
#include "common/output.h"
#include "common/record.h"
#include "pin/records.h"

namespace monitoring {

namespace {

const re2::RE2 reEmailAddress(R"(^[a-z0-9._%+\-]+@[a-z0-9.\-]+\.[a-z]{2,24}$)");

constexpr const char* sRecord = "monitoring configuration";

// The record name goes into decode errors, and the two activities go into the messages for failed
// reads and writes.
common::RecordAccess configAccess() {
  common::RecordAccess a;
  a.path = "/monitoring/";
  a.record = sRecord;
  a.readActivity = "getting monitoring configuration";
  a.writeActivity = "setting monitoring configuration";
  return a;
}

// Refuses non-admins before any request is sent.
Result<Config> getMonitoringConfig(const common::ManagementToken& pToken) {
  if (!pToken.IsAdmin) return common::Fail("getting monitoring configuration requires an admin role");
  auto aRead = common::ReadRecord(pToken, configAccess());
  if (!aRead) return aRead.error();
  return DecodeConfig(*aRead);
}

// Reads the whole configuration, lets pChange alter it, writes it whole.
// An error from pChange writes nothing.
Error changeMonitoringConfig(const common::ManagementToken& pToken, const std::function<Error(Config&)>& pChange) {
  if (!pToken.IsAdmin) return common::Fail("getting monitoring configuration requires an admin role");
  // UpdateRecord passes in the JSON it read. The lambda returns the text to PUT, or an error, in
  // which case only the GET has gone out, as ARecipientAlreadyListedWritesNothing checks.
  return common::UpdateRecord(pToken, configAccess(), [&](const nlohmann::json& pRead) -> Result<std::string> {
    // Decoding the fresh read means a field the user did not touch is written back as the service
    // returned it.
    auto aConfig = DecodeConfig(pRead);
    if (!aConfig) return aConfig.error();
    if (auto e = pChange(*aConfig)) return e;
    if (!pToken.IsAdmin) return common::Fail("setting monitoring configuration requires an admin role");
    return common::EncodeJSON(ToJSON(*aConfig));
  });
}

Error invalidAddress(const std::string& pAddress) {
  return common::Fail(pAddress + " is not a validly formatted email address");
}

}  // namespace

bool IsValidEmailAddress(const std::string& pAddress) { return re2::RE2::FullMatch(pAddress, reEmailAddress); }

Error SetEmergencyContact(const common::ManagementToken& pToken, const std::string& pContact) {
  if (auto e = changeMonitoringConfig(pToken, [&](Config& c) {
        c.EmergencyContact = pContact;
        return Error();
      }))
    return e;
  common::Println("emergency contact set");
  return {};
}

Error SetSummaryFrequency(const common::ManagementToken& pToken, bool pDaily) {
  if (auto e = changeMonitoringConfig(pToken, [&](Config& c) {
        c.SendDailyMonitoring = pDaily;
        return Error();
      }))
    return e;
  common::Println("monitoring frequency set");
  return {};
}

Error AddRecipient(const common::ManagementToken& pToken, const std::string& pAddress) {
  // The address is checked before any request, so a malformed one sends nothing.
  if (!IsValidEmailAddress(pAddress)) return invalidAddress(pAddress);
  if (auto e = changeMonitoringConfig(pToken, [&](Config& c) {
        auto& r = c.MonitoringRecipients;
        // A duplicate returns an error from the edit, which cancels the whole write.
        if (std::find(r.begin(), r.end(), pAddress) != r.end())
          return common::Fail(pAddress + " has already been added");
        r.push_back(pAddress);
        return Error();
      }))
    return e;
  common::Println("new email recipient added");
  return {};
}

Error RemoveRecipient(const common::ManagementToken& pToken, const std::string& pAddress) {
  if (auto e = changeMonitoringConfig(pToken, [&](Config& c) {
        auto& r = c.MonitoringRecipients;
        // remove shifts every copy of pAddress to the tail. If none matched, aEnd is still end()
        // and nothing is written; otherwise erase drops all the copies.
        auto aEnd = std::remove(r.begin(), r.end(), pAddress);
        if (aEnd == r.end()) return common::Fail("monitoring recipient not found");
        r.erase(aEnd, r.end());
        return Error();
      }))
    return e;
  common::Println("email recipient removed");
  return {};
}

// The summary frequency is shown only together with the recipients: true prints "daily", false
// prints "monthly". If none of the three parts has content, a single fallback line is printed.
Error ShowMonitoringConfig(const common::ManagementToken& pToken) {
  auto aConfig = getMonitoringConfig(pToken);
  if (!aConfig) return aConfig.error();
  bool aShown = false;
  if (!aConfig->MonitoringRecipients.empty()) {
    common::Println("monitoring emails will be sent to:");
    for (const auto& r : aConfig->MonitoringRecipients) common::Println("  " + r);
    common::Println(std::string("summary frequency: ") + (aConfig->SendDailyMonitoring ? "daily" : "monthly"));
    aShown = true;
  }
  if (!aConfig->AlertRecipient.empty()) {
    common::Println("alert recipient: " + aConfig->AlertRecipient);
    aShown = true;
  }
  if (!aConfig->EmergencyContact.empty()) {
    common::Println("emergency contact: " + aConfig->EmergencyContact);
    aShown = true;
  }
  if (!aShown) common::Println("no monitoring configuration set");
  return {};
}

// The reply body is printed exactly as received.
Error ShowHealthCheckURL(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "GET", "/health-check/");
  if (auto e = common::CheckStatus(r, "getting health check URL")) return e;
  common::Println(r.body);
  return {};
}

// Fetches the whole /apis2/ map, changes one domain's MonitorPort and PUTs the whole map back, so
// every other domain is re-sent as decoded. pPort is not range-checked here.
Error UpdateAPIs(const common::ManagementToken& pToken, const std::string& pDomain, int64_t pPort) {
  if (!pToken.IsAdmin) return common::Fail("updating API monitoring requires an admin role");
  auto r = common::DoHTTPRequest(pToken, "GET", "/apis2/");
  if (auto e = common::CheckStatus(r, "getting API information")) return e;
  auto aMap = pin::DecodeAPIConfigurationMap(r.body);
  if (!aMap) return aMap.error();
  // The lookup uses the exact domain text as the map key.
  auto it = aMap->find(pDomain);
  // A domain stored as null has no record to monitor.
  if (it == aMap->end() || !it->second) return common::Fail("domain " + pDomain + " has not been added to the account");
  it->second->MonitorPort = pPort;
  r = common::DoHTTPRequest(pToken, "PUT", "/apis2/", pin::EncodeAPIConfigurationMap(*aMap));
  if (auto e = common::CheckReply(r, "setting APIs")) return e;
  common::Println("API monitoring updated successfully");
  return {};
}

Error AddAlertRecipient(const common::ManagementToken& pToken, const std::string& pAddress) {
  if (!IsValidEmailAddress(pAddress)) return invalidAddress(pAddress);
  if (auto e = changeMonitoringConfig(pToken, [&](Config& c) {
        c.AlertRecipient = pAddress;
        return Error();
      }))
    return e;
  common::Println("new alert email recipient added");
  return {};
}

Error RemoveAlertRecipient(const common::ManagementToken& pToken) {
  if (auto e = changeMonitoringConfig(pToken, [&](Config& c) {
        c.AlertRecipient.clear();
        return Error();
      }))
    return e;
  common::Println("alert email recipient removed");
  return {};
}

Error ResumeAPINotifications(const common::ManagementToken& pToken) {
  if (auto e = changeMonitoringConfig(pToken, [&](Config& c) {
        c.UpdateAPINotificationEpoch = true;
        return Error();
      }))
    return e;
  common::Println("API monitoring notifications resumed");
  return {};
}

// A 404 means no metrics for the account. Only a 200 with a non-empty body counts as a link, so an
// empty 200 falls through to the generic message with the 200 reason phrase.
Result<std::string> GetMetricsLink(const common::ManagementToken& pToken, const std::string& pPath) {
  auto r = common::DoHTTPRequest(pToken, "GET", pPath);
  if (r.error) return r.error;
  if (r.status == 404) return common::Fail("metrics not available for this account");
  if (r.status == 200 && !r.body.empty()) return r.body;
  return common::Fail("could not get metrics link, error: " + common::ReasonPhrase(r.status));
}

Error RefreshMetricsLink(const common::ManagementToken& pToken) {
  if (!pToken.IsAdmin) return common::Fail("refreshing the metrics link requires an admin role");
  // The warning is confirmed before the POST; declining returns the abort message and sends
  // nothing.
  if (auto e = common::Confirm(
          &pToken, {"WARNING: refreshing the metrics link will revoke all previous links sent in onboarding emails"},
          "metrics link refresh aborted"))
    return e;
  auto r = common::DoHTTPRequest(pToken, "POST", "/refresh-metrics-token/");
  if (auto e = common::CheckStatus(r, "refreshing the metrics token")) return e;
  // The refresh itself returns no link, so the new one is fetched from /metrics/usage/ afterwards.
  auto aLink = GetMetricsLink(pToken, "/metrics/usage/");
  if (!aLink) return aLink.error();
  common::Println("metrics link has been refreshed and the new link is:");
  common::Println(*aLink);
  return {};
}

Error SendTestEmail(const common::ManagementToken& pToken) {
  auto r = common::DoHTTPRequest(pToken, "POST", "/monitoring/send-test-email/");
  if (r.error) return r.error;
  // Any status other than 200 is reported by its reason phrase only.
  if (r.status != 200) return common::Fail("could not send test email, error: " + common::ReasonPhrase(r.status));
  common::Println("test email has been sent");
  return {};
}

}  // namespace monitoring
