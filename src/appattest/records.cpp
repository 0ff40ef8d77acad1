#include "appattest/appattest.h"
#include "common/numbers.h"
#include "common/reply.h"

namespace appattest {
Result<int64_t> ParseMaxRisk(const std::string& pValue) {
  auto aValue = common::ParseInteger(pValue);
  if (!aValue) return common::Fail("unable to parse max risk");
  if (*aValue < 1) return common::Fail("max risk must be positive");
  return *aValue;
}

Result<uint64_t> ParseAssertionPeriod(const std::string& pValue) {
  return common::ParseCount(pValue, "always", "unable to parse assertion period", "assertion period must be positive");
}

Result<uint64_t> ParseRateLimit(const std::string& pValue) {
  return common::ParseCount(pValue, "unlimited", "unable to parse rate limit", "rate limit must be positive");
}

}  // namespace appattest
