/*
 * Tests the library helpers through their public calls: version numbering and listing order, the
 * target chosen for a destination file and its refusals, which listed library is selected, and how
 * the base64 member of a download reply is found and decoded. Most tests are tables, where each
 * row is run through one call and checked against its expected output, so a new case is one more
 * row. The last test checks the reply decoder against the shared base64 decoder on the same texts,
 * error offsets included.
 */
#include "sdk/library.h"

#include <gtest/gtest.h>

#include "sdk/libraries.h"
#include "platform/base64.h"
#include "sdk/payload.h"

namespace sdk {
namespace {

// Library IDs in list order, so a whole sorted list can be compared in one expectation.
std::vector<std::string> ids(const std::vector<LibraryOverview>& pList) {
  std::vector<std::string> aOut;
  for (const auto& l : pList) aOut.push_back(l.LibraryID);
  return aOut;
}

TEST(LibraryVersion, NumbersAndListingOrder) {
  struct Case {
    const char* text;
    int64_t number;
  } aCases[] = {{"2.10.0", 2010000}, {"2.9.5", 2009005}, {"1.2.3-beta", 1002003},
                {"1.2", 0},          {"beta", 0},         {"", 0}};
  // The expected numbers read as major × 1,000,000 + minor × 1,000 + patch, so 2.10.0 gives
  // 2010000 and sorts above 2.9.5 at 2009005. A suffix after the patch is dropped (1.2.3-beta
  // gives 1002003), while two parts, or no digits at all, give 0.
  for (const auto& c : aCases) EXPECT_EQ(LibraryVersionNumber(c.text), c.number) << c.text;

  // Numeric, not text, order; an unreadable version first; equal versions by
  // numeric library ID.
  std::vector<LibraryOverview> aList = {{"5", "2.10.0", "iOS"}, {"10", "2.9.5", "iOS"}, {"9", "2.9.5", "iOS"},
                                        {"7", "nightly", "Android"}, {"x", "2.10.0", "iOS"}};
  SortLibraries(aList);
  // Traced: nightly numbers as 0 and leads. 9 and 10 share 2.9.5 and go by ID value, not text. x
  // and 5 share 2.10.0, and x, having no numeric ID, goes before 5.
  EXPECT_EQ(ids(aList), (std::vector<std::string>{"7", "9", "10", "x", "5"}));
}

// Each row is a destination name and the bitcode, watchOS and simulator flags, then either the
// expected refusal or the platforms to search and the words that describe the target.
TEST(LibraryTarget, DestinationEndingsAndRefusals) {
  struct Case {
    const char* dest;
    bool bitcode, watchOS, simulator;
    std::string error;
    std::vector<std::string> platforms;
    std::string words;
  } aCases[] = {
      {"lib.aar", false, false, false, "", {"Android"}, "Android"},
      {"lib.aar", true, true, true, "bitcode not available for Android", {}, ""},
      {"lib.aar", false, true, true, "simulator library not available for Android", {}, ""},
      {"lib.aar", false, true, false, "watchOS is not an Android library", {}, ""},
      {"l.zip", true, false, true, "bitcode not available for simulator", {}, ""},
      {"l.zip", false, true, true, "", {"watchOS"}, "watchOS simulator"},
      {"l.zip", false, true, false, "", {"watchOS"}, "watchOS device"},
      {"l.zip", true, false, false, "", {"iOS-bitcode", "iOS-universal"}, "iOS-bitcode device"},
      {"l.zip", false, false, true, "", {"iOS-universal", "iOS-native"}, "iOS simulator"},
      {"l.zip", false, false, false, "", {"iOS", "iOS-universal", "iOS-native"}, "iOS device"},
      {"T.framework", true, false, true, "bitcode not available for simulator", {}, ""},
      {"T.framework", true, false, false, "", {"iOS-universal"}, "iOS-bitcode device"},
      {"T.framework", false, true, true, "", {"watchOS"}, "watchOS simulator"},
      {"T.framework", false, false, true, "", {"iOS-native", "iOS-universal"}, "iOS simulator"},
      {"T.xcframework", false, false, true, "simulator library does not need to be selected for an .xcframework",
       {}, ""},
      {"T.xcframework", true, false, false, "", {"iOS-universal"}, "iOS-bitcode"},
      {"T.xcframework", false, true, false, "", {"watchOS"}, "watchOS"},
      {"T.xcframework", false, false, false, "", {"iOS-native", "iOS-universal"}, "iOS"},
      {"T.ZIP", false, false, false,
       "getLibrary must specify a file with either .zip, .framework, .xcframework or .aar extension", {}, ""},
  };
  for (const auto& c : aCases) {
    // The .aar rows show the order of refusals: with all three flags set the bitcode refusal is
    // reported, and with watchOS and simulator set the simulator one. Extensions are matched
    // case-sensitively, since T.ZIP is refused.
    auto aTarget = TargetForDestination(c.dest, c.bitcode, c.watchOS, c.simulator);
    if (!c.error.empty()) {
      ASSERT_FALSE(aTarget) << c.dest;
      EXPECT_EQ(aTarget.error().text(), c.error) << c.dest;
      continue;
    }
    // A success row must yield a target before its fields are read, and ASSERT stops the test here
    // rather than reading a missing value.
    ASSERT_TRUE(aTarget) << c.dest << ": " << aTarget.error().text();
    EXPECT_EQ(aTarget->Platforms, c.platforms) << c.dest;
    EXPECT_EQ(aTarget->TypeWords, c.words) << c.dest;
  }
}

// Only entries whose platform is in aIOS compete. The highest version number wins, and ties go to
// the highest numeric ID.
TEST(LibrarySelection, HighestVersionThenHighestID) {
  std::vector<std::string> aIOS = {"iOS-native", "iOS-universal"};
  std::vector<LibraryOverview> aList = {
      {"9", "3.1.0", "iOS-native"},    {"12", "3.1.0", "iOS-universal"}, {"100", "3.1.0", "Android"},
      {"30", "3.0.99", "iOS-native"},  {"40", "9.9", "iOS-native"},      {"50", "beta", "iOS-universal"},
      {"abc", "3.1.0", "iOS-native"},
  };
  // Traced: 100 is Android and drops out, 40's 9.9 and 50's beta both number as 0, and 30's 3.0.99
  // is below 3.1.0, which leaves 9, 12 and abc at 3.1.0.
  auto aChosen = SelectLibrary(aList, aIOS, "");
  ASSERT_TRUE(aChosen);
  EXPECT_EQ(aChosen->LibraryID, "12");  // 12 beats 9 numerically, and both beat "abc" (0)

  aChosen = SelectLibrary(aList, aIOS, "40");  // given IDs need no readable version
  ASSERT_TRUE(aChosen);
  EXPECT_EQ(aChosen->LibraryID, "40");
  EXPECT_FALSE(SelectLibrary(aList, aIOS, "100"));  // another platform
  // A lone entry with an unreadable version is not chosen when no ID is given.
  EXPECT_FALSE(SelectLibrary({{"50", "beta", "iOS-native"}}, aIOS, ""));
  // 0.0.0 also numbers as 0, yet it is readable and so can still be chosen.
  aChosen = SelectLibrary({{"1", "0.0.0", "iOS-native"}}, aIOS, "");
  ASSERT_TRUE(aChosen);
}

// Each body must decode to the listed bytes. The rows place the member among other members, nested
// objects, escapes, keys that merely contain its name and duplicates, and the expected bytes are
// always those of the top-level member a JSON parser reads, with the last duplicate winning. A
// missing or null member gives no bytes.
TEST(DownloadReply, DecodesTheMemberWhereverItStands) {
  struct Case {
    std::string body;
    std::string bytes;
  } aCases[] = {
      {R"({"libraryPackage":"aGVsbG8="})", "hello"},
      {" {\n \"libraryPackage\" : \"aGVsbG8=\" , \"other\": [1] }", "hello"},
      {R"({"other":{"libraryPackage":"eA=="},"libraryPackage":"aGVsbG8="})", "hello"},
      {R"({"libraryPackage":"aGVs\u0062G8="})", "hello"},  // escaped: the parser decides
      {R"({"x\"libraryPackage":"eA==","libraryPackage":"aGVsbG8="})", "hello"},
      {R"({"other":1})", ""},
      {R"({"libraryPackage":null})", ""},
      // The member is the one a parser finds, whatever the text around it holds.
      {R"({"x\"libraryPackage":"QUJD","library\u0050ackage":""})", ""},
      {R"({"a":["\"libraryPackage\":\"QUJD\""],"libraryPackage":"aGVsbG8="})", "hello"},
      {R"({"libraryPackage":5,"libraryPackage":"aGVsbG8="})", "hello"},
      {R"({"libraryPackage":"QUJD","libraryPackage":null})", ""},
  };
  for (const auto& c : aCases) {
    auto aBytes = DecodeBase64Member(c.body, "libraryPackage");
    ASSERT_TRUE(aBytes) << c.body << ": " << aBytes.error().text();
    EXPECT_EQ(*aBytes, c.bytes) << c.body;
  }
  // The '*' is the fourth character of the base64 text, so the reported offset is 3, counted
  // within the member's text and not within the whole body.
  auto aBad = DecodeBase64Member(R"({"libraryPackage":"aGV*bG8="})", "libraryPackage");
  ASSERT_FALSE(aBad);
  EXPECT_EQ(aBad.error().text(), "illegal base64 data at input byte 3");
  // A member of another type is refused with its type named, unlike null, which decodes as empty.
  EXPECT_EQ(DecodeBase64Member(R"({"libraryPackage":5})", "libraryPackage").error().text(),
            "download reply: libraryPackage: expected a string, got a number");
  // A top-level array, and an object cut off before its closing brace, both fail even though the
  // key appears in them.
  EXPECT_FALSE(DecodeBase64Member(R"(["libraryPackage"])", "libraryPackage"));
  EXPECT_FALSE(DecodeBase64Member(R"({"libraryPackage":"aGVsbG8=")", "libraryPackage"));
}

