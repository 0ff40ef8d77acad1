"""The init command: onboarding code exchange with initial passwords,
recovery requests, token file import and removal of all access."""

import base64
import hashlib
import json

import pytest

from helpers import (PASSWORD, SERVICE_WORD, UNKNOWN_TAIL, answer_prompts, config_file,
                     login_proof, mode, ppm_of, token_id, token_key)

INIT_USAGE = (
    "  tolvane init <account-name> <onboarding-code> [<domain>]\n"
    "          initialize access to an tolvane account given an onboarding code received by email\n"
    "  tolvane init <account-name> <email> [<domain>]\n"
    "          request a new onboarding code by email to recover access\n"
    "  tolvane init <management-token-path>\n"
    "          initialize access given a path to an existing management token\n"
    "  tolvane init remove-all\n"
    "          removes access to all accounts\n")
CONFIRM = "ATTENTION: If you wish to continue then please type YES and return: "
PIN = "424242"
INITIALIZED = "tolvane access has been initialized\n"


def pin_line(pin):
    return (f"IMPORTANT: your recovery PIN is {pin} - make a note of this in case you ever need "
            "to recover your access\n")


def sha_b64(text: str) -> str:
    return base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


@pytest.mark.parametrize("args", [[], ["a", "b", "c", "d"]])
def test_usage_for_no_or_too_many_arguments(run, args):
    r = run(["init"] + args)
    assert r.stdout == INIT_USAGE
    assert r.returncode == 0


def test_code_exchange_stores_tokens_and_shows_pin(standin, run, home, read_config):
    code = standin.add_onboarding_code("demo", roles=(("", False), ("m", False)),
                                       recovery_pin=PIN)
    r = run(["init", "demo", code, standin.onboarding_domain])
    assert r.stdout == (pin_line(PIN) + INITIALIZED +
                        "available role selection commands for account demo:\n"
                        "  eval `tolvane role admin`\n  eval `tolvane role dev`\n")
    assert r.returncode == 0
    tokens = {t.role: t.token for t in standin.onboarding(code).tokens}
    assert read_config() == {"iac": {"demo": {"atr": tokens}}, "ppm": {}}
    assert mode(config_file(home)) == 0o600
    (put,) = standin.requests
    assert (put.method, put.path, put.host) == ("PUT", "/onboarding/",
                                                f"admin-{standin.onboarding_domain}")
    assert put.credential == "none"
    assert put.body.decode() == json.dumps(
        {"accountID": "demo", "onboardingCodeHash": sha_b64(code)}, separators=(",", ":"))


@pytest.mark.parametrize("setup, message", [
    ("unknown-code", "cannot initialize - account or onboarding code may be incorrect or has "
                     "expired\n"),
    ("expired-code", "cannot initialize - account or onboarding code may be incorrect or has "
                     "expired\n"),
    ("status-500", "onboarding request error: Internal Server Error\n"),
])
def test_code_exchange_failures(standin, run, home, setup, message):
    code = standin.add_onboarding_code("demo", expired=(setup == "expired-code"))
    if setup == "unknown-code":
        code = "nosuchcode"
    if setup == "status-500":
        standin.set_reply("PUT", "/onboarding/", 500)
    r = run(["init", "demo", code, standin.onboarding_domain])
    assert r.stdout == message
    assert r.returncode == 1
    assert not config_file(home).exists()


def test_initial_password_retries_then_protects_the_token(standin, run, spawn, home):
    code = standin.add_onboarding_code("demo", roles=(("", True), ("m", True), ("e", False)),
                                       recovery_pin=PIN)
    child = spawn(["init", "demo", code, standin.onboarding_domain])
    out, status = answer_prompts(child, ["short", "secret1", "secret2", PASSWORD, PASSWORD])
    assert out == (pin_line(PIN) +
                   "please provide a password (6 characters or more) to protect access\n"
                   "enter password:\n"
                   "password too short, minimum 6 characters required, try again\n"
                   "enter password:\nconfirm password:\n"
                   "password entries differ, try again\n"
                   "enter password:\nconfirm password:\n" + INITIALIZED +
                   "available role selection commands for account demo:\n"
                   "  eval `tolvane role admin`\n  eval `tolvane role dev`\n"
                   "  eval `tolvane role pentest`\n")
    assert status == 0
    entry = standin.onboarding(code)
    assert entry.passwords_set
    by_role = {t.role: t for t in entry.tokens}
    assert by_role["dev"].password_set and by_role["admin"].password_set
    assert not by_role["pentest"].password_set
    exchange, passwords = standin.requests
    sent = passwords.json()
    assert list(sent) == ["accountID", "onboardingCodeHash", "initialPasswordsJWE"]
    assert mode(config_file(home)) == 0o600

    # The dev token is the active role: the next command asks for that password.
    dev = by_role["dev"].token
    out, status = answer_prompts(spawn([SERVICE_WORD]), [PASSWORD])
    assert out == "active role is dev in account demo\nenter password:\n" + UNKNOWN_TAIL
    assert ppm_of(home) == {token_key(dev): login_proof(standin, dev, PASSWORD)}


def test_initial_password_entry_without_a_terminal_keeps_the_tokens(standin, run, home,
                                                                    read_config):
    code = standin.add_onboarding_code("demo", roles=(("", True),), recovery_pin=PIN)
    r = run(["init", "demo", code, standin.onboarding_domain], input=PASSWORD + "\n")
    assert r.stdout.endswith("enter password:\nfirst password entry aborted\n")
    assert r.returncode == 1
    assert list(read_config()["iac"]["demo"]["atr"]) == ["dev"]
    # The service still wants a password, and the login step says how to set one.
    r = run([SERVICE_WORD])
    assert r.stdout.startswith("first use of role requiring a password to be set")


