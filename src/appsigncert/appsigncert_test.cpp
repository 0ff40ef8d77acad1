#include "appsigncert/appsigncert.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "appsigncert/certificate_file.h"
#include "common/http.h"
#include "common/output.h"
#include "platform/base64.h"
#include "platform/keystore_testing.h"
#include "platform/temp_dir_testing.h"

namespace appsigncert {
namespace {

using platform::testing::ReadTestFile;
using platform::testing::StoreBuilder;

// ---- records and forms ----

TEST(Fingerprint, FirstEightBytesOfSHA256InBothForms) {
  // SHA-256 of nothing begins e3b0c44298fc1c14.
  EXPECT_EQ(Fingerprint(""), "E3:B0:C4:42:98:FC:1C:14");
  EXPECT_EQ(Fingerprint("abc"), "BA:78:16:BF:8F:01:CF:EA");
  EXPECT_EQ(FingerprintHyphenForm("BA:78:16:BF:8F:01:CF:EA"), "BA-78-16-BF-8F-01-CF-EA");
  EXPECT_EQ(FingerprintColonForm("BA-78-16-BF-8F-01-CF-EA"), "BA:78:16:BF:8F:01:CF:EA");
  EXPECT_EQ(FingerprintHyphenForm("BA-78:16"), "BA-78-16");
}

TEST(AppSignCertWithInfo, EncodesEveryKeyInOrderAndDecodesLeniently) {
  AppSignCertWithInfo aInfo;
  aInfo.CertB64 = "MAo=";
  aInfo.IsAutoRegistration = true;
  aInfo.Label = "release <key>";
  EXPECT_EQ(common::EncodeJSON(ToJSON(aInfo)),
            R"({"certB64":"MAo=","updateTime":0,"isAutoRegistration":true,"isDevelopment":false,)"
            R"("spki":"","userName":"","label":"release \u003ckey\u003e"})");

  auto aMap = DecodeAppSignCertInfoMap(
      R"({"AA-BB":{"certB64":"x","updateTime":1700000000,"isDevelopment":true,"spki":"s","userName":"u",)"
      R"("label":null,"future":[1]},"CC":{}})");
  ASSERT_TRUE(aMap.ok()) << aMap.error().text();
  ASSERT_EQ(aMap->size(), 2u);
  const auto& a = aMap->at("AA-BB");
  EXPECT_EQ(a.CertB64, "x");
  EXPECT_EQ(a.UpdateTime, 1700000000);
  EXPECT_FALSE(a.IsAutoRegistration);
  EXPECT_TRUE(a.IsDevelopment);
  EXPECT_EQ(a.SPKI, "s");
  EXPECT_EQ(a.UserName, "u");
  EXPECT_EQ(a.Label, "");

  EXPECT_TRUE(DecodeAppSignCertInfoMap("null")->empty());
  for (const char* aBad : {"[]", R"({"A":1})", R"({"A":{"updateTime":"5"}})", R"({"A":{"isDevelopment":1}})",
                           R"({"A":{"certB64":true}})", R"({"A":{"updateTime":1.5}})", "{"})
    EXPECT_FALSE(DecodeAppSignCertInfoMap(aBad).ok()) << aBad;
}

TEST(ShortenSPKI, KeepsUpToSeventyCharacters) {
  std::string a70(70, 'a');
  EXPECT_EQ(ShortenSPKI(a70), a70);
  std::string a71 = std::string(32, 'h') + "1234567" + std::string(32, 't');
  EXPECT_EQ(ShortenSPKI(a71), std::string(32, 'h') + "..." + std::string(32, 't'));
  EXPECT_EQ(ShortenSPKI(a71).size(), 67u);
  EXPECT_EQ(ShortenSPKI(""), "");
}

TEST(FormatExpiryDate, DayMonthYearInUTC) {
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14 would move every date below
  tzset();
  EXPECT_EQ(FormatExpiryDate(1930521599), "05 Mar 2031");
  EXPECT_EQ(FormatExpiryDate(946598400), "31 Dec 1999");
  EXPECT_EQ(FormatExpiryDate(2524608000), "01 Jan 2050");
  unsetenv("TZ");
  tzset();
}

// ---- certificate files ----

TEST(IsKeystorePath, ByExactEnding) {
  EXPECT_TRUE(IsKeystorePath("a.jks"));
  EXPECT_TRUE(IsKeystorePath("dir.x/release.keystore"));
  EXPECT_TRUE(IsKeystorePath(".jks"));
  EXPECT_FALSE(IsKeystorePath("a.JKS"));
  EXPECT_FALSE(IsKeystorePath("a.jks.pem"));
  EXPECT_FALSE(IsKeystorePath("a.p12"));
  EXPECT_FALSE(IsKeystorePath(""));
}

class CertificateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = platform::testing::KeystoreDir();
    if (mDir.empty()) GTEST_SKIP() << "keystores could not be made (keytool missing?)";
  }
  std::string file(const std::string& pName) { return ReadTestFile(mDir + "/" + pName); }
  // Reads the fixture pName as if it were called pPath.
  common::Result<SigningCertificate> parse(const std::string& pName, const std::string& pPath,
                                           const std::string& pPassword = "", const std::string& pAlias = "") {
    return ParseSigningCertificate(pPath, file(pName), IsKeystorePath(pPath), pPassword, pAlias);
  }
  std::string mDir;
};

