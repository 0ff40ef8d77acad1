// tolvane_docs <folder>: writes tolvane.1, tolvane.bash, _tolvane and
// tolvane.fish there. Each handler is run in a child process of its own,
// whose first parse hands the options it defined back through a pipe
// instead of parsing: so the texts are the very ones the help shows.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tolvane/commands.h"
#include "cmd/tolvane/docs_render.h"
#include "common/flags.h"
#include "common/http.h"
#include "init/init.h"
#include "platform/replace_file.h"
#include "platform/system.h"

namespace {

int gReportTo = -1;

// Names go into the completion scripts unquoted.
bool plainName(std::string_view pName) {
  if (pName.empty()) return false;
  for (char c : pName)
    if (!std::isalnum((unsigned char)c) && c != '_') return false;
  return true;
}

void report(const std::vector<common::OptionDefinition>& pOptions) {
  if (platform::WriteAll(gReportTo, docs::EncodeOptions(pOptions), "the option pipe")) _exit(3);
  close(gReportTo);
}

[[noreturn]] void runProbed(cmd::Handler pHandler, const std::vector<std::string>& pArgs) {
  // Whatever the handler does before or instead of parsing stays here: no
  // output, no configuration file, no network.
  int aNull = open("/dev/null", O_RDWR);
  if (aNull < 0) _exit(4);
  for (int fd : {0, 1, 2}) dup2(aNull, fd);
  setenv("HOME", "", 1);
  common::SetTransportForTest([](const common::WireRequest&) {
    common::HTTPResponse r;
    r.status = 400;
    r.error = common::Fail("no requests while the manual is made");
    return r;
  });
  common::SetDefinitionObserver(report);
  alarm(60);
  (void)pHandler(pArgs, common::ManagementToken{});
  // No parse: the handler takes no options.
  _exit(0);
}

// The options pHandler defines when run with pArgs.
common::Result<std::vector<docs::Option>> probe(cmd::Handler pHandler, const std::vector<std::string>& pArgs) {
  const std::string aWhat = "options of \"" + pArgs[0] + "\"";
  int aPipe[2];
  if (pipe(aPipe) != 0) return common::Fail(aWhat + ": pipe: " + std::strerror(errno));
  pid_t aChild = fork();
  if (aChild < 0) return common::Fail(aWhat + ": fork: " + std::strerror(errno));
  if (aChild == 0) {
    close(aPipe[0]);
    gReportTo = aPipe[1];
    runProbed(pHandler, pArgs);
  }
  close(aPipe[1]);
  std::string aText;
  char aBuf[4096];
  for (;;) {
    ssize_t n = read(aPipe[0], aBuf, sizeof aBuf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    aText.append(aBuf, (size_t)n);
  }
  close(aPipe[0]);
  int aStatus = 0;
  while (waitpid(aChild, &aStatus, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(aStatus) || WEXITSTATUS(aStatus) != 0)
    return common::Fail(aWhat + ": the probe ended with status " + std::to_string(aStatus));
  auto aOptions = docs::DecodeOptions(aText);
  if (!aOptions) return common::Fail(aWhat + ": " + aOptions.error().text());
  for (const auto& o : *aOptions)
    if (!plainName(o.name)) return common::Fail(aWhat + ": option name \"" + o.name + "\" needs quoting");
  return aOptions;
}

common::Result<docs::Manual> collect() {
  docs::Manual m;
  m.version = common::sToolVersion;
  m.summary = "manage a Tolvane account from the command line";
  m.description = {
      "tolvane manages a Tolvane account: its protected API domains and their pins, app registrations, "
      "attestation and web integrations, security policies, keys, secrets and users. Access is set up once "
      "with \"tolvane init\"; a run then acts with the management token of the active role (see \"tolvane role\"), "
      "the one in TOLVANE_MANAGEMENT_TOKEN, or the one in a token file named right after the command word, "
      "which comes before the other two.",
      "Each command takes options of its own, written -name or --name; a value follows as the next argument "
      "or after an equals sign, as in -name=value, and a boolean option may be given one too, as in "
      "-name=false. Most commands list their options when given none; -help lists them for every command. "
      "tolvane with no command lists the commands.",
  };
  for (const auto& c : cmd::CommandTable()) {
    docs::Command d;
    d.form.word = c.word;
    d.form.description = c.description;
    const std::string aWord = c.word;
    // The entry point runs these two before any token is settled; they take
    // arguments, not options.
    if (aWord == "init") {
      for (const auto& f : init::sUsageForms) d.usage.push_back({f.form, f.description});
      d.fileArgument = true;
    } else if (aWord == "role") {
      d.usage = {
          {"tolvane role", "lists the commands that select each role available"},
          {"tolvane role <role> [<account>]",
           "prints the shell command that makes the role active, to be run with eval; the account may be left "
           "out when only one is set up"},
          {"tolvane role .", "extends the login session of the active role"},
      };
    } else {
      cmd::Handler aHandler = cmd::FindHandler(aWord);
      if (!aHandler) return common::Fail("command " + aWord + " has no handler");
      auto aOptions = probe(aHandler, {"tolvane " + aWord});
      if (!aOptions) return aOptions.error();
      d.form.options = *aOptions;
      for (const auto& a : cmd::sAliases)
        if (aWord == a.command) d.form.aliases.push_back(a.word);
      if (aWord == "web") {
        for (const auto& i : cmd::WebIntegrations()) {
          if (!i.description) {
            if (d.integrations.empty()) return common::Fail(std::string("integration ") + i.word + " names nothing");
            d.integrations.back().aliases.push_back(i.word);
            continue;
          }
          docs::Form f;
          f.word = i.word;
          f.description = i.description;
          auto aIntegrationOptions = probe(i.handler, {i.word});
          if (!aIntegrationOptions) return aIntegrationOptions.error();
          f.options = *aIntegrationOptions;
          d.integrations.push_back(std::move(f));
        }
      }
    }
    m.commands.push_back(std::move(d));
  }

  const auto& aLimits = common::sDefaultRequestLimits;
  m.environment = {
      {"TOLVANE_MANAGEMENT_TOKEN",
       "A management token to act with instead of the active role's. A token file named on the command line "
       "is used before it."},
      {"TOLVANE_ROLE",
       "The active role, as <role>:<account>; \"tolvane role\" prints the command that sets it. When it is not "
       "set and only one account is set up, that account's dev role is active."},
      {"TOLVANE_BUNDLETOOL",
       "The bundletool jar file for Android App Bundle (.aab) registrations, when -bundletool is not given."},
      {"SSL_CERT_FILE", "A file of trusted CA certificates to verify the service with, instead of the system's."},
      {"SSL_CERT_DIR", "A folder of trusted CA certificates to verify the service with, instead of the system's."},
      {"https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY",
       "The proxy that requests go through: the first of these that is set."},
      {"no_proxy, NO_PROXY", "Comma separated host names that are reached directly, not through the proxy."},
      {common::sConnectTimeoutVariable,
       "Seconds a request may take to connect, TLS handshake included (default " +
           std::to_string(aLimits.ConnectSeconds) + ")."},
      {common::sStallTimeVariable,
       "Seconds a request may go on while less than one byte a second moves (default " +
           std::to_string(aLimits.StallSeconds) +
           "); a slow transfer that keeps moving is never cut. Both limits take a whole number of seconds above "
           "zero; any other value leaves the default."},
  };
  m.files = {
      {"~/.tolvane",
       "The configuration file: each account's role tokens, cached support information and the logins of "
       "password protected tokens. It is written private to its owner (mode 0600)."},
      {"~/.tolvane.lock",
       "Locked while a run changes the configuration file, so that parallel runs lose nothing. When ~/.tolvane "
       "is a symbolic link, the lock is made beside the file it points to."},
  };
  m.exitStatus = {
      {"0", "Success, and when a command lists its options."},
      {"1", "Failure; also when tolvane is run with no command, or a once-only option is given twice."},
      {"2", "The options could not be parsed: an unknown option, a missing value or a bad boolean value."},
  };
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tolvane_docs <output folder>\n");
    return 2;
  }
  auto aManual = collect();
  if (!aManual) {
    std::fprintf(stderr, "tolvane_docs: %s\n", aManual.error().text().c_str());
    return 1;
  }
  const std::string aFolder = std::string(argv[1]) + "/";
  const std::pair<const char*, std::string> aFiles[] = {
      {"tolvane.1", docs::ManPage(*aManual)},
      {"tolvane.bash", docs::BashCompletion(*aManual)},
      {"_tolvane", docs::ZshCompletion(*aManual)},
      {"tolvane.fish", docs::FishCompletion(*aManual)},
  };
  for (const auto& [aName, aText] : aFiles) {
    // Whole or not at all, as every file the tool writes: a failed build
    // leaves no half page behind for the install to pick up.
    if (auto e = platform::WriteFileAtomic(aFolder + aName, aText, 0644)) {
      std::fprintf(stderr, "tolvane_docs: %s\n", e.text().c_str());
      return 1;
    }
  }
  return 0;
}
