// tolvane_docs <folder>: writes tolvane.1, tolvane.bash, _tolvane and
// tolvane.fish there, from the command table: each row's options are
// declared on a FlagSet of its own, so the texts are the very ones the help
// shows.
#include <cctype>
#include <cstdio>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tolvane/commands.h"
#include "cmd/tolvane/docs_render.h"
#include "common/flags.h"
#include "common/http.h"
#include "platform/replace_file.h"

namespace {

// Names go into the completion scripts unquoted.
bool plainName(std::string_view pName) {
  // An empty name is refused, and so is any name with a character other than a letter, digit or
  // underscore; the scripts write the leading dash themselves, so it is not part of the name.
  if (pName.empty()) return false;
  for (char c : pName)
    if (!std::isalnum((unsigned char)c) && c != '_') return false;
  return true;
}

// The options pRow declares, under the name its help would head.
common::Result<std::vector<docs::Option>> options(const cmd::Command& pRow, const std::string& pName) {
  // A row without a declare function has no options, which is not an error; the man page then says
  // it takes none unless it has usage forms or integrations.
  if (!pRow.declare) return std::vector<docs::Option>{};
  // Each row gets a FlagSet of its own, named as its help heads it, so one row's definitions never
  // mix with another's, and the name goes into the error below.
  common::FlagSet aFlags(pName);
  pRow.declare(aFlags);
  auto aOptions = aFlags.Definitions();
  // The names are checked before any script is rendered, so a name that would need quoting stops
  // the build instead of reaching a completion script unquoted.
  for (const auto& o : aOptions)
    if (!plainName(o.name))
      return common::Fail("options of \"" + pName + "\": option name \"" + o.name + "\" needs quoting");
  return aOptions;
}

// Copies only the word, description and aliases; the caller adds the options, because command rows
// and integration rows declare them under different FlagSet names.
docs::Form form(const cmd::Command& pRow) {
  docs::Form f;
  f.word = pRow.word;
  f.description = pRow.description;
  for (const char* a : pRow.aliases) f.aliases.push_back(a);
  return f;
}

// Walks the command table in usage order into a Manual, and fails on the first row with unfit
// option names or when more than one command takes integration words; the description,
// environment, files and exit status texts are fixed here, not in the table.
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
  int aWithIntegrations = 0;
  for (const cmd::Command* c : cmd::Commands()) {
    docs::Command d;
    d.form = form(*c);
    // A command's options are headed "tolvane <word>", while an integration's options below are
    // headed by its own word alone.
    auto aOptions = options(*c, "tolvane " + d.form.word);
    if (!aOptions) return aOptions.error();
    d.form.options = *aOptions;
    for (const auto& u : c->usage) d.usage.push_back({u.form, u.description});
    if (!d.usage.empty()) {
      // The argument kind counts only for rows with usage forms; a row without them keeps both
      // flags false even though its argument field defaults to File.
      d.fileArgument = c->argument == cmd::Argument::File;
      d.roleArgument = c->argument == cmd::Argument::Role;
    }
    for (const auto& i : c->integrations) {
      docs::Form f = form(i);
      auto aIntegrationOptions = options(i, i.word);
      if (!aIntegrationOptions) return aIntegrationOptions.error();
      f.options = *aIntegrationOptions;
      d.integrations.push_back(std::move(f));
    }
    // Counts commands, not integrations: a command adds one however many integration words it has.
    aWithIntegrations += !d.integrations.empty();
    m.commands.push_back(std::move(d));
  }
  // The zsh template takes the integration words of one command.
  if (aWithIntegrations > 1) return common::Fail("more than one command takes integration words");

  // The defaults in the two timeout texts are read from the same limits the requests use, so the
  // page follows any change to them.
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
  // Anything but exactly one argument, the output folder, is a usage error with status 2, the same
  // status as options that cannot be parsed.
  if (argc != 2) {
    std::fprintf(stderr, "usage: tolvane_docs <output folder>\n");
    return 2;
  }
  // The manual is collected and every text rendered and checked before any file is written, so a
  // failure leaves the folder untouched.
  auto aManual = collect();
  if (!aManual) {
    std::fprintf(stderr, "tolvane_docs: %s\n", aManual.error().text().c_str());
    return 1;
  }
  // A slash is appended so the names join onto the folder: "out" gives "out/tolvane.1".
  const std::string aFolder = std::string(argv[1]) + "/";
  const std::pair<const char*, std::string> aFiles[] = {
      {"tolvane.1", docs::ManPage(*aManual)},
      {"tolvane.bash", docs::BashCompletion(*aManual)},
      {"_tolvane", docs::ZshCompletion(*aManual)},
      {"tolvane.fish", docs::FishCompletion(*aManual)},
  };
  // Every placeholder of the completion templates filled in.
  const std::regex aLeft("@[A-Z_]+@");
  // subspan(1) skips the man page, which is not made from a template and may hold an @ pair in its
  // prose; only the three completion scripts are checked for names FillTemplate left in place.
  for (const auto& [aName, aText] : std::span(aFiles).subspan(1))
    if (std::smatch aMatch; std::regex_search(aText, aMatch, aLeft)) {
      std::fprintf(stderr, "tolvane_docs: %s: %s left unfilled\n", aName, aMatch.str().c_str());
      return 1;
    }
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
