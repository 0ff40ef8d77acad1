"""The password command: reset codes, setting a password at the terminal,
and clearing it behind the YES confirmation."""

import base64
import json

import pytest
from jwcrypto import jwe, jwk

from helpers import (PASSWORD, SERVICE_WORD, UNKNOWN_TAIL, answer_prompts, login_proof,
                     ppm_of, token_key)

CONFIRM = "ATTENTION: If you wish to continue then please type YES and return: "
RECOMMEND = "WARNING: we recommend that you protect your access using passwords\n"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


@pytest.fixture
def dev(standin, write_config):
    token = standin.issue_token("acme")
    write_config({"acme": {"dev": token}})
    return token


def send_code(run, standin, token):
    r = run(["password", "-sendCode"])
    assert r.returncode == 0, r.stdout
    return standin.reset_code(token)


def test_send_code_then_retry_within_a_minute(standin, run, dev):
    r = run(["password", "-sendCode"])
    assert r.stdout == ("password reset code for dev role in account acme sent to "
                        "dev-user@acme.example\n"
                        "use the command \"tolvane password -setWithCode <emailed-code>\" "
                        "to set the password\n")
    assert r.returncode == 0
    assert [e["kind"] for e in standin.emails] == ["reset-code"]
    r = run(["password", "-sendCode"])
    assert r.stdout == "password reset code cannot be sent yet, please retry in one minute\n"
    assert r.returncode == 1


def test_send_code_other_status(standin, run, dev):
    standin.set_reply("POST", "/ppat/request/", 404)
    r = run(["password", "-sendCode"])
    assert r.stdout == "could not make reset code request, error: Not Found\n"


def test_password_command_uses_the_bare_token_despite_a_stored_login(standin, run, write_config):
    token = standin.issue_token("acme", password=PASSWORD)
    key, entry = standin.login_entry(token, PASSWORD)
    write_config({"acme": {"dev": token}}, ppm={key: entry})
    assert run(["password", "-sendCode"]).returncode == 0
    assert [q.credential for q in standin.requests] == ["token"]


@pytest.mark.parametrize("answers, tail, set_", [
    (["short"], "password too short, minimum 6 characters required\n", False),
    (["secret1", "secret2"], "confirm password:\npassword entries differ, try again\n", False),
    (["123456", "123456"], "confirm password:\nnew password set for dev role in account acme\n",
     True),
])
def test_set_with_code_at_the_terminal(standin, run, spawn, home, dev, answers, tail, set_):
    code = send_code(run, standin, dev)
    out, status = answer_prompts(spawn(["password", "-setWithCode", code]), answers)
    assert out == "setting password for dev role in account acme\nenter password:\n" + tail
    assert status == (0 if set_ else 1)
    assert standin.token_state(dev).password_set == set_
    assert len(standin.requests_to("/ppat/reset/")) == int(set_)
    if set_:
        # The next service command asks for the new password and gets through.
        out, status = answer_prompts(spawn([SERVICE_WORD]), answers[:1])
        assert out == "active role is dev in account acme\nenter password:\n" + UNKNOWN_TAIL
        assert ppm_of(home) == {token_key(dev): login_proof(standin, dev, answers[0])}
        assert standin.requests_to("/verify-access/")[0].status == 200


def test_stale_code_after_send_code(standin, spawn, dev):
    out, status = answer_prompts(spawn(["password", "-sendCode", "-setWithCode", "A" * 43]),
                                 ["secret1", "secret1"])
    assert out.startswith("password reset code for dev role in account acme sent to ")
    assert out.endswith("cannot change password, reset code may have expired\n")
    assert status == 1
    assert not standin.token_state(dev).password_set


def clear(run, code, answer):
    return run(["password", "-clearWithCode", code], input=answer)


@pytest.mark.parametrize("form", ["urlsafe-43", "standard-44"])
def test_clearing_sends_an_empty_payload(standin, run, write_config, form):
    token = standin.issue_token("acme", password=PASSWORD)
    write_config({"acme": {"dev": token}})
    run(["password", "-sendCode"])
    code = standin.reset_code(token, urlsafe=(form == "urlsafe-43"))
    assert len(code) == int(form[-2:])
    key = base64.b64decode(standin.reset_code(token, urlsafe=False))
    r = clear(run, code, "YES\n")
    assert r.stdout == RECOMMEND + CONFIRM + "password cleared for dev role in account acme\n"
    assert r.returncode == 0
    assert not standin.token_state(token).password_set
    (reset,) = standin.requests_to("/ppat/reset/")
    assert reset.header("Content-Type") == "application/json"
    compact = reset.body.decode()
    header = json.loads(base64.urlsafe_b64decode(compact.split(".")[0] + "=="))
    assert set(header) == {"alg", "enc", "iv", "tag"}
    assert (header["alg"], header["enc"]) == ("A256GCMKW", "A256GCM")
    message = jwe.JWE()
    message.deserialize(compact, key=jwk.JWK(kty="oct", k=b64url(key)))
    assert message.payload == b"{}"


@pytest.mark.parametrize("answer", ["YES", "no\n", "yes\n", "", " YES\n"])
def test_clearing_not_confirmed_sends_nothing(standin, run, dev, answer):
    code = send_code(run, standin, dev)
    standin.clear_requests()
    r = clear(run, code, answer)
    assert r.stdout == RECOMMEND + CONFIRM + "clearing password aborted\n"
    assert r.returncode == 1
    assert [q.path for q in standin.requests] == ["/ppat/status/"]


@pytest.mark.parametrize("answer", ["YES\r\n", "YESSIR\n"])
def test_clearing_confirmed_by_a_line_beginning_with_yes(standin, run, dev, answer):
    code = send_code(run, standin, dev)
    assert clear(run, code, answer).returncode == 0


def test_clearing_with_two_accounts_names_the_account(standin, run, write_config):
    token = standin.issue_token("beta")
    write_config({"acme": {"dev": standin.issue_token("acme")}, "beta": {"dev": token}})
    run(["password", "-sendCode"], env={"TOLVANE_ROLE": "dev:beta"})
    r = run(["password", "-clearWithCode", "A" * 43], input="no\n",
            env={"TOLVANE_ROLE": "dev:beta"})
    assert r.stdout == ("WARNING: active role is for account beta\n" + RECOMMEND + CONFIRM
                        + "clearing password aborted\n")


@pytest.mark.parametrize("code, message", [
    (b64url(bytes(32))[:42], None),
    (b64url(bytes(33)), "reset code is of invalid length\n"),
    (b64url(bytes(31)), "reset code is of invalid length\n"),
    ("not*base64" * 4 + "abc", "reset code is invalid: "),
])
def test_reset_code_forms_refused(standin, run, dev, code, message):
    r = clear(run, code, "YES\n")
    assert r.returncode == 1
    tail = r.stdout[len(RECOMMEND + CONFIRM):]
    if message is None:
        assert (tail == "reset code is of invalid length\n"
                or tail.startswith("reset code is invalid: "))
    else:
        assert tail.startswith(message)
    assert standin.requests_to("/ppat/reset/") == []


def test_reset_refused_by_the_service(standin, run, dev):
    code = send_code(run, standin, dev)
    standin.set_reply("POST", "/ppat/reset/", 500)
    r = clear(run, code, "YES\n")
    assert r.stdout.endswith("cannot change password, error: Internal Server Error\n")
