"""The users command (also `management`): issuing access, automation tokens,
listing, fetching and revoking tokens, and onboarding resends."""

import base64
import json
import time

import pytest

import standin_users as su
from helpers import mode, token_id

UTC = {"TZ": "UTC"}
PROMPT = "ATTENTION: If you wish to continue then please type YES and return: "
NO_PASSWORD_WARNING = "WARNING: we recommend that you always set a password for access"


def fmt(ts: int) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ts))


def claims_of(token: str) -> dict:
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


@pytest.fixture
def admin(standin):
    return standin.issue_token("acme", "m", user="admin-user", email="admin@acme.example")


def token_requests(standin):
    return [r for r in standin.requests if r.path_only.startswith("/access-tokens")]


def users(run, token, *args, input=None):
    return run(["users", *args], token_env=token, input=input, env=UTC)


# ---------------------------------------------------------------- checks before any action

@pytest.mark.parametrize("args,message", [
    (["-file", "x.tok", "-list"], "file option must be used with getManagementToken option"),
    (["-add", "a@b.example", "-admin", "-delegate"],
     "only one of the admin, delegate, pentest and automation options may be used"),
    (["-add", "a@b.example", "-pentest", "-automation"],
     "only one of the admin, delegate, pentest and automation options may be used"),
    (["-list", "-automation"], "the options admin, delegate, pentest or automation can only be used with add"),
    (["-expireAfter", "1d", "-list"], "expireAfter option must be used with add option"),
    (["-userName", "x", "-list"], "userName option must be used with add option"),
    (["-noPassword", "-list"], "noPassword option must be used with add option"),
])
def test_refusals_before_any_request(standin, run, admin, args, message):
    result = users(run, admin, *args)
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert token_requests(standin) == []


def test_admin_role_required_first(standin, run):
    dev = standin.issue_token("acme", "")
    result = users(run, dev, "-list", "-file", "x")
    assert (result.returncode, result.stdout) == (1, "user operations require an admin role\n")


def test_help_and_the_management_alias(standin, run, admin):
    result = users(run, admin)
    assert result.returncode == 0 and result.stdout == ""
    assert "  -add value\n    \tprovide access to user with the given email address (developer role by default)\n" \
           "  -admin\n    \tadd a user with the administration role\n" in result.stderr
    alias = run(["management", "-list"], token_env=admin, env=UTC)
    assert alias.returncode == 0
    assert alias.stdout.startswith("1 user role:\n admin-")
    assert "management" not in run([], env=UTC).stdout


# ---------------------------------------------------------------- issuing access

@pytest.mark.parametrize("option,role,flag", [
    (None, "dev", None), ("-admin", "admin", "isAdmin"), ("-delegate", "delegate", "isDelegate"),
    ("-pentest", "pentest", "isPentest"),
])
def test_add_each_role_sends_onboarding(standin, run, admin, option, role, flag):
    args = ["-add", "new.user@corp.example"] + ([option] if option else [])
    result = users(run, admin, *args, input="YES\n")
    assert result.returncode == 0, result.stdout
    assert result.stdout == (f"WARNING: you are adding {role} role access to account acme for "
                             f"new.user@corp.example (new.user)\n" + PROMPT +
                             "onboarding email has been sent to new.user@corp.example\n")
    (body,) = standin.account("acme").data["access_token_requests"]
    assert body == {"userEmail": "new.user@corp.example", "userName": "new.user",
                    "isAdmin": flag == "isAdmin", "isDelegate": flag == "isDelegate",
                    "isPentest": flag == "isPentest", "isAutomation": False,
                    "expiryTime": standin.token_state(admin).claims["exp"], "requirePassword": True}
    assert standin.emails[-1]["to"] == "new.user@corp.example"


@pytest.mark.parametrize("email", [
    "New.User@corp.example", "a@b", "a@b.c", "a b@corp.example", "a@corp.example\n", "@corp.example",
    "a@corp.toolongtopleveldomainxxxxxxxx",
])
def test_badly_formatted_addresses_are_refused(standin, run, admin, email):
    result = users(run, admin, "-add", email)
    assert (result.returncode, result.stdout) == (1, f"{email} is not a validly formatted email address\n")
    assert token_requests(standin) == []


