// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "monitoring/monitoring.h"

namespace monitoring {
namespace {
namespace legacy {
constexpr const char* sRecord = "monitoring configuration";

common::ojson ToJSON(const Config& pConfig) {
  common::ojson j = common::ojson::object();
  j["sendDailyMonitoring"] = pConfig.SendDailyMonitoring;
  j["monitoringRecipients"] = pConfig.MonitoringRecipients;
  j["alertRecipient"] = pConfig.AlertRecipient;
  j["emergencyContact"] = pConfig.EmergencyContact;
  j["updateAPINotificationEpoch"] = pConfig.UpdateAPINotificationEpoch;
  return j;
}

// Members are checked in table order and the first failure is returned. So both codecs must report
// the same member for a sample with several bad members.
Result<Config> DecodeConfig(const nlohmann::json& pValue) {
  if (auto e = common::ExpectObject(pValue, sRecord)) return e;
  Config c;
  namespace m = common::member;
  if (auto e = m::Bool(pValue, "sendDailyMonitoring", c.SendDailyMonitoring, sRecord)) return e;
  if (auto e = m::StringList(pValue, "monitoringRecipients", c.MonitoringRecipients, sRecord)) return e;
  if (auto e = m::String(pValue, "alertRecipient", c.AlertRecipient, sRecord)) return e;
  if (auto e = m::String(pValue, "emergencyContact", c.EmergencyContact, sRecord)) return e;
  if (auto e = m::Bool(pValue, "updateAPINotificationEpoch", c.UpdateAPINotificationEpoch, sRecord)) return e;
  return c;
}
}  // namespace legacy

TEST(LegacyRecords, Monitoring) {
  // Each pair must agree on the same samples: legacy against the table-driven DecodeConfig, and
  // legacy::ToJSON against ToJSON.
  common::testing::ExpectSameDecoding<Config>(legacy::DecodeConfig, DecodeConfig);
  common::testing::ExpectSameEncoding<Config>(legacy::ToJSON, [](const Config& r) { return ToJSON(r); });
}

}  // namespace
}  // namespace monitoring
