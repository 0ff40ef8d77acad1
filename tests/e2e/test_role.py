"""The role command: listing the selection commands, the shell command that
selects a role, and its refusals."""

import os
import subprocess

import pytest

from conftest import TOOL_BIN, tool_env

DOT = "  tolvane role .\n"


@pytest.mark.parametrize("accounts, expected", [
    ({}, "no roles available, use \"tolvane init\" to add them\n"),
    ({"acme": ["dev", "admin"]},
     "available role selection commands for account acme:\n"
     "  eval `tolvane role admin`\n  eval `tolvane role dev`\n" + DOT),
    ({"beta": ["dev"], "acme": ["dev", "admin"]},
     "available role selection commands:\n"
     "  eval `tolvane role admin acme`\n  eval `tolvane role dev acme`\n"
     "  eval `tolvane role dev beta`\n" + DOT),
], ids=["none", "one-account", "two-accounts"])
def test_listing_goes_to_stderr(standin, run, write_config, accounts, expected):
    if accounts:
        write_config({a: {r: standin.issue_token(a, "m" if r == "admin" else "") for r in roles}
                      for a, roles in accounts.items()})
    r = run(["role"])
    assert r.stderr == expected
    assert r.stdout == ""
    assert r.returncode == 0


def shell_select(home, standin, argv, form, cwd):
    """Evaluates the output of `tolvane role <argv>` in /bin/sh the way the
    listing shows it (unquoted back quotes) or quoted; returns TOLVANE_ROLE."""
    subst = '`"$T" role "$@"`' if form == "backquotes" else '"$("$T" role "$@")"'
    script = f'eval {subst} && printf "%s" "${{TOLVANE_ROLE-unset}}"'
    env = tool_env(home, standin.ca_file, extra={"T": str(TOOL_BIN)})
    r = subprocess.run(["/bin/sh", "-c", script, "sh", *argv], capture_output=True,
                       env=env, cwd=cwd, timeout=30)
    return r.returncode, r.stdout.decode(errors="surrogateescape")


HOSTILE_ACCOUNT = "a'b \"q\" $(touch ran1) `touch ran2`  *  x\t%s\\n;|&>o<i"
HOSTILE_ROLE = "r$(touch ran3)'`touch ran4`\n"


@pytest.mark.parametrize("form", ["backquotes", "quoted"])
@pytest.mark.parametrize("accounts, argv, value", [
    ({"acme": ["dev", "admin"]}, ["admin"], "admin:acme"),
    ({"acme": ["dev"], "beta": ["dev"]}, ["dev", "beta"], "dev:beta"),
    ({HOSTILE_ACCOUNT: [HOSTILE_ROLE]}, [HOSTILE_ROLE], f"{HOSTILE_ROLE}:{HOSTILE_ACCOUNT}"),
    ({HOSTILE_ACCOUNT: ["dev"], "acme": ["dev"]}, ["dev", HOSTILE_ACCOUNT],
     f"dev:{HOSTILE_ACCOUNT}"),
], ids=["one-account", "named-account", "hostile-role", "hostile-account"])
def test_selection_command_sets_the_variable_literally(standin, home, write_config, tmp_path,
                                                       form, accounts, argv, value):
    write_config({a: {r: "x" for r in roles} for a, roles in accounts.items()})
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    (cwd / "some-file").write_text("globs would find me")
    status, out = shell_select(home, standin, argv, form, cwd)
    assert status == 0
    assert out == value
    assert sorted(os.listdir(cwd)) == ["some-file"]


@pytest.mark.parametrize("accounts, argv", [
    ({"acme": ["dev"]}, ["admin"]),
    ({"acme": ["dev"]}, ["dev", "beta"]),
    ({}, ["dev"]),
    ({"acme": ["dev"], "beta": ["dev"]}, ["dev"]),
], ids=["unknown-role", "unknown-account", "no-accounts", "account-needed"])
def test_unknown_role_or_account_prints_nothing_to_evaluate(run, write_config, accounts, argv):
    write_config({a: {r: "x" for r in roles} for a, roles in accounts.items()})
    r = run(["role"] + argv)
    assert r.stdout == ""
    assert r.stderr.endswith("\n") and r.stderr.count("\n") == 1
    assert r.returncode == 1


def test_wrong_number_of_parameters(run):
    r = run(["role", "a", "b", "c"])
    assert r.stderr == "incorrect number of parameters to role subcommand\n"
    assert r.stdout == ""
    assert r.returncode == 1


def test_dot_without_an_active_role(run, standin, write_config):
    write_config({"acme": {"admin": standin.issue_token("acme", "m")}})
    r = run(["role", "."])
    assert r.stderr == "there is no active role\n"
    assert r.returncode == 1


@pytest.mark.parametrize("role_env, active", [
    (None, "dev"),
    ("admin:acme", "admin"),
    ("admin:acme:x", "dev"),
    ("nosuch:acme", "dev"),
])
def test_active_role_choice(standin, run, write_config, role_env, active):
    tokens = {"dev": standin.issue_token("acme", user="dev-u"),
              "admin": standin.issue_token("acme", "m", user="admin-u")}
    write_config({"acme": tokens})
    r = run(["whoami"], env={"TOLVANE_ROLE": role_env})
    assert f"name: {active}-u\n" in r.stdout
    assert r.returncode == 0


def test_two_accounts_need_the_role_variable(standin, run, write_config):
    write_config({"acme": {"dev": standin.issue_token("acme", user="a")},
                  "beta": {"dev": standin.issue_token("beta", user="b")}})
    assert run(["whoami"]).returncode == 1
    r = run(["whoami"], env={"TOLVANE_ROLE": "dev:beta"})
    assert "name: b\n" in r.stdout