def test_expiry_rules(standin, run):
    exp = int(time.time()) + 200 * 86400
    admin = standin.issue_token("acme", "m", exp=exp)
    for value in ("30m", "0d", "x1d"):
        result = users(run, admin, "-add", "a@corp.example", "-expireAfter", value)
        assert (result.returncode, result.stdout) == (1, "invalid duration\n")
    result = users(run, admin, "-add", "a@corp.example", "-expireAfter", "2y")
    assert (result.returncode, result.stdout) == (1, f"cannot have an expiry time after {fmt(exp)}\n")
    assert token_requests(standin) == []
    # Minutes are not read: 1h30m is one hour, and a named user keeps the name.
    before = int(time.time())
    result = users(run, admin, "-add", "a@corp.example", "-expireAfter", "1h30m", "-userName", "Alice Smith",
                   input="YES\n")
    assert result.returncode == 0, result.stdout
    assert "for a@corp.example (Alice Smith)\n" in result.stdout
    (body,) = standin.account("acme").data["access_token_requests"]
    assert before + 3600 <= body["expiryTime"] <= int(time.time()) + 3600
    assert body["userName"] == "Alice Smith"


def test_automation_without_password_asks_once_and_writes_the_token(standin, run, admin, home):
    result = users(run, admin, "-add", "ci@corp.example", "-automation", "-noPassword", input="YES\n")
    assert result.returncode == 0, result.stdout
    (body,) = standin.account("acme").data["access_token_requests"]
    assert (body["isAutomation"], body["requirePassword"]) == (True, False)
    created = [t.token for t in su.listed(standin, "acme") if t.rls == "a"]
    assert len(created) == 1
    name = token_id(created[0], "automation") + ".tok"
    assert result.stdout == (
        "WARNING: you are adding automation role access to account acme for ci@corp.example (ci)\n" + PROMPT +
        f"automation management token written to {name}\n"
        "set this in an TOLVANE_MANAGEMENT_TOKEN environment variable on the machine that requires it\n")
    assert result.stdout.count(PROMPT) == 1
    path = home / name
    assert mode(path) == 0o600
    assert path.read_text() == created[0]
    assert claims_of(path.read_text())["eml"] == "ci@corp.example"
    assert list(home.glob(".*tmp*")) == []


@pytest.mark.parametrize("answers,sent", [("no\n", False), ("YES\nno\n", False), ("YES\nYES\n", True)])
def test_no_password_for_a_user_asks_twice(standin, run, admin, answers, sent):
    result = users(run, admin, "-add", "a@corp.example", "-noPassword", input=answers)
    assert result.stdout.startswith(NO_PASSWORD_WARNING + "\n" + PROMPT)
    if sent:
        assert result.returncode == 0
        assert standin.account("acme").data["access_token_requests"][0]["requirePassword"] is False
    else:
        assert result.stdout.endswith("adding user access aborted\n") and result.returncode == 1
        assert [r for r in token_requests(standin) if r.method == "POST"] == []


def test_add_refused_by_the_service(standin, run, admin, home):
    standin.set_reply("POST", "/access-tokens/", 409, {"Message": "user already exists"})
    result = users(run, admin, "-add", "a@corp.example", input="YES\n")
    assert result.stdout.endswith(PROMPT + "error: user already exists\n") and result.returncode == 1
    standin.set_reply("POST", "/access-tokens/", 201, "")
    result = users(run, admin, "-add", "a@corp.example", input="YES\n")
    assert result.stdout.endswith("error adding management token: Created\n") and result.returncode == 1
    # An automation reply without a token writes no file.
    standin.set_reply("POST", "/access-tokens/", 201, {"isPasswordProtected": False})
    result = users(run, admin, "-add", "ci@corp.example", "-automation", input="YES\n")
    assert result.stdout.endswith("management token: accessToken: missing\n") and result.returncode == 1
    assert list(home.glob("*.tok")) == []


# ---------------------------------------------------------------- listing

def test_list_skips_support_tokens_and_aligns_ids(standin, run):
    exp = int(time.time()) + 30 * 86400
    admin = standin.issue_token("acme", "m", user="Ann", email="ann@acme.example", exp=exp)
    dev = standin.issue_token("acme", "", user="Dev", email="dev@acme.example", exp=exp + 60,
                              password="secret word")
    standin.issue_token("acme", "s", user="Support", email="support@tolvane.example")
    standin.issue_token("beta", "", user="Other")  # another account's token is not listed
    result = users(run, admin, "-list")
    assert result.returncode == 0, result.stdout
    admin_id, dev_id = token_id(admin, "admin"), token_id(dev, "dev")
    assert result.stdout == (
        "2 user roles:\n"
        f" {admin_id} ann@acme.example, Ann, expires {fmt(exp)}\n"
        f" {dev_id}   dev@acme.example, Dev, expires {fmt(exp + 60)}, password protected\n")


