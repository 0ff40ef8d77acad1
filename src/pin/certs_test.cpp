/*
 * Tests the pin functions against the openssl command line, which must be on PATH. A suite-wide
 * temporary directory holds self-signed certificates made by openssl req. Each certificate is
 * created once per name and reused by later tests. Pins are compared with openssl's own pipeline,
 * which extracts the public key, converts it to DER, hashes it with SHA-256 and base64-encodes it.
 * The remaining tests feed getSupportWarning raw prefixes and check ShowCertFilePin output through
 * a captured stream.
 */
#include "pin/certs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/output.h"
#include "platform/system.h"
#include "platform/temp_dir_testing.h"

namespace pin {
namespace {

namespace fs = std::filesystem;

// Must equal getSupportWarning's text exactly. The names appear in the order of sSupportedLayouts.
const std::string sWarning =
    "Certificate not compatible with iOS pinning frameworks (only RSA2048, RSA3072, RSA4096, ECSDASecp256r1, "
    "ECSDASecp384r1 supported)";

// Collects the command's whole stdout and strips trailing newlines, so base64 output compares
// equal to a pin. If popen fails it returns "", which makes the comparisons fail rather than
// crash.
std::string runCommand(const std::string& pCommand) {
  std::string aOut;
  FILE* f = popen(pCommand.c_str(), "r");
  if (!f) return aOut;
  char aBuf[4096];
  size_t n;
  while ((n = fread(aBuf, 1, sizeof aBuf, f)) > 0) aOut.append(aBuf, n);
  pclose(f);
  while (!aOut.empty() && (aOut.back() == '\n' || aOut.back() == '\r')) aOut.pop_back();
  return aOut;
}

// Self-signed certificates made by openssl, one per key kind.
class Certificates : public ::testing::Test {
 protected:
  // The directory lives for the whole suite, so a certificate made by one test is reused by the
  // next test that asks for the same name.
  static void SetUpTestSuite() {
    sTemp = new platform::testing::TempDir("tolvane-pin-test");
    sDir = sTemp->Path();
  }
  static void TearDownTestSuite() {
    delete sTemp;
    sTemp = nullptr;
  }

  // pKeySpec as for "openssl req -newkey".
  static std::string makeCert(const std::string& pName, const std::string& pKeySpec) {
    std::string aPath = (sDir / (pName + ".pem")).string();
    // An existing .pem is reused, so each key is generated once. The unencrypted key is left
    // beside it as <name>.key, which FilePinFailures reads back. stderr is discarded, so a failing
    // command shows only through the EXPECT message with the command text.
    if (fs::exists(aPath)) return aPath;
    std::string aKey = (sDir / (pName + ".key")).string();
    std::string aCmd = "openssl req -x509 -newkey " + pKeySpec + " -nodes -keyout '" + aKey + "' -out '" + aPath +
                       "' -days 10 -subj '/O=Pin Test, Inc./CN=" + pName + ".localhost' 2>/dev/null";
    EXPECT_EQ(std::system(aCmd.c_str()), 0) << aCmd;
    return aPath;
  }
  static std::string opensslPin(const std::string& pPath) {
    return runCommand("openssl x509 -in '" + pPath +
                      "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64");
  }
  // Follows the same read, first-PEM-block and parse steps as ShowCertFilePin.
  static platform::Certificate load(const std::string& pPath) {
    auto aText = platform::ReadWholeFile(pPath);
    EXPECT_TRUE(aText);
    auto aBlock = platform::FirstPEMBlock(*aText);
    EXPECT_TRUE(aBlock);
    auto aCert = platform::ParseCertificateDER(aBlock->bytes);
    EXPECT_TRUE(aCert) << aCert.error().text();
    return *aCert;
  }

  // Sends common output to mOut. TearDown passes nulls after every test, so later tests print
  // normally again.
  void captureOutput() { common::SetOutputStreams(&mOut, nullptr); }
  void TearDown() override { common::SetOutputStreams(nullptr, nullptr); }

