/*
 * Tests the secret commands against common::FakeService, whose replies are keyed by "METHOD path"
 * and which records the output in mOut, the requests in mRequests and the request bodies in
 * mBodies. The Secret fixture sets the admin flag and canned replies for the token secret and key
 * ID; each test may overwrite an entry to change the next reply. The Records tests check the exact
 * JWK and JWKS text, the base64url conversion and the printable set without the service.
 */
#include "secret/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/service_testing.h"
#include "platform/base64.h"

namespace secret {
namespace {

using Service = common::FakeService;

// 31 bytes: its base64 ends in "=" and holds "+" and "/".
const std::string sSecretBytes = std::string("\xfb\xff\xbf", 3) + std::string(28, 'a');

class Secret : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    mToken.IsAdmin = true;
    // mSecret is the standard base64 of sSecretBytes and serves both as the canned reply and as
    // the expected output.
    mSecret = platform::Base64Std(sSecretBytes);
    mReplies["GET /server-secrets/token-secret/"] = {200, R"({"tokenSecret":")" + mSecret + R"("})", {}};
    mReplies["GET /keyid/"] = {200, R"({"keyID":"k-1"})", {}};
  }
  std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    // Reads the whole file in binary mode, so the bytes are compared exactly.
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string mSecret;
};

TEST(Records, JWKFormsByteForByte) {
  // The expected text fixes a two-space indent, the member order kty, use, kid, k, alg and no
  // final newline.
  EXPECT_EQ(EncodeJWK(MakeJWKInfo("q-_w", "k-1", false)),
            "{\n  \"kty\": \"oct\",\n  \"use\": \"sig\",\n  \"kid\": \"k-1\","
            "\n  \"k\": \"q-_w\",\n  \"alg\": \"HS256\"\n}");
  // When the key ID is empty, kid is dropped from the signing form.
  EXPECT_EQ(EncodeJWK(MakeJWKInfo("q-_w", "", false)),
            "{\n  \"kty\": \"oct\",\n  \"use\": \"sig\",\n  \"k\": \"q-_w\",\n  \"alg\": \"HS256\"\n}");
  // The JWE form never names the key, even when a key ID is set.
  EXPECT_EQ(EncodeJWKS(MakeJWKInfo("q-_w", "k-1", true)),
            "{\n  \"keys\": [\n    {\n      \"kty\": \"oct\",\n      \"use\": \"enc\",\n      \"k\": \"q-_w\",\n"
            "      \"alg\": \"A256GCMKW\"\n    }\n  ]\n}");
  EXPECT_EQ(ToBase64URL("+/ab+/=="), "-_ab-_");
}

// Each rejected sample falls outside the set: a space, '=', '+', '/', '.', a NUL kept by the
// explicit length of 2, and a two-byte UTF-8 letter.
TEST(Records, PrintableTest) {
  EXPECT_TRUE(IsPrintableSecret("azAZ09-_"));
  for (const std::string& s :
       std::vector<std::string>{"a b", "a=", "a+", "a/", "a.", std::string("a\0", 2), "\xc3\xa9"})
    EXPECT_FALSE(IsPrintableSecret(s)) << s;
}

TEST_F(Secret, FormsOfTheSecret) {
  // Both calls write to the same mOut. The first prints the note and the base64 text with
  // newlines; the second prints plain base64url, so the output ends without a newline.
  ASSERT_FALSE(GetTolvaneTokenSecret(mToken, "base64", false, false));
  ASSERT_FALSE(GetTolvaneTokenSecret(mToken, "base64url", false, true));
  EXPECT_EQ(mOut.str(),
            "note: secret is base64 encoded and must be decoded to its binary form to verify Tolvane tokens\n" +
                mSecret + "\n" + platform::Base64RawURL(sSecretBytes));
  // The JWE form is the base64 of the SHA-256 of the secret's bytes.
  auto aJWE = getTokenSecretBase64(mToken, true);
  ASSERT_TRUE(aJWE);
  // The decoded JWE text must be a 32-byte digest that differs from the secret's own text.
  auto aDigest = platform::DecodeBase64Std(*aJWE);
  ASSERT_TRUE(aDigest);
  EXPECT_EQ(aDigest->size(), 32u);
  EXPECT_NE(*aJWE, mSecret);
}

TEST_F(Secret, RawFormPrintsOnlyPrintableSecretsUnlessPlain) {
  // sSecretBytes starts with bytes above 0x7f, so the non-plain raw form fails and prints nothing.
  auto e = GetTolvaneTokenSecret(mToken, "raw", false, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "raw secret contains unprintable characters, use base64 or base64url instead");
  EXPECT_EQ(mOut.str(), "");
  ASSERT_FALSE(GetTolvaneTokenSecret(mToken, "raw", false, true));
  EXPECT_EQ(mOut.str(), sSecretBytes);
  // mOut is cleared so the next check sees only the next command's output.
  mOut.str("");
  mReplies["GET /server-secrets/token-secret/"] = {200, R"({"tokenSecret":"YWJjLV8w"})", {}};
  ASSERT_FALSE(GetTolvaneTokenSecret(mToken, "raw", false, false));
  EXPECT_EQ(mOut.str(), "abc-_0\n");
}

