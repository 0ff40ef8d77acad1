/*
 * Tests the trust-source rules against real files and folders made under the temporary directory,
 * named with the process id and removed at the end. One test drives DefaultCertFile's fallback
 * order. Another sets and unsets SSL_CERT_FILE and SSL_CERT_DIR row by row and checks the kind and
 * path CurrentTrustSources reports. A third checks which verification codes count as an untrusted
 * chain.
 */
#include "platform/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace platform {
namespace {

using Kind = TrustSource::Kind;

TEST(TrustSources, DefaultFileFallsBackToTheFirstReadableKnownFile) {
  const auto aDir = std::filesystem::temp_directory_path() / ("trust-default-" + std::to_string(::getpid()));
  // folder.pem is made as a folder, so it has a file's name but must be passed over.
  std::filesystem::create_directories(aDir / "folder.pem");
  const std::string aDefault = (aDir / "cert.pem").string(), aMissing = (aDir / "missing.pem").string(),
                    aFolder = (aDir / "folder.pem").string(), aBundle = (aDir / "ca-bundle.crt").string(),
                    aLater = (aDir / "later.crt").string();
  std::ofstream(aBundle) << "roots";
  std::ofstream(aLater) << "roots";
  // The order matters here. The missing entry and the folder are skipped, so the bundle is chosen,
  // not the later file.
  const std::vector<std::string> aKnown = {aMissing, aFolder, aBundle, aLater};
  EXPECT_EQ(DefaultCertFile(aDefault, aKnown), aBundle);
  // With no readable candidate, the default is returned even though it does not exist yet.
  EXPECT_EQ(DefaultCertFile(aDefault, {aMissing, aFolder}), aDefault);
  std::ofstream(aDefault) << "roots";
  // Once the default exists, it wins over the whole list.
  EXPECT_EQ(DefaultCertFile(aDefault, aKnown), aDefault);
  std::filesystem::remove_all(aDir);
}

TEST(TrustSources, EachVariableCountsOnlyForWhatExists) {
  const auto aDir = std::filesystem::temp_directory_path() / ("trust-" + std::to_string(::getpid()));
  std::filesystem::create_directories(aDir);
  const std::string aFile = (aDir / "roots.pem").string(), aMissing = (aDir / "missing").string();
  std::ofstream(aFile) << "roots";
  // The value holds a missing folder, the real folder, an empty piece and the real folder again.
  // Only the two usable pieces should remain, joined by ':'.
  const std::string aFolders = aMissing + ":" + aDir.string() + "::" + aDir.string();
  struct Row {
    const char *file, *folder;
    Kind fileKind, folderKind;
  };
  // The rows cover unset, empty, usable and missing values, plus swapped kinds. A folder given for
  // the file variable and a file given for the folder variable both give None.
  for (const Row& r : std::vector<Row>{{nullptr, nullptr, Kind::Default, Kind::Default},
                                       {"", "", Kind::Default, Kind::Default},
                                       {aFile.c_str(), aDir.c_str(), Kind::Path, Kind::Path},
                                       {aMissing.c_str(), aDir.c_str(), Kind::None, Kind::Path},
                                       {aDir.c_str(), aFile.c_str(), Kind::None, Kind::None},
                                       {aMissing.c_str(), aMissing.c_str(), Kind::None, Kind::None},
                                       {nullptr, aFolders.c_str(), Kind::Default, Kind::Path}}) {
    // A null row value unsets the variable, which differs from setting it to an empty string.
    r.file ? setenv("SSL_CERT_FILE", r.file, 1) : unsetenv("SSL_CERT_FILE");
    r.folder ? setenv("SSL_CERT_DIR", r.folder, 1) : unsetenv("SSL_CERT_DIR");
    TrustSources s = CurrentTrustSources();
    EXPECT_EQ(s.file.kind, r.fileKind) << (r.file ? r.file : "unset");
    EXPECT_EQ(s.folder.kind, r.folderKind) << (r.folder ? r.folder : "unset");
    if (r.fileKind == Kind::Path) {
      EXPECT_EQ(s.file.path, r.file);
    }
    // Pointer comparison picks out the last row, whose folder text is aFolders itself.
    if (r.folder == aFolders.c_str()) {
      EXPECT_EQ(s.folder.path, aDir.string() + ":" + aDir.string());
    }
  }
  // Both variables are unset so later code in the process sees the library defaults again.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  std::filesystem::remove_all(aDir);
}

TEST(IsUntrustedChain, OnlyAChainWithoutATrustedRoot) {
  for (long aCode : {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                     X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, X509_V_ERR_CERT_UNTRUSTED})
    EXPECT_TRUE(IsUntrustedChain(aCode)) << aCode;
  // X509_V_OK and faults of a chain that does reach a root must not count as untrusted.
  for (long aCode : {X509_V_OK, X509_V_ERR_CERT_HAS_EXPIRED, X509_V_ERR_CERT_NOT_YET_VALID,
                     X509_V_ERR_HOSTNAME_MISMATCH, X509_V_ERR_CERT_SIGNATURE_FAILURE})
    EXPECT_FALSE(IsUntrustedChain(aCode)) << aCode;
}

}  // namespace
}  // namespace platform