  static platform::testing::TempDir* sTemp;
  static fs::path sDir;
  std::ostringstream mOut;
};
platform::testing::TempDir* Certificates::sTemp = nullptr;
fs::path Certificates::sDir;

// The supported flags mirror the layouts table: RSA 1024, P-521 and Ed25519 keys must get the
// warning. Every pin is 44 characters whatever the key kind.
TEST_F(Certificates, PinsEqualOpenSSLAndWarningsFollowTheKeyLayout) {
  struct Case {
    const char* name;
    const char* keySpec;
    bool supported;
  } aCases[] = {
      {"rsa1024", "rsa:1024", false},
      {"rsa2048", "rsa:2048", true},
      {"rsa3072", "rsa:3072", true},
      {"rsa4096", "rsa:4096", true},
      {"p256", "ec -pkeyopt ec_paramgen_curve:P-256", true},
      {"p384", "ec -pkeyopt ec_paramgen_curve:P-384", true},
      {"p521", "ec -pkeyopt ec_paramgen_curve:P-521", false},
      {"ed25519", "ed25519", false},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.name);
    std::string aPath = makeCert(c.name, c.keySpec);
    auto aCert = load(aPath);
    auto aPin = publicKeyPin(aCert);
    ASSERT_TRUE(aPin) << aPin.error().text();
    EXPECT_EQ(*aPin, opensslPin(aPath));
    EXPECT_EQ(aPin->size(), 44u);
    auto aDER = aCert.PublicKeyDER();
    ASSERT_TRUE(aDER);
    EXPECT_EQ(getSupportWarning(*aDER), c.supported ? "" : sWarning);
  }
}

TEST(SupportWarning, OnlyThePrefixCounts) {
  // The P-384 layout followed by anything at all is supported.
  const std::string aP384("\x30\x76\x30\x10\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x05\x2b\x81\x04\x00\x22\x03\x62\x00",
                          23);
  EXPECT_EQ(getSupportWarning(aP384), "");
  EXPECT_EQ(getSupportWarning(aP384 + "junk"), "");
  // 22 bytes is one short of the 23-byte P-384 prefix, so nothing matches.
  EXPECT_EQ(getSupportWarning(aP384.substr(0, 22)), sWarning);
  EXPECT_EQ(getSupportWarning(""), sWarning);
}

TEST_F(Certificates, FilePinLine) {
  std::string aPath = makeCert("p256", "ec -pkeyopt ec_paramgen_curve:P-256");
  std::string aEnd = runCommand("openssl x509 -in '" + aPath + "' -noout -enddate -dateopt iso_8601");
  // "notAfter=YYYY-MM-DD hh:mm:ssZ"
  std::string aDate = aEnd.substr(aEnd.find('=') + 1, 10);
  captureOutput();
  ASSERT_FALSE(ShowCertFilePin(aPath));
  // The subject prints in reverse -subj order, CN first, with the comma inside the O value escaped
  // as "\,".
  EXPECT_EQ(mOut.str(), "pin " + opensslPin(aPath) + ", expiry " + aDate + ", CN=p256.localhost,O=Pin Test\\, Inc.\n");
}

TEST_F(Certificates, FilePinLineCarriesTheWarning) {
  std::string aPath = makeCert("ed25519", "ed25519");
  captureOutput();
  ASSERT_FALSE(ShowCertFilePin(aPath));
  EXPECT_NE(mOut.str().find(", CN=ed25519.localhost,O=Pin Test\\, Inc., WARNING: " + sWarning + "\n"),
            std::string::npos)
      << mOut.str();
}

// Text before the first block is ignored. rfind(..., 0) == 0 tests that the output starts with the
// first certificate's pin, and a single newline proves the second block was never printed.
TEST_F(Certificates, FilePinUsesOnlyTheFirstPEMBlock) {
  std::string aFirst = makeCert("rsa2048", "rsa:2048");
  std::string aSecond = makeCert("p256", "ec -pkeyopt ec_paramgen_curve:P-256");
  std::string aBoth = (sDir / "both.pem").string();
  {
    std::ofstream f(aBoth);
    f << "leading text\n" << *platform::ReadWholeFile(aFirst) << *platform::ReadWholeFile(aSecond);
  }
  captureOutput();
  ASSERT_FALSE(ShowCertFilePin(aBoth));
  std::string aOut = mOut.str();
  EXPECT_EQ(aOut.rfind("pin " + opensslPin(aFirst) + ",", 0), 0u) << aOut;
  EXPECT_EQ(std::count(aOut.begin(), aOut.end(), '\n'), 1);
}

TEST_F(Certificates, FilePinFailures) {
  std::string aPEM = makeCert("p256", "ec -pkeyopt ec_paramgen_curve:P-256");
  std::string aDER = (sDir / "cert.der").string();
  // A DER file holds no PEM block at all.
  ASSERT_EQ(std::system(("openssl x509 -in '" + aPEM + "' -outform der -out '" + aDER + "'").c_str()), 0);
  auto e = ShowCertFilePin(aDER);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "certificate not in base64 encoded (PEM) format (usually .crt/.cer/.pem extension)");

  // A key first: its block is the one parsed, and it is no certificate.
  std::string aKeyFirst = (sDir / "key-first.pem").string();
  {
    std::ofstream f(aKeyFirst);
    f << *platform::ReadWholeFile((sDir / "p256.key").string()) << *platform::ReadWholeFile(aPEM);
  }
  e = ShowCertFilePin(aKeyFirst);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().rfind("x509: malformed certificate", 0), 0u) << e.text();

  // Reading a missing file must fail with an error that names the path.
  e = ShowCertFilePin((sDir / "missing.pem").string());
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("missing.pem"), std::string::npos) << e.text();
}

}  // namespace
}  // namespace pin
