// The manual page and the bash, zsh and fish completions, as text, from the
// command table (collected by docs_main.cpp). The completions are the shell
// templates cmake/completion.<shell>.in with the data filled in.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/flags.h"

namespace docs {

using Option = common::OptionDefinition;

// A positional form and what it does, as a usage line shows it; <word> is
// a placeholder.
struct Usage {
  std::string form;
  std::string description;
};

// A set of options reached by a word: a command, or one of web's
// integration words.
struct Form {
  std::string word;
  std::string description;
  std::vector<std::string> aliases;  // second names, completing alike
  std::vector<Option> options;
};

struct Command {
  Form form;
  std::vector<Form> integrations;  // words taken before any option (web)
  std::vector<Usage> usage;        // positional arguments instead of options
  bool fileArgument = false;       // a positional argument may be a file
  bool roleArgument = false;       // the first positional argument is a role name
};

// An item of the environment, files or exit status lists.
struct Entry {
  std::string name;
  std::string text;
};

struct Manual {
  std::string version;
  std::string summary;                   // the NAME line
  std::vector<std::string> description;  // paragraphs
  std::vector<Command> commands;
  std::vector<Entry> environment;
  std::vector<Entry> files;
  std::vector<Entry> exitStatus;
};

// Body text for roff: backslashes and hyphens escaped, no line taken for a
// request or macro.
std::string RoffText(std::string_view pText);

std::string ManPage(const Manual& pManual);
std::string BashCompletion(const Manual& pManual);
std::string ZshCompletion(const Manual& pManual);
std::string FishCompletion(const Manual& pManual);

// pTemplate with each line "# @NAME@" (after any indentation) replaced by
// the text pData holds for NAME, each @NAME@ within a line by its value,
// and the lines that begin with "##" (notes of the template) left out.
// Names pData lacks stay as they are.
std::string FillTemplate(std::string_view pTemplate, const std::map<std::string, std::string>& pData);

}  // namespace docs
