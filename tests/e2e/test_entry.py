"""The entry point: banner and usage, choice of the token in use, token files,
the argument vector seen by the option parser, and the parser's messages."""

import pytest

from standin import TOOL_VERSION

from helpers import (NO_ROLE_TOOL, SERVICE_WORD, UNKNOWN_TAIL, USAGE, config_file,
                     token_id)

ENV_WARNING = ("WARNING: active role being overridden by TOLVANE_MANAGEMENT_TOKEN "
               "environment variable\n")

PASSWORD_HELP = ("  -clearWithCode value\n"
                 "    \tclear password for the current user role given a reset code\n"
                 "  -sendCode\n"
                 "    \tsend a password reset code to the email associated with the current "
                 "user role\n"
                 "  -setWithCode value\n"
                 "    \tset a password for current user role given a reset code\n")


def test_no_command_word_prints_banner_and_usage(run):
    r = run([])
    assert r.stdout == f"Tolvane Tool {TOOL_VERSION}\n\n" + USAGE
    assert "\n  api             manage the API domains to be protected with Tolvane\n" in r.stdout
    assert ("\n  playintegrity   manage Play Integrity for validating instances of apps on "
            "Android devices\n") in r.stdout
    assert "management" not in r.stdout
    assert r.stderr == ""
    assert r.returncode == 1


def test_unknown_word_with_a_working_token(standin, run):
    token = standin.issue_token("acme")
    r = run([SERVICE_WORD], token_env=token)
    assert r.stdout == UNKNOWN_TAIL
    assert r.returncode == 1
    # Dispatch comes last: the login step and the version check ran first.
    assert [q.path for q in standin.requests] == ["/ppat/status/"]


def test_command_words_are_case_sensitive(standin, run):
    r = run(["WHOAMI"], token_env=standin.issue_token("acme"))
    assert r.stdout == USAGE + "unknown command WHOAMI\n"
    assert r.returncode == 1


@pytest.mark.parametrize("accounts, expected", [
    ({}, NO_ROLE_TOOL),
    ({"acme": {"admin": "ADMIN"}},
     "there is no active role, available role selection commands for account acme:\n"
     "  eval `tolvane role admin`\n"),
    ({"acme": {"dev": "DEV"}, "beta": {"dev": "DEV2"}},
     "there is no active role, available role selection commands:\n"
     "  eval `tolvane role dev acme`\n  eval `tolvane role dev beta`\n"),
], ids=["no-config", "only-admin", "two-accounts"])
def test_without_a_token_the_run_ends_before_dispatch(standin, run, write_config,
                                                      accounts, expected):
    tokens = {"ADMIN": standin.issue_token("acme", "m"), "DEV": standin.issue_token("acme"),
              "DEV2": standin.issue_token("beta")}
    if accounts:
        write_config({a: {r: tokens[t] for r, t in roles.items()} for a, roles in accounts.items()})
    r = run([SERVICE_WORD])
    assert r.stdout == expected
    assert r.returncode == 1
    assert standin.requests == []


@pytest.mark.parametrize("word", ["init", "role", "whoami", SERVICE_WORD])
def test_bad_environment_token_blocks_every_command(run, word):
    r = run([word], token_env="abc")
    assert r.stdout == ("TOLVANE_MANAGEMENT_TOKEN error: invalid management token: "
                        "token contains an invalid number of segments\n")
    assert r.returncode == 1


@pytest.mark.parametrize("word", ["init", "role", "whoami"])
def test_invalid_configuration_blocks_every_command(standin, run, write_config, home, word):
    write_config(raw="[")
    r = run([word], token_env=standin.issue_token("acme"))
    assert r.stdout == (f"cannot load configuration file: file {config_file(home)} "
                        "content is not valid JSON\n")
    assert r.returncode == 1


def test_init_and_role_need_no_token(run):
    assert run(["role"]).returncode == 0
    assert run(["init"]).returncode == 0


@pytest.fixture
def tokens(standin):
    """Tokens of distinct users, so whoami shows which one is in use."""
    return {name: standin.issue_token("acme", user=name) for name in ("role", "env", "file")}


def write_token_file(home, name, text):
    path = home / name
    path.write_text(text)
    return path


@pytest.mark.parametrize("use_role, use_env, use_file, used, warnings", [
    (True, False, False, "role", ""),
    (False, True, False, "env", ""),
    (True, True, False, "env", ENV_WARNING),
    (True, False, True, "file",
     "WARNING: active role being overridden by management token parameter tok.txt\n"),
    (True, True, True, "file", ENV_WARNING),
    (False, True, True, "file", ""),
])
def test_token_precedence_and_warnings(run, write_config, home, tokens,
                                       use_role, use_env, use_file, used, warnings):
    if use_role:
        write_config({"acme": {"dev": tokens["role"]}})
    args = ["whoami"]
    if use_file:
        write_token_file(home, "tok.txt", tokens["file"] + "\n")
        args.append("tok.txt")
    r = run(args, token_env=tokens["env"] if use_env else None)
    assert r.returncode == 0
    assert r.stdout.startswith(warnings + "admin: ")
    assert f"name: {used}\n" in r.stdout
    assert f"ID: {token_id(tokens[used], 'dev')}\n" in r.stdout


