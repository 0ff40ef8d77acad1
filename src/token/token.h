// Token checks, example tokens, long-lived tokens and the command lines of
// the service's token tools.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/management_token.h"
#include "common/members.h"

namespace token {

// The body of GET /token-example/.
struct GenExampleReq {
  std::string Type;
  std::string API;
  std::string PayData;
};

constexpr auto Members(const GenExampleReq*) {
  using common::Field;
  return common::MemberTable("example token request", Field("type", &GenExampleReq::Type),
                             Field("api", &GenExampleReq::API), Field("payData", &GenExampleReq::PayData));
}

inline common::ojson ToJSON(const GenExampleReq& pReq) { return common::EncodeRecord(pReq); }

// Asks the service for its verdict on a token as issued or a loggable token.
common::Error Check(const common::ManagementToken& pToken, const std::string& pText);
// The example token text, as the service sent it.
common::Result<std::string> GenExample(const common::ManagementToken& pToken, const std::string& pDomain,
                                       const std::string& pType, const std::string& pPayData);
// Prints the expiry line and gives the token.
common::Result<std::string> GenLongLived(const common::ManagementToken& pToken, const std::string& pIssuer,
                                         const std::string& pDuration);
common::Error ShowTokenInfoCurl(const common::ManagementToken& pToken);
common::Error ShowArcInfoCurl(const common::ManagementToken& pToken);

// A loggable token typed without its double quotes, single quotes included,
// as JSON text.
std::string reinsertQuotes(const std::string& pText);
// Years and days only, in nanoseconds; 0 when neither starts the text.
int64_t parseDurationNanos(const std::string& pText);

// The text sent for checking, or the refusal of a badly formed argument.
common::Result<std::string> checkText(const std::string& pText);
// HS256 token with the header members alg, kid (when set), typ and the
// claims exp, iss (when set), in that order.
common::Result<std::string> signLongLived(const std::string& pKey, const std::string& pKeyID,
                                          const std::string& pIssuer, int64_t pExpiry);

}  // namespace token
