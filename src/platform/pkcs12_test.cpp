/*
 * Checks ReadPKCS12Certificate against the fixture files made by keytool and openssl. It covers
 * the readable one-key files, wrong passwords, wrong key and certificate counts, and inputs that
 * are not PKCS#12 at all. Each test is skipped when keytool is absent.
 */
#include "platform/pkcs12.h"

#include <gtest/gtest.h>

#include "platform/keystore_testing.h"

namespace platform {
namespace {

using testing::ReadTestFile;

TEST(ReadPKCS12Certificate, GivesTheCertificateOfOneKeyPair) {
  TV_REQUIRE_KEYSTORES(aDir);
  struct Case {
    const char* file;
    const char* password;
    const char* certificate;  // file of the expected DER, "" for any
  } aCases[] = {
      {"openssl.p12", "storepass1", "trusted.der"},
      {"legacy.p12", "storepass1", "trusted.der"},  // RC2 and 3DES, from the legacy provider
      {"empty.p12", "", "trusted.der"},
      {"solo.p12", "storepass1", ""},  // keytool's own PKCS#12
  };
  for (const auto& c : aCases) {
    auto aDER = ReadPKCS12Certificate(ReadTestFile(aDir + "/" + c.file), c.password);
    ASSERT_TRUE(aDER.ok()) << c.file << ": " << aDER.error().text();
    // solo.p12 has no exported certificate file to compare against, so only the leading DER
    // SEQUENCE byte 0x30 is checked.
    if (*c.certificate) EXPECT_EQ(*aDER, ReadTestFile(aDir + "/" + c.certificate)) << c.file;
    else EXPECT_EQ(aDER->substr(0, 1), "\x30") << c.file;
  }
}

TEST(ReadPKCS12Certificate, Failures) {
  TV_REQUIRE_KEYSTORES(aDir);
  // Errors are compared as whole texts, so any change to the messages in pkcs12.cpp must be made
  // here too.
  struct Case {
    const char* file;
    const char* password;
    const char* error;
  } aCases[] = {
      {"openssl.p12", "wrong", "PKCS#12 decryption password incorrect"},
      {"openssl.p12", "", "PKCS#12 decryption password incorrect"},
      {"empty.p12", "storepass1", "PKCS#12 decryption password incorrect"},
      {"two.p12", "storepass1", "PKCS#12 file must hold exactly one private key and one certificate, not 2 keys and 4 certificates"},
      {"extra.p12", "storepass1", "PKCS#12 file must hold exactly one private key and one certificate, not 1 key and 2 certificates"},
      {"nokey.p12", "storepass1", "PKCS#12 file must hold exactly one private key and one certificate, not 0 keys and 1 certificate"},
  };
  // An empty password on openssl.p12 must fail in both of its forms, since its MAC was made with
  // storepass1.
  for (const auto& c : aCases) {
    auto aDER = ReadPKCS12Certificate(ReadTestFile(aDir + "/" + c.file), c.password);
    ASSERT_FALSE(aDER.ok()) << c.file;
    EXPECT_EQ(aDER.error().text(), c.error) << c.file;
  }
}

TEST(ReadPKCS12Certificate, OtherDataIsAReadingError) {
  TV_REQUIRE_KEYSTORES(aDir);
  std::string aP12 = ReadTestFile(aDir + "/openssl.p12");
  // Another keystore format, PEM text, nothing at all, a truncated file and one with a trailing
  // byte must each fail at the reading stage rather than at the password.
  for (const std::string& aData : {ReadTestFile(aDir + "/two.jks"), ReadTestFile(aDir + "/trusted.pem"),
                                   std::string(), aP12.substr(0, aP12.size() / 2), aP12 + "x"}) {
    auto aDER = ReadPKCS12Certificate(aData, "storepass1");
    ASSERT_FALSE(aDER.ok());
    EXPECT_NE(aDER.error().text().find("error reading"), std::string::npos) << aDER.error().text();
  }
}

}  // namespace
}  // namespace platform