TEST_F(CertificateFiles, EachKindGivesItsCertificate) {
  struct Case {
    const char* fixture;
    const char* path;
    const char* password;
    const char* alias;
    const char* der;
  } aCases[] = {
      {"two.jks", "release.jks", "storepass1", "alpha", "alpha.der"},
      {"two.jks", "release.keystore", "", "alpha", "alpha.der"},  // no password: the digest is not checked
      {"two.jks", "release.jks", "storepass1", "beta", "beta.der"},  // first of its chain of two
      {"openssl.p12", "upload.keystore", "storepass1", "", "trusted.der"},
      {"empty.p12", "upload.jks", "", "", "trusted.der"},
      {"trusted.pem", "cert.pem", "", "", "trusted.der"},
      {"trusted.der", "cert.der", "", "", "trusted.der"},
      {"trusted.der", "cert.cer", "", "", "trusted.der"},
      {"trusted.der", "cert", "", "", "trusted.der"},
  };
  for (const auto& c : aCases) {
    auto aCert = parse(c.fixture, c.path, c.password, c.alias);
    ASSERT_TRUE(aCert.ok()) << c.fixture << " as " << c.path << ": " << aCert.error().text();
    EXPECT_EQ(aCert->DER, file(c.der)) << c.fixture << " as " << c.path;
    EXPECT_TRUE(aCert->Certificate);
  }
  EXPECT_EQ(parse("two.jks", "x.jks", "storepass1", "alpha")->Certificate.Subject(),
            "CN=Alpha Signer,O=Tolvane Test,C=SE");
}

TEST_F(CertificateFiles, KeystoreMessages) {
  struct Case {
    const char* fixture;
    const char* path;
    const char* password;
    const char* alias;
    std::string error;
  } aCases[] = {
      {"two.jks", "r.jks", "wrong-pass", "alpha", "keystore integrity check failed (store password may be incorrect)"},
      // Trusted certificate entries are never offered.
      {"two.jks", "r.jks", "storepass1", "trusted", "key alias trusted not found, options are: alpha, beta"},
      {"two.jks", "r.jks", "", "Alpha", "key alias Alpha not found, options are: alpha, beta"},
      {"openssl.p12", "r.jks", "storepass1", "alpha",
       "invalid keystore: not in JKS format (store password may be incorrect)"},
      {"openssl.p12", "r.keystore", "wrong-pass", "", "PKCS#12 decryption password incorrect"},
      {"two.p12", "r.keystore", "storepass1", "",
       "PKCS#12 file must hold exactly one private key and one certificate, not 2 keys and 4 certificates"},
  };
  for (const auto& c : aCases) {
    auto aCert = parse(c.fixture, c.path, c.password, c.alias);
    ASSERT_FALSE(aCert.ok()) << c.fixture;
    EXPECT_EQ(aCert.error().text(), c.error) << c.fixture;
  }
  // A JKS store read as PKCS#12 suggests the alias.
  auto aCert = parse("two.jks", "r.keystore", "storepass1");
  ASSERT_FALSE(aCert.ok());
  const std::string& aText = aCert.error().text();
  EXPECT_NE(aText.find("error reading"), std::string::npos) << aText;
  EXPECT_TRUE(aText.ends_with(" (use -alias if file might be in Java JKS format)")) << aText;
}

