"""The token command: checks of issued and loggable tokens, example tokens,
long-lived tokens verified independently, and the curl command lines."""

import base64
import json
import time

import pytest
from jwcrypto import jwk, jws

import standin as st
import standin_apis
import standin_token
from command_driver import LOGIN_PATHS, Driver, help_text

HELP = help_text([
    ("check", True, "check the validity of an Tolvane token or loggable token"),
    ("genExample", True, "generates an example Tolvane token for the given API domain with a 1 hour expiry time"),
    ("genLongLived", True, "generates a long lived Tolvane token with <issuer>,<duration (e.g 1y, 30d)>"),
    ("type", True, "sets the type of an example Tolvane token of valid (default) or invalid"),
    ("setDataHashInToken", True, "sets data to be hashed for an example Tolvane token"),
    ("showTokenInfoCurl", False, "show curl command to get additional token information"),
    ("showArcInfoCurl", False, "show curl command to decode an ARC (Attestation Response Code)"),
])
WARNING = ("WARNING: Long lived token should never be integrated into public clients and their security "
           "must be carefully managed")
BAD_TOKEN = "badly formatted token parameter (loggable tokens should be in single quotes)"
DAY = 86400


class Tool(Driver):
    command = ("token",)

    def __init__(self, standin, run):
        super().__init__(standin, run)
        standin_token.pin_secret_reads(standin, "acme")

    @property
    def secret(self) -> bytes:
        return standin_token.token_state(self.svc, "acme")["secret"]

    def service_requests(self):
        return [r for r in self.svc.requests if r.path_only not in LOGIN_PATHS]


@pytest.fixture
def tool(standin, run):
    return Tool(standin, run)


def local_time(unix: int) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(unix))


def segments(token: str):
    """Header and claims as the JSON texts that were signed."""
    header, claims, _ = token.split(".")
    return st.b64url_decode(header).decode(), st.b64url_decode(claims).decode()


def verify(token: str, secret: bytes) -> dict:
    key = jwk.JWK(kty="oct", k=base64.urlsafe_b64encode(secret).rstrip(b"=").decode())
    checked = jws.JWS()
    checked.deserialize(token)
    checked.verify(key, alg="HS256")
    return json.loads(checked.payload)


# ---------------------------------------------------------------- options

def test_no_options_or_stray_arguments_show_the_help(tool):
    for args in ([], ["-showArcInfoCurl", "extra"]):
        result = tool.run(*args)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", HELP)
    assert tool.service_requests() == []


@pytest.mark.parametrize("args,message", [
    (["-type", "invalid"], "type is only valid with genExample"),
    (["-setDataHashInToken", "d", "-type", "valid"], "type is only valid with genExample"),
    (["-setDataHashInToken", "d"], "setDataHashInToken is only valid with genExample"),
    (["-genExample", "a.localhost", "-genLongLived", "acme,1d"],
     "genExample and genLongLived options are not valid together"),
    (["-check", "abc+def.x.y"], BAD_TOKEN),
    (["-check", "abc.def.x=="], BAD_TOKEN),
    (["-check", "{did:abc}"], "badly formatted loggable token, should be enclosed in single quotes: {did:abc}"),
    (["-check", "'{did:abc}"], "loggable token is not enclosed in single quotes: '{did:abc}"),
    (["-check", "'"], "loggable token is not enclosed in single quotes: '"),
    (["-check", "'{did:abc'"], 'badly formatted loggable token: {"did":"abc'),
    (["-check", "'x'"], "badly formatted loggable token: x"),
    (["-check", "{\"a\":1,\n\"b\":2}"], "loggable token must be on a single line"),
    (["-genExample", "a.localhost", "-type", "VALID"], "type VALID is not recognized"),
    (["-genLongLived", "acme,1y,2"], "parameter acme,1y,2 is not two comma separated items"),
    (["-genLongLived", "acme"], "parameter acme is not two comma separated items"),
    (["-genLongLived", "acme,2h"], "invalid duration"),
    (["-genLongLived", "acme,"], "invalid duration"),
    (["-check", "a.b.c", "-check", "d.e.f"], "check specified multiple times"),
])
def test_refusals_before_any_service_request(tool, args, message):
    result = tool.run(*args)
    assert result.returncode == 1
    assert result.stdout == message + "\n"
    assert tool.service_requests() == []


def test_long_lived_token_needs_the_admin_role(tool):
    result = tool.run("-genLongLived", "acme,1d", token=tool.dev)
    assert (result.returncode, result.stdout) == (1, "generating a long lived Tolvane token requires an admin role\n")
    assert tool.service_requests() == []


# ---------------------------------------------------------------- checks

@pytest.mark.parametrize("typed,sent", [
    ("'{did:abc}'", '{"did":"abc"}'),
    ("'{exp:99999999999,did:abc,arc:[x,y]}'", '{"exp":99999999999,"did":"abc","arc":["x","y"]}'),
    ('{"exp": 99999999999, "did": "abc"}', '{"exp": 99999999999, "did": "abc"}'),
])
def test_loggable_tokens_are_sent_as_json_in_the_token_header(tool, typed, sent):
    result = tool.run("-check", typed)
    assert result.returncode == 0, result.stdout
    (request,) = tool.svc.requests_to("/token-check/")
    assert request.method == "GET" and not request.body
    assert request.header("Tolvane-Token") == sent
    assert request.header("Pretty-Print") == "yes"
    expected = json.loads(sent)
    passed = isinstance(expected.get("exp"), int)
    verdict, _, body = result.stdout.partition(": ")
    assert verdict == ("passed" if passed else "failed")
    assert json.loads(body)["claims"] == expected


