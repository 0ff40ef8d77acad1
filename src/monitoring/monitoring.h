// The account's monitoring e-mails, continuous monitoring of API domains, the
// health check URL and the metrics link.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"
#include "common/members.h"

namespace monitoring {

using common::Error;
using common::Result;

// GET and PUT /monitoring/.
struct Config {
  bool SendDailyMonitoring = false;
  std::vector<std::string> MonitoringRecipients;
  std::string AlertRecipient;  // empty for none
  std::string EmergencyContact;
  bool UpdateAPINotificationEpoch = false;
};
constexpr auto Members(const Config*) {
  using common::Field;
  return common::MemberTable("monitoring configuration", Field("sendDailyMonitoring", &Config::SendDailyMonitoring),
                             Field("monitoringRecipients", &Config::MonitoringRecipients),
                             Field("alertRecipient", &Config::AlertRecipient),
                             Field("emergencyContact", &Config::EmergencyContact),
                             Field("updateAPINotificationEpoch", &Config::UpdateAPINotificationEpoch));
}
inline common::ojson ToJSON(const Config& pConfig) { return common::EncodeRecord(pConfig); }
inline Result<Config> DecodeConfig(const nlohmann::json& pValue) { return common::DecodeRecord<Config>(pValue); }

// The whole text must be a lower-case e-mail address.
bool IsValidEmailAddress(const std::string& pAddress);

Error SetEmergencyContact(const common::ManagementToken& pToken, const std::string& pContact);
Error SetSummaryFrequency(const common::ManagementToken& pToken, bool pDaily);
Error AddRecipient(const common::ManagementToken& pToken, const std::string& pAddress);
Error RemoveRecipient(const common::ManagementToken& pToken, const std::string& pAddress);
Error ShowMonitoringConfig(const common::ManagementToken& pToken);
Error ShowHealthCheckURL(const common::ManagementToken& pToken);
// Monitors pDomain continuously at pPort; 0 switches monitoring off.
Error UpdateAPIs(const common::ManagementToken& pToken, const std::string& pDomain, int64_t pPort);
Error AddAlertRecipient(const common::ManagementToken& pToken, const std::string& pAddress);
Error RemoveAlertRecipient(const common::ManagementToken& pToken);
Error ResumeAPINotifications(const common::ManagementToken& pToken);
Error RefreshMetricsLink(const common::ManagementToken& pToken);
Error SendTestEmail(const common::ManagementToken& pToken);

// The metrics link the service gives for pPath (/metrics/usage/...).
Result<std::string> GetMetricsLink(const common::ManagementToken& pToken, const std::string& pPath);

}  // namespace monitoring
