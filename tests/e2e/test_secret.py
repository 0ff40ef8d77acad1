"""The secret command: the account secret in every form, JWK and JWKS files,
changing the secret, the key ID and the message signing key."""

import base64
import hashlib
import json
import os
import resource
import signal
import subprocess

import pytest

import standin_secret as ss
from conftest import TOOL_BIN, tool_env
from helpers import mode

HELP = "".join(f"  -{name}{' value' if value else ''}\n    \t{text}\n" for name, value, text in sorted([
    ("change", False, "change the account secret key to a new random value"),
    ("forcePrintable", False, "forces change to select secret that can be obtained with -get raw"),
    ("jwe", False, "get JWE secret in conjunction with -get, -getJWK or -getJWKS"),
    ("plain", False, "used in conjunction with -get to get the secret only"),
    ("get", True, "get the account secret key in the specified form, may be base64, base64url or raw"),
    ("getJWK", True, "get a JWK, including the account secret key, and writes it to the specified file"),
    ("getJWKS", True, "get a JWKS, including the account secret key, and writes it to the specified file"),
    ("clearKeyID", False, "clear the key ID"),
    ("setKeyID", True, "set the key ID to the specified value"),
    ("getKeyID", False, "get the current key ID"),
    ("messageSigningKey", True, "manage any message signing key with value being either get-base64, "
                                "get-base64url, get-raw, clear or change"),
], key=lambda t: t[0]))

PROMPT = "ATTENTION: If you wish to continue then please type YES and return: "
NOTE = "note: secret is base64 encoded and must be decoded to its binary form to verify Tolvane tokens"
NOTE_URL = "note: secret is base64url encoded and must be decoded to its binary form to verify Tolvane tokens"
CHANGE_WARNING = "WARNING: changing the account secret key will have an immediate impact on your apps in production\n"
KEYID_WARNING = "WARNING: changing the key ID will have an immediate impact on your apps in production\n"
MSK_WARNING = "WARNING: changing the message signing key will have an immediate impact on your apps in production\n"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


@pytest.fixture
def tokens(standin):
    return {"dev": standin.issue_token("acme", ""), "admin": standin.issue_token("acme", "m")}


@pytest.fixture
def secret(run, tokens):
    """Runs `tolvane secret ...` as the admin."""
    def go(*args, input=None, token=None):
        return run(["secret", *args], token_env=token or tokens["admin"], input=input)
    return go


@pytest.fixture
def run_bytes(standin, home, tokens):
    """Runs the tool with binary output; limit caps the size of files it may write."""
    def go(*args, limit=None):
        def cap():
            if limit is not None:
                # An ignored SIGXFSZ survives exec: write() then fails with EFBIG.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return subprocess.run([str(TOOL_BIN), "secret", *args], capture_output=True, cwd=home, preexec_fn=cap,
                              env=tool_env(home, standin.ca_file, tokens["admin"]), timeout=30)
    return go


def secret_requests(standin):
    return [r for r in standin.requests if r.path_only.startswith(("/server-secrets/", "/keyid/"))]


# ---------------------------------------------------------------- options and refusals

def test_help_list_without_options_or_with_stray_arguments(secret, standin):
    for args in ([], ["-getKeyID", "extra"]):
        r = secret(*args)
        assert (r.returncode, r.stdout, r.stderr) == (0, "", HELP)
    assert secret_requests(standin) == []


