/*
 * Parses command options into values the caller reads through pointers. define appends each Option
 * to a deque, so the bool, SingleString and StringArray pointers it hands out stay valid as more
 * options are defined, and Parse then fills them in. Parse stops at the first non-option, a lone
 * "-" or "--", keeps what follows as Args, and counts each option it sets. A syntax or value error
 * prints the message and the usage on standard error and returns 2, help returns 0, and a repeated
 * once-only option prints its message on standard output and returns 1.
 */
#include "common/flags.h"

#include <algorithm>
#include <cstdlib>

#include "common/output.h"
#include "platform/escape.h"

namespace common {
namespace {

// Only these exact spellings are accepted; "yes" or "on" give nullopt, which Parse reports as a
// parse error.
std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

// Double-quoted with escapes, as %q shows a value.
std::string quote(const std::string& s) { return platform::QuoteText(s, {.backslashed = "\"\\", .named = true}); }

}  // namespace

// Linear search by exact, case-sensitive name; if a name were defined twice, the first definition
// would be returned.
FlagSet::Option* FlagSet::find(const std::string& pName) {
  for (auto& o : mOptions)
    if (o.name == pName) return &o;
  return nullptr;
}

FlagSet::Option& FlagSet::define(const std::string& pName, const std::string& pHelp, Kind pKind) {
  Option& o = mOptions.emplace_back();
  o.name = pName;
  o.help = pHelp;
  o.kind = pKind;
  return o;
}

bool* FlagSet::Bool(const std::string& pName, const std::string& pHelp) {
  return &define(pName, pHelp, Kind::Bool).boolValue;
}

SingleString* FlagSet::Single(const std::string& pName, const std::string& pHelp, ValueIs pValue) {
  return Single(pName, pHelp, pName + " option used multiple times", pValue);
}

SingleString* FlagSet::Single(const std::string& pName, const std::string& pHelp, const std::string& pRepeat,
                             ValueIs pValue) {
  Option& o = define(pName, pHelp, Kind::Single);
  o.single.mRepeatMessage = pRepeat;
  o.value = pValue;
  return &o.single;
}

StringArray* FlagSet::Array(const std::string& pName, const std::string& pHelp, ValueIs pValue) {
  Option& o = define(pName, pHelp, Kind::Array);
  o.value = pValue;
  return &o.array;
}

// Sorts pointers by byte order, so "Zed" lists before "add"; every help line after the first is
// indented with four spaces and a tab.
void FlagSet::PrintDefaults() const {
  std::vector<const Option*> aSorted;
  for (auto& o : mOptions) aSorted.push_back(&o);
  std::sort(aSorted.begin(), aSorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string aText;
  for (const Option* o : aSorted) {
    aText += "  -" + o->name;
    if (o->kind != Kind::Bool) aText += " value";
    aText += "\n    \t";
    for (char c : o->help) {
      aText += c;
      if (c == '\n') aText += "    \t";
    }
    aText += '\n';
  }
  Err() << aText << std::flush;
}

std::vector<OptionDefinition> FlagSet::Definitions() const {
  std::vector<OptionDefinition> aDefined;
  for (const auto& o : mOptions) aDefined.push_back({o.name, o.help, o.kind, o.value == ValueIs::Path});
  return aDefined;
}

void FlagSet::PrintUsage() const {
  Err() << "Usage of " << mName << ":\n";
  PrintDefaults();
}

std::optional<int> FlagSet::failf(const std::string& pMessage) {
  Err() << pMessage << '\n';
  PrintUsage();
  return 2;
}

std::optional<int> FlagSet::Parse(const std::vector<std::string>& pArgs) {
  size_t i = 0;
  while (i < pArgs.size()) {
    const std::string& s = pArgs[i];
    // An empty word, a lone "-" or any word without a leading minus ends the options and stays an
    // argument.
    if (s.size() < 2 || s[0] != '-') break;
    size_t aMinus = 1;
    if (s[1] == '-') {
      aMinus = 2;
      if (s.size() == 2) {  // "--" ends the options
        i++;
        break;
      }
    }
    std::string aName = s.substr(aMinus);
    // Three minuses, as in "---x", or a name starting with '=', as in "-=x", is a syntax error.
    if (aName.empty() || aName[0] == '-' || aName[0] == '=') return failf("bad flag syntax: " + s);
    i++;
    bool aHasValue = false;
    std::string aValue;
    if (auto aEq = aName.find('='); aEq != std::string::npos) {
      aValue = aName.substr(aEq + 1);
      aName = aName.substr(0, aEq);
      aHasValue = true;
    }
    Option* o = find(aName);
    if (!o) {
      // help and h are handled here only when not defined, so a command can define its own -h.
      if (aName == "help" || aName == "h") {
        PrintUsage();
        return 0;
      }
      return failf("flag provided but not defined: -" + aName);
    }
    if (o->kind == Kind::Bool) {
      if (aHasValue) {
        auto b = parseBool(aValue);
        if (!b) return failf("invalid boolean value " + quote(aValue) + " for -" + aName + ": parse error");
        o->boolValue = *b;
      } else {
        o->boolValue = true;
      }
    } else {
      // A value option without '=' takes the next argument whatever it looks like, so "-add -x"
      // sets add to "-x".
      if (!aHasValue) {
        if (i >= pArgs.size()) return failf("flag needs an argument: -" + aName);
        aValue = pArgs[i++];
      }
      if (o->kind == Kind::Single) {
        // An empty value leaves the option counted as not given, so "-add "" -add b" is accepted
        // and keeps b.
        if (!o->single.mValue.empty()) {
          Out() << o->single.mRepeatMessage << '\n' << std::flush;
          return 1;
        }
        o->single.mValue = aValue;
      } else {
        o->array.mValues.push_back(aValue);
      }
    }
    mSetCount++;
  }
  mArgs.assign(pArgs.begin() + (long)i, pArgs.end());
  return std::nullopt;
}

void ParseOrExit(FlagSet& pFlags, const std::vector<std::string>& pArgv) {
  std::vector<std::string> aArgs;
  if (pArgv.size() > 1) aArgs.assign(pArgv.begin() + 1, pArgv.end());
  if (auto aExit = pFlags.Parse(aArgs)) {
    Out() << std::flush;
    Err() << std::flush;
    std::exit(*aExit);
  }
}

// Each comma closes the item before it, and the remainder after the last comma is always pushed,
// so a trailing comma yields an empty last item.
std::vector<std::string> SplitAtCommas(const std::string& pValue) {
  std::vector<std::string> aItems;
  size_t aStart = 0;
  for (size_t aComma; (aComma = pValue.find(',', aStart)) != std::string::npos; aStart = aComma + 1)
    aItems.push_back(pValue.substr(aStart, aComma - aStart));
  aItems.push_back(pValue.substr(aStart));
  return aItems;
}

}  // namespace common