TEST_F(CertificateFiles, ChainsWithoutAUsableFirstCertificate) {
  std::string aAlpha = file("alpha.der");
  auto store = [](const std::vector<std::string>& pChain) {
    StoreBuilder b;
    b.U32(0xFEEDFEED).U32(2).U32(1).U32(1).UTF("k").U64(0).Blob("key").U32((uint32_t)pChain.size());
    for (const auto& c : pChain) b.UTF("X.509").Blob(c);
    return b.Digest("pw").bytes;
  };
  struct Case {
    std::vector<std::string> chain;
    const char* error;
  } aCases[] = {
      {{}, "key alias has no associated certificate chain"},
      {{"", aAlpha}, "key alias has no associated certificate"},
      {{"not a certificate", aAlpha}, "keystore certificate could not be parsed"},
      {{aAlpha + "x"}, "keystore certificate could not be parsed"},
  };
  for (const auto& c : aCases) {
    auto aCert = ParseSigningCertificate("k.jks", store(c.chain), true, "pw", "k");
    ASSERT_FALSE(aCert.ok()) << c.error;
    EXPECT_EQ(aCert.error().text(), c.error);
  }
  auto aGood = ParseSigningCertificate("k.jks", store({aAlpha, "ignored"}), true, "pw", "k");
  ASSERT_TRUE(aGood.ok()) << aGood.error().text();
  EXPECT_EQ(aGood->DER, aAlpha);
}

TEST_F(CertificateFiles, PEMAndDERMessages) {
  std::string aPEM = file("trusted.pem");
  auto aUpper = parse("trusted.pem", "cert.PEM");  // the ending decides, exactly
  ASSERT_FALSE(aUpper.ok());
  EXPECT_EQ(aUpper.error().text().rfind("certificate not in DER format: ", 0), 0u) << aUpper.error().text();

  auto aNoBlock = ParseSigningCertificate("c.pem", file("trusted.der"), false, "", "");
  ASSERT_FALSE(aNoBlock.ok());
  EXPECT_EQ(aNoBlock.error().text(), "PEM file could not be decoded");

  // The first block counts, whatever its label and whatever follows.
  auto aKeyFirst = ParseSigningCertificate("c.pem", file("trusted.key") + aPEM, false, "", "");
  ASSERT_FALSE(aKeyFirst.ok());
  EXPECT_EQ(aKeyFirst.error().text().rfind("decoded PEM certificate not in DER format: ", 0), 0u)
      << aKeyFirst.error().text();
  auto aTextFirst = ParseSigningCertificate("c.pem", "issued by us\n" + aPEM + file("trusted.key"), false, "", "");
  ASSERT_TRUE(aTextFirst.ok()) << aTextFirst.error().text();
  EXPECT_EQ(aTextFirst->DER, file("trusted.der"));

  auto aTrailing = ParseSigningCertificate("c.der", file("trusted.der") + "\n", false, "", "");
  ASSERT_FALSE(aTrailing.ok());
  EXPECT_EQ(aTrailing.error().text().rfind("certificate not in DER format: ", 0), 0u);

  auto aMissing = ReadSigningCertificate(mDir + "/nonexistent.der", false, "", "");
  ASSERT_FALSE(aMissing.ok());
  EXPECT_EQ(aMissing.error().text(), "open " + mDir + "/nonexistent.der: no such file or directory");
}

