/*
 * Reads and writes the JSON configuration file in the home directory. Loading treats a missing or
 * empty file as an empty configuration, caps the file size and turns any decode fault into one
 * message. Saving refuses anything that is not a regular file and writes atomically.
 * UpdateConfiguration locks a file beside the real target, reloads, applies the change and saves,
 * so that runs working at the same time merge their changes instead of overwriting each other.
 */
#include "common/configuration.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/json.h"
#include "common/output.h"
#include "platform/base64.h"
#include "platform/replace_file.h"
#include "platform/system.h"

namespace common {

std::string TokenKey(const std::string& pTokenString) {
  // The 32 digest bytes encode to a 44-character standard base64 string that ends in one padding
  // character.
  unsigned char aDigest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pTokenString.data()), pTokenString.size(), aDigest);
  return platform::Base64Std(std::string_view(reinterpret_cast<char*>(aDigest), sizeof aDigest));
}

Result<std::string> GetTolvaneConfigFilePath() {
  auto aHome = platform::HomeDirectory();
  if (!aHome) return Fail("cannot determine home directory, error: " + aHome.error().text());
  std::string aPath = *aHome;
  // A home without a trailing slash gets one, so "/home/u" gives "/home/u/.tolvane" and an empty
  // home gives "/.tolvane".
  if (aPath.empty() || aPath.back() != '/') aPath += '/';
  return aPath + ".tolvane";
}

std::string EncodeConfiguration(const Configuration& pConfig) { return EncodeJSON(EncodeRecord(pConfig), 2); }

// Read by hand, not by the tables: the file is read leniently (a null entry
// stands for an empty one) and any fault is just "bad shape".
Result<Configuration> DecodeConfiguration(std::string_view pText) {
  Configuration aConfig;
  auto aParsed = ParseJSON(pText);
  if (!aParsed) return aParsed.error();
  const nlohmann::json& aRoot = *aParsed;
  auto bad = [] { return Fail("bad shape"); };
  // A JSON null document reads as an empty configuration.
  if (aRoot.is_null()) return aConfig;
  if (!aRoot.is_object()) return bad();
  if (auto it = aRoot.find("iac"); it != aRoot.end() && !it->is_null()) {
    if (!it->is_object()) return bad();
    for (const auto& [aID, aEntry] : it->items()) {
      // The account entry is created before the null check, so an account given as null still
      // appears, with no roles.
      AccountTokens& aAccount = aConfig.InitialisedAccounts[aID];
      if (aEntry.is_null()) continue;
      if (!aEntry.is_object()) return bad();
      if (auto r = aEntry.find("atr"); r != aEntry.end() && !r->is_null()) {
        if (!r->is_object()) return bad();
        for (const auto& [aRole, aToken] : r->items()) {
          // A null role token is kept as an empty string, not dropped.
          if (aToken.is_null()) aAccount.Roles[aRole] = "";
          else if (!aToken.is_string()) return bad();
          else aAccount.Roles[aRole] = aToken.get<std::string>();
        }
      }
      if (auto s = aEntry.find("st"); s != aEntry.end() && !s->is_null()) {
        if (!s->is_number_integer()) return bad();
        aAccount.SupportTime = s->get<int64_t>();
      }
      if (auto s = aEntry.find("si"); s != aEntry.end() && !s->is_null()) {
        if (!s->is_array()) return bad();
        for (const auto& aLine : *s) {
          if (!aLine.is_string()) return bad();
          aAccount.SupportInfo.push_back(aLine.get<std::string>());
        }
      }
    }
  }
  if (auto it = aRoot.find("ppm"); it != aRoot.end() && !it->is_null()) {
    if (!it->is_object()) return bad();
    for (const auto& [aKey, aEntry] : it->items()) {
      // A null login entry is dropped entirely, unlike a null account.
      if (aEntry.is_null()) continue;
      if (!aEntry.is_object()) return bad();
      PPATInfo aInfo;
      // A missing or null field stays empty; any other value that is not a string fails the whole
      // read.
      for (auto [aName, aField] : {std::pair{"pubk", &aInfo.PublicKeyPEM}, {"sphp", &aInfo.SaltedPasswordHashProof}}) {
        auto f = aEntry.find(aName);
        if (f == aEntry.end() || f->is_null()) continue;
        if (!f->is_string()) return bad();
        *aField = f->get<std::string>();
      }
      aConfig.PasswordProtectionMap[aKey] = aInfo;
    }
  }
  return aConfig;
}

