"""The shell completions made at build time (tolvane.bash, _tolvane and
tolvane.fish beside the binary), driven through real bash, zsh and fish.

bash: the completion function called with COMP_WORDS and COMP_CWORD set as
bash-completion sets them. zsh: an interactive zsh -f under zpty, a Tab sent
and the matches caught in a wrapper of compadd. fish: complete -C.
A shell that is not installed skips its cases.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import TOOL_BIN

pytestmark = pytest.mark.no_tool

BUILD = TOOL_BIN.parent
FILES = {"bash": "tolvane.bash", "zsh": "_tolvane", "fish": "tolvane.fish"}
SHELLS = sorted(FILES)

BASH_DRIVER = r'''
source "$0"
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
_tolvane tolvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''

# Sourced by the zsh under the pty: every match offered is appended to $TV_HITS.
ZSH_SETUP = r'''
PROMPT=
autoload -U compinit
compinit -u -D
source $TV_ZSH_FILE
bindkey '^I' complete-word
compadd() {
  if (( ${@[(I)-[OAD]]} )); then
    builtin compadd "$@"
    return
  fi
  local -a __hits
  builtin compadd -A __hits "$@"
  (( $#__hits )) && print -rl -- $__hits >> $TV_HITS
  builtin compadd "$@"
}
comppostfuncs=(exit)
'''

ZSH_DRIVER = r'''
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "source $TV_ZSH_SETUP"
zpty -w z "$1"$'\t'
while zpty -r z; do :; done >/dev/null
'''


@pytest.fixture
def complete(tmp_path):
    """complete(shell, words) -> what the shell offers for the last word."""
    def run(shell, words):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path), "LC_ALL": "C.UTF-8"}
        script = BUILD / FILES[shell]
        if not script.is_file():
            pytest.skip(f"{script} not built (the docs target)")
        if shutil.which(shell) is None:
            pytest.skip(f"{shell} is not installed")
        if shell == "bash":
            out = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, str(script), "tolvane", *words],
                                 env=env, capture_output=True, text=True, timeout=30, check=True).stdout
        elif shell == "zsh":
            setup, hits = tmp_path / "setup.zsh", tmp_path / "hits"
            setup.write_text(ZSH_SETUP)
            hits.unlink(missing_ok=True)
            subprocess.run(["zsh", "-f", "-c", ZSH_DRIVER, "zsh", " ".join(["tolvane", *words])], timeout=30,
                           check=True, env=dict(env, TV_ZSH_FILE=str(script), TV_ZSH_SETUP=str(setup),
                                                TV_HITS=str(hits)))
            out = hits.read_text() if hits.exists() else ""
        else:
            line = " ".join(["tolvane", *words])
            out = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
                                  str(script), line],
                                 env=env, capture_output=True, text=True, timeout=30, check=True).stdout
            # fish 4 adds its own fuzzy matches (-d finds -add); a Tab offers
            # the prefix matches first, and those are the script's.
            word = words[-1] if words else ""
            out = "\n".join(entry.split("\t")[0] for entry in out.splitlines()
                            if entry.startswith(word))
        return sorted(set(filter(None, out.splitlines())))

    return run


CASES = [
    # (words, the last one being completed), exactly what is offered
    (["sd"], ["sdk"]),
    (["man"], ["management"]),
    (["sdk", "-getL"], ["-getLibrary"]),
    (["sdk", "-list", "-w"], ["-watchOS"]),  # a boolean is followed by options
    (["sdk", "-libraryID", "x", "-getConfigS"], ["-getConfigString"]),
    (["sdk", "token.tok", "-getL"], ["-getLibrary"]),  # after a management token file
    (["secret", "-getJ"], ["-getJWK", "-getJWKS"]),
    (["web", "-h"], ["-hcaptcha"]),  # an integration word first
    (["web", "-se"], ["-setRefreshTokenLifetime", "-setTokenLifetime"]),
    (["web", "-hcaptcha", "-d"], ["-domain"]),
    (["web", "-recaptcha", "-ac"], ["-action"]),
    (["web", "-fingerprintjs", "-maxB"], ["-maxBotProbability"]),
    (["web", "-list", "-h"], []),  # no integration after an option
    (["whoami", "-"], []),
]


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("words,offered", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_words_and_options(complete, shell, words, offered):
    assert complete(shell, words) == offered


@pytest.mark.parametrize("shell", SHELLS)
def test_management_completes_as_users(complete, shell):
    users = complete(shell, ["users", "-"])
    assert "-getManagementToken" in users and "-admin" in users
    assert complete(shell, ["management", "-"]) == users


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("words", [["sdk", "-getLibrary"], ["registration", "-add"], ["users", "-file"], ["init"]],
                         ids=lambda w: " ".join(w))
def test_a_path_completes_files_and_folders(complete, tmp_path, shell, words):
    folder = tmp_path / "pkgs"
    (folder / "libdir").mkdir(parents=True)
    for name in ["lib.aar", "libx.zip", "other.txt"]:
        (folder / name).write_text("")
    offered = complete(shell, [*words, f"{folder}/li"])
    assert sorted(Path(p.rstrip("/")).name for p in offered) == ["lib.aar", "libdir", "libx.zip"]


def test_a_text_value_completes_nothing(complete):
    # zsh shows the value's name as a message, with no match to catch.
    for shell in SHELLS:
        assert complete(shell, ["sdk", "-libraryID", ""]) == [], shell


@pytest.mark.parametrize("line,offered", [
    (["sdk", "--getL"], ["--getLibrary"]),
    (["sdk", "-getLibrary=lib"], ["lib.aar"]),
    (["sdk", "-getLibrary", "=", "lib"], ["lib.aar"]),  # as COMP_WORDBREAKS splits it
], ids=["double dash", "one word", "three words"])
def test_bash_forms_of_an_option(complete, tmp_path, line, offered, monkeypatch):
    (tmp_path / "lib.aar").write_text("")
    monkeypatch.chdir(tmp_path)
    assert complete("bash", line) == offered


@pytest.mark.parametrize("accounts,words,offered", [
    ({"acme": ["dev", "admin"]}, ["role", ""], ["admin", "dev"]),
    ({"acme": ["dev", "admin"], "beta": ["dev", "ops"]}, ["role", "d"], ["dev"]),
    ({"acme": ["dev", "admin"], "beta": ["dev", "ops"]}, ["role", ""], ["admin", "dev", "ops"]),
    ({"acme": ["dev"]}, ["role", "dev", ""], []),  # the account is not completed
    ({}, ["role", ""], []),
    ({"acme": ["$(date>ran)"]}, ["role", ""], ["$(date>ran)"]),  # offered as listed, never run
], ids=["one-account", "prefix", "two-accounts", "after-the-role", "no-roles", "not-expanded"])
def test_bash_completes_role_names_from_the_listing(complete, tmp_path, monkeypatch, accounts, words, offered):
    """From `tolvane role`'s own listing, which reads ~/.tolvane and sends no request."""
    if not TOOL_BIN.is_file():
        pytest.skip(f"{TOOL_BIN} not built")
    (tmp_path / ".tolvane").write_text(json.dumps(
        {"iac": {a: {"atr": {r: "x" for r in roles}} for a, roles in accounts.items()}, "ppm": {}}))
    (tmp_path / ".tolvane").chmod(0o600)
    monkeypatch.setenv("PATH", f"{TOOL_BIN.parent}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}")
    monkeypatch.chdir(tmp_path)
    assert complete("bash", words) == offered
    assert not (tmp_path / "ran").exists()


@pytest.mark.parametrize("shell,check", [
    ("bash", ["bash", "-n"]),
    ("zsh", ["zsh", "-n"]),
    ("fish", ["fish", "--no-execute"]),
])
def test_scripts_parse(shell, check):
    script = BUILD / FILES[shell]
    if not script.is_file() or shutil.which(shell) is None:
        pytest.skip(f"{script} not built or {shell} not installed")
    result = subprocess.run([*check, str(script)], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0 and result.stderr == "", result.stderr