// ---- operations, against canned replies ----

class Operations : public CertificateFiles {
 protected:
  void SetUp() override {
    CertificateFiles::SetUp();
    if (IsSkipped()) return;
    mHome = mHomeDir.Path().string();
    const char* aOld = getenv("HOME");
    mOldHome = aOld ? aOld : "";
    setenv("HOME", mHome.c_str(), 1);
    mToken.TokenString = "token";
    mToken.URL = "https://admin-acme.example";
    common::SetOutputStreams(&mOut, &mErr);
    common::SetTransportForTest([this](const common::WireRequest& pRequest) {
      mRequests.push_back(pRequest);
      common::HTTPResponse r;
      r.status = mStatus;
      r.body = mReply;
      return r;
    });
  }
  void TearDown() override {
    if (mHome.empty()) return;
    common::SetTransportForTest(nullptr);
    common::SetOutputStreams(nullptr, nullptr);
    setenv("HOME", mOldHome.c_str(), 1);
  }
  void reply(long pStatus, std::string pBody) {
    mStatus = pStatus;
    mReply = std::move(pBody);
  }
  platform::testing::TempDir mHomeDir{"appsigncert-home"};
  std::string mHome, mOldHome;
  common::ManagementToken mToken;
  std::ostringstream mOut, mErr;
  std::vector<common::WireRequest> mRequests;
  long mStatus = 200;
  std::string mReply;
};

TEST_F(Operations, AddSendsTheRecordUnderItsFingerprint) {
  std::string aDER = file("alpha.der");
  std::string aFingerprint = Fingerprint(aDER);
  auto e = AddAppSignCert(mToken, mDir + "/two.jks", true, false, true, "storepass1", "alpha", "release");
  ASSERT_FALSE(e) << e.text();
  ASSERT_EQ(mRequests.size(), 1u);
  EXPECT_EQ(mRequests[0].verb, "PUT");
  EXPECT_EQ(mRequests[0].url, "https://admin-acme.example/appsigncertsinfo/" + FingerprintHyphenForm(aFingerprint) + "/");
  EXPECT_EQ(*mRequests[0].body, R"({"certB64":")" + platform::Base64Std(aDER) +
                                    R"(","updateTime":0,"isAutoRegistration":false,"isDevelopment":true,)"
                                    R"("spki":"","userName":"","label":"release"})");
  EXPECT_EQ(mOut.str(), "successfully added " + aFingerprint + "\n");
}

TEST_F(Operations, AddFailures) {
  std::string aFingerprint = Fingerprint(file("trusted.der"));
  reply(400, R"({"Message":"certificate already registered elsewhere"})");
  auto e = AddAppSignCert(mToken, mDir + "/trusted.der", false, false, false, "", "", "");
  EXPECT_EQ(e.text(), "error: certificate already registered elsewhere, while adding app signing certificate " +
                          aFingerprint);
  reply(500, "oops");
  e = AddAppSignCert(mToken, mDir + "/trusted.der", false, false, false, "", "", "");
  EXPECT_EQ(e.text(), "error: Internal Server Error, while adding app signing certificate " + aFingerprint);
  EXPECT_EQ(mOut.str(), "");

  // A file that does not read sends nothing.
  mRequests.clear();
  e = AddAppSignCert(mToken, mDir + "/beta.csr", false, false, false, "", "", "");  // PEM text, read as DER
  EXPECT_EQ(e.text().rfind("certificate not in DER format: ", 0), 0u) << e.text();
  EXPECT_TRUE(mRequests.empty());
}