@pytest.mark.parametrize("layout", ["trailing-lf", "lines-of-20", "spaces-and-lf"])
def test_token_file_line_feeds_and_spaces_are_removed(standin, run, home, layout):
    token = standin.issue_token("acme", user="filed")
    text = {"trailing-lf": token + "\n",
            "lines-of-20": "\n".join(token[i:i + 20] for i in range(0, len(token), 20)) + "\n",
            "spaces-and-lf": "  " + " ".join(token[i:i + 30] for i in range(0, len(token), 30))
                             + " \n\n"}[layout]
    write_token_file(home, "extra", text)
    r = run(["whoami", "extra"])
    assert r.returncode == 0, r.stdout
    assert "name: filed\n" in r.stdout


def test_token_file_carriage_returns_are_kept_and_decoding_fails(standin, run, home):
    token = standin.issue_token("acme")
    write_token_file(home, "crlf.txt",
                     "\r\n".join(token[i:i + 20] for i in range(0, len(token), 20)) + "\r\n")
    r = run(["whoami", "crlf.txt"])
    assert r.stdout.startswith("failed to decode management token from file crlf.txt, "
                               "error: invalid management token: ")
    assert r.stdout.count("\n") == 1
    assert r.returncode == 1
    assert standin.requests == []


@pytest.mark.parametrize("arg, expected", [
    ("", "failed to load management token from file , error: "),
    ("adir", "failed to load management token from file adir, error: "),
])
def test_unreadable_token_file(run, home, arg, expected):
    (home / "adir").mkdir()
    r = run(["whoami", arg])
    assert r.stdout.startswith(expected)
    assert r.returncode == 1


def test_missing_file_after_the_word_is_not_a_token_file(standin, run):
    # "missing" does not exist, so it stays an argument and the environment token is used.
    r = run(["whoami", "missing"], token_env=standin.issue_token("acme", user="envuser"))
    assert r.returncode == 0
    assert "name: envuser\n" in r.stdout


@pytest.mark.parametrize("with_file", [False, True])
@pytest.mark.parametrize("args, message, status", [
    (["-nosuch"], "flag provided but not defined: -nosuch\n", 2),
    (["---x"], "bad flag syntax: ---x\n", 2),
    (["-=x"], "bad flag syntax: -=x\n", 2),
    (["-setWithCode"], "flag needs an argument: -setWithCode\n", 2),
    (["--sendCode=maybe"], "invalid boolean value \"maybe\" for -sendCode: parse error\n", 2),
    (["-help"], "", 0),
    (["--h"], "", 0),
])
def test_parser_messages_name_the_command(standin, run, home, with_file, args, message, status):
    token = standin.issue_token("acme")
    prefix = []
    if with_file:
        write_token_file(home, "t", token)
        prefix = ["t"]
    r = run(["password"] + prefix + args, token_env=None if with_file else token)
    assert r.stderr == message + "Usage of tolvane password:\n" + PASSWORD_HELP
    assert r.stdout == ""
    assert r.returncode == status
    assert standin.requests == []


@pytest.mark.parametrize("args", [[], ["stray"], ["-sendCode", "false"], ["--", "-sendCode"]])
def test_help_list_without_options_or_with_stray_arguments(standin, run, args):
    r = run(["password"] + args, token_env=standin.issue_token("acme"))
    assert r.stderr == PASSWORD_HELP
    assert r.stdout == ""
    assert r.returncode == 0
    assert standin.requests == []


@pytest.mark.parametrize("args, message", [
    (["-setWithCode", "a", "-setWithCode", "b"], "setWithCode option used multiple times\n"),
    (["-clearWithCode=a", "--clearWithCode", "b"], "clearWithCode option used multiple times\n"),
])
def test_once_only_option_given_twice(standin, run, args, message):
    r = run(["password"] + args, token_env=standin.issue_token("acme"))
    assert r.stdout == message
    assert r.returncode == 1
    assert standin.requests == []


def test_empty_value_counts_as_not_given_and_may_be_repeated(standin, run):
    r = run(["password", "-setWithCode=", "-setWithCode="], token_env=standin.issue_token("acme"))
    assert r.returncode == 0
    assert standin.requests == []


@pytest.mark.parametrize("word", ["password", "support", "whoami"])
def test_local_commands_skip_login_version_check_and_support_refresh(standin, run, write_config,
                                                                     read_config, word):
    token = standin.issue_token("acme", password="secret1")
    write_config({"acme": {"dev": token}})
    standin.latest_version = "4.0"
    r = run([word, "-sendCode"] if word == "password" else [word])
    assert "enter password:" not in r.stdout
    assert "format error" not in r.stdout
    assert r.returncode == 0, r.stdout
    assert standin.requests_to("/verify-access/") == []
    assert len(standin.requests_to("/support/")) == (1 if word == "support" else 0)
    assert "st" not in read_config()["iac"]["acme"]
