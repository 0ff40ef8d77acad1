"""The request layer as the user sees it: the fixed status lines, the texts of
failed replies, the trust-store message, the headers, and one TLS connection
per run."""

import time

import pytest

from standin import TOOL_VERSION

from helpers import PASSWORD, SERVICE_WORD, UNKNOWN_TAIL, answer_prompts

NOT_AUTHORIZED = "ERROR: you are not authorized to perform this operation\n"
REVOKED = "ERROR: your Tolvane access is revoked or expired\n"
INSUFFICIENT = ("ERROR: you have insufficient access privileges (or access may have been "
                "revoked or expired)\n")
UPDATE = "WARNING: please update your Tolvane tools\n"
UNREACHABLE = ("ERROR: could not contact Tolvane servers, check any firewall rules and if "
               "problem persists contact Tolvane support\n")
TRUST = ("your OS certificate trust store may be out of date or a TLS intercepting firewall "
         "may be present, while contacting ")


@pytest.mark.parametrize("rls, status, body, line", [
    ("", 401, None, NOT_AUTHORIZED),
    ("m", 403, "key has been revoked", "ERROR: key has been revoked\n"),
    ("", 403, None, REVOKED),
    ("m", 403, None, REVOKED),
    ("sm", 403, None, REVOKED),
    ("a", 403, None, INSUFFICIENT),
    ("ma", 403, None, REVOKED),
    ("l", 403, None, INSUFFICIENT),
    ("e", 403, None, INSUFFICIENT),
    ("", 426, None, UPDATE),
    ("", 504, None, UNREACHABLE),
    ("", 500, None, ""),
    ("", 404, "{\"Message\":\"gone\"}", ""),
])
def test_status_lines_during_whoami(standin, run, rls, status, body, line):
    token = standin.issue_token("acme", rls)
    standin.set_reply("GET", "/ppat/status/", status, body)
    r = run(["whoami"], token_env=token)
    assert r.returncode == 0
    head, expiry = r.stdout.split("email: ")
    email_line, rest = expiry.split("\n", 1)
    # The line comes from the status request made for the expiry line.
    assert rest.startswith(line + "expiry: ")
    assert rest.count("\n") == 1 + line.count("\n")


@pytest.mark.parametrize("status, body, text", [
    (403, None, REVOKED + "error: Forbidden, account access may be expired or revoked\n"),
    (403, "blocked", "ERROR: blocked\nerror: Forbidden, account access may be expired or revoked\n"),
    (500, None, "error: Internal Server Error, while getting management token status\n"),
    (401, None, NOT_AUTHORIZED + "error: Unauthorized, while getting management token status\n"),
    (299, None, "error: , while getting management token status\n"),
    (200, "[1]", None),
])
def test_login_step_reply_check(standin, run, status, body, text):
    standin.set_reply("GET", "/ppat/status/", status, body)
    r = run([SERVICE_WORD], token_env=standin.issue_token("acme"))
    assert r.returncode == 1
    if text is None:   # a body that does not decode
        assert r.stdout.count("\n") == 1 and "unknown command" not in r.stdout
    else:
        assert r.stdout == text


@pytest.mark.parametrize("status, body, warning", [
    (401, None, "Unauthorized"),
    (403, "blocked", "Forbidden"),
    (504, None, "Gateway Timeout"),
    (200, "{\"a\": 1}", None),
])
def test_support_refresh_is_quiet_and_only_warns(standin, run, write_config, status, body,
                                                 warning):
    write_config({"acme": {"dev": standin.issue_token("acme")}})
    standin.set_reply("GET", "/support/", status, body)
    r = run([SERVICE_WORD])
    assert r.returncode == 1
    first, rest = r.stdout.split("\n", 1)
    assert first.startswith("WARNING: Cannot get support information: ")
    if warning:
        assert first == "WARNING: Cannot get support information: " + warning
    assert rest == UNKNOWN_TAIL


@pytest.mark.parametrize("ca", ["system-default", "unrelated-ca"])
def test_untrusted_server_certificate(standin, run, home, ca):
    token = standin.issue_token("acme")
    if ca == "system-default":
        env = {"SSL_CERT_FILE": None}
    else:
        other = home / "other-ca.pem"
        import standin as standin_module
        other.write_bytes(standin_module.CertificateAuthority().pem())
        env = {"SSL_CERT_FILE": str(other)}
    r = run([SERVICE_WORD], token_env=token, env=env)
    assert r.stdout.startswith(TRUST + standin.base_url("acme") + ", error: ")
    assert r.stdout.count("\n") == 1
    assert r.returncode == 1
    r = run(["init", "acme", "code", standin.onboarding_domain], env=env)
    assert r.stdout.startswith(TRUST + f"https://admin-{standin.onboarding_domain}/onboarding/"
                               ", error: ")
    assert standin.requests == []


def test_other_transport_failure_is_not_a_trust_problem(standin, run):
    token = standin.craft_token({"iss": "tolvane", "exp": time.time() + 99, "cst": "acme",
                                 "usr": "u", "eml": "e", "rls": "", "url": "acme.localhost:1"})
    r = run([SERVICE_WORD], token_env=token)
    assert r.returncode == 1
    assert "https://admin-acme.localhost:1/ppat/status/" in r.stdout
    assert TRUST not in r.stdout


def test_headers_of_every_request(standin, spawn, write_config):
    token = standin.issue_token("acme", password=PASSWORD)
    write_config({"acme": {"dev": token}})
    answer_prompts(spawn([SERVICE_WORD]), [PASSWORD])
    assert [q.path for q in standin.requests] == ["/ppat/status/", "/verify-access/", "/support/"]
    for q in standin.requests:
        assert q.header("Content-Type") == "application/json"
        assert q.header("Tolvane-CLI-Version") == TOOL_VERSION
        assert q.host == f"admin-acme.localhost:{standin.port}"
        assert not q.has_body


def test_one_connection_for_all_requests_of_a_run(standin, spawn, run, write_config):
    token = standin.issue_token("acme", password=PASSWORD)
    write_config({"acme": {"dev": token}, "beta": {"dev": standin.issue_token("beta")}})
    answer_prompts(spawn([SERVICE_WORD], env={"TOLVANE_ROLE": "dev:acme"}), [PASSWORD])
    assert len(standin.requests) == 3
    assert standin.connections == 1
    standin.reset()
    token = standin.issue_token("acme")
    r = run(["password", "-sendCode", "-clearWithCode", "A" * 43], token_env=token, input="YES\n")
    assert "cannot change password, reset code may have expired" in r.stdout
    assert [q.path for q in standin.requests] == ["/ppat/request/", "/ppat/status/", "/ppat/reset/"]
    assert standin.connections == 1
