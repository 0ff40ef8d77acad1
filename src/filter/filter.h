// Attribute filters on device attributes, and the sampling percentage for
// the filtered security policy.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/management_token.h"

namespace filter {

using common::Error;
using common::Result;

// One filter: PUT /filters/<name>/, and the values of GET /filters/.
struct Attributes {
  std::string Key;                              // key
  std::string MatchValue;                       // matchValue
  std::vector<std::string> ConjunctionFilters;  // conjunctionFilters
  bool IsRegex = false;                         // isRegex
  bool NewDIDOnly = false;                      // newDIDOnly
  bool DoBan = false;                           // doBan
  bool DoReject = false;                        // doReject
  bool MarkRisky = false;                       // markRisky
  bool CaptureDeviceInfo = false;               // captureDeviceInfo
  bool ExecFilteredSecPolicy = false;           // execFilteredSecPolicy
};
common::ojson ToJSON(const Attributes& pAttributes);
Result<std::map<std::string, Attributes>> DecodeFilters(std::string_view pBody);

// GET and PUT /sampling/.
struct SamplingThreshold {
  uint32_t Threshold = 0;  // threshold
};
common::ojson ToJSON(const SamplingThreshold& pThreshold);
Result<SamplingThreshold> DecodeSamplingThreshold(std::string_view pBody);

// 1 to 20 bytes of a-z, 0-9 and "-".
bool isValidFilterName(const std::string& pName);

Error AddFilter(const common::ManagementToken& pToken, const std::string& pName, const std::string& pConjunction,
                const std::string& pKey, const std::string& pMatchValue, bool pIsRegex, bool pNewInstallOnly,
                bool pDoBan, bool pDoReject, bool pMarkRisky, bool pCaptureDeviceInfo, bool pExecFilteredSecPolicy);
Error RemoveFilter(const common::ManagementToken& pToken, const std::string& pName);
Error ListFilters(const common::ManagementToken& pToken);
Error SetSamplingPercentage(const common::ManagementToken& pToken, const std::string& pText);
Error ShowSamplingPercentage(const common::ManagementToken& pToken);

// The parts of a "+" separated conjunction, each an existing filter that is
// not itself a conjunction.
Result<std::vector<std::string>> verifyConjunctionFilters(const common::ManagementToken& pToken,
                                                          const std::string& pConjunction);

// The list line of one filter after its padded name.
std::string describeFilter(const Attributes& pAttributes);

// The percentage as a text: a number from 0 to 5 inclusive.
Result<double> parsePercentage(const std::string& pText);
// The share of 4294967295 (the largest 32-bit value) for a percentage.
uint32_t thresholdOf(double pPercentage);
// "sampling is disabled" or "sampling percentage is <p>%".
std::string describeThreshold(uint32_t pThreshold);

}  // namespace filter
