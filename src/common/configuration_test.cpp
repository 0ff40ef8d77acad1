/*
 * Tests for the configuration file and the active role code, each run with HOME pointed at a fresh
 * temporary directory. They check lenient loading, byte-exact round trips, file modes and links
 * across saves, that a failed write keeps the old file, that forked runs updating in parallel lose
 * nothing, the lock's waiting behaviour, how the active role is picked, how tokens are stored by
 * expiry, and the role selection lines.
 */
#include "common/configuration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/active_role.h"
#include "platform/base64.h"
#include "platform/system.h"
#include "platform/temp_dir_testing.h"

namespace common {
namespace {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    mHome = mHomeDir.Path().string();
    mOldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", mHome.c_str(), 1);
    // TOLVANE_ROLE is cleared so that a value in the caller's environment cannot change which role
    // GetActiveRole picks.
    unsetenv("TOLVANE_ROLE");
  }
  void TearDown() override {
    setenv("HOME", mOldHome.c_str(), 1);
  }
  std::string path() const { return mHome + "/.tolvane"; }
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the next load reads it.
  void write(const std::string& pText) { std::ofstream(path()) << pText; }
  std::string read() { return *platform::ReadWholeFile(path()); }
  platform::testing::TempDir mHomeDir{"tolvane-home"};
  std::string mHome, mOldHome;
};

// This is the exact text EncodeConfiguration produces: two-space indent, keys in sorted order and
// no trailing newline.
const char* sWritten = R"({
  "iac": {
    "acme": {
      "atr": {
        "admin": "t2",
        "dev": "t1"
      },
      "st": 1700000000,
      "si": [
        "mail <support@acme.example> & more"
      ]
    },
    "beta": {
      "atr": {}
    }
  },
  "ppm": {
    "k1": {
      "pubk": "pem",
      "sphp": "proof"
    }
  }
})";

TEST_F(TempHome, LoadsMissingEmptyAndInvalidFiles) {
  auto c = LoadConfiguration();
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->InitialisedAccounts.empty());
  write("");
  EXPECT_TRUE(LoadConfiguration().ok());
  write("{}");
  EXPECT_TRUE(LoadConfiguration().ok());
  // The null account still counts, which gives two accounts; the null role map and the null login
  // map read as empty, and the unknown key zz is ignored.
  write(R"({"iac":{"a":null,"b":{"atr":null}},"ppm":null,"zz":1})");
  c = LoadConfiguration();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->InitialisedAccounts.size(), 2u);
  EXPECT_TRUE(c->InitialisedAccounts["a"].Roles.empty());
  write("[");
  c = LoadConfiguration();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "file " + path() + " content is not valid JSON");
}

TEST_F(TempHome, RoundTripKeepsBytesAndFormat) {
  write(sWritten);
  auto c = LoadConfiguration();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->InitialisedAccounts["acme"].SupportTime, 1700000000);
  ASSERT_FALSE(SaveConfiguration(*c));
  std::string aText = read();
  // The support line is written with <, > and & escaped.
  std::string aExpected = sWritten;
  aExpected.replace(aExpected.find("<support@acme.example> & more"), 29,
                    "\\u003csupport@acme.example\\u003e \\u0026 more");
  EXPECT_EQ(aText, aExpected);
  c = LoadConfiguration();
  ASSERT_FALSE(SaveConfiguration(*c));
  EXPECT_EQ(read(), aExpected);
}

TEST_F(TempHome, SaveModesAndLinks) {
  Configuration c;
  ASSERT_FALSE(SaveConfiguration(c));
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An empty configuration still writes both top-level maps as empty objects.
  EXPECT_EQ(read(), "{\n  \"iac\": {},\n  \"ppm\": {}\n}");
  // The next save must keep 0640, which shows that 0600 applies only to a file that did not exist
  // before.
  chmod(path().c_str(), 0640);
  ASSERT_FALSE(SaveConfiguration(c));
  stat(path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A link keeps pointing at the file it names.
  std::string aReal = mHome + "/real-config";
  fs::rename(path(), aReal);
  fs::create_symlink(aReal, path());
  c.InitialisedAccounts["x"];
  ASSERT_FALSE(SaveConfiguration(c));
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_NE(platform::ReadWholeFile(aReal)->find("\"x\""), std::string::npos);
}

TEST_F(TempHome, FailedSaveLeavesTheOldFile) {
  write(sWritten);
  Configuration c = *LoadConfiguration();
  // 1000 lines of 100 characters make the encoding far larger than the 4096-byte file size limit
  // set below.
  c.InitialisedAccounts["acme"].SupportInfo.assign(1000, std::string(100, 'x'));
  struct rlimit aOld {};
  getrlimit(RLIMIT_FSIZE, &aOld);
  // Ignoring SIGXFSZ makes the oversized write fail with an error instead of killing the test
  // process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit aSmall = aOld;
  aSmall.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &aSmall);
  Error e = SaveConfiguration(c);
  // The old limit is restored before any assertion, so a failed check cannot leave the limit on
  // for later tests.
  setrlimit(RLIMIT_FSIZE, &aOld);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().rfind("error writing file " + path() + ", error: ", 0), 0u) << e.text();
  EXPECT_EQ(read(), sWritten);
  // Only .tolvane may remain, which shows the failed atomic write left no temporary file behind.
  for (auto& f : fs::directory_iterator(mHome)) EXPECT_EQ(f.path().filename(), ".tolvane");
}

