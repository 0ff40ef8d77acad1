"""The login step of password-protected tokens, the access tokens built for
every later request, and the extension of a session with `tolvane role .`."""

import base64
import hashlib

import pytest

from helpers import (PASSWORD, SERVICE_WORD, UNKNOWN_TAIL, answer_prompts, config_file,
                     login_proof, mode, ppm_of, token_key)

ADMIN_WARNING = "WARNING: consider whether you can switch to a lower privilege role\n"


@pytest.fixture
def protected(standin, write_config):
    """A dev token of acme with a password set, as the active role."""
    token = standin.issue_token("acme", password=PASSWORD)
    write_config({"acme": {"dev": token}})
    return token


def test_first_run_prompts_once_and_stores_the_proof(standin, spawn, home, protected):
    out, status = answer_prompts(spawn([SERVICE_WORD]), [PASSWORD])
    assert out == ("active role is dev in account acme\nenter password:\n" + UNKNOWN_TAIL)
    assert status == 1
    assert ppm_of(home) == {token_key(protected): login_proof(standin, protected, PASSWORD)}
    assert mode(config_file(home)) == 0o600
    status_req, verify, support = standin.requests
    assert (status_req.path, status_req.credential) == ("/ppat/status/", "token")
    assert (verify.path, verify.credential, verify.status) == ("/verify-access/", "ppat", 200)
    assert verify.ppat.ok, verify.ppat.reason
    assert "bodyHash" not in verify.ppat.claims
    assert support.path == "/support/"


def test_later_requests_carry_a_fresh_accepted_access_token(standin, run, write_config,
                                                            protected):
    key, entry = standin.login_entry(protected, PASSWORD)
    write_config({"acme": {"dev": protected}}, ppm={key: entry})
    for _ in range(3):
        r = run(["role", "."])
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    # No prompt without a terminal: the stored login is used as it is.
    assert run([SERVICE_WORD]).stdout == UNKNOWN_TAIL
    sessions = standin.requests_to("/ppat/new-session/")
    assert len(sessions) == 3
    for q in sessions:
        assert (q.credential, q.status) == ("ppat", 200)
        assert q.ppat.ok, q.ppat.reason
        assert q.ppat.header["kid"] == key
        expected = base64.b64encode(hashlib.sha256(b"POST /ppat/new-session/").digest()).decode()
        assert q.ppat.claims == {"managementToken": protected, "saltedPasswordHashProof":
                                 entry["sphp"], "endpointHash": expected}
    assert len({q.header("Authorization") for q in sessions}) == 3
    assert standin.requests_to("/verify-access/") == []


def test_wrong_password_stores_nothing(standin, spawn, home, protected):
    before = config_file(home).read_bytes()
    out, status = answer_prompts(spawn([SERVICE_WORD]), ["not the password"])
    assert out.endswith("enter password:\n"
                        "password incorrect, please try again (or perform a password reset)\n")
    assert status == 1
    assert config_file(home).read_bytes() == before
    assert standin.requests_to("/support/") == []


@pytest.mark.parametrize("rls, source, expected_head", [
    ("", "role", "active role is dev in account acme\n"),
    ("m", "role", "active role is admin in account acme\n" + ADMIN_WARNING),
    ("sm", "role", "active role is support in account acme\n"),
    ("m", "env", ""),
])
def test_changed_session_key_prompts_again(standin, spawn, write_config, home,
                                           rls, source, expected_head):
    token = standin.issue_token("acme", rls, password=PASSWORD)
    role = {"": "dev", "m": "admin", "sm": "support"}[rls]
    key, entry = standin.login_entry(token, PASSWORD)
    write_config({"acme": {role: token}} if source == "role" else {}, ppm={key: entry})
    standin.rotate_session_key(token)
    child = spawn([SERVICE_WORD], token_env=token if source == "env" else None,
                  env={"TOLVANE_ROLE": f"{role}:acme"})
    out, status = answer_prompts(child, [PASSWORD])
    assert out == expected_head + "enter password:\n" + UNKNOWN_TAIL
    new_entry = ppm_of(home)[key]
    assert new_entry != entry
    assert new_entry == login_proof(standin, token, PASSWORD)


def test_password_cleared_on_the_service_removes_the_stored_login(standin, run, home,
                                                                  write_config, read_config,
                                                                  protected):
    key, entry = standin.login_entry(protected, PASSWORD)
    write_config({"acme": {"dev": protected}}, ppm={key: entry})
    standin.clear_password(protected)
    r = run([SERVICE_WORD])
    assert r.stdout == UNKNOWN_TAIL
    assert read_config()["ppm"] == {}
    assert mode(config_file(home)) == 0o600


def test_without_a_terminal_the_password_cannot_be_entered(standin, run, protected, home):
    r = run([SERVICE_WORD], input=PASSWORD + "\n")
    assert r.stdout == ("active role is dev in account acme\nenter password:\n"
                        "login password entry aborted\n")
    assert r.returncode == 1
    assert ppm_of(home) == {}
    assert standin.requests_to("/verify-access/") == []


def test_token_that_requires_a_password_points_to_send_code(standin, run):
    r = run([SERVICE_WORD], token_env=standin.issue_token("acme", require_password=True))
    assert r.stdout == ("first use of role requiring a password to be set, obtain a reset "
                        "code by email using \"tolvane password -sendCode\"\n")
    assert r.returncode == 1


def test_no_password_no_stored_login_sends_only_the_status(standin, run, write_config):
    import time
    token = standin.issue_token("acme")
    write_config(raw='{"iac": {"acme": {"atr": {"dev": "%s"}, "st": %d}}}' % (token, time.time()))
    assert run([SERVICE_WORD]).stdout == UNKNOWN_TAIL
    assert [q.path for q in standin.requests] == ["/ppat/status/"]


def test_role_dot_extends_the_session(standin, run, write_config, protected):
    key, entry = standin.login_entry(protected, PASSWORD)
    write_config({"acme": {"dev": protected}}, ppm={key: entry})
    state = standin.token_state(protected)
    state.soft_expiry = 1
    r = run(["role", "."])
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert state.soft_expiry > 1
    assert [q.path for q in standin.requests] == ["/ppat/status/", "/ppat/new-session/"]


@pytest.mark.parametrize("case", ["outdated-key", "no-stored-login"])
def test_role_dot_sends_nothing_without_a_current_login(standin, run, write_config, protected,
                                                         case):
    key, entry = standin.login_entry(protected, PASSWORD)
    if case == "outdated-key":
        write_config({"acme": {"dev": protected}}, ppm={key: entry})
        standin.rotate_session_key(protected)
    r = run(["role", "."])
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert standin.requests_to("/ppat/new-session/") == []
    assert len(standin.requests) == (1 if case == "outdated-key" else 0)


def test_role_dot_reports_a_refused_extension(standin, run, write_config, protected):
    key, entry = standin.login_entry(protected, PASSWORD)
    write_config({"acme": {"dev": protected}}, ppm={key: entry})
    standin.set_reply("POST", "/ppat/new-session/", 500)
    r = run(["role", "."])
    assert r.stderr == "error: could not extend session, error: Internal Server Error\n"
    assert r.returncode == 1
