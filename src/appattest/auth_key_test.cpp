#include "appattest/auth_key.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/temp_dir_testing.h"

#include "platform/base64.h"

namespace appattest {
namespace {

namespace fs = std::filesystem;

std::string bioText(BIO* pBio) {
  char* aData = nullptr;
  long aLen = BIO_get_mem_data(pBio, &aData);
  std::string aText(aData, (size_t)aLen);
  BIO_free(pBio);
  return aText;
}

// An Apple-style key: EC P-256, written as PKCS#8 PEM, DER and the older SEC1 PEM.
struct KeyForms {
  std::string pkcs8PEM, pkcs8DER, sec1PEM;
};

KeyForms makeKey() {
  EVP_PKEY* aKey = EVP_EC_gen("P-256");
  KeyForms f;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, aKey, nullptr, nullptr, 0, nullptr, nullptr);
  f.pkcs8PEM = bioText(b);
  b = BIO_new(BIO_s_mem());
  i2d_PKCS8PrivateKey_bio(b, aKey, nullptr, nullptr, 0, nullptr, nullptr);
  f.pkcs8DER = bioText(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(b, aKey, nullptr, nullptr, 0, nullptr, nullptr);
  f.sec1PEM = bioText(b);
  EVP_PKEY_free(aKey);
  return f;
}

class KeyFile : public ::testing::Test {
 protected:
  std::string write(const std::string& pName, const std::string& pData) { return mTemp.Write(pName, pData); }
  platform::testing::TempDir mTemp{"tolvane-authkey"};
  const fs::path& mDir = mTemp.Path();
};

TEST(AuthKeyID, NameRules) {
  struct Case {
    const char* path;
    const char* keyID;  // nullptr: refused
  } aCases[] = {
      {"AuthKey_ABCDE12345.p8", "ABCDE12345"},
      {"keys/AuthKey_ABCDE12345.p8", "ABCDE12345"},
      {"C:\\keys\\AuthKey_K1.p8", "K1"},
      {"AuthKey_.p8", ""},
      {"AuthKey_AuthKey_Z9.p8", "Z9"},
      {"AuthKey_a.b.p8", "a.b"},
      {"AuthKey_dir/key.p8", nullptr},
      {"key.p8", nullptr},
      {"AuthKey_ABCDE12345.pem", nullptr},
      {"AuthKey_ABCDE12345.P8", nullptr},
      {"AuthKey_ABCDE12345.p8.bak", nullptr},
      {"AuthKey_ABCDE12345", nullptr},
      {"xAuthKey_K.p8", nullptr},
      {"", nullptr},
  };
  for (const auto& c : aCases) {
    auto aID = AuthKeyID(c.path);
    if (c.keyID) {
      ASSERT_TRUE(aID) << c.path << ": " << aID.error().text();
      EXPECT_EQ(*aID, c.keyID) << c.path;
    } else {
      ASSERT_FALSE(aID) << c.path;
      EXPECT_EQ(aID.error().text(), std::string("filename ") + c.path + " not in expected format");
    }
  }
}

TEST_F(KeyFile, SendsTheWholeFileAsRead) {
  auto aKeys = makeKey();
  // Text around the block is kept: what is sent is the file, not the key.
  std::string aFile = "Apple key for team T\r\n" + aKeys.pkcs8PEM + "\n";
  auto aKey = ReadAuthKeyFile(write("AuthKey_K123.p8", aFile));
  ASSERT_TRUE(aKey) << aKey.error().text();
  EXPECT_EQ(aKey->KeyID, "K123");
  EXPECT_EQ(aKey->PrivateKey, platform::Base64Std(aFile));
}

TEST_F(KeyFile, RefusesWhatIsNotAPEMPKCS8Key) {
  auto aKeys = makeKey();
  auto aDER = ReadAuthKeyFile(write("AuthKey_DER.p8", aKeys.pkcs8DER));
  ASSERT_FALSE(aDER);
  EXPECT_EQ(aDER.error().text(), "key file not in correct format (should be .p8 extension)");
  auto aEmpty = ReadAuthKeyFile(write("AuthKey_EMPTY.p8", ""));
  ASSERT_FALSE(aEmpty);
  EXPECT_EQ(aEmpty.error().text(), "key file not in correct format (should be .p8 extension)");

  for (const std::string& aText :
       {aKeys.sec1PEM, std::string("-----BEGIN PRIVATE KEY-----\nAAECAwQF\n-----END PRIVATE KEY-----\n")}) {
    auto aKey = ReadAuthKeyFile(write("AuthKey_BAD.p8", aText));
    ASSERT_FALSE(aKey);
    EXPECT_EQ(aKey.error().text().rfind("error parsing PKCS8 file: ", 0), 0u) << aKey.error().text();
    EXPECT_EQ(aKey.error().text().find('\n'), std::string::npos);
  }
}

TEST_F(KeyFile, ReadErrorsNameTheFile) {
  std::string aPath = (mDir / "AuthKey_NONE.p8").string();
  auto aKey = ReadAuthKeyFile(aPath);
  ASSERT_FALSE(aKey);
  EXPECT_EQ(aKey.error().text(), "error reading PKCS8 file: open " + aPath + ": no such file or directory");
  // The name is checked before the file is looked at.
  auto aNamed = ReadAuthKeyFile((mDir / "missing.p8").string());
  ASSERT_FALSE(aNamed);
  EXPECT_EQ(aNamed.error().text(), "filename " + (mDir / "missing.p8").string() + " not in expected format");
}

}  // namespace
}  // namespace appattest