TEST_F(Operations, ListPrintsEachCertificateSortedByFingerprint) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::string aAlpha = platform::Base64Std(file("alpha.der"));
  std::string aTrusted = platform::Base64Std(file("trusted.der"));
  std::string aSPKI = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE" + std::string(40, 'Q');
  reply(200, R"({"FF-00-11-22-33-44-55-66":{"certB64":")" + aAlpha +
                 R"(","updateTime":0,"isAutoRegistration":false,"isDevelopment":false,"spki":"","userName":"","label":""},)"
                 R"("0A-1B-2C-3D-4E-5F-60-71":{"certB64":")" + aTrusted +
                 R"(","updateTime":1700000000,"isAutoRegistration":true,"isDevelopment":true,"spki":")" + aSPKI +
                 R"(","userName":"dev@acme.example","label":"upload key"}})");
  auto e = ListAppSignCerts(mToken);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(mRequests.at(0).verb, "GET");
  EXPECT_EQ(mRequests.at(0).url, "https://admin-acme.example/appsigncertsinfo/");
  auto aAlphaCert = platform::ParseCertificateDER(file("alpha.der"));
  auto aTrustedCert = platform::ParseCertificateDER(file("trusted.der"));
  EXPECT_EQ(mOut.str(), "2 app signing certificates:\n"
                        " 0A:1B:2C:3D:4E:5F:60:71 (upload key)\n"
                        "   Subject: O=Elsewhere,CN=Trusted Root\n"
                        "   Expiry: " + FormatExpiryDate(aTrustedCert->NotAfter()) + "\n"
                        "   Auto-Registering\n"
                        "   Development\n"
                        "   SPKI: " + aSPKI.substr(0, 32) + "..." + aSPKI.substr(aSPKI.size() - 32) + "\n"
                        "   Updated: 2023-11-14 22:13:20\n"
                        "   Added By: dev@acme.example\n"
                        " FF:00:11:22:33:44:55:66\n"
                        "   Subject: CN=Alpha Signer,O=Tolvane Test,C=SE\n"
                        "   Expiry: " + FormatExpiryDate(aAlphaCert->NotAfter()) + "\n");
  unsetenv("TZ");
  tzset();
}

TEST_F(Operations, ListHeadersAndFailures) {
  struct Case {
    long status;
    std::string body;
    std::string output;
    std::string error;
  } aCases[] = {
      {200, "{}", "0 app signing certificates:\n", ""},
      {200, R"({"AA":{"certB64":")" + platform::Base64Std(file("trusted.der")) + R"("}})",
       "1 app signing certificate:\n AA\n   Subject: O=Elsewhere,CN=Trusted Root\n   Expiry: " +
           FormatExpiryDate(platform::ParseCertificateDER(file("trusted.der"))->NotAfter()) + "\n",
       ""},
      // The message of a failed read is not shown.
      {404, R"({"Message":"nothing here"})", "", "error: Not Found, while getting app signing certificates"},
      {200, R"({"AA":{"certB64":"not base64!"}})", "1 app signing certificate:\n",
       "certificate not in base64: illegal base64 data at input byte 3"},
      {200, R"({"AA":{"certB64":"AAAA"}})", "1 app signing certificate:\n", "certificate not in DER format: "},
  };
  for (const auto& c : aCases) {
    mOut.str("");
    reply(c.status, c.body);
    auto e = ListAppSignCerts(mToken);
    EXPECT_EQ(mOut.str(), c.output) << c.body;
    if (c.error.empty()) {
      EXPECT_FALSE(e) << e.text();
    } else {
      ASSERT_TRUE(e) << c.body;
      EXPECT_EQ(e.text().rfind(c.error, 0), 0u) << e.text();
    }
  }
}

TEST_F(Operations, RemoveNeedsAdminOrDelegateBeforeAnything) {
  auto e = RemoveAppSignCert(mToken, "AA:BB");
  EXPECT_EQ(e.text(), "remove requires an admin or delegate role");
  EXPECT_TRUE(mRequests.empty());
  EXPECT_EQ(mOut.str(), "");
}

}  // namespace
}  // namespace appsigncert