@pytest.mark.parametrize("args,message", [
    (["-jwe"], "cannot use -jwe without -get, -getJWK or -getJWKS"),
    (["-jwe", "-getKeyID", "-plain"], "cannot use -jwe without -get, -getJWK or -getJWKS"),
    (["-jwe", "-get="], "cannot use -jwe without -get, -getJWK or -getJWKS"),
    (["-plain", "-getJWK", "k.jwk"], "cannot use -plain without -get"),
    (["-plain", "-forcePrintable"], "cannot use -plain without -get"),
    (["-forcePrintable", "-clearKeyID", "-setKeyID", "k"], "cannot use -forcePrintable without -change"),
    (["-clearKeyID", "-setKeyID", "k", "-change", "-get", "raw"], "clearKeyID and setKeyID cannot both be used"),
    (["-change", "-get", "raw"], "change and get cannot both be used"),
    (["-get", "hex", "-getKeyID"], "illegal argument to -get option"),
    (["-get", "Base64"], "illegal argument to -get option"),
    (["-messageSigningKey", "get"], "illegal argument to -messageSigningKey option"),
])
def test_refusals_in_order_before_any_request(secret, standin, args, message):
    r = secret(*args)
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert secret_requests(standin) == []


def test_once_only_options(secret, standin):
    for name in ("get", "getJWK", "getJWKS", "setKeyID", "messageSigningKey"):
        r = secret(f"-{name}", "a", f"-{name}", "b")
        assert (r.returncode, r.stdout) == (1, f"{name} option used multiple times\n")
    assert secret_requests(standin) == []


def test_reading_the_secret_needs_an_admin(secret, standin, tokens):
    for args in (["-get", "base64"], ["-getJWK", "k.jwk"], ["-messageSigningKey", "get-raw"],
                 ["-setKeyID", "k"], ["-change"]):
        r = secret(*args, token=tokens["dev"], input="YES\n")
        assert r.returncode == 1
        assert r.stdout.endswith("requires an admin role\n") and "\n" not in r.stdout[:-1], r.stdout
    assert secret_requests(standin) == []


# ---------------------------------------------------------------- the secret's forms

def test_base64_forms_with_and_without_plain(secret, standin):
    raw = ss.token_secret(standin)
    std = base64.b64encode(raw).decode()
    assert std.endswith("==")
    assert secret("-get", "base64").stdout == f"{NOTE}\n{std}\n"
    assert secret("-get", "base64", "-plain").stdout == std
    url = secret("-get", "base64url", "-plain").stdout
    assert url == b64url(raw) and len(url) == len(std) - 2
    assert secret("-get", "base64url").stdout == f"{NOTE_URL}\n{url}\n"
    digest = base64.b64encode(hashlib.sha256(raw).digest()).decode()
    assert secret("-get", "base64", "-jwe").stdout == f"{NOTE}\n{digest}\n"
    assert {r.method for r in secret_requests(standin)} == {"GET"}


def test_raw_form_only_prints_printable_secrets_unless_plain(run_bytes, standin):
    ss.set_token_secret(standin, b"\x00ab\xffcd-_")
    r = run_bytes("-get", "raw")
    assert (r.returncode, r.stdout) == (1, b"raw secret contains unprintable characters, use base64 or base64url instead\n")
    r = run_bytes("-get", "raw", "-plain")
    assert (r.returncode, r.stdout) == (0, b"\x00ab\xffcd-_")
    ss.set_token_secret(standin, b"Abc-_09xyz")
    assert run_bytes("-get", "raw").stdout == b"Abc-_09xyz\n"
    # The JWE form is the 32-byte digest.
    r = run_bytes("-get", "raw", "-jwe", "-plain")
    assert r.stdout == hashlib.sha256(b"Abc-_09xyz").digest()


def test_fetch_failures(secret, standin):
    standin.set_reply("GET", "/server-secrets/token-secret/", 200, b"")
    assert secret("-get", "base64").stdout == "could not get account secret key, error: OK\n"
    standin.set_reply("GET", "/server-secrets/token-secret/", 500, {"Message": "not shown"})
    assert secret("-getJWK", "k.jwk").stdout == "could not get account secret key, error: Internal Server Error\n"
    standin.set_reply("GET", "/server-secrets/token-secret/", 200, {"tokenSecret": "#"})
    assert secret("-get", "base64", "-jwe").stdout == \
        "cannot decode account secret key: illegal base64 data at input byte 0\n"


# ---------------------------------------------------------------- JWK and JWKS files

