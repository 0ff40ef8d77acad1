// Checks the table-driven codecs against the hand-written ones they replace.
#include <gtest/gtest.h>

#include "common/members_testing.h"
#include "common/reply.h"
#include "sdk/configuration.h"
#include "sdk/libraries.h"

namespace sdk {
namespace {
namespace legacy {
// Decodes a list body by hand. Each item must be an object with the three string members, and the
// first failure is returned.
common::Result<std::vector<LibraryOverview>> decodeLibraries(const std::string& pBody) {
  const std::string aRecord = "library list";
  auto aParsed = common::DecodeReplyArray(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::vector<LibraryOverview> aList;
  for (const auto& aItem : *aParsed) {
    if (auto e = common::ExpectObject(aItem, aRecord + " item")) return e;
    LibraryOverview aLibrary;
    if (auto e = common::member::String(aItem, "libraryID", aLibrary.LibraryID, aRecord)) return e;
    if (auto e = common::member::String(aItem, "libraryVersion", aLibrary.LibraryVersion, aRecord)) return e;
    if (auto e = common::member::String(aItem, "compatibilityPlatform", aLibrary.CompatibilityPlatform, aRecord))
      return e;
    aList.push_back(std::move(aLibrary));
  }
  return aList;
}

// Decodes an object body and reads the string list under pKey; the record name built here is also
// the context in its error text.
common::Result<std::vector<std::string>> stringList(const std::string& pBody, const char* pKey) {
  const std::string aRecord = std::string("record holding ") + pKey;
  auto aParsed = common::DecodeReplyObject(pBody, aRecord);
  if (!aParsed) return aParsed.error();
  std::vector<std::string> aOut;
  if (auto e = common::member::StringList(*aParsed, pKey, aOut, aRecord)) return e;
  return aOut;
}

// The bodies of the old UpdateBitcodeUsage and SetConfigOptions.
common::ojson BitcodeBody(const BitcodeUsage& r) {
  common::ojson aBody = {{"libraryID", r.LibraryID}, {"isBitcodeUsage", r.IsBitcodeUsage}};
  return aBody;
}
common::ojson OptionsBody(const ConfigOptions& r) {
  common::ojson aBody = {{"options", r.Options}};
  return aBody;
}
}  // namespace legacy

template <class R>
std::string outcome(const R& r) {
  // Renders a result as encoded JSON or as its error text, so two decoders can be compared as
  // plain strings.
  return r ? common::EncodeJSON(common::EncodeValue(*r)) : "error: " + r.error().text();
}

// A decoder of the list in one record as a decoder of that record.
template <class T>
auto holding(const char* pKey) {
  // Re-serializes the JSON so the string-based legacy decoder sees the same text as the
  // table-driven one.
  return [=](const nlohmann::json& s) -> common::Result<T> {
    auto r = legacy::stringList(s.dump(), pKey);
    if (!r) return r.error();
    return T{*r};
  };
}

TEST(LegacyRecords, SDK) {
  using common::testing::ExpectSameDecoding;
  using common::testing::ExpectSameEncoding;
  ExpectSameDecoding<LibraryOverview>(
      [](const nlohmann::json& s) -> common::Result<LibraryOverview> {
        // Wraps one record in a one-item array, because the legacy code only decodes whole lists.
        auto r = legacy::decodeLibraries("[" + s.dump() + "]");
        if (!r) return r.error();
        return r->at(0);
      },
      [](const nlohmann::json& s) -> common::Result<LibraryOverview> {
        auto r = DecodeLibraryList("[" + s.dump() + "]");
        if (!r) return r.error();
        return r->at(0);
      });
  // Malformed bodies, including empty, null and wrongly typed ones, must fail with the same text
  // from both decoders.
  for (const char* b : {"", "{}", "null", "[]", "[null]", "[{},1]", R"([{"libraryID":"1"},{"libraryVersion":2}])"})
    EXPECT_EQ(outcome(DecodeLibraryList(b)), outcome(legacy::decodeLibraries(b))) << b;

  // Adapts a decoder of body text to one taking JSON, as ExpectSameDecoding expects.
  auto body = [](auto pDecode) { return [=](const nlohmann::json& s) { return pDecode(s.dump()); }; };
  ExpectSameDecoding<ConfigOptions>(
      holding<ConfigOptions>("options"),
      body([](std::string_view b) { return common::DecodeRecordReply<ConfigOptions>(b); }));
  ExpectSameDecoding<BitcodeLibraries>(
      holding<BitcodeLibraries>("libraryIDs"),
      body([](std::string_view b) { return common::DecodeRecordReply<BitcodeLibraries>(b); }));

  // Both request bodies must encode the same as the legacy hand-built objects.
  ExpectSameEncoding<BitcodeUsage>(legacy::BitcodeBody, [](const BitcodeUsage& r) { return common::EncodeRecord(r); });
  ExpectSameEncoding<ConfigOptions>(legacy::OptionsBody,
                                    [](const ConfigOptions& r) { return common::EncodeRecord(r); });
}

}  // namespace
}  // namespace sdk
