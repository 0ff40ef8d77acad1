#include "playintegrity/playintegrity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/temp_dir_testing.h"

namespace playintegrity {
namespace {

namespace fs = std::filesystem;

TEST(PlayIntegrityValues, SetterValues) {
  EXPECT_EQ(*ParseCloudProjectNumber(""), 0u);
  EXPECT_EQ(*ParseCloudProjectNumber("18446744073709551615"), 18446744073709551615u);
  for (const char* v : {"-5", "12a", "+1", " 1", "18446744073709551616", "1e3"})
    EXPECT_EQ(ParseCloudProjectNumber(v).error().text(), "unable to parse cloud project number") << v;
  EXPECT_TRUE(*ParseOnOff("on"));
  EXPECT_FALSE(*ParseOnOff("off"));
  EXPECT_EQ(ParseOnOff("yes").error().text(), "invalid state request, should be `on` or `off`");
  EXPECT_EQ(*ParseRateLimit("unlimited"), 0u);
  EXPECT_EQ(ParseRateLimit("0").error().text(), "rate limit must be positive");
  EXPECT_EQ(*ParseRecheckPeriod("never"), 0u);
  EXPECT_EQ(*ParseRecheckPeriod("36"), 36u);
  EXPECT_EQ(ParseRecheckPeriod("-36").error().text(), "recheck period must be positive");
  EXPECT_EQ(ParseRecheckPeriod("never ").error().text(), "unable to parse recheck period");
}

TEST(Values, VerdictsSplitAtEveryBar) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitVerdicts(""), V{});
  EXPECT_EQ(SplitVerdicts("A"), V{"A"});
  EXPECT_EQ(SplitVerdicts("A|B"), (V{"A", "B"}));
  EXPECT_EQ(SplitVerdicts("A||B"), (V{"A", "", "B"}));
  EXPECT_EQ(SplitVerdicts("|"), (V{"", ""}));
  EXPECT_EQ(SplitVerdicts(" A |B"), (V{" A ", "B"}));
}

TEST(Records, EmptyListsAreSentAsNull) {
  GetPIInfo aRead;
  aRead.KeyID = "K";
  aRead.RequireVerdictsDeviceIntegrity = {"X", ""};
  aRead.RateLimit = 3;
  aRead.AuthorizationError = "E";
  EXPECT_EQ(common::EncodeJSON(ToJSON(CopyForWrite(aRead))),
            R"({"KeyID":"K","CredentialsB64":"","CloudProjectNumber":0,"CheckAppCert":false,)"
            R"("RequireVerdictsAppIntegrity":null,"RequireVerdictsDeviceIntegrity":["X",""],"RateLimit":3,)"
            R"("RecheckPeriod":0})");
  auto aDecoded = DecodeGetPIInfo(nlohmann::json::parse(
      R"({"keyID":"K","requireVerdictsAppIntegrity":null,"requireVerdictsDeviceIntegrity":["A"],"recheckPeriod":2})"));
  ASSERT_TRUE(aDecoded);
  EXPECT_TRUE(aDecoded->RequireVerdictsAppIntegrity.empty());
  EXPECT_EQ(aDecoded->RequireVerdictsDeviceIntegrity, std::vector<std::string>{"A"});
  EXPECT_EQ(DecodeGetPIInfo(nlohmann::json::parse(R"({"requireVerdictsAppIntegrity":[1]})")).error().text(),
            "Play Integrity information: requireVerdictsAppIntegrity item: expected a string, got a number");
}

class CredentialsFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& pName, const std::string& pData) { return mTemp.Write(pName, pData); }
  platform::testing::TempDir mTemp{"tolvane-creds"};
  const fs::path& mDir = mTemp.Path();
};

TEST_F(CredentialsFiles, Checks) {
  std::string aGood = "{\n  \"type\": \"service_account\",\n  \"private_key_id\": \"abc\",\n  \"x\": [1]\n}\n";
  auto aCreds = ReadCredentialsFile(write("sa.json", aGood));
  ASSERT_TRUE(aCreds) << aCreds.error().text();
  EXPECT_EQ(aCreds->Credentials.PrivateKeyID, "abc");
  EXPECT_EQ(aCreds->Contents, aGood);

  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } aCases[] = {
      {"sa.txt", aGood.c_str(), nullptr},
      {"sa.json.bak", aGood.c_str(), nullptr},
      {"user.json", R"({"type":"authorized_user","private_key_id":"k"})", "expected service_account credentials type"},
      {"none.json", R"({"private_key_id":"k"})", "expected service_account credentials type"},
      {"nokey.json", R"({"type":"service_account"})", "expected credentials to have a private_key_id"},
      {"list.json", "[]", "credentials file: expected an object, got an array"},
      {"num.json", R"({"type":"service_account","private_key_id":7})",
       "credentials file: private_key_id: expected a string, got a number"},
  };
  for (const auto& c : aCases) {
    std::string aPath = write(c.name, c.text);
    auto aResult = ReadCredentialsFile(aPath);
    ASSERT_FALSE(aResult) << c.name;
    EXPECT_EQ(aResult.error().text(), c.message ? c.message : "filename " + aPath + " not in expected format");
  }
}

TEST_F(CredentialsFiles, ParseErrorsDoNotQuoteTheFile) {
  for (const char* aText : {"type=service_account\n", "{\"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIE",
                            "{\"type\": \"service_account\", \"private_key\": \"secret\" \"x\"}"}) {
    auto aResult = ReadCredentialsFile(write("bad.json", aText));
    ASSERT_FALSE(aResult);
    const std::string& t = aResult.error().text();
    EXPECT_EQ(t.find("PRIVATE"), std::string::npos) << t;
    EXPECT_EQ(t.find("secret"), std::string::npos) << t;
    EXPECT_EQ(t.find("json.exception"), std::string::npos) << t;
    EXPECT_EQ(t.find('\n'), std::string::npos) << t;
    EXPECT_NE(t.find("parse error"), std::string::npos) << t;
  }
  std::string aMissing = (mDir / "missing.json").string();
  EXPECT_EQ(ReadCredentialsFile(aMissing).error().text(),
            "error reading credentials file: open " + aMissing + ": no such file or directory");
}

}  // namespace
}  // namespace playintegrity
