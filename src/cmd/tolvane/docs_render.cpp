/*
 * Turns a docs::Manual into four texts: a roff man page assembled here line by line, and bash, zsh
 * and fish completion scripts made by filling the named places of the templates from
 * completion_templates.h. Each shell renderer walks the commands and their integration words, keys
 * each form with formKey, and gathers case arms, option lists and word lists into strings.
 * FillTemplate then puts those strings onto marker lines or into @NAME@ spots. Text bound for roff
 * goes through RoffText, text bound for a shell through that shell's quoting helper, and options
 * are emitted sorted by name.
 */
#include "cmd/tolvane/docs_render.h"

#include <algorithm>

#include "completion_templates.h"

namespace docs {
namespace {

using common::OptionKind;

// Returns a sorted copy ordered by name alone, leaving the manual's own order as declared; list,
// getLibrary and domain come out as domain, getLibrary, list.
std::vector<Option> sorted(const std::vector<Option>& pOptions) {
  std::vector<Option> aSorted = pOptions;
  std::sort(aSorted.begin(), aSorted.end(), [](const Option& a, const Option& b) { return a.name < b.name; });
  return aSorted;
}

// With no newline, find gives npos and substr takes the whole text.
std::string firstLine(const std::string& pText) { return pText.substr(0, pText.find('\n')); }

std::string replaceAll(std::string pText, std::string_view pFrom, std::string_view pTo) {
  // The search resumes after the inserted text, so a replacement that contains pFrom is not
  // scanned again: "'" becomes "'\''" once rather than endlessly.
  for (size_t at = 0; (at = pText.find(pFrom, at)) != std::string::npos; at += pTo.size())
    pText.replace(at, pFrom.size(), pTo);
  return pText;
}

// A form's key in the completion scripts: the command word, or the command
// word and the integration word run together ("web-hcaptcha").
std::string formKey(const Command& pCommand, const Form* pIntegration) {
  // The integration "-hcaptcha" under "web" gives "web-hcaptcha"; a command alone gives its own
  // word.
  return pCommand.form.word + (pIntegration ? pIntegration->word : "");
}

std::string joined(const std::vector<std::string>& pWords, const std::string& pSeparator) {
  std::string aText;
  // The separator goes in only once the text is non-empty, so one word comes out alone and no
  // words give an empty string.
  for (const auto& w : pWords) aText += (aText.empty() ? "" : pSeparator) + w;
  return aText;
}

std::vector<std::string> commandWords(const Manual& pManual) {
  // Each command's aliases follow it, so the sample manual gives "init sdk users management web
  // whoami".
  std::vector<std::string> aWords;
  for (const auto& c : pManual.commands) {
    aWords.push_back(c.form.word);
    for (const auto& a : c.form.aliases) aWords.push_back(a);
  }
  return aWords;
}

// The commands that take positional arguments (they run before any token is
// settled, so never with a token file); with pKind, those of that kind alone.
std::vector<std::string> positionalWords(const Manual& pManual, bool Command::*pKind) {
  // pKind points at one of the two bool members, and only commands with it set are kept; nullptr
  // keeps every command with usage forms, which the fish list uses.
  std::vector<std::string> aWords;
  for (const auto& c : pManual.commands)
    if (!c.usage.empty() && (!pKind || c.*pKind)) aWords.push_back(c.form.word);
  return aWords;
}

// Words as one case pattern; none gives one that no command word matches.
std::string pattern(const std::vector<std::string>& pWords) { return pWords.empty() ? "''" : joined(pWords, "|"); }

// ---- man page

// A usage form with its <placeholders> in italics.
std::string roffUsage(const std::string& pForm) {
  // Each <...> pair is replaced by its inside in italics with the brackets dropped, and a '<' with
  // no '>' after it ends the loop with the rest as plain text: "tolvane init <account-name>
  // [<domain>]" gives "tolvane init \fIaccount\-name\fR [\fIdomain\fR]".
  std::string aText;
  size_t at = 0;
  while (at < pForm.size()) {
    size_t aOpen = pForm.find('<', at);
    size_t aClose = aOpen == std::string::npos ? aOpen : pForm.find('>', aOpen);
    if (aClose == std::string::npos) {
      aText += RoffText(pForm.substr(at));
      break;
    }
    aText += RoffText(pForm.substr(at, aOpen - at)) + "\\fI" + RoffText(pForm.substr(aOpen + 1, aClose - aOpen - 1)) +
             "\\fR";
    at = aClose + 1;
  }
  return aText;
}

void roffOptions(std::string& s, const std::vector<Option>& pOptions) {
  for (const auto& o : sorted(pOptions)) {
    s += ".TP\n";
    // .BI alternates bold and italic, so the quoted " path" or " value" prints in italics after a
    // space; a boolean takes no value and gets .B alone.
    if (o.kind == OptionKind::Bool)
      s += ".B \\-" + RoffText(o.name) + "\n";
    else
      s += ".BI \\-" + RoffText(o.name) + (o.path ? " \" path\"\n" : " \" value\"\n");
    s += RoffText(o.help) + "\n";
    // An Array option may be repeated, which its help text alone does not tell the reader.
    if (o.kind == OptionKind::Array) s += "(may be given more than once)\n";
  }
}

void roffEntries(std::string& s, const char* pHeading, const char* pFont, const std::vector<Entry>& pEntries) {
  // An empty list also leaves out the heading, so the page has no empty section.
  if (pEntries.empty()) return;
  s += std::string(".SH ") + pHeading + "\n";
  for (const auto& e : pEntries)
    s += ".TP\n" + std::string(pFont) + " \"" + RoffText(e.name) + "\"\n" + RoffText(e.text) + "\n";
}

std::string aliasNote(const std::vector<std::string>& pAliases) {
  std::vector<std::string> aBold;
  for (const auto& a : pAliases) aBold.push_back("\\fB" + RoffText(a) + "\\fR");
  return "Also called " + joined(aBold, ", ") + ".\n";
}

// ---- bash

void bashForm(std::string& s, const std::string& pKey, const Form& pForm, const std::vector<Form>& pIntegrations) {
  // Splits the options into the bool, value and path lists that the bash template reads as
  // _tolvane_bools, _tolvane_values and _tolvane_paths, and lists the integration words with their
  // aliases as _tolvane_words.
  std::vector<std::string> aBools, aValues, aPaths, aWords;
  for (const auto& o : sorted(pForm.options))
    (o.kind == OptionKind::Bool ? aBools : o.path ? aPaths : aValues).push_back("-" + o.name);
  for (const auto& i : pIntegrations) {
    aWords.push_back(i.word);
    for (const auto& a : i.aliases) aWords.push_back(a);
  }
  // A form with nothing to complete gets no case arm at all.
  if (aBools.empty() && aValues.empty() && aPaths.empty() && aWords.empty()) return;
  s += "        " + pKey + ")\n";
  if (!aBools.empty()) s += "            _tolvane_bools=\"" + joined(aBools, " ") + "\"\n";
  if (!aValues.empty()) s += "            _tolvane_values=\"" + joined(aValues, " ") + "\"\n";
  if (!aPaths.empty()) s += "            _tolvane_paths=\"" + joined(aPaths, " ") + "\"\n";
  if (!aWords.empty()) s += "            _tolvane_words=\"" + joined(aWords, " ") + "\"\n";
  s += "            ;;\n";
}

// ---- zsh

std::string zshQuoted(const std::string& pText) { return "'" + replaceAll(pText, "'", "'\\''") + "'"; }

// pText on one line, each of pSpecial after a backslash.
std::string zshEscaped(const std::string& pText, std::string_view pSpecial) {
  std::string aText;
  // Newlines become spaces first, because an _arguments spec or a _describe item must stay on one
  // line.
  for (char c : replaceAll(pText, "\n", " ")) {
    if (pSpecial.find(c) != std::string_view::npos) aText += '\\';
    aText += c;
  }
  return aText;
}

// Text inside an _arguments [explanation].
std::string zshExplanation(const std::string& pText) { return zshEscaped(pText, "\\[]"); }

std::string zshArgument(const Option& o) {
  // A leading "*" lets zsh offer an Array option again after it has been given; help "a
  // domain\n.more" yields "'*-domain[a domain .more]:value: '".
  std::string aArgument = (o.kind == OptionKind::Array ? "*-" : "-") + o.name + "[" + zshExplanation(o.help) + "]";
  // A non-boolean option takes an argument: a path completes files, and any other value gets a
  // message with an empty action, so nothing is offered.
  if (o.kind != OptionKind::Bool) aArgument += o.path ? ":path:_files" : ":value: ";
  return zshQuoted(aArgument);
}

// The items of a word:description list _describe takes.
std::string zshDescribeList(const std::string& pIndent, const std::vector<const Form*>& pForms) {
  std::string s;
  for (const Form* f : pForms) {
    // Each alias gets an item of its own with the command's description, so "management" is listed
    // as "management:issue access".
    std::vector<std::string> aWords{f->word};
    for (const auto& a : f->aliases) aWords.push_back(a);
    for (const auto& w : aWords)
      s += pIndent + zshQuoted(zshEscaped(w, "\\:") + ":" + zshEscaped(f->description, "")) + "\n";
  }
  return s;
}

// ---- fish

std::string fishQuoted(const std::string& pText) {
  // Backslashes are doubled first; otherwise the backslash put before each quote would be doubled
  // as well. Newlines become spaces so the value stays on one line.
  return "'" + replaceAll(replaceAll(replaceAll(pText, "\\", "\\\\"), "'", "\\'"), "\n", " ") + "'";
}

void fishOptions(std::string& s, const std::string& pCondition, const std::vector<Option>& pOptions) {
  for (const auto& o : sorted(pOptions)) {
    // -o declares a single-dash option, the way the tool's options are written.
    s += "complete -c tolvane -n " + fishQuoted(pCondition) + " -o " + o.name;
    // -r -F requires an argument and completes files; -x requires an argument and offers no files.
    if (o.kind != OptionKind::Bool) s += o.path ? " -r -F" : " -x";
    // Only the first line of the help is used, so "a domain\n.more" shows as "a domain".
    s += " -d " + fishQuoted(firstLine(o.help)) + "\n";
  }
}

}  // namespace

std::string RoffText(std::string_view pText) {
  std::string aText;
  bool aLineStart = true;
  for (char c : pText) {
    // The test runs before aLineStart is updated, so a "." or "'" at the very start or right after
    // a newline gets \& and is not read as a request.
    if (aLineStart && (c == '.' || c == '\'')) aText += "\\&";
    aLineStart = c == '\n';
    // A backslash becomes \e, roff's printable backslash, and a hyphen becomes \-, a minus sign.
    if (c == '\\')
      aText += "\\e";
    else if (c == '-')
      aText += "\\-";
    else
      aText += c;
  }
  // An empty line would be a blank line in the page.
  aText = replaceAll(aText, "\n\n", "\n");
  while (!aText.empty() && aText.back() == '\n') aText.pop_back();
  return aText;
}

std::string ManPage(const Manual& pManual) {
  std::string s;
  s += ".\\\" Made by tolvane_docs from the command and option definitions of the tool.\n";
  // The date field is left empty, and the version goes in the fourth field.
  s += ".TH TOLVANE 1 \"\" \"tolvane " + RoffText(pManual.version) + "\" \"User Commands\"\n";
  s += ".SH NAME\ntolvane \\- " + RoffText(pManual.summary) + "\n";
  s += ".SH SYNOPSIS\n";
  // Two synopsis lines: the plain form, and the form with a token file named right after the
  // command word.
  s += ".B tolvane\n.I command\n.RI [ \"command specific options\" ]...\n.br\n";
  s += ".B tolvane\n.I command management\\-token\\-file\n.RI [ \"command specific options\" ]...\n";
  if (!pManual.description.empty()) {
    s += ".SH DESCRIPTION\n";
    for (size_t i = 0; i < pManual.description.size(); i++)
      s += (i ? ".PP\n" : "") + RoffText(pManual.description[i]) + "\n";
  }
  s += ".SH COMMANDS\n";
  for (const auto& c : pManual.commands) {
    s += ".SS " + RoffText(c.form.word) + "\n" + RoffText(c.form.description) + "\n";
    if (!c.form.aliases.empty()) s += ".PP\n" + aliasNote(c.form.aliases);
    for (const auto& u : c.usage) s += ".TP\n" + roffUsage(u.form) + "\n" + RoffText(u.description) + "\n";
    if (!c.integrations.empty()) {
      const std::string aWord = RoffText(c.form.word);
      // A command with integration words gets two more synopsis lines: one for an integration with
      // its options, and one for the command's own options.
      s += ".PP\n\\fBtolvane " + aWord + "\\fR \\fIintegration\\fR [\\fIintegration specific options\\fR]...\n.br\n";
      s += "\\fBtolvane " + aWord + "\\fR [\\fI" + aWord + " specific options\\fR]...\n";
    }
    roffOptions(s, c.form.options);
    // Only a command with no usage forms, no options and no integrations gets the note that it
    // takes no options.
    if (c.usage.empty() && c.form.options.empty() && c.integrations.empty()) s += ".PP\nTakes no options.\n";
    for (const auto& i : c.integrations) {
      // Quoted so that the two words stay one .SS argument: "web \-hcaptcha".
      s += ".SS \"" + RoffText(c.form.word + " " + i.word) + "\"\n" + RoffText(i.description) + "\n";
      if (!i.aliases.empty()) s += ".PP\n" + aliasNote(i.aliases);
      roffOptions(s, i.options);
    }
  }
  roffEntries(s, "ENVIRONMENT", ".B", pManual.environment);
  roffEntries(s, "FILES", ".I", pManual.files);
  roffEntries(s, "EXIT STATUS", ".B", pManual.exitStatus);
  return s;
}

std::string BashCompletion(const Manual& pManual) {
  std::string aForms, aAliases, aIntegrations;
  for (const auto& c : pManual.commands) {
    // The command's arm lists its integration words; each integration then gets an arm of its own,
    // keyed like "web-hcaptcha", with no further words.
    bashForm(aForms, formKey(c, nullptr), c.form, c.integrations);
    for (const auto& i : c.integrations) bashForm(aForms, formKey(c, &i), i, {});
    // An alias arm points the alias at its command's form: "management) form=users ;;".
    for (const auto& a : c.form.aliases) aAliases += "        " + a + ") form=" + c.form.word + " ;;\n";
    for (const auto& i : c.integrations) {
      // The patterns join the command word and the integration word with a colon, as in
      // "web:-hcaptcha|web:-hc", and the arm also raises the script's first by one.
      std::vector<std::string> aPatterns{c.form.word + ":" + i.word};
      for (const auto& a : i.aliases) aPatterns.push_back(c.form.word + ":" + a);
      aIntegrations += "            " + joined(aPatterns, "|") + ")\n                form=" + formKey(c, &i) +
                       "\n                first=$((first + 1))\n                ;;\n";
    }
  }
  // An empty word list for the file or role argument becomes '', a case pattern that matches only
  // an empty word.
  return FillTemplate(sBashTemplate,
                      {{"FORMS", aForms},
                       {"COMMAND_WORDS", joined(commandWords(pManual), " ")},
                       {"ALIASES", aAliases},
                       {"FILE_ARGUMENT_WORDS", pattern(positionalWords(pManual, &Command::fileArgument))},
                       {"ROLE_ARGUMENT_WORDS", pattern(positionalWords(pManual, &Command::roleArgument))},
                       {"INTEGRATIONS", aIntegrations}});
}

std::string ZshCompletion(const Manual& pManual) {
  std::string aForms, aCommands, aAliases, aIntegrationCommand, aDescriptions, aIntegrations;
  auto aForm = [&](const std::string& pKey, const Form& pForm) {
    // Unlike in bash, a form without options gets no arm here; integration words are completed
    // through INTEGRATION_DESCRIPTIONS instead.
    if (pForm.options.empty()) return;
    aForms += "  (" + pKey + ")\n    args=(\n";
    for (const auto& o : sorted(pForm.options)) aForms += "      " + zshArgument(o) + "\n";
    aForms += "    ) ;;\n";
  };
  std::vector<const Form*> aCommandForms;
  for (const auto& c : pManual.commands) {
    aForm(formKey(c, nullptr), c.form);
    for (const auto& i : c.integrations) aForm(formKey(c, &i), i);
    aCommandForms.push_back(&c.form);
    for (const auto& a : c.form.aliases) aAliases += "  (" + a + ") form=" + c.form.word + " ;;\n";
    if (c.integrations.empty()) continue;
    // The template knows one command with integration words.
    aIntegrationCommand = c.form.word;
    std::vector<const Form*> aIntegrationForms;
    for (const auto& i : c.integrations) {
      aIntegrationForms.push_back(&i);
      std::vector<std::string> aPatterns{i.word};
      for (const auto& a : i.aliases) aPatterns.push_back(a);
      // These arms match the integration word alone, "(-hcaptcha|-hc) form=web-hcaptcha ;;", not
      // the command:word patterns bash uses.
      aIntegrations += "      (" + joined(aPatterns, "|") + ") form=" + formKey(c, &i) + " ;;\n";
    }
    aDescriptions = zshDescribeList("      ", aIntegrationForms);
  }
  aCommands = zshDescribeList("    ", aCommandForms);
  return FillTemplate(sZshTemplate, {{"FORMS", aForms},
                                     {"COMMANDS", aCommands},
                                     {"ALIASES", aAliases},
                                     {"FILE_ARGUMENT_WORDS", pattern(positionalWords(pManual, &Command::fileArgument))},
                                     {"ROLE_ARGUMENT_WORDS", pattern(positionalWords(pManual, &Command::roleArgument))},
                                     {"INTEGRATION_COMMAND", aIntegrationCommand.empty() ? "''" : aIntegrationCommand},
                                     {"INTEGRATION_DESCRIPTIONS", aDescriptions},
                                     {"INTEGRATIONS", aIntegrations}});
}

std::string FishCompletion(const Manual& pManual) {
  std::string aAliases, aIntegrations, s;
  for (const auto& c : pManual.commands) {
    // Only commands with aliases get a case line, and all of a command's aliases share that one
    // line, separated by spaces.
    if (!c.form.aliases.empty())
      aAliases += "        case " + joined(c.form.aliases, " ") + "\n            set form " + c.form.word + "\n";
    for (const auto& i : c.integrations) {
      std::vector<std::string> aPatterns{c.form.word + ":" + i.word};
      for (const auto& a : i.aliases) aPatterns.push_back(c.form.word + ":" + a);
      aIntegrations +=
          "            case " + joined(aPatterns, " ") + "\n                set form " + formKey(c, &i) + "\n";
    }
  }
  // The completions for the command word come before any option completions, in usage order, with
  // each alias carrying its command's description.
  for (const auto& c : pManual.commands) {
    std::vector<std::string> aWords{c.form.word};
    for (const auto& a : c.form.aliases) aWords.push_back(a);
    for (const auto& w : aWords)
      s += "complete -c tolvane -n __tolvane_needs_command -a " + fishQuoted(w) + " -d " +
           fishQuoted(c.form.description) + "\n";
  }
  for (const auto& c : pManual.commands) {
    const std::string aIn = "__tolvane_in " + c.form.word;
    // Only a command with a file argument gets plain file completion after its word.
    if (c.fileArgument) s += "complete -c tolvane -n " + fishQuoted(aIn) + " -F\n";
    fishOptions(s, aIn, c.form.options);
    for (const auto& i : c.integrations) {
      std::vector<std::string> aWords{i.word};
      for (const auto& a : i.aliases) aWords.push_back(a);
      for (const auto& w : aWords)
        s += "complete -c tolvane -n " + fishQuoted(aIn + " first") + " -o " + w.substr(1) + " -d " +
             fishQuoted(i.description) + "\n";
      // The integration's options sit under its formKey, the same form name its INTEGRATIONS case
      // line sets.
      fishOptions(s, "__tolvane_in " + formKey(c, &i), i.options);
    }
  }
  return FillTemplate(sFishTemplate, {{"ALIASES", aAliases},
                                      {"INTEGRATIONS", aIntegrations},
                                      {"POSITIONAL_WORDS", joined(positionalWords(pManual, nullptr), " ")},
                                      {"COMPLETIONS", s}});
}

std::string FillTemplate(std::string_view pTemplate, const std::map<std::string, std::string>& pData) {
  std::string aOut;
  while (!pTemplate.empty()) {
    size_t aEnd = pTemplate.find('\n');
    // Each line keeps its newline, so copied text keeps the template's line breaks; only the last
    // line may lack one.
    std::string_view aLine = pTemplate.substr(0, aEnd == std::string_view::npos ? pTemplate.size() : aEnd + 1);
    pTemplate.remove_prefix(aLine.size());
    // Leading spaces are skipped before testing for a note or a marker; a line of spaces alone
    // leaves an empty body.
    std::string_view aBody = aLine.substr(std::min(aLine.find_first_not_of(' '), aLine.size()));
    // A note line is dropped whole, newline included.
    if (aBody.starts_with("##")) continue;
    std::string_view aMarker = aBody.substr(0, aBody.find('\n'));
    // The marker must be the whole body, "# @" plus a name plus "@", and a size above 4 means at
    // least one character lies between the @s. Its value replaces the whole line, indentation and
    // newline included, so the value must carry its own line ends.
    if (aMarker.size() > 4 && aMarker.starts_with("# @") && aMarker.ends_with("@")) {
      if (auto it = pData.find(std::string(aMarker.substr(3, aMarker.size() - 4))); it != pData.end()) {
        aOut += it->second;
        continue;
      }
    }
    // @NAME@ within the line: one pass, so that no value is read again.
    for (size_t at = 0; at < aLine.size();) {
      size_t aOpen = aLine.find('@', at);
      size_t aClose = aOpen == std::string_view::npos ? aOpen : aLine.find('@', aOpen + 1);
      if (aClose == std::string_view::npos) {
        aOut += aLine.substr(at);
        break;
      }
      auto it = pData.find(std::string(aLine.substr(aOpen + 1, aClose - aOpen - 1)));
      if (it == pData.end()) {
        // An unknown name is copied up to its closing @, and the scan resumes at that @, which may
        // open the next name: in "me@host @UNKNOWN@ @WORDS@" the names tried are "host ",
        // "UNKNOWN", " " and "WORDS", and only the last is replaced.
        aOut += aLine.substr(at, aClose - at);
        at = aClose;
        continue;
      }
      aOut += std::string(aLine.substr(at, aOpen - at)) + it->second;
      // The scan goes on after the value, so an @AT@ whose value is "@WORDS@" leaves "@WORDS@" in
      // the output.
      at = aClose + 1;
    }
  }
  return aOut;
}

}  // namespace docs
