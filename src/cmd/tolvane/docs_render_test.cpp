/*
 * Checks docs_render on fixed inputs. RoffText and FillTemplate are tested through tables of
 * inputs and expected outputs. The man page and the three completion scripts are tested through
 * one sample Manual whose texts hold the characters each output has to escape.
 */
#include "cmd/tolvane/docs_render.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace docs {
namespace {

using common::OptionKind;

TEST(DocsRender, RoffTextEscapes) {
  // The cases cover hyphens, a backslash, a leading dot or quote on each line, a blank line
  // removed along with a trailing newline, and a dot or quote inside a line left alone.
  struct Case {
    const char* text;
    const char* roff;
  } aCases[] = {
      {"plain words", "plain words"},
      {"use -kid with -add", "use \\-kid with \\-add"},
      {"a\\b", "a\\eb"},
      {".hidden request", "\\&.hidden request"},
      {"'quote first", "\\&'quote first"},
      {"one\n.two\n'three", "one\n\\&.two\n\\&'three"},
      {"gap\n\nafter\n", "gap\nafter"},
      {"mid.dle it's", "mid.dle it's"},
  };
  for (const auto& c : aCases) EXPECT_EQ(RoffText(c.text), c.roff) << c.text;
}

TEST(DocsRender, FillTemplateFillsLinesAndValues) {
  // AT's value looks like a placeholder, to show that a filled value is not read again; ROWS ends
  // in a newline, as a marker value must.
  const std::map<std::string, std::string> aData = {{"ROWS", "  a)\n  b)\n"}, {"WORDS", "x|y"}, {"AT", "@WORDS@"}};
  struct Case {
    const char* text;
    const char* filled;
  } aCases[] = {
      {"case $1 in\n    # @ROWS@\nesac\n", "case $1 in\n  a)\n  b)\nesac\n"},
      {"(@WORDS@) return ;;\n", "(x|y) return ;;\n"},
      {"## a note\nkept\n  ## indented note\n", "kept\n"},
      {"  # @NONE@\n", "  # @NONE@\n"},  // no data: left as it is
      {"me@host @UNKNOWN@ @WORDS@", "me@host @UNKNOWN@ x|y"},
      {"@AT@ once\n", "@WORDS@ once\n"},  // a value is not read again
      {"# @ROWS@", "  a)\n  b)\n"},
  };
  for (const auto& c : aCases) EXPECT_EQ(FillTemplate(c.text, aData), c.filled) << c.text;
}

// Options are given as name, help, kind and path flag. The help texts hold a leading quote,
// brackets, an apostrophe and a newline followed by a dot, and the integration has an alias, so
// every escape and alias path is reached.
Manual sampleManual() {
  Manual m;
  m.version = "9.8.7";
  m.summary = "a tool";
  m.description = {".starts with a dot", "second -paragraph"};
  Command sdk;
  sdk.form = {"sdk", "get SDKs", {}, {{"list", "'lists", OptionKind::Bool, false},
                                      {"getLibrary", "writes [it] to the file's path", OptionKind::Single, true},
                                      {"domain", "a domain\n.more", OptionKind::Array, false}}};
  Command users;
  users.form = {"users", "issue access", {"management"}, {{"add", "adds", OptionKind::Single, false}}};
  Command whoami;
  whoami.form = {"whoami", "show the role", {}, {}};
  Command init;
  init.form = {"init", "set up", {}, {}};
  init.usage = {{"tolvane init <account-name> [<domain>]", "starts"}};
  init.fileArgument = true;
  Command web;
  web.form = {"web", "web things", {}, {{"list", "show", OptionKind::Bool, false}}};
  web.integrations = {{"-hcaptcha", "hCaptcha", {"-hc"}, {{"secret", "the key", OptionKind::Single, false}}}};
  // This order fixes the expected command word list "init sdk users management web whoami" and the
  // order of the man page sections.
  m.commands = {init, sdk, users, web, whoami};
  m.environment = {{"TOLVANE_X", "-x wins"}};
  m.files = {{"~/.tolvane", "the file"}};
  m.exitStatus = {{"2", "bad options"}};
  return m;
}

TEST(DocsRender, ManPageLinesAreOnlyKnownRequests) {
  const std::string aPage = ManPage(sampleManual());
  const std::set<std::string> aKnown = {".\\\"", ".TH", ".SH", ".SS", ".TP", ".B", ".BI", ".I", ".RI", ".br", ".PP"};
  std::istringstream aLines(aPage);
  std::string aLine;
  while (std::getline(aLines, aLine)) {
    // RoffText folds double newlines and drops trailing ones, so no line of the page may be empty.
    EXPECT_FALSE(aLine.empty()) << "blank line in the page";
    // Any line that roff would read as a request must start with one that ManPage writes; escaped
    // lines begin with a backslash and are skipped.
    if (aLine.empty() || (aLine[0] != '.' && aLine[0] != '\'')) continue;
    EXPECT_TRUE(aKnown.count(aLine.substr(0, aLine.find(' ')))) << aLine;
  }
  // Spot checks of single renderings: how each option kind is marked, the alias notes, the
  // no-options note, the italic usage placeholders and a bold entry name.
  for (const char* aPiece :
       {".TH TOLVANE 1 \"\" \"tolvane 9.8.7\" \"User Commands\"\n", ".SS sdk\nget SDKs\n",
        ".TP\n.B \\-list\n\\&'lists\n", ".TP\n.BI \\-getLibrary \" path\"\n",
        ".TP\n.BI \\-domain \" value\"\na domain\n\\&.more\n(may be given more than once)\n",
        "Also called \\fBmanagement\\fR.", ".SS whoami\nshow the role\n.PP\nTakes no options.\n",
        ".TP\ntolvane init \\fIaccount\\-name\\fR [\\fIdomain\\fR]\nstarts\n",
        ".SS \"web \\-hcaptcha\"\nhCaptcha\n", "Also called \\fB\\-hc\\fR.", ".TP\n.B \"TOLVANE_X\"\n\\-x wins\n",
        ".SH EXIT STATUS\n"})
    EXPECT_NE(aPage.find(aPiece), std::string::npos) << aPiece;
}

// Some fragments come from the templates themselves, such as "(init) _files; return ;;" and
// "complete -F _tolvane tolvane", so a template that lost a placeholder or a line also fails here.
TEST(DocsRender, CompletionScriptsQuoteHelpTexts) {
  const Manual m = sampleManual();
  struct Case {
    std::string script;
    std::vector<std::string> parts;
  } aCases[] = {
      {ZshCompletion(m),
       {"'-getLibrary[writes \\[it\\] to the file'\\''s path]:path:_files'", "'*-domain[a domain .more]:value: '",
        "'-list['\\''lists]'", "'management:issue access'", "(management) form=users ;;",
        "(-hcaptcha|-hc) form=web-hcaptcha ;;", "(init) _files; return ;;"}},
      {FishCompletion(m),
       {"-n '__tolvane_in sdk' -o getLibrary -r -F -d 'writes [it] to the file\\'s path'",
        "-n '__tolvane_in sdk' -o domain -x -d 'a domain'", "-n '__tolvane_in sdk' -o list -d '\\'lists'",
        "-a 'management' -d 'issue access'", "-n '__tolvane_in web first' -o hc -d 'hCaptcha'",
        "-n '__tolvane_in web-hcaptcha' -o secret -x", "-n '__tolvane_in init' -F"}},
      {BashCompletion(m),
       {"compgen -W \"init sdk users management web whoami\"", "_tolvane_bools=\"-list\"",
        "_tolvane_values=\"-domain\"", "_tolvane_paths=\"-getLibrary\"", "_tolvane_words=\"-hcaptcha -hc\"",
        "web:-hcaptcha|web:-hc)", "management) form=users ;;", "complete -F _tolvane tolvane"}},
  };
  for (const auto& c : aCases)
    for (const auto& p : c.parts) EXPECT_NE(c.script.find(p), std::string::npos) << p << "\n" << c.script;
}

}  // namespace
}  // namespace docs
