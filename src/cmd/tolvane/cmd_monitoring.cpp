/*
 * Implements the monitoring subcommand: summary and alert email recipients, continuous monitoring
 * of API domains, the emergency contact, the health-check URL, metrics link refresh and test
 * emails. cmdMonitoring refuses contradictory options first. It then applies each requested change
 * or query in a fixed order, returning the first error. -port defaults to 443 and only goes with
 * -addAPI.
 */
#include "cmd/tolvane/commands.h"
#include "common/flags.h"
#include "monitoring/monitoring.h"
#include "pin/records.h"

namespace cmd {
namespace {

// The FlagSet reference leads the struct since the members after it register their flags through
// it in order.
struct Options {
  common::FlagSet& flags;
  common::SingleString* add = flags.Single("add", "adds a monitoring email recipient");
  common::SingleString* addAPI = flags.Single("addAPI", "add continuous monitoring for the given API domain");
  common::SingleString* addAlert =
      flags.Single("addAlert", "adds an alert email recipient for API monitoring failures");
  bool* get = flags.Bool("get", "gets the monitoring configuration");
  bool* getHealthCheckURL = flags.Bool("getHealthCheckURL", "gets the URL to be used for the account health check API");
  common::SingleString* port = flags.Single("port", "sets the port for -addAPI if not 443");
  bool* refreshMetricsLink =
      flags.Bool("refreshMetricsLink", "revokes all previous metrics links and creates a new one");
  common::SingleString* remove = flags.Single("remove", "removes a monitoring email recipient");
  common::SingleString* removeAPI = flags.Single("removeAPI", "remove continuous monitoring for the given API domain");
  bool* removeAlert = flags.Bool("removeAlert", "remove alert email recipient for API monitoring failures");
  bool* resume = flags.Bool("resumeAPINotifications", "resumes notifications from continuous API monitoring");
  bool* daily = flags.Bool("selectDailySummary", "select daily summaries");
  bool* monthly = flags.Bool("selectMonthlySummary", "select monthly summaries only (default)");
  bool* sendTestEmail = flags.Bool("sendTestEmail", "sends a test email to all monitoring and alert email recipients");
  common::SingleString* emergency =
      flags.Single("setEmergencyContact", "set the emergency contact information for the account");
};

common::Error cmdMonitoring(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                            common::Configuration&) {
  common::FlagSet aFlags(pArgs[0]);
  const Options o{aFlags};
  common::ParseOrExit(aFlags, pArgs);
  if (aFlags.WantsHelp()) {
    aFlags.PrintDefaults();
    return {};
  }

  // Daily and monthly are sent as one boolean, so both together cannot be expressed.
  if (*o.monthly && *o.daily) return common::Fail("cannot select daily and monthly summaries");
  if (o.addAPI->given() && o.removeAPI->given()) return common::Fail("cannot use addAPI and removeAPI together");
  if (o.port->given() && !o.addAPI->given()) return common::Fail("port option can only be used with -addAPI");

  if (o.emergency->given())
    if (auto e = monitoring::SetEmergencyContact(pToken, o.emergency->value())) return e;
  // Either flag triggers the call; true means daily, so -selectMonthlySummary alone sends false.
  if (*o.daily || *o.monthly)
    if (auto e = monitoring::SetSummaryFrequency(pToken, *o.daily)) return e;
  if (o.add->given())
    if (auto e = monitoring::AddRecipient(pToken, o.add->value())) return e;
  if (o.remove->given())
    if (auto e = monitoring::RemoveRecipient(pToken, o.remove->value())) return e;
  if (*o.get)
    if (auto e = monitoring::ShowMonitoringConfig(pToken)) return e;
  if (*o.getHealthCheckURL)
    if (auto e = monitoring::ShowHealthCheckURL(pToken)) return e;
  // The port is parsed only here, after the earlier steps, so a bad -port fails after any contact,
  // frequency or recipient change has already been sent.
  if (o.addAPI->given()) {
    auto aPortNumber = pin::ParsePort(o.port->given() ? o.port->value() : "443");
    if (!aPortNumber) return aPortNumber.error();
    if (auto e = monitoring::UpdateAPIs(pToken, o.addAPI->value(), *aPortNumber)) return e;
  }
  if (o.removeAPI->given())
    if (auto e = monitoring::UpdateAPIs(pToken, o.removeAPI->value(), 0)) return e;
  if (o.addAlert->given())
    if (auto e = monitoring::AddAlertRecipient(pToken, o.addAlert->value())) return e;
  // Unlike addAlert, removal takes no address.
  if (*o.removeAlert)
    if (auto e = monitoring::RemoveAlertRecipient(pToken)) return e;
  if (*o.resume)
    if (auto e = monitoring::ResumeAPINotifications(pToken)) return e;
  if (*o.refreshMetricsLink)
    if (auto e = monitoring::RefreshMetricsLink(pToken)) return e;
  // The test email goes out after every recipient change in the run.
  if (*o.sendTestEmail)
    if (auto e = monitoring::SendTestEmail(pToken)) return e;
  return {};
}

}  // namespace

extern const Command sMonitoringCommand = {
    .word = "monitoring",
    .description = "manage Tolvane monitoring emails",
    .declare = DeclareOptions<Options>,
    .run = cmdMonitoring,
};

}  // namespace cmd