def test_verdicts_and_statuses(tool):
    tool.svc.set_reply("GET", "/token-check/", 409, "")
    result = tool.run("-check", "a.b.c")
    assert (result.returncode, result.stdout) == (0, "failed\n")
    tool.svc.set_reply("GET", "/token-check/", 200, "ok")
    assert tool.run("-check", "a.b.c").stdout == "passed: ok\n"
    tool.svc.set_reply("GET", "/token-check/", 500, {"Message": "not shown"})
    result = tool.run("-check", "a.b.c")
    assert (result.returncode, result.stdout) == (1, "error: Internal Server Error, while checking Tolvane token\n")
    result = tool.run("-check", "a.b.c")  # a forged token fails at the service
    assert result.returncode == 0 and result.stdout.startswith("failed: {\n  ")


# ---------------------------------------------------------------- long-lived tokens

def test_long_lived_token_verifies_with_the_decoded_secret(tool):
    before = int(time.time())
    result = tool.run("-genLongLived", "acme-backend,1y30d")
    assert result.returncode == 0, result.stdout
    expiry_line, warning, token, *rest = result.stdout.split("\n")
    assert (warning, rest) == (WARNING, [""])
    claims = verify(token, tool.secret)
    assert before + 395 * DAY <= claims["exp"] <= int(time.time()) + 395 * DAY
    assert segments(token) == ('{"alg":"HS256","kid":"acme-key-1","typ":"JWT"}',
                               '{"exp":%d,"iss":"acme-backend"}' % claims["exp"])
    assert expiry_line == "token will expire at " + local_time(claims["exp"])
    # The service accepts it as one of its own.
    check = tool.run("-check", token)
    assert check.stdout.startswith("passed: ")


def test_long_lived_token_without_issuer_or_key_id(tool):
    standin_token.set_key_id(tool.svc, "acme", "")
    standin_token.pin_secret_reads(tool.svc, "acme")
    result = tool.run("-genLongLived", ",30d")
    assert result.returncode == 0, result.stdout
    token = result.stdout.split("\n")[2]
    claims = verify(token, tool.secret)
    assert segments(token) == ('{"alg":"HS256","typ":"JWT"}', '{"exp":%d}' % claims["exp"])
    assert abs(claims["exp"] - (time.time() + 30 * DAY)) < 60


def test_long_lived_token_read_failures(tool):
    tool.svc.clear_replies()
    tool.svc.set_reply("GET", "/keyid/", 404, {"Message": "not shown"})
    result = tool.run("-genLongLived", "acme,1d")
    assert (result.returncode, result.stdout) == (1, "error: Not Found, while getting key ID\n")
    tool.svc.set_reply("GET", "/server-secrets/token-secret/", 200, "")
    result = tool.run("-genLongLived", "acme,1d")
    assert (result.returncode, result.stdout) == (1, "could not get Tolvane token secret, error: OK\n")
    tool.svc.set_reply("GET", "/server-secrets/token-secret/", 200, {"tokenSecret": "c2V*"})
    result = tool.run("-genLongLived", "acme,1d")
    assert (result.returncode, result.stdout) == (1, "illegal base64 data at input byte 3\n")


def test_earlier_actions_keep_their_effect(tool):
    result = tool.run("-check", "'{exp:99999999999}'", "-genLongLived", "acme,1y,2")
    assert result.returncode == 1
    lines = result.stdout.split("\n")
    assert lines[0].startswith("passed: ")
    assert lines[-2:] == ["parameter acme,1y,2 is not two comma separated items", ""]


# ---------------------------------------------------------------- examples

def test_example_tokens(tool):
    standin_apis.apis_state(tool.svc, "acme")["apis2"] = {"api.localhost": {"secretType": "account"}}
    result = tool.run("-genExample", "api.localhost", "-setDataHashInToken", "payload")
    assert result.returncode == 0, result.stdout
    claims = verify(result.stdout.rstrip("\n"), tool.secret)
    assert claims["aud"] == "api.localhost" and claims["exp"] > time.time()
    (request,) = tool.svc.requests_to("/token-example/")
    assert request.method == "GET"
    assert request.body == b'{"type":"valid","api":"api.localhost","payData":"payload"}'

    result = tool.run("-genExample", "api.localhost", "-type", "invalid")
    with pytest.raises(Exception):
        verify(result.stdout.rstrip("\n"), tool.secret)
    assert tool.svc.requests_to("/token-example/")[-1].json()["payData"] == ""

    result = tool.run("-genExample", "other.localhost")
    assert (result.returncode, result.stdout) == (1, "API domain other.localhost is not valid\n")
    tool.svc.set_reply("GET", "/token-example/", 503, "")
    result = tool.run("-genExample", "api.localhost")
    assert result.stdout == "error: Service Unavailable, while creating an example Tolvane token\n"


# ---------------------------------------------------------------- curl lines

def test_curl_lines_name_the_api_key_and_the_accounts_service(tool):
    key = standin_token.token_state(tool.svc, "acme")["api_key"]
    base = tool.svc.base_url("acme")
    result = tool.run("-showArcInfoCurl", "-showTokenInfoCurl")
    assert result.returncode == 0
    assert result.stdout == (
        f'curl -X PUT -H "Authorization: {key}" -H "Tolvane-Token: <token>" {base}/token-info/\n'
        '  add `-H "Report-Message: <message>"` to report a particular token\n'
        f'curl -H "Authorization: {key}" -H "Arc: <arc>" {base}/arc-info/\n')
    tool.svc.set_reply("GET", "/server-secrets/api-key/", 200, "")
    result = tool.run("-showTokenInfoCurl")
    assert (result.returncode, result.stdout) == (1, "error: OK, while getting API key\n")