namespace {
// 16 << 20 is 16777216 bytes.
constexpr size_t sConfigurationLimit = size_t(16) << 20;
}  // namespace

Result<Configuration> LoadConfiguration() {
  auto aPath = GetTolvaneConfigFilePath();
  if (!aPath) return aPath.error();
  struct stat aSt {};
  if (stat(aPath->c_str(), &aSt) != 0) {
    // A missing file is not an error, so a first run starts from an empty configuration. Other
    // stat failures, such as permission denied, are reported.
    if (errno == ENOENT) return Configuration{};
    return Fail("error accessing file " + *aPath + ", error: " + platform::PathErrorText("stat", *aPath, errno));
  }
  // Only a regular file of sane size: a pipe would block the run, a device or
  // a huge file would eat its memory.
  auto aData = platform::ReadRegularFile(*aPath, sConfigurationLimit);
  if (!aData) return Fail("error reading file " + *aPath + ", error: " + aData.error().text());
  if (aData->empty()) return Configuration{};
  auto aConfig = DecodeConfiguration(*aData);
  // A parse error and a bad shape both end in this one message, without the decoder's detail.
  if (!aConfig) return Fail("file " + *aPath + " content is not valid JSON");
  return aConfig;
}

Result<std::string> GetTolvaneConfigLockPath() {
  auto aPath = GetTolvaneConfigFilePath();
  if (!aPath) return aPath.error();
  // Resolving the link puts the lock beside the target: a link named .tolvane that points to
  // store/cfg gives store/cfg.lock.
  return platform::ResolveLinkTarget(*aPath) + ".lock";
}

namespace {
void noticeWait(const std::string& pLockPath) {
  Err() << "waiting for another tolvane run to release " << pLockPath << std::endl;
}
}  // namespace

Error UpdateConfiguration(const ConfigurationChange& pChange, Configuration* pRunCopy) {
  auto aLockPath = GetTolvaneConfigLockPath();
  if (!aLockPath) return aLockPath.error();
  // noticeWait tells the user on stderr when Acquire has to wait for another run.
  auto aLock = platform::FileLock::Acquire(*aLockPath, 3000, noticeWait);
  // Without a lock (a read-only home, say) the change is still made as before.
  if (!aLock) Err() << "WARNING: cannot lock the configuration file, " << aLock.error().text() << std::endl;
  // Loading again inside the lock, instead of reusing the caller's copy, keeps the changes other
  // runs saved after this run started.
  auto aFresh = LoadConfiguration();
  if (!aFresh) return aFresh.error();
  // A failing change returns before the save, so both the file and pRunCopy stay as they were.
  if (auto e = pChange(*aFresh)) return e;
  if (auto e = SaveConfiguration(*aFresh)) return e;
  if (pRunCopy) *pRunCopy = std::move(*aFresh);
  return {};
}

Error SaveConfiguration(const Configuration& pConfig) {
  auto aPath = GetTolvaneConfigFilePath();
  if (!aPath) return aPath.error();
  // Anything but a regular file there is left alone (it was never read).
  struct stat aSt {};
  // stat follows links, so a link to a regular file passes. When nothing exists yet, stat fails
  // and the save goes ahead.
  if (stat(aPath->c_str(), &aSt) == 0 && !S_ISREG(aSt.st_mode))
    return Fail("error writing file " + *aPath + ", error: not a regular file");
  // 0600 is the mode of a newly created file. The tests show that an existing file keeps its mode,
  // that a link keeps pointing at its target, and that a failed write leaves the old content in
  // place.
  if (auto e = platform::WriteFileAtomic(*aPath, EncodeConfiguration(pConfig), 0600))
    return Fail("error writing file " + *aPath + ", error: " + e.text());
  return {};
}

}  // namespace common
