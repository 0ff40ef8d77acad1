/*
 * Reads a service record with one GET and decodes it as a JSON object, and updates it by reading
 * it first, letting pChange build the new body from what was read, then sending that body whole.
 */
#include "common/record.h"

#include "common/http.h"
#include "common/reply.h"

namespace common {

Result<nlohmann::json> ReadRecord(const ManagementToken& pToken, const RecordAccess& pAccess) {
  auto r = DoHTTPRequest(pToken, "GET", pAccess.path);
  if (auto e = pAccess.readStatusOnly ? CheckStatus(r, pAccess.readActivity) : CheckReply(r, pAccess.readActivity))
    return e;
  return DecodeReplyObject(r.body, pAccess.record);
}

Error UpdateRecord(const ManagementToken& pToken, const RecordAccess& pAccess,
                   const std::function<Result<std::string>(const nlohmann::json& pRead)>& pChange) {
  auto aRead = ReadRecord(pToken, pAccess);
  if (!aRead) return aRead.error();
  auto aBody = pChange(*aRead);
  if (!aBody) return aBody.error();
  // A failed read or a pChange error has already returned, so nothing is sent; a set putPath
  // overrides path for this request only.
  auto r = DoHTTPRequest(pToken, pAccess.putVerb, pAccess.putPath.empty() ? pAccess.path : pAccess.putPath, *aBody);
  return CheckReply(r, pAccess.writeActivity, pAccess.writeAccepted);
}

}  // namespace common
