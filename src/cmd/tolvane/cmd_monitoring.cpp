#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "monitoring/monitoring.h"
#include "pin/records.h"

namespace cmd {
namespace {

common::Error cmdMonitoring(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken) {
  common::FlagSet aFlags(pArgs[0]);
  auto* aAdd = aFlags.Single("add", "adds a monitoring email recipient", "add option used multiple times");
  auto* aAddAPI = aFlags.Single("addAPI", "add continuous monitoring for the given API domain",
                                "addAPI option used multiple times");
  auto* aAddAlert = aFlags.Single("addAlert", "adds an alert email recipient for API monitoring failures",
                                  "addAlert option used multiple times");
  bool* aGet = aFlags.Bool("get", "gets the monitoring configuration");
  bool* aGetHealthCheckURL =
      aFlags.Bool("getHealthCheckURL", "gets the URL to be used for the account health check API");
  auto* aPort = aFlags.Single("port", "sets the port for -addAPI if not 443", "port option used multiple times");
  bool* aRefreshMetricsLink =
      aFlags.Bool("refreshMetricsLink", "revokes all previous metrics links and creates a new one");
  auto* aRemove = aFlags.Single("remove", "removes a monitoring email recipient", "remove option used multiple times");
  auto* aRemoveAPI = aFlags.Single("removeAPI", "remove continuous monitoring for the given API domain",
                                   "removeAPI option used multiple times");
  bool* aRemoveAlert = aFlags.Bool("removeAlert", "remove alert email recipient for API monitoring failures");
  bool* aResume = aFlags.Bool("resumeAPINotifications", "resumes notifications from continuous API monitoring");
  bool* aDaily = aFlags.Bool("selectDailySummary", "select daily summaries");
  bool* aMonthly = aFlags.Bool("selectMonthlySummary", "select monthly summaries only (default)");
  bool* aSendTestEmail =
      aFlags.Bool("sendTestEmail", "sends a test email to all monitoring and alert email recipients");
  auto* aEmergency = aFlags.Single("setEmergencyContact", "set the emergency contact information for the account",
                                   "setEmergencyContact option used multiple times");
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  if (*aMonthly && *aDaily) return common::Fail("cannot select daily and monthly summaries");
  if (aAddAPI->given() && aRemoveAPI->given()) return common::Fail("cannot use addAPI and removeAPI together");
  if (aPort->given() && !aAddAPI->given()) return common::Fail("port option can only be used with -addAPI");

  if (aEmergency->given())
    if (auto e = monitoring::SetEmergencyContact(pToken, aEmergency->value())) return e;
  if (*aDaily || *aMonthly)
    if (auto e = monitoring::SetSummaryFrequency(pToken, *aDaily)) return e;
  if (aAdd->given())
    if (auto e = monitoring::AddRecipient(pToken, aAdd->value())) return e;
  if (aRemove->given())
    if (auto e = monitoring::RemoveRecipient(pToken, aRemove->value())) return e;
  if (*aGet)
    if (auto e = monitoring::ShowMonitoringConfig(pToken)) return e;
  if (*aGetHealthCheckURL)
    if (auto e = monitoring::ShowHealthCheckURL(pToken)) return e;
  if (aAddAPI->given()) {
    auto aPortNumber = pin::ParsePort(aPort->given() ? aPort->value() : "443");
    if (!aPortNumber) return aPortNumber.error();
    if (auto e = monitoring::UpdateAPIs(pToken, aAddAPI->value(), *aPortNumber)) return e;
  }
  if (aRemoveAPI->given())
    if (auto e = monitoring::UpdateAPIs(pToken, aRemoveAPI->value(), 0)) return e;
  if (aAddAlert->given())
    if (auto e = monitoring::AddAlertRecipient(pToken, aAddAlert->value())) return e;
  if (*aRemoveAlert)
    if (auto e = monitoring::RemoveAlertRecipient(pToken)) return e;
  if (*aResume)
    if (auto e = monitoring::ResumeAPINotifications(pToken)) return e;
  if (*aRefreshMetricsLink)
    if (auto e = monitoring::RefreshMetricsLink(pToken)) return e;
  if (*aSendTestEmail)
    if (auto e = monitoring::SendTestEmail(pToken)) return e;
  return {};
}

const Registration sRegistration("monitoring", cmdMonitoring);

}  // namespace
}  // namespace cmd
