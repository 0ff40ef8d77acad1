#include "cmd/tolvane/docs_render.h"

#include <algorithm>

namespace docs {
namespace {

using common::OptionKind;

std::vector<Option> sorted(const std::vector<Option>& pOptions) {
  std::vector<Option> aSorted = pOptions;
  std::sort(aSorted.begin(), aSorted.end(), [](const Option& a, const Option& b) { return a.name < b.name; });
  return aSorted;
}

std::string firstLine(const std::string& pText) { return pText.substr(0, pText.find('\n')); }

std::string replaceAll(std::string pText, std::string_view pFrom, std::string_view pTo) {
  for (size_t at = 0; (at = pText.find(pFrom, at)) != std::string::npos; at += pTo.size())
    pText.replace(at, pFrom.size(), pTo);
  return pText;
}

// A form's key in the completion scripts: the command word, or the command
// word and the integration word run together ("web-hcaptcha").
std::string formKey(const Command& pCommand, const Form* pIntegration) {
  return pCommand.form.word + (pIntegration ? pIntegration->word : "");
}

std::string joined(const std::vector<std::string>& pWords, const std::string& pSeparator) {
  std::string aText;
  for (const auto& w : pWords) aText += (aText.empty() ? "" : pSeparator) + w;
  return aText;
}

std::vector<std::string> commandWords(const Manual& pManual) {
  std::vector<std::string> aWords;
  for (const auto& c : pManual.commands) {
    aWords.push_back(c.form.word);
    for (const auto& a : c.form.aliases) aWords.push_back(a);
  }
  return aWords;
}

// Commands taking positional arguments: run before any token is settled,
// so never with a token file.
std::vector<std::string> positionalWords(const Manual& pManual) {
  std::vector<std::string> aWords;
  for (const auto& c : pManual.commands)
    if (!c.usage.empty()) aWords.push_back(c.form.word);
  return aWords;
}

// ---- man page

// A usage form with its <placeholders> in italics.
std::string roffUsage(const std::string& pForm) {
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
    if (o.kind == OptionKind::Bool)
      s += ".B \\-" + RoffText(o.name) + "\n";
    else
      s += ".BI \\-" + RoffText(o.name) + (o.path ? " \" path\"\n" : " \" value\"\n");
    s += RoffText(o.help) + "\n";
    if (o.kind == OptionKind::Array) s += "(may be given more than once)\n";
  }
}

void roffEntries(std::string& s, const char* pHeading, const char* pFont, const std::vector<Entry>& pEntries) {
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
  std::vector<std::string> aBools, aValues, aPaths, aWords;
  for (const auto& o : sorted(pForm.options))
    (o.kind == OptionKind::Bool ? aBools : o.path ? aPaths : aValues).push_back("-" + o.name);
  for (const auto& i : pIntegrations) {
    aWords.push_back(i.word);
    for (const auto& a : i.aliases) aWords.push_back(a);
  }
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
  for (char c : replaceAll(pText, "\n", " ")) {
    if (pSpecial.find(c) != std::string_view::npos) aText += '\\';
    aText += c;
  }
  return aText;
}

// Text inside an _arguments [explanation].
std::string zshExplanation(const std::string& pText) { return zshEscaped(pText, "\\[]"); }

std::string zshArgument(const Option& o) {
  std::string aArgument = (o.kind == OptionKind::Array ? "*-" : "-") + o.name + "[" + zshExplanation(o.help) + "]";
  if (o.kind != OptionKind::Bool) aArgument += o.path ? ":path:_files" : ":value: ";
  return zshQuoted(aArgument);
}

// The word:description list _describe takes.
void zshDescribeList(std::string& s, const std::string& pIndent, const std::string& pArray,
                     const std::vector<const Form*>& pForms) {
  s += pIndent + pArray + "=(\n";
  for (const Form* f : pForms) {
    std::vector<std::string> aWords{f->word};
    for (const auto& a : f->aliases) aWords.push_back(a);
    for (const auto& w : aWords)
      s += pIndent + "  " + zshQuoted(zshEscaped(w, "\\:") + ":" + zshEscaped(f->description, "")) + "\n";
  }
  s += pIndent + ")\n";
}

// ---- fish

std::string fishQuoted(const std::string& pText) {
  return "'" + replaceAll(replaceAll(replaceAll(pText, "\\", "\\\\"), "'", "\\'"), "\n", " ") + "'";
}

void fishOptions(std::string& s, const std::string& pCondition, const std::vector<Option>& pOptions) {
  for (const auto& o : sorted(pOptions)) {
    s += "complete -c tolvane -n " + fishQuoted(pCondition) + " -o " + o.name;
    if (o.kind != OptionKind::Bool) s += o.path ? " -r -F" : " -x";
    s += " -d " + fishQuoted(firstLine(o.help)) + "\n";
  }
}

}  // namespace