// For every text, the reply decoder must succeed exactly when platform::DecodeBase64Std does and
// give the same bytes, or fail naming the same offset the shared decoder reports.
TEST(DownloadReply, DecodesExactlyWhatTheSharedDecoderAccepts) {
  std::vector<std::string> aTexts = {"", "QQ==", "QR==", "QUI=", "QUJ=", "QUJD", "Q===", "====", "QQ=", "QQ",
                                     "QUJD=", "QUJDQQ==", "QQ==QUJD", "QU=D", "QUJ\n", "Q-JD", "QU_D", "QUJD!"};
  // Long texts, decoded in place, still report where they went wrong.
  std::string aLong(4000, 'Q');
  // A '!' at the start, early, late and at the last character of a 4000-character text, so offsets
  // deep into a long text are compared too.
  for (size_t aAt : {size_t(0), size_t(50), size_t(3001), size_t(3999)}) {
    aTexts.push_back(aLong);
    aTexts.back()[aAt] = '!';
  }
  // 4001 characters leave one over after the last full group of four, and the next text has
  // padding in the middle followed by more data.
  aTexts.push_back(aLong + "Q");
  aTexts.push_back(aLong.substr(0, 3000) + "====" + aLong.substr(0, 96));
  // Encodings of 0 to 19 bytes cover each length modulo 3, so every padding form the encoder
  // writes is decoded back.
  for (size_t n = 0; n < 20; n++) {
    std::string aRaw;
    for (size_t k = 0; k < n; k++) aRaw += char(k * 37 + n * 11);
    aTexts.push_back(platform::Base64Std(aRaw));
  }
  for (const auto& t : aTexts) {
    size_t aBad = 0;
    auto aWant = platform::DecodeBase64Std(t, &aBad);
    // The text is embedded as the member's string value, so it reaches the decoder through the
    // reply path.
    auto aGot = DecodeBase64Member(R"({"libraryPackage":")" + t + R"("})", "libraryPackage");
    ASSERT_EQ(aGot.ok(), aWant.has_value()) << t;
    if (aWant) EXPECT_EQ(*aGot, *aWant) << t;
    else EXPECT_EQ(aGot.error().text(), "illegal base64 data at input byte " + std::to_string(aBad)) << t;
  }
}

}  // namespace
}  // namespace sdk