// Builds a three-part token from a base64url header, a base64url payload with the given account,
// role and expiry, and a literal sig part. The url uses the reserved .invalid domain, so any
// request made with this token fails.
std::string makeToken(const std::string& pAccount, const std::string& pRls, long pExp) {
  return platform::Base64RawURL(R"({"alg":"HS256"})") + "." +
         platform::Base64RawURL(R"({"iss":"tolvane","exp":)" + std::to_string(pExp) + R"(,"cst":")" + pAccount +
                                R"(","usr":"u","eml":"e","rls":")" + pRls + R"(","url":"nowhere.invalid"})") +
         ".sig";
}

// Parallel runs each change their own part of the file; nothing is lost.
TEST_F(TempHome, ParallelUpdatesLoseNothing) {
  write(sWritten);
  chmod(path().c_str(), 0640);
  // Six children each add fifteen roles under their own account, all through UpdateConfiguration
  // on the same file.
  const int aRuns = 6, aChanges = 15;
  std::vector<pid_t> aChildren;
  for (int i = 0; i < aRuns; i++) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      for (int j = 0; j < aChanges; j++) {
        Error e = UpdateConfiguration([&](Configuration& c) -> Error {
          c.InitialisedAccounts["acct" + std::to_string(i)].Roles["r" + std::to_string(j)] = "t";
          return {};
        });
        // _exit skips the test framework's exit handling in the child; only the exit status
        // reports a failure to the parent.
        if (e) _exit(1);
      }
      _exit(0);
    }
    aChildren.push_back(p);
  }
  for (pid_t p : aChildren) {
    int aStatus = 0;
    waitpid(p, &aStatus, 0);
    EXPECT_TRUE(WIFEXITED(aStatus) && WEXITSTATUS(aStatus) == 0);
  }
  auto c = LoadConfiguration();
  ASSERT_TRUE(c.ok());
  for (int i = 0; i < aRuns; i++)
    EXPECT_EQ(c->InitialisedAccounts["acct" + std::to_string(i)].Roles.size(), (size_t)aChanges) << i;
  // acme's support time from sWritten surviving shows that no run saved over a state that lacked
  // it.
  EXPECT_EQ(c->InitialisedAccounts["acme"].SupportTime, 1700000000);
  EXPECT_EQ(read(), EncodeConfiguration(*c));
  struct stat st {};
  stat(path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The lock file stays in place, empty and with mode 0600, and no other file appears beside it.
  stat((path() + ".lock").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  std::set<std::string> aNames;
  for (auto& f : fs::directory_iterator(mHome)) aNames.insert(f.path().filename());
  EXPECT_EQ(aNames, (std::set<std::string>{".tolvane", ".tolvane.lock"}));
}

TEST_F(TempHome, FailedChangeKeepsTheFileAndLinksLockBesideTarget) {
  write(sWritten);
  Configuration aRun;
  Error e = UpdateConfiguration([](Configuration& c) -> Error {
    c.InitialisedAccounts.clear();
    return Fail("refused");
  }, &aRun);
  EXPECT_EQ(e.text(), "refused");
  // The refused change had cleared every account, yet the file still reads exactly as before.
  EXPECT_EQ(read(), sWritten);

  fs::create_directory(mHome + "/store");
  fs::rename(path(), mHome + "/store/cfg");
  // A relative link: the lock must then appear beside the target as store/cfg.lock.
  fs::create_symlink("store/cfg", path());
  ASSERT_FALSE(UpdateConfiguration([](Configuration& c) -> Error {
    c.InitialisedAccounts["new"];
    return {};
  }, &aRun));
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_TRUE(fs::exists(mHome + "/store/cfg.lock"));
  // aRun now holds the configuration as saved, with the new account added to the accounts already
  // in the file.
  EXPECT_EQ(aRun.InitialisedAccounts.count("new"), 1u);
  EXPECT_EQ(aRun.InitialisedAccounts.count("acme"), 1u);
}

TEST(FileLock, WaiterIsToldAndGetsTheLockWhenReleased) {
  std::string aPath = "/tmp/tolvane-lock-test-" + std::to_string(getpid());
  int aPipe[2];
  ASSERT_EQ(pipe(aPipe), 0);
  // The child starts before the lock is taken, so it holds no copy of it.
  pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    char c;
    // The child blocks on the pipe until the parent holds the lock.
    if (read(aPipe[0], &c, 1) != 1) _exit(2);
    // The counter is static so the lambda, which captures nothing, can update it; exit status 0
    // needs the lock and exactly one notice.
    static int sNotices = 0;
    auto aMine = platform::FileLock::Acquire(aPath, 50, [](const std::string&) { sNotices++; });
    _exit(aMine.ok() && sNotices == 1 ? 0 : 1);
  }
  int aStatus = 0;
  {
    auto aHeld = platform::FileLock::Acquire(aPath, 0, nullptr);
    ASSERT_TRUE(aHeld.ok());
    ASSERT_EQ(write(aPipe[1], "x", 1), 1);
    usleep(300 * 1000);
    // After 300 ms the child is expected to be still blocked, and WNOHANG returns 0 while it has
    // not exited.
    EXPECT_EQ(waitpid(p, &aStatus, WNOHANG), 0);  // still waiting
  }
  // Leaving the block released the lock, so the child can take it and exit.
  ASSERT_EQ(waitpid(p, &aStatus, 0), p);
  EXPECT_TRUE(WIFEXITED(aStatus) && WEXITSTATUS(aStatus) == 0);
  close(aPipe[0]);
  close(aPipe[1]);
  unlink(aPath.c_str());
}