def test_existing_longer_lived_token_is_kept(standin, run, write_config, read_config):
    kept = standin.issue_token("demo", exp=4102444800)
    write_config({"demo": {"dev": kept}})
    code = standin.add_onboarding_code("demo", roles=(("", False), ("m", False)),
                                       recovery_pin=PIN)
    r = run(["init", "demo", code, standin.onboarding_domain])
    assert r.stdout.startswith(
        "WARNING: dev role for account demo was not initialized as one with a later expiry was "
        "already added\n" + pin_line(PIN))
    assert read_config()["iac"]["demo"]["atr"]["dev"] == kept
    assert [q.path for q in standin.requests] == ["/onboarding/", "/ppat/status/"]


@pytest.mark.parametrize("typed, sent", [
    (" 123456 \n", "123456"),
    ("\t654321\n", "654321"),
    ("+12345\n", "+12345"),
    ("12345\n", None),
    ("1234567\n", None),
    ("12a456\n", None),
    ("-12345\n", None),
    ("", None),
])
def test_recovery_request(standin, run, typed, sent):
    email = "new-user@demo.example"
    r = run(["init", "demo", email, standin.onboarding_domain], input=typed)
    head = ("you must provide the recovery PIN that you were given when you first initialized "
            "Tolvane access for this account\nenter PIN and return: ")
    assert r.stdout.startswith(head)
    tail = r.stdout[len(head):]
    if sent is None:
        pin = typed.strip()
        expected = ("PIN entry aborted" if not typed else
                    "recovery PIN needs to be 6 digits" if len(pin) != 6 else
                    "PIN must be numeric")
        assert tail == expected + "\n"
        assert r.returncode == 1
        assert standin.requests == []
        return
    assert tail == (f"onboarding email for account demo to {email} will be sent if this "
                    "combination is valid (wait 5 minutes before retrying)\n")
    assert r.returncode == 0
    (put,) = standin.requests
    assert put.body.decode() == json.dumps(
        {"accountID": "demo", "emailRecovery": email, "recoveryPIN": sent}, separators=(",", ":"))


def test_recovery_refused_by_the_service(standin, run):
    standin.set_reply("PUT", "/onboarding/", 400)
    r = run(["init", "demo", "a@b", standin.onboarding_domain], input="123456\n")
    assert r.stdout.endswith("recovery request error: Bad Request\n")
    assert r.returncode == 1


def test_import_from_a_token_file(standin, run, home, read_config):
    token = standin.issue_token("acme", "m")
    (home / "admin.tok").write_text(token[:50] + "\n" + token[50:] + " \n")
    r = run(["init", "admin.tok"])
    assert r.stdout == (f"imported management token {token_id(token, 'admin')} for account acme\n"
                        "available role selection commands for account acme:\n"
                        "  eval `tolvane role admin`\n")
    assert r.returncode == 0
    assert read_config()["iac"] == {"acme": {"atr": {"admin": token}}}
    assert mode(config_file(home)) == 0o600
    assert standin.requests == []


@pytest.mark.parametrize("revoked, imported", [(False, False), (True, True)])
def test_import_of_a_shorter_lived_token(standin, run, write_config, read_config, home,
                                         revoked, imported):
    stored = standin.issue_token("acme", exp=4102444800)
    write_config({"acme": {"dev": stored}})
    if revoked:
        standin.revoke(stored)
    newer = standin.issue_token("acme")
    (home / "dev.tok").write_text(newer)
    r = run(["init", "dev.tok"])
    if imported:
        assert r.stdout.startswith("imported management token ")
    else:
        assert r.stdout == ("management token not imported as a longer lived one with the same "
                            "role has already been initialized\n")
    assert r.returncode == (0 if imported else 1)
    assert read_config()["iac"]["acme"]["atr"]["dev"] == (newer if imported else stored)
    (check,) = standin.requests
    assert (check.path, check.header("Authorization")) == ("/ppat/status/", f"Bearer {stored}")


@pytest.mark.parametrize("content, prefix", [
    (None, "open "),
    ("not a token", "invalid management token: "),
])
def test_import_failures(run, home, content, prefix):
    if content is not None:
        (home / "bad.tok").write_text(content)
    r = run(["init", "bad.tok"])
    assert r.stdout.startswith(prefix)
    assert r.returncode == 1


def test_remove_all_confirmed(standin, run, write_config, home):
    token = standin.issue_token("acme")
    key, entry = standin.login_entry(token, PASSWORD)
    write_config({"acme": {"dev": token}, "beta": {"admin": "x"}}, ppm={key: entry})
    r = run(["init", "remove-all"], input="YES\n")
    assert r.stdout == (
        "WARNING: this will remove access to ALL Tolvane accounts for this machine\n"
        "WARNING: you will only be able to recover access if you have an unexpired onboarding "
        "email or have recorded your recovery PIN\n" + CONFIRM + "all roles have been removed\n")
    assert r.returncode == 0
    assert config_file(home).read_text() == '{\n  "iac": {},\n  "ppm": {}\n}'
    assert mode(config_file(home)) == 0o600


@pytest.mark.parametrize("answer", ["YES", "no\n", ""])
def test_remove_all_not_confirmed(standin, run, write_config, home, answer):
    write_config({"acme": {"dev": standin.issue_token("acme")}})
    before = config_file(home).read_bytes()
    r = run(["init", "remove-all"], input=answer)
    assert r.stdout.endswith(CONFIRM + "remove-all operation aborted\n")
    assert r.returncode == 1
    assert config_file(home).read_bytes() == before
