// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "device/device.h"
#include "device/device_id.h"

namespace device {
namespace {
namespace legacy {
// The record name used to label reply errors. Item errors use it with " item" added.
const std::string sDevicesRecord = "devices";

// Builds the body key by key in a fixed order. configOptions is set to an array first, so it is []
// when there are no options.
std::string EncodeAddDevicePolicy(const AddDevicePolicy& pPolicy) {
  common::ojson aBody;
  aBody["securityPolicy"] = pPolicy.SecurityRules;
  aBody["rejectionPolicy"] = pPolicy.RejectionPolicy;
  aBody["annotationPolicy"] = pPolicy.AnnotationPolicy;
  aBody["pinMode"] = pPolicy.PinMode;
  aBody["banMode"] = pPolicy.BanMode;
  aBody["label"] = pPolicy.Label;
  aBody["probeURL"] = pPolicy.ProbeURL;
  aBody["configOptions"] = common::ojson::array();
  for (const auto& o : pPolicy.ConfigOptions) aBody["configOptions"].push_back(o);
  return common::EncodeJSON(aBody);
}

// The first failing item or member ends the whole decode, so a list is never returned part-filled.
Result<std::vector<Device>> DecodeDevices(std::string_view pBody) {
  auto aParsed = common::DecodeReplyArray(pBody, sDevicesRecord);
  if (!aParsed) return aParsed.error();
  std::vector<Device> aDevices;
  const std::string aWhat = sDevicesRecord + " item";
  for (const auto& v : *aParsed) {
    if (auto e = common::ExpectObject(v, aWhat)) return e;
    Device d;
    namespace m = common::member;
    if (auto e = m::String(v, "deviceID", d.DeviceID, aWhat)) return e;
    if (auto e = m::String(v, "securityPolicy", d.SecurityRules, aWhat)) return e;
    if (auto e = m::String(v, "rejectionPolicy", d.RejectionPolicy, aWhat)) return e;
    if (auto e = m::String(v, "annotationPolicy", d.AnnotationPolicy, aWhat)) return e;
    if (auto e = m::String(v, "pinMode", d.PinMode, aWhat)) return e;
    if (auto e = m::String(v, "banMode", d.BanMode, aWhat)) return e;
    if (auto e = m::String(v, "userName", d.UserName, aWhat)) return e;
    if (auto e = m::String(v, "label", d.Label, aWhat)) return e;
    if (auto e = m::String(v, "probeURL", d.ProbeURL, aWhat)) return e;
    if (auto e = m::Bool(v, "isPentest", d.IsPentest, aWhat)) return e;
    if (auto e = m::StringList(v, "configOptions", d.ConfigOptions, aWhat)) return e;
    aDevices.push_back(std::move(d));
  }
  return aDevices;
}

// The decoding in the old GetDeviceStream.
common::Result<std::vector<StreamInfo>> DecodeDeviceStream(std::string_view pBody) {
  // A reply without deviceStream gives an empty stream. A deviceStream that is present but not an
  // array is an error.
  const std::string aRecord = "device stream";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::vector<StreamInfo> aStream;
  const auto* aList = common::member::Find(*aParsed, "deviceStream");
  if (!aList) return aStream;
  if (auto e = common::ExpectArray(*aList, aRecord + ": deviceStream")) return e;
  for (const auto& aItem : *aList) {
    if (auto e = common::ExpectObject(aItem, aRecord + ": deviceStream item")) return e;
    StreamInfo s;
    // Member errors here are labelled with the plain record name, while shape errors name the
    // deviceStream item.
    if (auto e = common::member::String(aItem, "deviceID", s.DeviceID, aRecord)) return e;
    if (auto e = common::member::String(aItem, "addTime", s.AddTime, aRecord)) return e;
    aStream.push_back(std::move(s));
  }
  return aStream;
}

// The decoding in the old ShowDeviceInfo.
Result<DeviceInfo> DecodeDeviceInfo(std::string_view pBody) {
  // Both members are read from the top-level object, and a wrong type in either fails the whole
  // record.
  const std::string aRecord = "device info";
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::string aCaptureTime;
  std::vector<std::string> aInfo;
  if (auto e = common::member::String(*aParsed, "captureTime", aCaptureTime, aRecord)) return e;
  if (auto e = common::member::StringList(*aParsed, "info", aInfo, aRecord)) return e;
  return DeviceInfo{aCaptureTime, aInfo};
}

// The decoding of one item in the old ShowCapturedDeviceInfo.
Result<CapturedDevice> DecodeCapturedDevice(const nlohmann::json& v) {
  // Member errors use this label, and the object check adds " item".
  const std::string aWhat = "captured devices: newDevices";
  if (auto e = common::ExpectObject(v, aWhat + " item")) return e;
  std::string aDeviceID, aAddedTime, aMatchedFilters;
  std::vector<std::string> aInfo;
  if (auto e = common::member::String(v, "deviceID", aDeviceID, aWhat)) return e;
  if (auto e = common::member::String(v, "addedTime", aAddedTime, aWhat)) return e;
  if (auto e = common::member::String(v, "matchedFilters", aMatchedFilters, aWhat)) return e;
  if (auto e = common::member::StringList(v, "info", aInfo, aWhat)) return e;
  return CapturedDevice{aDeviceID, aAddedTime, aMatchedFilters, aInfo};
}
}  // namespace legacy

// A list decoder of bodies as a decoder of the sample put between pBefore and pAfter.
template <class T, class F>
auto firstOf(F pDecode, std::string pBefore, std::string pAfter) {
  // Turns a list decoder into a decoder of one sample. For example, with "[" and "]" the sample
  // {"deviceID":"a"} becomes the body [{"deviceID":"a"}]. The decoder must then return exactly one
  // item. It captures by value, so it outlives its arguments.
  return [=](const nlohmann::json& s) -> Result<T> {
    auto r = pDecode(pBefore + s.dump() + pAfter);
    if (!r) return r.error();
    if (r->size() != 1) return common::Fail("not one item");
    return r->front();
  };
}

template <class R>
std::string outcome(const R& r) {
  // Folds a result into one string, either its JSON encoding or "error: " with the text. Two
  // decoders then agree only if both succeed with the same value or both fail with the same
  // message.
  return r ? common::EncodeJSON(common::EncodeValue(*r)) : "error: " + r.error().text();
}

TEST(LegacyRecords, Device) {
  using common::testing::ExpectSameDecoding;
  ExpectSameDecoding<Device>(firstOf<Device>(legacy::DecodeDevices, "[", "]"),
                             firstOf<Device>(DecodeDevices, "[", "]"));
  ExpectSameDecoding<StreamInfo>(firstOf<StreamInfo>(legacy::DecodeDeviceStream, R"({"deviceStream":[)", "]}"),
                                 firstOf<StreamInfo>(DecodeDeviceStream, R"({"deviceStream":[)", "]}"));
  // Adapts a body decoder so that each sample's own text is the whole reply body.
  auto body = [](auto pDecode) { return [=](const nlohmann::json& s) { return pDecode(s.dump()); }; };
  ExpectSameDecoding<DeviceInfo>(body(legacy::DecodeDeviceInfo),
                                 body([](std::string_view b) { return common::DecodeRecordReply<DeviceInfo>(b); }));
  // These two take the JSON item directly, so no wrapping is needed.
  ExpectSameDecoding<CapturedDevice>(legacy::DecodeCapturedDevice, DecodeCapturedDevice);

  // Raw bodies covering truncated text, wrong top-level shapes, null and non-object items and
  // wrong member types. Each goes through both the list and the stream decoders, so most are
  // expected to fail for one of them, and the failure texts must match.
  for (const char* b : {"", "[", "null", "{}", "[]", "[null]", "[1]", "[{}]", R"([{"deviceID":"a"},{"label":1}])",
                        R"({"deviceStream":null})", R"({"deviceStream":{}})", R"({"deviceStream":[]})",
                        R"({"deviceStream":[{"deviceID":"a"},7]})", R"({"deviceStream":[{},{"addTime":[]}]})"}) {
    EXPECT_EQ(outcome(DecodeDevices(b)), outcome(legacy::DecodeDevices(b))) << b;
    EXPECT_EQ(outcome(DecodeDeviceStream(b)), outcome(legacy::DecodeDeviceStream(b))) << b;
  }

  // Each sample policy must encode to the same bytes both ways.
  for (const auto& r : common::testing::SampleRecords<AddDevicePolicy>())
    EXPECT_EQ(EncodeAddDevicePolicy(r), legacy::EncodeAddDevicePolicy(r));
}

}  // namespace
}  // namespace device
