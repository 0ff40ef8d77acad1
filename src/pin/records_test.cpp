/*
 * Table-driven tests of the pin package's input rules and JSON forms: the domain name rule, port
 * parsing, typed pin checking and the encoding and decoding of the API configuration map and the
 * small records. Each table pairs an input with its expected result and streams the input on
 * failure, so the failing case shows in the test output.
 */
#include "pin/records.h"

#include <gtest/gtest.h>

#include "pin/pins.h"

namespace pin {
namespace {

// The 128 and 129 cases pin the length limit. The trailing newline case shows that the pattern
// must match the whole string and not just a line.
TEST(DomainName, Rule) {
  struct Case {
    std::string domain;
    bool valid;
  } aCases[] = {
      {"api.example.com", true},
      {"API-1.Example.COM", true},
      {"a", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"https://api.example.com", false},
      {"api.example.com:443", false},
      {"api.example.com/path", false},
      {"*.example.com", false},
      {"under_score.example.com", false},
      {"space .example.com", false},
      {"api.example.com\n", false},
      {"b\xc3\xa4r.example", false},
  };
  for (const auto& c : aCases) EXPECT_EQ(IsValidDomainName(c.domain), c.valid) << c.domain;
}

// 0 can mark a refusal because ParsePort never accepts 0.
TEST(Port, AcceptsOnly443AndUnprivilegedPorts) {
  struct Case {
    std::string text;
    int port;  // 0: refused
  } aCases[] = {
      {"443", 443}, {"1024", 1024}, {"65535", 65535}, {"+8443", 8443}, {"08443", 8443},
      {"80", 0},    {"1023", 0},    {"0", 0},         {"65536", 0},    {"-443", 0},
      {"", 0},      {"443x", 0},    {" 443", 0},      {"+-443", 0},    {"99999999999999999999", 0},
  };
  for (const auto& c : aCases) {
    auto r = ParsePort(c.text);
    if (c.port) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.port);
    } else {
      ASSERT_FALSE(r) << c.text;
      // Every refusal, whether from overflow, stray text or a range failure, shares this one
      // message.
      EXPECT_EQ(r.error().text(), "invalid port number");
    }
  }
}

// Messages have the form "<pAction> pin <pin> ...". Missing padding and the URL-safe alphabet
// ('_') fail the format check. The two all-'A' cases decode cleanly but fail only on length.
TEST(TypedPin, MustBeStandardBase64OfADigest) {
  const std::string aGood = "G2cWNC17T/yA7bVho9GBZHZGfG/2FBh28P2e0sLeNYs=";
  EXPECT_FALSE(CheckTypedPin(aGood, "add"));
  struct Case {
    std::string pin, message;
  } aCases[] = {
      {"G2cWNC17T/yA7bVho9GBZHZGfG/2FBh28P2e0sLeNYs", "add pin G2cWNC17T/yA7bVho9GBZHZGfG/2FBh28P2e0sLeNYs is not a valid public key hash"},
      {"G2cWNC17T_yA7bVho9GBZHZGfG_2FBh28P2e0sLeNYs=", "add pin G2cWNC17T_yA7bVho9GBZHZGfG_2FBh28P2e0sLeNYs= is not a valid public key hash"},
      // 31 and 33 bytes
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "add pin AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA== hash size incorrect"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "add pin AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA hash size incorrect"},
  };
  for (const auto& c : aCases) {
    auto e = CheckTypedPin(c.pin, "add");
    ASSERT_TRUE(e) << c.pin;
    EXPECT_EQ(e.text(), c.message);
  }
  // A text too short to be base64 gets the format message, not the size one. pAction "remove"
  // appears as the prefix.
  EXPECT_EQ(CheckTypedPin("x", "remove").text(), "remove pin x is not a valid public key hash");
}