TEST_F(TempHome, ActiveRoleRules) {
  Configuration c;
  c.InitialisedAccounts["acme"].Roles = {{"dev", makeToken("acme", "", 1)}, {"admin", makeToken("acme", "m", 1)}};
  // With one account and no TOLVANE_ROLE, the dev role is chosen.
  auto r = GetActiveRole(c);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Role, "dev");
  setenv("TOLVANE_ROLE", "admin:acme", 1);
  // The token built with role "m" decodes with Role "admin", which is how the named role is seen
  // to be picked.
  EXPECT_EQ(GetActiveRole(c)->Role, "admin");
  setenv("TOLVANE_ROLE", "admin:acme:x", 1);
  // Three parts, and an unknown role in the next check, both fall back to dev.
  EXPECT_EQ(GetActiveRole(c)->Role, "dev");
  setenv("TOLVANE_ROLE", "pentest:acme", 1);
  EXPECT_EQ(GetActiveRole(c)->Role, "dev");
  unsetenv("TOLVANE_ROLE");
  c.InitialisedAccounts["acme"].Roles.erase("dev");
  // Without dev there is nothing to fall back to, and a corrupt dev token also gives no role.
  EXPECT_FALSE(GetActiveRole(c).has_value());
  c.InitialisedAccounts["acme"].Roles["dev"] = "corrupt";
  EXPECT_FALSE(GetActiveRole(c).has_value());
  c.InitialisedAccounts["acme"].Roles["dev"] = makeToken("acme", "", 1);
  c.InitialisedAccounts["beta"].Roles["dev"] = makeToken("beta", "", 1);
  // With two accounts the dev fallback is off until TOLVANE_ROLE names an account.
  EXPECT_FALSE(GetActiveRole(c).has_value());
  setenv("TOLVANE_ROLE", "dev:beta", 1);
  EXPECT_EQ(GetActiveRole(c)->AccountID, "beta");
  unsetenv("TOLVANE_ROLE");
}

TEST_F(TempHome, StoringTokensPrefersLaterExpiry) {
  Configuration c;
  auto aOld = *DecodeManagementToken(makeToken("acme", "", 100));
  auto aNew = *DecodeManagementToken(makeToken("acme", "", 200));
  EXPECT_TRUE(AddManagementToken(c, aOld));
  EXPECT_TRUE(AddManagementToken(c, aNew));
  // An empty role decodes as dev, and expiry 200 is later than 100, so the new token replaces the
  // old one without any request.
  EXPECT_EQ(c.InitialisedAccounts["acme"].Roles["dev"], aNew.TokenString);
  // Earlier expiry: the stored one is kept when the service cannot be asked.
  EXPECT_FALSE(AddManagementToken(c, aOld));
  EXPECT_EQ(c.InitialisedAccounts["acme"].Roles["dev"], aNew.TokenString);
}

TEST_F(TempHome, RoleOptionLines) {
  Configuration c;
  std::ostringstream o;
  ShowRoleOptions(c, "", true, o);
  EXPECT_EQ(o.str(), "no roles available, use \"tolvane init\" to add them\n");
  c.InitialisedAccounts["acme"].Roles = {{"dev", "t"}, {"admin", "t"}};
  o.str("");
  ShowRoleOptions(c, "there is no active role, ", false, o);
  // With one account the lines leave out the account and the header names it; admin sorts before
  // dev.
  EXPECT_EQ(o.str(),
            "there is no active role, available role selection commands for account acme:\n"
            "  eval `tolvane role admin`\n"
            "  eval `tolvane role dev`\n");
  c.InitialisedAccounts["beta"].Roles = {{"dev", "t"}};
  o.str("");
  ShowRoleOptions(c, "", true, o);
  // With two accounts every line names its account, and the dot line comes last.
  EXPECT_EQ(o.str(),
            "available role selection commands:\n"
            "  eval `tolvane role admin acme`\n"
            "  eval `tolvane role dev acme`\n"
            "  eval `tolvane role dev beta`\n"
            "  tolvane role .\n");
}

}  // namespace
}  // namespace common
