/*
 * Tests FlagSet through a fixed set of four options, capturing both output streams so each test
 * can check exactly what went to standard output and standard error. The cases cover the
 * byte-ordered help list, value and boolean parsing with stray arguments and "--", each parser
 * error with its exit status, a command's own -h, the definitions read by the documentation, and
 * the repeated once-only message.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/output.h"

namespace common {
namespace {

// Out and Err write into these two streams from construction until the destructor's
// SetOutputStreams call.
struct Captured {
  std::ostringstream out, err;
  Captured() { SetOutputStreams(&out, &err); }
  ~Captured() { SetOutputStreams(nullptr, nullptr); }
};

struct Set {
  FlagSet flags{"tolvane users"};
  bool* admin = flags.Bool("admin", "add a user with the administration role");
  SingleString* add =
      flags.Single("add", "provide access to user with the given email address (developer role by default)",
                   "add option used multiple times");
  StringArray* list = flags.Array("list", "first line\nsecond line");
  // Zed is defined last but, with a capital Z, sorts first in the byte-ordered help list.
  bool* Zed = flags.Bool("Zed", "capital");
};

// The expected help list; the usage test checks the error message and the usage header followed by
// this same text.
const char* sHelp =
    "  -Zed\n    \tcapital\n"
    "  -add value\n    \tprovide access to user with the given email address (developer role by default)\n"
    "  -admin\n    \tadd a user with the administration role\n"
    "  -list value\n    \tfirst line\n    \tsecond line\n";

TEST(Flags, HelpListSortedByByteOrderWithContinuationLines) {
  Captured c;
  Set s;
  s.flags.PrintDefaults();
  EXPECT_EQ(c.err.str(), sHelp);
  EXPECT_EQ(c.out.str(), "");
}

TEST(Flags, ParsesValuesBooleansAndStrayArguments) {
  struct Case {
    std::vector<std::string> args;
    bool admin;
    std::string add;
    std::vector<std::string> list;
    std::vector<std::string> rest;
    // The number of options set, which together with rest decides WantsHelp.
    int nflag;
  } aCases[] = {
      {{"-admin"}, true, "", {}, {}, 1},
      {{"--admin=false", "-add", "-x"}, false, "-x", {}, {}, 2},
      {{"-add=a=b", "--list", "1", "-list=2"}, false, "a=b", {"1", "2"}, {}, 3},
      {{"-admin", "false"}, true, "", {}, {"false"}, 1},
      {{"-admin", "--", "-add", "x"}, true, "", {}, {"-add", "x"}, 1},
      {{"-", "-admin"}, false, "", {}, {"-", "-admin"}, 0},
      {{"stray", "-admin"}, false, "", {}, {"stray", "-admin"}, 0},
      {{"-admin=T", "-add", ""}, true, "", {}, {}, 2},
      {{}, false, "", {}, {}, 0},
  };
  // Each case builds a fresh Captured and Set, so no value carries over between cases; "-admin
  // false" shows that a boolean never takes the next argument, and "-add """ shows that an empty
  // value still counts as a set option.
  for (const auto& k : aCases) {
    Captured c;
    Set s;
    EXPECT_EQ(s.flags.Parse(k.args), std::nullopt) << k.args.size();
    EXPECT_EQ(*s.admin, k.admin);
    EXPECT_EQ(s.add->value(), k.add);
    EXPECT_EQ(s.list->values(), k.list);
    EXPECT_EQ(s.flags.Args(), k.rest);
    // WantsHelp holds when no option was set, as in the empty case, or when any stray argument is
    // left.
    EXPECT_EQ(s.flags.WantsHelp(), k.nflag == 0 || !k.rest.empty());
  }
}

TEST(Flags, ParserMessagesAndExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // before the usage
    std::string out;
  } aCases[] = {
      {{"-nosuch"}, 2, "flag provided but not defined: -nosuch\n", ""},
      {{"---x"}, 2, "bad flag syntax: ---x\n", ""},
      {{"-=x"}, 2, "bad flag syntax: -=x\n", ""},
      {{"-add"}, 2, "flag needs an argument: -add\n", ""},
      {{"-admin=yes"}, 2, "invalid boolean value \"yes\" for -admin: parse error\n", ""},
      {{"-admin=\"q\""}, 2, "invalid boolean value \"\\\"q\\\"\" for -admin: parse error\n", ""},
      {{"-h"}, 0, "", ""},
      {{"--help"}, 0, "", ""},
      {{"-help"}, 0, "", ""},
      {{"--h"}, 0, "", ""},
      {{"-add", "a", "-add", "b"}, 1, "", "add option used multiple times\n"},
  };
  for (const auto& k : aCases) {
    Captured c;
    Set s;
    auto aExit = s.flags.Parse(k.args);
    ASSERT_TRUE(aExit.has_value()) << k.args[0];
    EXPECT_EQ(*aExit, k.exit) << k.args[0];
    // Status 1 comes from a repeated once-only option, which writes only to standard output and
    // prints no usage.
    if (k.exit == 1) {
      EXPECT_EQ(c.err.str(), "");
    } else {
      EXPECT_EQ(c.err.str(), k.err + "Usage of tolvane users:\n" + sHelp) << k.args[0];
    }
    EXPECT_EQ(c.out.str(), k.out);
  }
}

// With h defined, Parse finds it and sets it instead of printing the usage.
TEST(Flags, HelpIsAnOrdinaryOptionWhenDefined) {
  Captured c;
  FlagSet f("tolvane x");
  bool* h = f.Bool("h", "mine");
  EXPECT_EQ(f.Parse({"-h"}), std::nullopt);
  EXPECT_TRUE(*h);
}

// What the documentation generator reads: every option as defined, the
// value kind kept, without a parse.
TEST(Flags, DefinitionsListTheOptionsAsDefined) {
  Captured c;
  FlagSet f("tolvane x");
  f.Bool("b", "a bool");
  f.Single("s", "a file", "s twice", ValueIs::Path);
  f.Array("a", "values");
  const auto aSeen = f.Definitions();
  EXPECT_EQ(c.out.str() + c.err.str(), "");
  ASSERT_EQ(aSeen.size(), 3u);
  // Definitions keeps definition order, unlike the sorted help list.
  EXPECT_EQ(aSeen[0].name + aSeen[1].name + aSeen[2].name, "bsa");
  EXPECT_EQ(aSeen[1].help, "a file");
  EXPECT_EQ(aSeen[0].kind, OptionKind::Bool);
  EXPECT_EQ(aSeen[1].kind, OptionKind::Single);
  EXPECT_EQ(aSeen[2].kind, OptionKind::Array);
  EXPECT_TRUE(aSeen[1].path);
  EXPECT_FALSE(aSeen[0].path || aSeen[2].path);
}

// A once-only option given twice prints its own message, else the usual one.
TEST(Flags, RepeatedOnceOnlyOptionMessage) {
  for (bool aOwn : {false, true}) {
    Captured c;
    FlagSet f("tolvane x");
    if (aOwn)
      f.Single("getAll", "a file", "get option used multiple times", ValueIs::Path);
    else
      f.Single("getAll", "a file", ValueIs::Path);
    // The second use, in the -name=value form, still counts as a repeat and gives status 1.
    EXPECT_EQ(f.Parse({"-getAll", "a", "-getAll=b"}), 1);
    EXPECT_EQ(c.out.str(), aOwn ? "get option used multiple times\n" : "getAll option used multiple times\n");
    // ValueIs::Path is kept by either Single overload.
    EXPECT_EQ(f.Definitions()[0].path, true);
  }
}

}  // namespace
}  // namespace common