// The pairs are inserted as b, a, c but come out as a, b, c. aBare shows that allowWeb, kid and
// monitorPort are left out when empty, while algorithm and pins are written even as "" and []. A
// nullopt record is written as null.
TEST(APIConfigurationJSON, WritesFieldsInOrderAndLeavesOutEmptyOnes) {
  APIConfiguration aBare;
  aBare.SecretType = "none";
  APIConfiguration aFull{"account", true, "kid-1", "HS256", {"p1", "p2"}, 8443};
  APIConfigurationMap aMap{{"b.example", aFull}, {"a.example", aBare}, {"c.example", std::nullopt}};
  EXPECT_EQ(EncodeAPIConfigurationMap(aMap),
            R"({"a.example":{"secretType":"none","algorithm":"","pins":[]},)"
            R"("b.example":{"secretType":"account","allowWeb":true,"kid":"kid-1","algorithm":"HS256",)"
            R"("pins":["p1","p2"],"monitorPort":8443},"c.example":null})");
  // The default pIndent of -1 gives compact output and 2 gives indented output. An empty map is
  // "{}" either way.
  EXPECT_EQ(EncodeAPIConfigurationMap({}, 2), "{}");
  EXPECT_EQ(EncodeAPIConfigurationMap({{"a", aBare}}, 2),
            "{\n  \"a\": {\n    \"secretType\": \"none\",\n    \"algorithm\": \"\",\n    \"pins\": []\n  }\n}");
}

// The unknown "extra" member, including its nested object, is ignored. "pins": null decodes to an
// empty vector, and missing members keep their defaults.
TEST(APIConfigurationJSON, DecodesWhatItWritesAndIgnoresUnknownMembers) {
  auto aMap = DecodeAPIConfigurationMap(
      R"({"x.example":{"secretType":"keyset","kid":"k","algorithm":"RS256","pins":["p"],"monitorPort":443,)"
      R"("extra":{"nested":1}},"y.example":null,"z.example":{"pins":null}})");
  ASSERT_TRUE(aMap) << aMap.error().text();
  ASSERT_EQ(aMap->size(), 3u);
  const auto& x = *aMap->at("x.example");
  EXPECT_EQ(x.SecretType, "keyset");
  EXPECT_EQ(x.KID, "k");
  EXPECT_EQ(x.Pins, std::vector<std::string>{"p"});
  EXPECT_EQ(x.MonitorPort, 443);
  EXPECT_FALSE(aMap->at("y.example").has_value());
  EXPECT_TRUE(aMap->at("z.example")->Pins.empty());
}

// The list covers non-object roots, truncated and empty text, members of the wrong JSON type, a
// fractional number for an integer member and a record that is a number.
TEST(APIConfigurationJSON, RefusesWrongShapes) {
  for (const char* aText : {"[]", "[1,2]", "\"x\"", "{", "", R"({"a":{"pins":"p"}})", R"({"a":{"pins":[1]}})",
                            R"({"a":{"monitorPort":"443"}})", R"({"a":{"monitorPort":1.5}})",
                            R"({"a":{"allowWeb":"yes"}})", R"({"a":5})"})
    EXPECT_FALSE(DecodeAPIConfigurationMap(aText)) << aText;
}

TEST(SmallRecords, JSONForms) {
  EXPECT_EQ(common::EncodeJSON(ToJSON(ManagedTrustRootsPolicy{true})), R"({"useManagedTrustRoots":true})");
  EXPECT_EQ(common::EncodeJSON(ToJSON(PinTestURLSetting{""})), R"({"testURL":""})");
  EXPECT_EQ(common::EncodeJSON(ToJSON(PinTestURLSetting{"https://a/?x=<1>&y"})),
            R"({"testURL":"https://a/?x=\u003c1\u003e\u0026y"})");
  auto aInfo = DecodeDomainInfo(R"({"type":"restricted","algorithm":"ES256"})");
  ASSERT_TRUE(aInfo);
  EXPECT_EQ(aInfo->Type, "restricted");
  EXPECT_EQ(aInfo->Algorithm, "ES256");
  auto aPolicy = DecodeManagedTrustRootsPolicy("{}");
  ASSERT_TRUE(aPolicy);
  EXPECT_FALSE(aPolicy->UseManagedTrustRoots);
  EXPECT_FALSE(DecodeManagedTrustRootsPolicy(R"({"useManagedTrustRoots":"on"})"));
}

}  // namespace
}  // namespace pin