def expected_jwk(key: bytes, kid: str, jwe: bool) -> dict:
    jwk = {"kty": "oct", "use": "enc" if jwe else "sig"}
    if kid and not jwe:
        jwk["kid"] = kid
    jwk["k"] = b64url(key)
    jwk["alg"] = "A256GCMKW" if jwe else "HS256"
    return jwk


@pytest.mark.parametrize("kid,jwe", [("acme-key-1", False), ("", False), ("acme-key-1", True)])
def test_jwk_and_jwks_files_byte_for_byte_owner_only(secret, standin, home, kid, jwe):
    ss.set_key_id(standin, kid)
    raw = ss.token_secret(standin)
    key = hashlib.sha256(raw).digest() if jwe else raw
    flags = ["-jwe"] if jwe else []
    r = secret("-getJWK", "s.jwk", "-getJWKS", "s.jwks", *flags)
    assert (r.returncode, r.stdout) == (0, "JWK written to file s.jwk\nJWKS written to file s.jwks\n")
    jwk = expected_jwk(key, kid, jwe)
    assert (home / "s.jwk").read_text() == json.dumps(jwk, indent=2)
    assert (home / "s.jwks").read_text() == json.dumps({"keys": [jwk]}, indent=2)
    assert mode(home / "s.jwk") == mode(home / "s.jwks") == 0o600


def test_failed_write_leaves_an_existing_file_intact(run_bytes, home, standin):
    old = b"{\"previous\": \"content that is kept\"}"
    (home / "s.jwks").write_bytes(old)
    r = run_bytes("-getJWKS", "s.jwks", limit=16)
    assert r.returncode == 1
    assert r.stdout == b"write s.jwks: file too large\n"
    assert (home / "s.jwks").read_bytes() == old
    assert sorted(p.name for p in home.iterdir() if p.name.startswith(".s.jwks")) == []
    r = run_bytes("-getJWK", "missing/dir/s.jwk")
    assert (r.returncode, r.stdout.count(b"\n")) == (1, 1)
    assert r.stdout.startswith(b"open missing/dir/s.jwk: ")


def test_key_id_failure_ends_the_jwk_before_any_file(secret, standin, home):
    standin.set_reply("GET", "/keyid/", 502)
    r = secret("-getJWK", "s.jwk")
    assert r.stdout == "error: Bad Gateway, while getting key ID\n"
    assert not (home / "s.jwk").exists()


# ---------------------------------------------------------------- changing the secret

def test_change_needs_yes_and_sends_the_secret_type(secret, standin):
    old = ss.token_secret(standin)
    r = secret("-change", input="no\n")
    assert (r.returncode, r.stdout) == (1, CHANGE_WARNING + PROMPT + "account secret key change aborted\n")
    assert secret_requests(standin) == []

    r = secret("-change", input="YES\n")
    new = ss.token_secret(standin)
    assert new != old
    assert r.stdout == CHANGE_WARNING + PROMPT + f"{NOTE}\nnew base64 encoded account secret key is " \
        f"{base64.b64encode(new).decode()}\n"
    [post] = standin.requests_to("/server-secrets/token-secret/", "POST")
    assert post.header("secret-type") == "binary" and post.body == b""

    r = secret("-change", "-forcePrintable", input="YES\n")
    assert r.returncode == 0
    assert standin.requests_to("/server-secrets/token-secret/", "POST")[-1].header("secret-type") == "printable"
    assert secret("-get", "raw").stdout == ss.token_secret(standin).decode() + "\n"


def test_earlier_actions_keep_their_effect(secret, standin):
    old = ss.token_secret(standin)
    r = secret("-change", "-messageSigningKey", "rotate", input="YES\n")
    assert r.returncode == 1
    assert r.stdout.endswith("illegal argument to -messageSigningKey option\n")
    assert ss.token_secret(standin) != old


