// Read-modify-write of a setting the service holds as one record: GET the
// whole record, change it, PUT it whole.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"

namespace common {

struct RecordAccess {
  std::string path;           // GET path, and PUT path unless putPath is set
  std::string putPath;        // "" for path
  std::string record;         // names the record in decoder errors ("security policy")
  std::string readActivity;   // "getting security policy"
  std::string writeActivity;  // "updating security policy"
  bool readStatusOnly = true;  // read reply checked with CheckStatus (else CheckReply)
  std::string putVerb = "PUT";
  std::vector<long> writeAccepted = {200};
};

// GET and decode the record as a JSON object.
Result<nlohmann::json> ReadRecord(const ManagementToken& pToken, const RecordAccess& pAccess);

// The whole round: pChange receives the record as read and gives the body to
// send (already encoded), or an error that ends the update before the PUT.
Error UpdateRecord(const ManagementToken& pToken, const RecordAccess& pAccess,
                   const std::function<Result<std::string>(const nlohmann::json& pRead)>& pChange);

}  // namespace common
