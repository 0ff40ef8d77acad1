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
#include "common/members.h"

namespace filter {

using common::Error;
using common::Result;

// One filter: PUT /filters/<name>/, and the values of GET /filters/.
struct Attributes {
  std::string Key;
  std::string MatchValue;
  std::vector<std::string> ConjunctionFilters;
  bool IsRegex = false;
  bool NewDIDOnly = false;
  bool DoBan = false;
  bool DoReject = false;
  bool MarkRisky = false;
  bool CaptureDeviceInfo = false;
  bool ExecFilteredSecPolicy = false;
};

constexpr auto Members(const Attributes*) {
  using common::Field;
  using A = Attributes;
  return common::MemberTable("filter", Field("key", &A::Key), Field("matchValue", &A::MatchValue),
                             Field("conjunctionFilters", &A::ConjunctionFilters), Field("isRegex", &A::IsRegex),
                             Field("newDIDOnly", &A::NewDIDOnly), Field("doBan", &A::DoBan),
                             Field("doReject", &A::DoReject), Field("markRisky", &A::MarkRisky),
                             Field("captureDeviceInfo", &A::CaptureDeviceInfo),
                             Field("execFilteredSecPolicy", &A::ExecFilteredSecPolicy));
}

inline common::ojson ToJSON(const Attributes& pAttributes) { return common::EncodeRecord(pAttributes); }
Result<std::map<std::string, Attributes>> DecodeFilters(std::string_view pBody);

// GET and PUT /sampling/.
struct SamplingThreshold {
  uint32_t Threshold = 0;
};

constexpr auto Members(const SamplingThreshold*) {
  return common::MemberTable("sampling threshold", common::Field("threshold", &SamplingThreshold::Threshold));
}

inline common::ojson ToJSON(const SamplingThreshold& pThreshold) { return common::EncodeRecord(pThreshold); }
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