def test_change_failure(secret, standin):
    standin.set_reply("POST", "/server-secrets/token-secret/", 200, b"")
    r = secret("-change", input="YES\n")
    assert r.stdout.endswith(PROMPT + "could not change the account secret key, error: OK\n")


# ---------------------------------------------------------------- key ID

def test_key_id_set_clear_and_get(secret, standin):
    assert secret("-getKeyID").stdout == "key ID is acme-key-1\n"
    r = secret("-setKeyID", "k-2", "-getKeyID", input="YES\n")
    assert r.stdout == KEYID_WARNING + PROMPT + "key ID has been set to k-2\nkey ID is k-2\n"
    assert [r.body for r in standin.requests_to("/keyid/", "PUT")] == [b'{"keyID":"k-2"}']
    r = secret("-clearKeyID", "-getKeyID", input="YES\n")
    assert r.stdout == KEYID_WARNING + PROMPT + "key ID has been cleared\nno key ID has been set\n"
    assert standin.requests_to("/keyid/", "PUT")[-1].body == b'{"keyID":""}'


def test_key_id_refusals_and_errors(secret, standin):
    r = secret("-setKeyID", "k-2", input="\n")
    assert r.stdout == KEYID_WARNING + PROMPT + "key ID change aborted\n"
    assert standin.requests_to("/keyid/", "PUT") == []
    standin.set_reply("PUT", "/keyid/", 400, {"Message": "key ID too long"})
    assert secret("-setKeyID", "k" * 99, input="YES\n").stdout.endswith(PROMPT + "error: key ID too long\n")
    standin.set_reply("PUT", "/keyid/", 409)
    assert secret("-setKeyID", "k", input="YES\n").stdout.endswith(
        PROMPT + "error: Conflict, while setting the key ID\n")
    standin.set_reply("GET", "/keyid/", 500, {"Message": "not shown"})
    assert secret("-getKeyID").stdout == "error: Internal Server Error, while getting key ID\n"


# ---------------------------------------------------------------- message signing key

def test_message_signing_key(secret, standin):
    assert secret("-messageSigningKey", "get-raw").stdout == "no message signing key\n"
    ss.set_message_signing_key(standin, "msk-1", b"signing-key")
    assert secret("-messageSigningKey", "get-base64").stdout == \
        f"key ID: msk-1\nencoding: base64\n{base64.b64encode(b'signing-key').decode()}\n"
    assert secret("-messageSigningKey", "get-raw").stdout == "key ID: msk-1\nencoding: raw\nsigning-key\n"
    r = secret("-messageSigningKey", "clear", input="NO\n")
    assert r.stdout == MSK_WARNING + PROMPT + "message signing key operation aborted\n"
    r = secret("-messageSigningKey", "clear", input="YES\n")
    assert r.stdout == MSK_WARNING + PROMPT + "message signing key cleared\n"
    r = secret("-messageSigningKey", "change", input="YES\n")
    msk = ss.secret_state(standin)["msk"]
    assert r.stdout == MSK_WARNING + PROMPT + \
        f"key ID: {msk['kid']}\nencoding: base64\n{base64.b64encode(msk['key']).decode()}\n"
    bodies = [r.body for r in standin.requests_to("/server-secrets/message-signing-key/")]
    assert bodies == [b'{"operation":"get-raw"}', b'{"operation":"get-base64"}', b'{"operation":"get-raw"}',
                      b'{"operation":"clear"}', b'{"operation":"change"}']
    standin.set_reply("PUT", "/server-secrets/message-signing-key/", 500)
    assert secret("-messageSigningKey", "get-raw").stdout == \
        "error: Internal Server Error, while performing a message signing key operation\n"


def test_multiple_account_warning_comes_first(secret, standin, write_config):
    write_config({"acme": {"dev": standin.issue_token("acme", "")}, "beta": {"dev": standin.issue_token("beta", "")}})
    r = secret("-setKeyID", "k", input="NO\n")
    assert r.stdout == "WARNING: active role is for account acme\n" + KEYID_WARNING + PROMPT + "key ID change aborted\n"
