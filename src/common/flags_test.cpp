#include "common/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/output.h"

namespace common {
namespace {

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
  bool* Zed = flags.Bool("Zed", "capital");
};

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
  for (const auto& k : aCases) {
    Captured c;
    Set s;
    EXPECT_EQ(s.flags.Parse(k.args), std::nullopt) << k.args.size();
    EXPECT_EQ(*s.admin, k.admin);
    EXPECT_EQ(s.add->value(), k.add);
    EXPECT_EQ(s.list->values(), k.list);
    EXPECT_EQ(s.flags.Args(), k.rest);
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
    if (k.exit == 1) {
      EXPECT_EQ(c.err.str(), "");
    } else {
      EXPECT_EQ(c.err.str(), k.err + "Usage of tolvane users:\n" + sHelp) << k.args[0];
    }
    EXPECT_EQ(c.out.str(), k.out);
  }
}

TEST(Flags, HelpIsAnOrdinaryOptionWhenDefined) {
  Captured c;
  FlagSet f("tolvane x");
  bool* h = f.Bool("h", "mine");
  EXPECT_EQ(f.Parse({"-h"}), std::nullopt);
  EXPECT_TRUE(*h);
}

// The documentation generator's hook: every option as defined, the value
// kind kept, and nothing parsed, printed or set.
TEST(Flags, DefinitionObserverSeesTheOptionsInsteadOfAParse) {
  static std::vector<OptionDefinition> sSeen;
  Captured c;
  SetDefinitionObserver([](const std::vector<OptionDefinition>& pOptions) { sSeen = pOptions; });
  FlagSet f("tolvane x");
  bool* b = f.Bool("b", "a bool");
  SingleString* s = f.Single("s", "a file", "s twice", ValueIs::Path);
  f.Array("a", "values");
  auto aExit = f.Parse({"-b", "-s", "x", "-unknown"});
  SetDefinitionObserver(nullptr);
  EXPECT_EQ(aExit, 0);
  EXPECT_FALSE(*b);
  EXPECT_FALSE(s->given());
  EXPECT_EQ(c.out.str() + c.err.str(), "");
  ASSERT_EQ(sSeen.size(), 3u);
  EXPECT_EQ(sSeen[0].name + sSeen[1].name + sSeen[2].name, "bsa");
  EXPECT_EQ(sSeen[1].help, "a file");
  EXPECT_EQ(sSeen[0].kind, OptionKind::Bool);
  EXPECT_EQ(sSeen[1].kind, OptionKind::Single);
  EXPECT_EQ(sSeen[2].kind, OptionKind::Array);
  EXPECT_TRUE(sSeen[1].path);
  EXPECT_FALSE(sSeen[0].path || sSeen[2].path);
  // Cleared, the parser is back.
  FlagSet g("tolvane y");
  bool* gb = g.Bool("b", "a bool");
  EXPECT_EQ(g.Parse({"-b"}), std::nullopt);
  EXPECT_TRUE(*gb);
}

}  // namespace
}  // namespace common