std::string RoffText(std::string_view pText) {
  std::string aText;
  bool aLineStart = true;
  for (char c : pText) {
    if (aLineStart && (c == '.' || c == '\'')) aText += "\\&";
    aLineStart = c == '\n';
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
  s += ".TH TOLVANE 1 \"\" \"tolvane " + RoffText(pManual.version) + "\" \"User Commands\"\n";
  s += ".SH NAME\ntolvane \\- " + RoffText(pManual.summary) + "\n";
  s += ".SH SYNOPSIS\n";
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
      s += ".PP\n\\fBtolvane " + aWord + "\\fR \\fIintegration\\fR [\\fIintegration specific options\\fR]...\n.br\n";
      s += "\\fBtolvane " + aWord + "\\fR [\\fI" + aWord + " specific options\\fR]...\n";
    }
    roffOptions(s, c.form.options);
    if (c.usage.empty() && c.form.options.empty() && c.integrations.empty()) s += ".PP\nTakes no options.\n";
    for (const auto& i : c.integrations) {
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
  std::string s =
      "# bash completion for tolvane                              -*- shell-script -*-\n"
      "# Made by tolvane_docs from the command and option definitions of the tool.\n"
      "\n"
      "# The options of one form by kind, and the words that may come first.\n"
      "_tolvane_form()\n"
      "{\n"
      "    _tolvane_bools= _tolvane_values= _tolvane_paths= _tolvane_words=\n"
      "    case $1 in\n";
  for (const auto& c : pManual.commands) {
    bashForm(s, formKey(c, nullptr), c.form, c.integrations);
    for (const auto& i : c.integrations) bashForm(s, formKey(c, &i), i, {});
  }
  s +=
      "    esac\n"
      "}\n"
      "\n"
      "_tolvane_files()\n"
      "{\n"
      "    if declare -F _filedir >/dev/null 2>&1; then\n"
      "        _filedir\n"
      "    else\n"
      "        compopt -o filenames 2>/dev/null\n"
      "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      "    fi\n"
      "}\n"
      "\n"
      "_tolvane()\n"
      "{\n"
      "    local cur prev words cword\n"
      "    local _tolvane_bools _tolvane_values _tolvane_paths _tolvane_words\n"
      "    if declare -F _init_completion >/dev/null 2>&1; then\n"
      "        _init_completion -n = || return\n"
      "    else\n"
      "        words=(\"${COMP_WORDS[@]}\")\n"
      "        cword=$COMP_CWORD\n"
      "        cur=${words[cword]}\n"
      "        prev=\n"
      "        ((cword > 0)) && prev=${words[cword - 1]}\n"
      "    fi\n"
      "    COMPREPLY=()\n"
      "\n"
      "    if ((cword == 1)); then\n"
      "        mapfile -t COMPREPLY < <(compgen -W \"" +
      joined(commandWords(pManual), " ") +
      "\" -- \"$cur\")\n"
      "        return\n"
      "    fi\n"
      "\n"
      "    local form=${words[1]} first=2\n"
      "    case $form in\n";
  for (const auto& c : pManual.commands)
    for (const auto& a : c.form.aliases) s += "        " + a + ") form=" + c.form.word + " ;;\n";
  s += "    esac\n";
  // Commands with positional arguments take no token file and no options.
  std::vector<std::string> aFiles, aNothing;
  for (const auto& c : pManual.commands)
    if (!c.usage.empty()) (c.fileArgument ? aFiles : aNothing).push_back(c.form.word);
  if (!aFiles.empty() || !aNothing.empty()) {
    s += "    case $form in\n";
    if (!aFiles.empty())
      s += "        " + joined(aFiles, "|") + ")\n            _tolvane_files\n            return\n            ;;\n";
    if (!aNothing.empty()) s += "        " + joined(aNothing, "|") + ")\n            return\n            ;;\n";
    s += "    esac\n";
  }
  s +=
      "\n"
      "    # A management token file may follow the command word.\n"
      "    if ((cword == 2)) && [[ -n $cur && $cur != -* ]]; then\n"
      "        _tolvane_files\n"
      "        return\n"
      "    fi\n"
      "    ((cword > 2)) && [[ ${words[2]} != -* ]] && first=3\n";
  bool aAnyIntegration = false;
  for (const auto& c : pManual.commands) aAnyIntegration = aAnyIntegration || !c.integrations.empty();
  if (aAnyIntegration) {
    s +=
        "\n"
        "    # An integration word, first, has options of its own.\n"
        "    if ((cword > first)); then\n"
        "        case $form:${words[first]} in\n";
    for (const auto& c : pManual.commands)
      for (const auto& i : c.integrations) {
        std::vector<std::string> aPatterns{c.form.word + ":" + i.word};
        for (const auto& a : i.aliases) aPatterns.push_back(c.form.word + ":" + a);
        s += "            " + joined(aPatterns, "|") + ")\n                form=" + formKey(c, &i) +
             "\n                first=$((first + 1))\n                ;;\n";
      }
    s += "        esac\n    fi\n";
  }
  s +=
      "\n"
      "    _tolvane_form \"$form\"\n"
      "    # The value of an option: -name value, -name=value (one word or three).\n"
      "    local option= value=1\n"
      "    if [[ $cur == -*=* ]]; then\n"
      "        option=${cur%%=*}\n"
      "        cur=${cur#*=}\n"
      "    elif [[ $cur == = ]] && ((cword > first)); then\n"
      "        option=$prev\n"
      "        cur=\n"
      "    elif [[ $prev == = ]] && ((cword > first + 1)); then\n"
      "        option=${words[cword - 2]}\n"
      "    elif ((cword > first)); then\n"
      "        option=$prev\n"
      "        value=0\n"
      "    fi\n"
      "    [[ $option == --* ]] && option=${option#-}\n"
      "    if [[ -n $option && \" $_tolvane_paths \" == *\" $option \"* ]]; then\n"
      "        _tolvane_files\n"
      "        return\n"
      "    fi\n"
      "    if [[ -n $option && \" $_tolvane_values \" == *\" $option \"* ]]; then\n"
      "        return\n"
      "    fi\n"
      "    ((value)) && [[ -n $option ]] && return\n"
      "\n"
      "    local options=\"$_tolvane_bools $_tolvane_values $_tolvane_paths\"\n"
      "    if [[ $cur == --* ]]; then\n"
      "        mapfile -t COMPREPLY < <(compgen -P - -W \"$options\" -- \"${cur#-}\")\n"
      "        return\n"
      "    fi\n"
      "    ((cword == first)) && options=\"$_tolvane_words $options\"\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
      "}\n"
      "complete -F _tolvane tolvane\n";
  return s;
}

std::string ZshCompletion(const Manual& pManual) {
  std::string s =
      "#compdef tolvane\n"
      "# Made by tolvane_docs from the command and option definitions of the tool.\n"
      "\n"
      "# The _arguments descriptions of the options of one form.\n"
      "_tolvane_form() {\n"
      "  args=()\n"
      "  case $1 in\n";
  auto aForm = [&](const std::string& pKey, const Form& pForm) {
    if (pForm.options.empty()) return;
    s += "  (" + pKey + ")\n    args=(\n";
    for (const auto& o : sorted(pForm.options)) s += "      " + zshArgument(o) + "\n";
    s += "    ) ;;\n";
  };
  for (const auto& c : pManual.commands) {
    aForm(formKey(c, nullptr), c.form);
    for (const auto& i : c.integrations) aForm(formKey(c, &i), i);
  }
  s +=
      "  esac\n"
      "}\n"
      "\n"
      "_tolvane() {\n"
      "  local -a commands integrations args\n"
      "  local form ret=1\n";
  std::vector<const Form*> aCommands;
  for (const auto& c : pManual.commands) aCommands.push_back(&c.form);
  zshDescribeList(s, "  ", "commands", aCommands);
  s +=
      "  if (( CURRENT == 2 )); then\n"
      "    _describe -t commands 'tolvane command' commands\n"
      "    return\n"
      "  fi\n"
      "  form=${words[2]}\n"
      "  case $form in\n";
  for (const auto& c : pManual.commands)
    for (const auto& a : c.form.aliases) s += "  (" + a + ") form=" + c.form.word + " ;;\n";
  for (const auto& c : pManual.commands)
    if (!c.usage.empty()) s += "  (" + c.form.word + ") " + (c.fileArgument ? "_files; return" : "return 1") + " ;;\n";
  s +=
      "  esac\n"
      "  # The command word becomes words[1], as _arguments expects.\n"
      "  shift words\n"
      "  (( CURRENT-- ))\n"
      "  # A management token file may follow the command word.\n"
      "  if (( CURRENT == 2 )) && [[ -n $PREFIX && $PREFIX != -* ]]; then\n"
      "    _files\n"
      "    return\n"
      "  fi\n"
      "  if (( CURRENT > 2 )) && [[ ${words[2]} != -* ]]; then\n"
      "    words[2]=()\n"
      "    (( CURRENT-- ))\n"
      "  fi\n";
  for (const auto& c : pManual.commands) {
    if (c.integrations.empty()) continue;
    std::vector<const Form*> aIntegrations;
    for (const auto& i : c.integrations) aIntegrations.push_back(&i);
    s += "  if [[ $form == " + c.form.word + " ]]; then\n";
    zshDescribeList(s, "    ", "integrations", aIntegrations);
    s += "    if (( CURRENT > 2 )); then\n      case ${words[2]} in\n";
    for (const auto& i : c.integrations) {
      std::vector<std::string> aPatterns{i.word};
      for (const auto& a : i.aliases) aPatterns.push_back(a);
      s += "      (" + joined(aPatterns, "|") + ") form=" + formKey(c, &i) + " ;;\n";
    }
    s +=
        "      esac\n"
        "      if [[ $form != " + c.form.word + " ]]; then\n"
        "        shift words\n"
        "        (( CURRENT-- ))\n"
        "      fi\n"
        "    else\n"
        "      _describe -t integrations 'integration' integrations && ret=0\n"
        "    fi\n"
        "  fi\n";
  }
  s +=
      "  _tolvane_form $form\n"
      "  (( $#args )) && _arguments -S : $args && ret=0\n"
      "  return ret\n"
      "}\n"
      "\n"
      "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
      "  _tolvane \"$@\"\n"
      "else\n"
      "  compdef _tolvane tolvane\n"
      "fi\n";
  return s;
}

std::string FishCompletion(const Manual& pManual) {
  std::string s =
      "# fish completion for tolvane\n"
      "# Made by tolvane_docs from the command and option definitions of the tool.\n"
      "\n"
      "# Whether the line is in form $argv[1]: a command word, or a command word\n"
      "# and an integration word run together (web-hcaptcha); with \"first\", also\n"
      "# whether nothing follows the command word yet.\n"
      "function __tolvane_in\n"
      "    set -l tokens (commandline -opc)\n"
      "    set -e tokens[1]\n"
      "    set -q tokens[1]; or return 1\n"
      "    set -l form $tokens[1]\n"
      "    set -e tokens[1]\n"
      "    switch $form\n";
  for (const auto& c : pManual.commands)
    if (!c.form.aliases.empty())
      s += "        case " + joined(c.form.aliases, " ") + "\n            set form " + c.form.word + "\n";
  s +=
      "    end\n"
      "    # A management token file may follow the command word.\n"
      "    if set -q tokens[1]; and not string match -q -- '-*' $tokens[1]\n"
      "        set -e tokens[1]\n"
      "    end\n"
      "    if set -q tokens[1]\n"
      "        switch $form:$tokens[1]\n";
  for (const auto& c : pManual.commands)
    for (const auto& i : c.integrations) {
      std::vector<std::string> aPatterns{c.form.word + ":" + i.word};
      for (const auto& a : i.aliases) aPatterns.push_back(c.form.word + ":" + a);
      s += "            case " + joined(aPatterns, " ") + "\n                set form " + formKey(c, &i) + "\n";
    }
  s +=
      "        end\n"
      "    end\n"
      "    test \"$form\" = \"$argv[1]\"; or return 1\n"
      "    test \"$argv[2]\" != first; or not set -q tokens[1]\n"
      "end\n"
      "\n"
      "function __tolvane_needs_command\n"
      "    test (count (commandline -opc)) -eq 1\n"
      "end\n"
      "\n"
      "# A management token file may follow the command word.\n"
      "function __tolvane_token_file_next\n"
      "    set -l tokens (commandline -opc)\n"
      "    test (count $tokens) -eq 2; and not contains -- $tokens[2] " +
      joined(positionalWords(pManual), " ") +
      "\n"
      "end\n"
      "\n"
      "complete -c tolvane -f\n"
      "complete -c tolvane -n __tolvane_token_file_next -F\n";
  for (const auto& c : pManual.commands) {
    std::vector<std::string> aWords{c.form.word};
    for (const auto& a : c.form.aliases) aWords.push_back(a);
    for (const auto& w : aWords)
      s += "complete -c tolvane -n __tolvane_needs_command -a " + fishQuoted(w) + " -d " +
           fishQuoted(c.form.description) + "\n";
  }
  for (const auto& c : pManual.commands) {
    const std::string aIn = "__tolvane_in " + c.form.word;
    if (c.fileArgument) s += "complete -c tolvane -n " + fishQuoted(aIn) + " -F\n";
    fishOptions(s, aIn, c.form.options);
    for (const auto& i : c.integrations) {
      std::vector<std::string> aWords{i.word};
      for (const auto& a : i.aliases) aWords.push_back(a);
      for (const auto& w : aWords)
        s += "complete -c tolvane -n " + fishQuoted(aIn + " first") + " -o " + w.substr(1) + " -d " +
             fishQuoted(i.description) + "\n";
      fishOptions(s, "__tolvane_in " + formKey(c, &i), i.options);
    }
  }
  return s;
}

std::string EncodeOptions(const std::vector<Option>& pOptions) {
  std::string s;
  for (const auto& o : pOptions) {
    s += o.kind == OptionKind::Bool ? 'b' : o.kind == OptionKind::Single ? 's' : 'a';
    s += o.path ? 'p' : '-';
    s += o.name + '\t' + replaceAll(replaceAll(o.help, "\\", "\\\\"), "\n", "\\n") + '\n';
  }
  return s;
}

common::Result<std::vector<Option>> DecodeOptions(std::string_view pText) {
  std::vector<Option> aOptions;
  while (!pText.empty()) {
    size_t aEnd = pText.find('\n');
    if (aEnd == std::string_view::npos) return common::Fail("option list cut short");
    std::string_view aLine = pText.substr(0, aEnd);
    pText.remove_prefix(aEnd + 1);
    size_t aTab = aLine.find('\t');
    if (aLine.size() < 3 || aTab == std::string_view::npos || aTab < 3 ||
        std::string_view("bsa").find(aLine[0]) == std::string_view::npos || (aLine[1] != 'p' && aLine[1] != '-'))
      return common::Fail("bad option line: " + std::string(aLine));
    Option o;
    o.kind = aLine[0] == 'b' ? OptionKind::Bool : aLine[0] == 's' ? OptionKind::Single : OptionKind::Array;
    o.path = aLine[1] == 'p';
    o.name = aLine.substr(2, aTab - 2);
    for (size_t i = aTab + 1; i < aLine.size(); i++) {
      if (aLine[i] == '\\' && i + 1 < aLine.size()) {
        o.help += aLine[++i] == 'n' ? '\n' : aLine[i];
      } else {
        o.help += aLine[i];
      }
    }
    aOptions.push_back(std::move(o));
  }
  return aOptions;
}

}  // namespace docs
