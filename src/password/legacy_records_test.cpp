// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "password/password.h"

namespace password {
namespace {
namespace legacy {
// The claims of the old setPassword.
common::ojson Claims(const ResetClaims& r) {
  common::ojson aClaims = common::ojson::object();
  if (!r.SaltedPasswordHash.empty()) aClaims["saltedPasswordHash"] = r.SaltedPasswordHash;
  return aClaims;
}
}  // namespace legacy

TEST(LegacyRecords, Password) {
  common::testing::ExpectSameEncoding<ResetClaims>(legacy::Claims,
                                                   [](const ResetClaims& r) { return common::EncodeRecord(r); });
}

}  // namespace
}  // namespace password
