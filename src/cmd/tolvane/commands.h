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
  Handler handler;  // nullptr: not available in this build
};

const std::vector<Command>& CommandTable();
void PrintUsage();

common::Error cmdSupport(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken);
common::Error cmdWhoami(const std::vector<std::string>& pArgs, const common::ManagementToken& pToken);

}  // namespace cmd