def test_list_reports_undecodable_entries_and_read_failures(standin, run, admin):
    broken = standin.craft_token({"iss": "tolvane-cli", "cst": "acme", "rls": "", "usr": "x", "exp": 1},
                                 register=True)
    result = users(run, admin, "-list")
    assert result.stdout.startswith(f"{token_id(broken, 'dev')}: error: no eml claim\n1 user role:\n")
    standin.set_reply("GET", "/access-tokens/", 200, "")
    result = users(run, admin, "-list")
    assert (result.returncode, result.stdout) == (1, "could not get management tokens, error: OK\n")


# ---------------------------------------------------------------- fetching, revoking, resending

def test_get_management_token_into_a_file(standin, run, admin, home):
    other = su.revocable_token(standin, "acme", "l")
    other_id = token_id(other, "delegate")
    result = users(run, admin, "-getManagementToken", other_id, "-file", "sub.tok")
    assert (result.returncode, result.stdout) == (0, "management token written to sub.tok\n")
    assert (home / "sub.tok").read_text() == other and mode(home / "sub.tok") == 0o600
    result = users(run, admin, "-getManagementToken", other_id)
    assert result.stdout == f"management token written to {other_id}.tok\n"
    assert (home / f"{other_id}.tok").read_text() == other
    result = users(run, admin, "-getManagementToken", "dev-0000")
    assert (result.returncode, result.stdout) == (1, "management token not found\n")
    result = users(run, admin, "-getManagementToken", other_id, "-file", "missing/dir/x.tok")
    assert result.returncode == 1 and result.stdout.startswith("open missing/dir/x.tok: ")


def test_revoke_refusals_come_before_any_confirmation(standin, run, admin):
    signup = standin.issue_token("acme", "")
    for target, message in [
        (token_id(admin, "admin"), "cannot revoke access provided at signup, contact Tolvane support if you need "
                                   "to do this"),
        (token_id(signup, "dev"), "cannot revoke access provided at signup, contact Tolvane support if you need "
                                  "to do this"),
    ]:
        result = users(run, admin, "-revoke", target, input="YES\n")
        assert (result.returncode, result.stdout) == (1, message + "\n")
    cli_admin = su.revocable_token(standin, "acme", "m")
    result = users(run, cli_admin, "-revoke", token_id(cli_admin, "admin"), input="YES\n")
    assert (result.returncode, result.stdout) == (1, "cannot revoke access to the role you are currently using\n")
    assert [r for r in token_requests(standin) if r.method == "PUT"] == []
    assert not standin.token_state(cli_admin).revoked


@pytest.mark.parametrize("answer,revoked", [("YES\n", True), ("no\n", False)])
def test_revoke_after_confirmation(standin, run, admin, answer, revoked):
    exp = int(time.time()) + 86400
    target = su.revocable_token(standin, "acme", "", user="Bob", email="bob@acme.example", exp=exp)
    target_id = token_id(target, "dev")
    result = users(run, admin, "-revoke", target_id, input=answer)
    assert result.stdout.startswith(f"WARNING: you are revoking {target_id} for bob@acme.example, Bob, expires "
                                    f"{fmt(exp)}\n" + PROMPT)
    assert standin.token_state(target).revoked is revoked
    if revoked:
        assert result.stdout.endswith(f"user access {target_id} revoked\n") and result.returncode == 0
        (put,) = [r for r in token_requests(standin) if r.method == "PUT"]
        assert put.json() == {"accessToken": target, "isPasswordProtected": False}
    else:
        assert result.stdout.endswith("user role revocation aborted\n") and result.returncode == 1


def test_send_onboarding_to_existing_users_only(standin, run, admin):
    standin.issue_token("acme", "", email="known@acme.example")
    result = users(run, admin, "-sendOnboardingTo", "Known@acme.example")
    assert (result.returncode, result.stdout) == (
        1, "email Known@acme.example is not associated with any existing users\n")
    result = users(run, admin, "-sendOnboardingTo", "known@acme.example")
    assert (result.returncode, result.stdout) == (0, "onboarding email has been sent to known@acme.example\n")
    (post,) = [r for r in token_requests(standin) if r.path_only == "/access-tokens-resend/"]
    assert post.json() == {"userEmail": "known@acme.example"}
    assert standin.emails[-1]["to"] == "known@acme.example"
