/*
 * Tests the keyset helpers in two ways. The JSON writer, number formatting and key-length parser
 * are called directly. Each service call runs against common::FakeService: mReply sets a single
 * canned reply, and mReplies sets replies by method and path. The tests then check what went out
 * in mRequests and mBodies, what was printed to mOut, and the returned error text. mToken starts
 * without the admin role, as the admin-only checks below show, and mHome is where files are
 * written.
 */
#include "keyset/keyset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/service_testing.h"

namespace keyset {
namespace {

using Service = common::FakeService;

// Reads the whole file as raw bytes, so the comparisons see exactly what was written, with no
// line-end translation.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Encoding, SortedAtEveryLevelTwoSpaceIndent) {
  auto aValue = nlohmann::json::parse(
      R"({"keys":[{"n":"x","kty":"RSA","e":"AQAB","z":{"b":[],"a":{}}},{"y":"<&>","x":null}],"b":true,"a":[1,2]})");
  EXPECT_EQ(EncodeSortedJSON(aValue),
            "{\n"
            "  \"a\": [\n    1,\n    2\n  ],\n"
            "  \"b\": true,\n"
            "  \"keys\": [\n"
            "    {\n      \"e\": \"AQAB\",\n      \"kty\": \"RSA\",\n      \"n\": \"x\",\n"
            "      \"z\": {\n        \"a\": {},\n        \"b\": []\n      }\n    },\n"
            "    {\n      \"x\": null,\n      \"y\": \"\\u003c\\u0026\\u003e\"\n    }\n"
            "  ]\n"
            "}");
  // An empty top-level array is just "[]", with no line end after it.
  EXPECT_EQ(EncodeSortedJSON(nlohmann::json::parse("[]")), "[]");
}

// Each number goes through a double. So 12345678901234567890 comes back as 12345678901234567000,
// and -0.0 keeps its sign as "-0". 1e20 is still written in full digits, but 1e21 switches to
// exponent form "1e+21".
TEST(Encoding, NumbersInTheShortestFormOfTheirDouble) {
  const std::vector<std::pair<std::string, std::string>> aCases = {
      {"0", "0"},          {"-0.0", "-0"},      {"1.0", "1"},       {"65537", "65537"}, {"1.5", "1.5"},
      {"0.1", "0.1"},      {"1e20", "100000000000000000000"},       {"1e21", "1e+21"},  {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},    {"1.25e-10", "1.25e-10"},                {"-2.5e300", "-2.5e+300"},
      {"12345678901234567890", "12345678901234567000"}, {"123.456", "123.456"}, {"0.0000015", "0.0000015"},
      {"-100.25", "-100.25"},
  };
  for (const auto& [aIn, aOut] : aCases) EXPECT_EQ(EncodeSortedJSON(nlohmann::json::parse(aIn)), aOut) << aIn;
}

// Leading signs and zeros are accepted, and INT64_MIN parses. One more than INT64_MAX is rejected
// as overflow, as are an empty string, a bare sign, surrounding spaces, hex, a decimal point and a
// doubled sign.
TEST(Options, KeyLengthIsASignedDecimalInteger) {
  for (auto [aText, aValue] : std::vector<std::pair<std::string, int64_t>>{
           {"2048", 2048}, {"+16", 16}, {"-1", -1}, {"007", 7}, {"-9223372036854775808", INT64_MIN}}) {
    int64_t v = 0;
    EXPECT_TRUE(ParseKeyLength(aText, v)) << aText;
    EXPECT_EQ(v, aValue);
  }
  for (std::string aText : {"2k", "", "+", "-", " 1", "1 ", "0x10", "1.0", "9223372036854775808", "--1"}) {
    int64_t v = 0;
    EXPECT_FALSE(ParseKeyLength(aText, v)) << aText;
  }
}

// The reply lists "long" first, but the output is sorted by key ID. Each ID is padded to the
// longest ID plus two spaces: width 6 for "long" and "a", width 3 for "a" alone. The apis part
// appears only when the list is non-empty, joined by commas, and members missing from the reply
// decode as empty. The heading says "1 key" or "N keys", and an empty object prints its own line.
TEST_F(Service, ListShowsAlgorithmAndAPIsAligned) {
  mReply = {200,
            R"({"long":{"keyUsage":"sig","keyType":"RSA","algorithm":"RS256","apis":["x","y"]},)"
            R"("a":{"keyUsage":"sig","keyType":"oct","algorithm":"HS256"}})",
            {}};
  ASSERT_FALSE(ListKeys(mToken));
  mReply = {200, R"({"a":{"algorithm":"HS256","apis":[]}})", {}};
  ASSERT_FALSE(ListKeys(mToken));
  mReply = {200, "{}", {}};
  ASSERT_FALSE(ListKeys(mToken));
  EXPECT_EQ(mOut.str(),
            "2 keys:\n a     alg:HS256\n long  alg:RS256  apis:x,y\n"
            "1 key:\n a  alg:HS256\n"
            "no keys have been added to the keyset\n");
  // For this status the reply's Message is ignored; the error is the reason phrase plus the
  // activity.
  mReply = {500, R"({"Message":"not shown"})", {}};
  EXPECT_EQ(ListKeys(mToken).text(), "error: Internal Server Error, while getting keyset");
}

// The body keeps member-table order and sends an empty keyID as-is. A 400 shows the service's
// Message. A 409 with an empty body falls back to the reason phrase and the activity.
TEST_F(Service, AddSendsTheRecordInFieldOrder) {
  mReply = {200, "", {}};
  ASSERT_FALSE(AddKey(mToken, "RS256", "", 2048));
  EXPECT_EQ(mBodies, std::vector<std::string>{R"({"keyID":"","algorithm":"RS256","keyLength":2048})"});
  EXPECT_EQ(mOut.str(), "successfully added key\n");
  mReply = {400, R"({"Message":"unsupported algorithm"})", {}};
  EXPECT_EQ(AddKey(mToken, "XX", "k", 0).text(), "error: unsupported algorithm");
  mReply = {409, "", {}};
  EXPECT_EQ(AddKey(mToken, "XX", "k", 0).text(), "error: Conflict, while adding key");
}

// A PEM reply is written byte-for-byte with mode 0644. No reply is set up for "gone", and GetPEM
// reports that key as not found. A 200 with an empty body means the key type has no PEM form.
TEST_F(Service, PEMReplies) {
  auto aFile = (mHome / "k.pem").string();
  mReplies["GET /keyset/pem/k1/"] = {200, "-----BEGIN PUBLIC KEY-----\nAA==\n-----END PUBLIC KEY-----\n", {}};
  mReplies["GET /keyset/pem/sym/"] = {200, "", {}};
  mReplies["GET /keyset/pem/bad/"] = {500, R"({"Message":"not shown"})", {}};
  ASSERT_FALSE(GetPEM(mToken, aFile, "k1"));
  EXPECT_EQ(readFile(aFile), "-----BEGIN PUBLIC KEY-----\nAA==\n-----END PUBLIC KEY-----\n");
  struct stat st;
  ASSERT_EQ(stat(aFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(mOut.str(), "PEM file written to " + aFile + "\n");
  EXPECT_EQ(GetPEM(mToken, aFile, "gone").text(), "key gone not found");
  EXPECT_EQ(GetPEM(mToken, aFile, "sym").text(), "key sym is not of a type for which PEM can be generated");
  EXPECT_EQ(GetPEM(mToken, aFile, "bad").text(), "error: Internal Server Error, while getting keyset PEM");
  // A key ID stays one path segment; ".." cannot be one and is never sent.
  EXPECT_TRUE(GetPEM(mToken, aFile, "../apis2"));
  EXPECT_EQ(GetPEM(mToken, aFile, "..").text(), R"(kid option cannot be "..")");
  // mRequests.back() is still the ../apis2 request, and its slash went out as %2F.
  EXPECT_EQ(mRequests.back(), "GET /keyset/pem/..%2Fapis2/");
}

// The admin check comes before any request. The reply is rewritten with members sorted (crv, kty,
// x, y) and no final line end. A truncated reply gives an error starting with "invalid JSON reply:
// ".
TEST_F(Service, JWKSIsRewrittenSortedAndAdminOnly) {
  auto aFile = (mHome / "k.jwks").string();
  EXPECT_EQ(GetJWKS(mToken, aFile).text(), "getting the keyset JWKS requires an admin role");
  EXPECT_TRUE(mRequests.empty());
  mToken.IsAdmin = true;
  mReply = {200, R"({"keys":[{"kty":"EC","crv":"P-256","y":"b","x":"a"}]})", {}};
  ASSERT_FALSE(GetJWKS(mToken, aFile));
  EXPECT_EQ(readFile(aFile),
            "{\n  \"keys\": [\n    {\n      \"crv\": \"P-256\",\n      \"kty\": \"EC\",\n      \"x\": \"a\",\n"
            "      \"y\": \"b\"\n    }\n  ]\n}");
  EXPECT_EQ(mOut.str(), "jwks file written to " + aFile + "\n");
  mReply = {200, R"({"keys":)", {}};
  auto e = GetJWKS(mToken, aFile);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().rfind("invalid JSON reply: ", 0), 0u) << e.text();
  mReply = {404, R"({"Message":"not shown"})", {}};
  EXPECT_EQ(GetJWKS(mToken, aFile).text(), "error: Not Found, while getting keyset jwks");
}

// The admin check comes first. A file that is not JSON is refused before anything is sent. Any
// JSON value, even the bare number 1, is posted unchanged, and a missing file gives an error
// starting with "open ".
TEST_F(Service, ImportSendsTheFileUnchanged) {
  auto aGood = mHome / "one.json", aBad = mHome / "bad.json";
  std::ofstream(aGood) << "1";
  std::ofstream(aBad) << "{\"kty\":";
  EXPECT_EQ(ImportKey(mToken, aGood.string()).text(), "importing a key requires an admin role");
  mToken.IsAdmin = true;
  EXPECT_EQ(ImportKey(mToken, aBad.string()).text(), "file " + aBad.string() + " is not valid JSON");
  EXPECT_TRUE(mRequests.empty());
  mReply = {200, "", {}};
  ASSERT_FALSE(ImportKey(mToken, aGood.string()));
  EXPECT_EQ(mBodies, std::vector<std::string>{"1"});
  EXPECT_EQ(mOut.str(), "private key imported\n");
  EXPECT_EQ(ImportKey(mToken, (mHome / "missing").string()).text().find("open "), 0u);
}

// An enabled policy prints a URI built from AccountID ("acme" gives
// admin-acme.localhost/keyset/acme/jwks.json); a disabled one prints one line. Setting the policy
// and removing keys both need the admin role.
TEST_F(Service, JWKSURIPolicy) {
  mToken.AccountID = "acme";
  mReply = {200, R"({"enableJWKSURI":true})", {}};
  ASSERT_FALSE(ShowJWKSURIPolicy(mToken));
  mReply = {200, R"({"enableJWKSURI":false})", {}};
  ASSERT_FALSE(ShowJWKSURIPolicy(mToken));
  EXPECT_EQ(mOut.str(), "JWKS URI: https://admin-acme.localhost/keyset/acme/jwks.json\nJWKS URI is disabled\n");
  EXPECT_EQ(SetJWKSURIPolicy(mToken, true).text(), "setting JWKS URI policy requires an admin role");
  EXPECT_EQ(RemoveKey(mToken, "k").text(), "removing a key requires an admin role");
}

}  // namespace
}  // namespace keyset
