// The option parser shared by every command: -name and --name, -name=value
// and -name value, booleans, "--", stray arguments, and the help list.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace common {

// A value option that may be given once.
class SingleString {
 public:
  const std::string& value() const { return mValue; }
  bool given() const { return !mValue.empty(); }
  operator const std::string&() const { return mValue; }

 private:
  friend class FlagSet;
  std::string mValue;
  std::string mRepeatMessage;
};

// A value option that may be given many times, values in order.
class StringArray {
 public:
  const std::vector<std::string>& values() const { return mValues; }
  bool given() const { return !mValues.empty(); }
  size_t size() const { return mValues.size(); }
  auto begin() const { return mValues.begin(); }
  auto end() const { return mValues.end(); }

 private:
  friend class FlagSet;
  std::vector<std::string> mValues;
};

// What an option's value names. Only the generated manual and shell
// completions look at it: a path completes as files and folders.
enum class ValueIs { Text, Path };

enum class OptionKind { Bool, Single, Array };

// A positional form of a command and what it does, as its usage lists it;
// <word> is a placeholder.
struct UsageForm {
  const char* form;
  const char* description;
};

// An option as defined: what the manual and the shell completions show.
struct OptionDefinition {
  std::string name;  // without the leading '-'
  std::string help;
  OptionKind kind;
  bool path;
};

class FlagSet {
 public:
  // pName heads the usage: "Usage of <name>:".
  explicit FlagSet(std::string pName) : mName(std::move(pName)) {}

  bool* Bool(const std::string& pName, const std::string& pHelp);
  // Given twice, it prints "<name> option used multiple times" unless
  // pRepeatMessage says otherwise.
  SingleString* Single(const std::string& pName, const std::string& pHelp, ValueIs pValue = ValueIs::Text);
  SingleString* Single(const std::string& pName, const std::string& pHelp, const std::string& pRepeatMessage,
                       ValueIs pValue = ValueIs::Text);
  StringArray* Array(const std::string& pName, const std::string& pHelp, ValueIs pValue = ValueIs::Text);

  // Parses pArgs (options first). When the process must end (help, a parser
  // message, a repeated once-only option) the messages have been printed and
  // the exit status is returned.
  std::optional<int> Parse(const std::vector<std::string>& pArgs);

  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return mArgs; }
  // No options at all, or stray arguments: handlers then show the help list.
  bool WantsHelp() const { return mSetCount == 0 || !mArgs.empty(); }

  void PrintDefaults() const;  // the help list, on standard error
  void PrintUsage() const;     // header and help list, on standard error

  // The options in the order defined.
  std::vector<OptionDefinition> Definitions() const;

 private:
  using Kind = OptionKind;
  struct Option {
    std::string name;
    std::string help;
    Kind kind;
    ValueIs value = ValueIs::Text;
    bool boolValue = false;
    SingleString single;
    StringArray array;
  };
  Option* find(const std::string& pName);
  Option& define(const std::string& pName, const std::string& pHelp, Kind pKind);
  std::optional<int> failf(const std::string& pMessage);

  std::string mName;
  std::deque<Option> mOptions;
  std::vector<std::string> mArgs;
  int mSetCount = 0;
};

// Handlers: parse from the vector's second element; ends the process when
// the parser says so.
void ParseOrExit(FlagSet& pFlags, const std::vector<std::string>& pArgv);

// A list option value split at every comma; items are kept as typed, empty
// ones included, so "a,,b" gives three items and "" one.
std::vector<std::string> SplitAtCommas(const std::string& pValue);

}  // namespace common
