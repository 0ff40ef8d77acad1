// The command words, their descriptions and handlers.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"

namespace cmd {

// pArgs[0] is "tolvane <command>"; options follow.
using Handler = common::Error (*)(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken);

struct Command {
  const char* word;
  const char* description;
};

const std::vector<Command>& CommandTable();
void PrintUsage();

// A second name of a command, reached alike but left out of the usage text.
struct Alias {
  const char* word;
  const char* command;
};
inline constexpr Alias sAliases[] = {{"management", "users"}};
// The command pWord names: the one it is a second name of, else pWord.
std::string CanonicalWord(const std::string& pWord);

// Each cmd_<word>.cpp registers its handler with a static Registration, so
// that adding a command touches only its own file.
struct Registration {
  Registration(const char* pWord, Handler pHandler);
};
Handler FindHandler(const std::string& pWord);  // nullptr: not available

// The integration words web dispatches on before any option of its own; a
// word without description is a second name, left out of the help.
struct Integration {
  const char* word;
  const char* description;
  Handler handler;  // called with the integration word first
};
const std::vector<Integration>& WebIntegrations();

}  // namespace cmd
