// The command table. Each cmd_<word>.cpp defines the row of its word;
// commands.cpp lists the rows in usage order. Dispatch, the usage text, the
// alias lookup and the documentation generator all read that one list.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/configuration.h"
#include "common/error.h"
#include "common/flags.h"
#include "common/management_token.h"

namespace cmd {

// What the entry point does before it runs a command.
enum class Phase {
  Usual,          // settles the token, then the login step, version check and support refresh
  NoLogin,        // settles the token only
  Configuration,  // runs at once on the configuration, before any token is settled
};

// pArgs[0] is "tolvane <command>" (for an integration, its word) and options
// follow. A Phase::Configuration command gets the argument vector as given
// (its word at position 1) and an empty token.
using Handler = common::Error (*)(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken,
                                  common::Configuration& pConfig);
// Defines the command's options on pFlags; runs nothing.
using Declare = void (*)(common::FlagSet& pFlags);

// What a positional argument names, for the shell completions.
enum class Argument { File, Role };

struct Command {
  const char* word;
  const char* description;
  std::span<const char* const> aliases = {};  // second names, reached alike, left out of the usage text
  Phase phase = Phase::Usual;
  Declare declare = nullptr;  // nullptr: no options
  Handler run = nullptr;
  std::span<const Command> integrations = {};     // words taken before any option of its own
  std::span<const common::UsageForm> usage = {};  // positional forms, instead of options
  Argument argument = Argument::File;             // with usage: what its arguments name
};

// The declare function of an options record: a struct whose first member is
// the FlagSet and whose other members define their options in their default
// member initializers, so that the handler and the generator share them.
template <class Options>
void DeclareOptions(common::FlagSet& pFlags) {
  (void)Options{pFlags};
}

// Every command, in usage order.
std::span<const Command* const> Commands();
// The row pWord names, by word or alias; nullptr: none.
const Command* FindCommand(const std::string& pWord);
const Command* FindCommand(std::span<const Command> pRows, const std::string& pWord);

void PrintUsage();

}  // namespace cmd