TEST_F(Secret, FetchFailures) {
  // A 200 reply with an empty body fails with the reason phrase "OK".
  mReplies["GET /server-secrets/token-secret/"] = {200, "", {}};
  auto e = GetTolvaneTokenSecret(mToken, "base64", false, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "could not get account secret key, error: OK");
  // The body's Message is not used here; this path reports only the reason phrase.
  mReplies["GET /server-secrets/token-secret/"] = {500, R"({"Message":"not shown"})", {}};
  EXPECT_EQ(GetTolvaneTokenSecret(mToken, "base64", false, false).text(),
            "could not get account secret key, error: Internal Server Error");
  // "a*==" fails at byte 1 in both the JWE and the raw paths, each with its own prefix.
  mReplies["GET /server-secrets/token-secret/"] = {200, R"({"tokenSecret":"a*=="})", {}};
  EXPECT_EQ(GetTolvaneTokenSecret(mToken, "base64", true, false).text(),
            "cannot decode account secret key: illegal base64 data at input byte 1");
  EXPECT_EQ(GetTolvaneTokenSecret(mToken, "raw", false, false).text(),
            "cannot decode Tolvane secret: illegal base64 data at input byte 1");
  mToken.IsAdmin = false;
  // The request count taken before the call shows that the failed role check sends nothing.
  size_t aSent = mRequests.size();
  EXPECT_EQ(GetJWK(mToken, (mHome / "k.jwk").string(), false).text(),
            "getting the account secret key requires an admin role");
  EXPECT_EQ(mRequests.size(), aSent);
}

TEST_F(Secret, JWKFileHoldsTheSecretOwnerOnly) {
  auto aPath = mHome / "secret.jwk";
  ASSERT_FALSE(GetJWK(mToken, aPath.string(), false));
  EXPECT_EQ(readFile(aPath), EncodeJWK(MakeJWKInfo(platform::Base64RawURL(sSecretBytes), "k-1", false)));
  struct stat st;
  ASSERT_EQ(stat(aPath.c_str(), &st), 0);
  // The JWK file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(mOut.str(), "JWK written to file " + aPath.string() + "\n");
  // Exactly two requests are sent, the secret first and then the key ID.
  EXPECT_EQ(mRequests, (std::vector<std::string>{"GET /server-secrets/token-secret/", "GET /keyid/"}));

  mReplies["GET /keyid/"] = {500, "", {}};
  EXPECT_EQ(GetJWKS(mToken, aPath.string(), false).text(), "error: Internal Server Error, while getting key ID");
  // A file that cannot be written fails on one line.
  auto aDir = mHome / "dir";
  std::filesystem::create_directory(aDir);
  mReplies["GET /keyid/"] = {200, R"({"keyID":""})", {}};
  // The parent directory "none" does not exist, so the write fails, and its error must fit on one
  // line.
  auto e = GetJWKS(mToken, (aDir / "none" / "x.jwks").string(), false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().find('\n'), std::string::npos);
}

TEST_F(Secret, KeyIDAndMessageSigningKeyReplies) {
  ASSERT_FALSE(GetKeyID(mToken));
  mReplies["GET /keyid/"] = {200, R"({"keyID":""})", {}};
  ASSERT_FALSE(GetKeyID(mToken));
  mReplies["PUT /server-secrets/message-signing-key/"] = {200, R"({"kid":"m1","encoding":"base64","secret":"c2s="})",
                                                          {}};
  ASSERT_FALSE(MessageSigningKey(mToken, "get-base64"));
  mReplies["PUT /server-secrets/message-signing-key/"] = {200, R"({"kid":"","encoding":"","secret":""})", {}};
  ASSERT_FALSE(MessageSigningKey(mToken, "get-raw"));
  // Every call adds to mOut; the reply with an empty secret for get-raw gives "no message signing
  // key".
  EXPECT_EQ(mOut.str(),
            "key ID is k-1\nno key ID has been set\nkey ID: m1\nencoding: base64\nc2s=\nno message signing key\n");
  // Each request body holds only the operation.
  EXPECT_EQ(mBodies, (std::vector<std::string>{R"({"operation":"get-base64"})", R"({"operation":"get-raw"})"}));
  mReplies["PUT /server-secrets/message-signing-key/"] = {400, R"({"Message":"bad operation"})", {}};
  // A 400 reply with a Message uses that text; with an empty body, the reason phrase and the
  // activity are used instead.
  EXPECT_EQ(MessageSigningKey(mToken, "get-raw").text(), "error: bad operation");
  mReplies["PUT /server-secrets/message-signing-key/"] = {400, "", {}};
  EXPECT_EQ(MessageSigningKey(mToken, "get-raw").text(),
            "error: Bad Request, while performing a message signing key operation");
  // Without the admin role, all three changing commands fail with their own messages.
  mToken.IsAdmin = false;
  EXPECT_EQ(MessageSigningKey(mToken, "get-raw").text(), "managing the message signing key requires an admin role");
  EXPECT_EQ(SetKeyID(mToken, "x").text(), "seting the key ID requires an admin role");
  EXPECT_EQ(ChangeTolvaneTokenSecret(mToken, false).text(), "changing the account secret key requires an admin role");
}

}  // namespace
}  // namespace secret
