/*
 * Tests the configuration, listing, option and URL functions against a fake service fixture whose
 * canned replies are keyed by method and path. Each test fills mReplies, calls a function, and
 * then checks printed text in mOut, sent requests in mRequests and request bodies in mBodies.
 * Replies are swapped between calls within one test to walk through success, empty and error
 * cases. unsignedJWT builds configuration tokens for the URL tests.
 */
#include "sdk/configuration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/http.h"
#include "common/output.h"
#include "common/service_testing.h"
#include "platform/base64.h"
#include "sdk/libraries.h"

namespace sdk {
namespace {

// Joins a fixed header, the given claims and a fixed third segment with dots; the first two
// segments are unpadded base64url.
std::string unsignedJWT(const std::string& pClaims) {
  return platform::Base64RawURL(R"({"alg":"HS256","typ":"JWT"})") + "." + platform::Base64RawURL(pClaims) + ".c2ln";
}

using Service = common::FakeService;

TEST(RuleURLs, SecondElementsOfLongEnoughRules) {
  // Key "a" covers each rejection: a two-element rule is dropped, a bare string is dropped, a
  // non-string URL gives "", and extra elements beyond three are allowed.
  auto aRules = nlohmann::json::parse(R"({
    "a": [["x", "https://a.example/attest", 1], ["short", "https://never.example"], "not a rule",
          ["y", 7, 1], ["z", "https://a.example/v1", 1, 2]],
    "b": [["x", "https://b.example/attest", 1], ["x", "https://a.example/v1", 0]],
    "c": {"not": "a list"}
  })");
  auto aFound = CollectRuleURLs(aRules);
  EXPECT_EQ(aFound.URLs, (std::set<std::string>{"", "https://a.example/attest", "https://a.example/v1",
                                                "https://b.example/attest"}));
  EXPECT_EQ(aFound.AttestURL, "https://b.example/attest");  // the last one met
  // A top-level array is not an object, so even a well-formed rule inside it is ignored.
  EXPECT_TRUE(CollectRuleURLs(nlohmann::json::array({nlohmann::json::array({1, "u", 2})})).URLs.empty());
}

TEST_F(Service, AccessedURLsAddsTheFixedEndpointsForAFullConfigurationString) {
  mReplies["GET /configuration/"] = {
      200, unsignedJWT(R"({"network_rules":{"r":[["a","https://x.example/attest/attest",1]]}})"), {}};
  // "acme#key#eu" has two '#', so both fixed endpoints join the rule URL.
  mReplies["GET /configuration-basic/"] = {200, "acme#key#eu", {}};
  ASSERT_FALSE(AccessedURLs(mToken));
  std::set<std::string> aLines;
  std::string aLine, aHint;
  std::istringstream aIn(mOut.str());
  while (std::getline(aIn, aLine)) {
    if (aLine.rfind("Test connectivity", 0) == 0) aHint = aLine;
    else aLines.insert(aLine);
  }
  EXPECT_EQ(aLines, (std::set<std::string>{"https://x.example/attest/attest", sAttestationEndpoint, sTokenEndpoint}));
  // Both "/attest" segments are replaced, not just the final one.
  EXPECT_EQ(aHint, "Test connectivity with: 'curl -D - https://x.example/nonce/nonce'");
  EXPECT_EQ(mOut.str().substr(mOut.str().size() - aHint.size() - 1), aHint + "\n");  // the hint comes last
}

TEST_F(Service, AccessedURLsWithoutUsableRules) {
  // One '#' adds no fixed endpoints, and the rule has only two elements, so nothing is printed at
  // all, not even the hint.
  mReplies["GET /configuration-basic/"] = {200, "two#parts", {}};
  mReplies["GET /configuration/"] = {200, unsignedJWT(R"({"network_rules":{"r":[["a","https://x/attest"]]}})"), {}};
  ASSERT_FALSE(AccessedURLs(mToken));
  EXPECT_EQ(mOut.str(), "");

  mReplies["GET /configuration/"] = {200, unsignedJWT(R"({"iss":"t"})"), {}};
  auto e = AccessedURLs(mToken);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "no network_rules present");

  // A body that does not parse as a JWT fails the call.
  mReplies["GET /configuration/"] = {200, "not a jwt", {}};
  EXPECT_TRUE(AccessedURLs(mToken));
  mReplies["GET /configuration/"] = {500, R"({"Message":"ignored"})", {}};
  e = AccessedURLs(mToken);
  ASSERT_TRUE(e);
  // The status reason is reported and the body's Message is ignored.
  EXPECT_EQ(e.text(), "error: Internal Server Error, while getting SDK configuration for accessed URLs");
}

TEST_F(Service, LibraryListingsInVersionOrder) {
  mReplies["GET /libraries/"] = {200,
                                 R"([{"libraryID":"1","libraryVersion":"2.10.0","compatibilityPlatform":"iOS"},
                                     {"libraryID":"2","libraryVersion":"2.9.5","compatibilityPlatform":"Android"},
                                     {"libraryID":"3","libraryVersion":"dev","compatibilityPlatform":"watchOS"}])",
                                 {}};
  mReplies["GET /libraries-bitcode/"] = {200, R"({"libraryIDs":["1","2","99"]})", {}};
  ASSERT_FALSE(ShowLibraries(mToken));
  ASSERT_FALSE(ShowBitcodeLibraries(mToken));
  // "dev" does not parse as a version and counts as 0, so it sorts first, and 2.9.5 precedes
  // 2.10.0 because versions compare numerically. The bitcode listing drops library 3 and the
  // unknown ID 99.
  EXPECT_EQ(mOut.str(),
            "3: dev, watchOS\n2: 2.9.5, Android\n1: 2.10.0, iOS\n"
            "2: 2.9.5, Android\n1: 2.10.0, iOS\n");
  mOut.str("");
  mReplies["GET /libraries-bitcode/"] = {200, R"({"libraryIDs":[]})", {}};
  ASSERT_FALSE(ShowBitcodeLibraries(mToken));
  EXPECT_EQ(mOut.str(), "there are no bitcode enabled SDKs\n");
  mReplies["GET /libraries-bitcode/"] = {502, "", {}};
  EXPECT_EQ(ShowBitcodeLibraries(mToken).text(), "error: Bad Gateway, while getting bitcode libraries");
}

TEST_F(Service, BitcodeMarking) {
  mReplies["GET /libraries/"] = {200, R"([{"libraryID":"7","libraryVersion":"1.0.0","compatibilityPlatform":"iOS"}])",
                                 {}};
  auto e = UpdateBitcodeUsage(mToken, "8", true);
  EXPECT_EQ(e.text(), "Library ID 8 not found");
  // An unknown ID fails after the list request, so no PUT is sent.
  EXPECT_EQ(mRequests, std::vector<std::string>{"GET /libraries/"});

  mReplies["PUT /libraries/bitcode/"] = {200, "", {}};
  ASSERT_FALSE(UpdateBitcodeUsage(mToken, "7", true));
  EXPECT_EQ(mBodies.back(), R"({"libraryID":"7","isBitcodeUsage":true})");
  mReplies["PUT /libraries/bitcode/"] = {400, R"({"Message":"not used"})", {}};
  // Status 400 gets its own message regardless of the body.
  EXPECT_EQ(UpdateBitcodeUsage(mToken, "7", true).text(), "Library ID 7 is not bitcode compatible");
  mReplies["PUT /libraries/bitcode/"] = {409, R"({"Message":"busy"})", {}};
  EXPECT_EQ(UpdateBitcodeUsage(mToken, "7", true).text(), "error: busy");
  mReplies["PUT /libraries/bitcode/"] = {409, "", {}};
  EXPECT_EQ(UpdateBitcodeUsage(mToken, "7", true).text(), "error: Conflict, while updating bitcode usage");
}

TEST_F(Service, ConfigOptions) {
  mReplies["GET /config-options/"] = {200, R"({"options":[]})", {}};
  ASSERT_FALSE(ShowConfigOptions(mToken));
  mReplies["GET /config-options/"] = {200, R"({"options":["a","","b c"]})", {}};
  ASSERT_FALSE(ShowConfigOptions(mToken));
  // The empty listing prints its notice; the empty middle option keeps its comma slot.
  EXPECT_EQ(mOut.str(), "no config options have been set\na,,b c\n");

  EXPECT_EQ(SetConfigOptions(mToken, {"a"}).text(), "setting config options requires an admin role");
  // Only the two earlier GETs were sent, so the non-admin refusal sent no request.
  EXPECT_EQ(mRequests.size(), 2u);
  mToken.IsAdmin = true;
  mReplies["PUT /config-options/"] = {200, "", {}};
  ASSERT_FALSE(SetConfigOptions(mToken, {"a", ""}));
  EXPECT_EQ(mBodies.back(), R"({"options":["a",""]})");
  mReplies["PUT /config-options/"] = {422, R"({"Message":"bad option"})", {}};
  EXPECT_EQ(SetConfigOptions(mToken, {"x"}).text(), "error: bad option");
}

TEST_F(Service, ConfigurationFileAndString) {
  auto aPath = (mHome / "config.jwt").string();
  mReplies["GET /configuration/"] = {200, "abc.def.ghi\n", {}};
  mReplies["GET /configuration-basic/"] = {200, "acme#k#eu", {}};
  ASSERT_FALSE(GetConfigurationJWT(mToken, aPath));
  ASSERT_FALSE(GetConfigurationString(mToken));
  EXPECT_EQ(mOut.str(), "initial SDK configuration written to " + aPath + "\nacme#k#eu\n");
  std::ifstream aIn(aPath);
  // The saved file keeps the reply's trailing newline.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aIn), {}), "abc.def.ghi\n");
  mReplies["GET /configuration/"] = {403, "", {}};
  EXPECT_EQ(GetConfigurationJWT(mToken, aPath).text(),
            "error: Forbidden, while getting SDK configuration JWT");
}

}  // namespace
}  // namespace sdk
