"""Self-tests of the service stand-in, with Python clients only (no tolvane binary)."""

import base64
import hashlib
import hmac
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest
from jwcrypto import jwe, jwk

import standin as st

pytestmark = pytest.mark.no_tool


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def sha_b64(data: bytes) -> str:
    return b64(hashlib.sha256(data).digest())


def jwt_part(token: str, index: int) -> dict:
    part = token.split(".")[index]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def get_status(svc, token, account="acme"):
    status, body = st.client_request(svc, "GET", "/ppat/status/", token, account=account)
    assert status == 200, body
    return json.loads(body)


def proof_for(status: dict, password: str) -> str:
    salted = hashlib.sha256(password.encode() + status["passwordSalt"].encode()).digest()
    return b64(hmac.new(salted, status["publicKeyPEM"].encode(), hashlib.sha256).digest())


def make_ppat(status, token, password, method, path, body=None, claims=None, header=None):
    """A PPAT built the way the tool is meant to build it; claims/header override fields."""
    payload = {"managementToken": token, "saltedPasswordHashProof": proof_for(status, password),
               "endpointHash": sha_b64(f"{method} {path}".encode())}
    if body is not None:
        payload["bodyHash"] = sha_b64(body)
    payload.update(claims or {})
    payload = {k: v for k, v in payload.items() if v is not None}
    protected = {"alg": "RSA-OAEP", "enc": "A128GCM", "kid": sha_b64(token.encode())}
    protected.update(header or {})
    key = jwk.JWK.from_pem(status["publicKeyPEM"].encode())
    return jwe.JWE(json.dumps(payload).encode(), protected=json.dumps(protected),
                   recipient=key).serialize(compact=True)


def key_wrapped(payload: dict, key: bytes) -> bytes:
    k = jwk.JWK(kty="oct", k=base64.urlsafe_b64encode(key).rstrip(b"=").decode())
    return jwe.JWE(json.dumps(payload).encode(),
                   protected=json.dumps({"alg": "A256GCMKW", "enc": "A256GCM"}),
                   recipient=k).serialize(compact=True).encode()


@pytest.fixture
def svc(standin):
    return standin


def test_issued_token_and_fresh_status(svc):
    token = svc.issue_token("acme", "m", user="ann", email="ann@acme.example")
    header, claims = jwt_part(token, 0), jwt_part(token, 1)
    assert header["alg"] == "HS256"
    assert claims["iss"] == "tolvane" and claims["cst"] == "acme" and claims["rls"] == "m"
    assert claims["usr"] == "ann" and claims["eml"] == "ann@acme.example"
    assert claims["url"] == f"acme.localhost:{svc.port}" and claims["exp"] > time.time()

    status = get_status(svc, token)
    assert set(status) == {"publicKeyPEM", "passwordSalt", "toolVersion"}
    assert status["publicKeyPEM"].startswith("-----BEGIN RSA PUBLIC KEY-----\n")
    assert status["toolVersion"] == {"latestVersion": st.TOOL_VERSION,
                                     "upgradeMessage": st.DEFAULT_UPGRADE_MESSAGE}

    record = svc.requests[-1]
    assert (record.method, record.path, record.credential, record.status) == (
        "GET", "/ppat/status/", "token", 200)
    assert record.token.token == token
    assert record.header("tolvane-cli-version") == st.TOOL_VERSION
    assert record.host == f"admin-acme.localhost:{svc.port}"
    assert svc.connections == 1

    svc.set_password(token, "secret1")
    svc.latest_version, svc.upgrade_message = "3.3.0", "please upgrade"
    status = get_status(svc, token)
    assert status["passwordSet"] is True and "requirePassword" not in status
    assert status["softExpiryTime"] > time.time()
    assert status["toolVersion"] == {"latestVersion": "3.3.0", "upgradeMessage": "please upgrade"}


def test_refusals_of_bare_and_unknown_credentials(svc):
    open_token = svc.issue_token("acme")
    revoked = svc.issue_token("acme")
    svc.revoke(revoked)
    protected = svc.issue_token("acme", password="secret1")
    pending = svc.issue_token("acme", require_password=True)
    foreign = svc.craft_token({"iss": "tolvane", "cst": "acme"})   # valid shape, never issued
    # A route of the default policy, as later features add them.
    route = svc.add_route("GET", "/things/{name}/",
                          lambda call: st.reply(200, {"name": call.params["name"], **call.query}))
    try:
        cases = [
            ("GET", "/things/a%20b/?x=1", open_token, 200, b'{"name":"a b","x":"1"}'),
            ("GET", "/things/a/", protected, 401, b""),
            ("GET", "/things/a/", pending, 401, b""),
            ("GET", "/ppat/status/", pending, 200, None),
            ("GET", "/ppat/status/", protected, 200, None),
            ("GET", "/verify-access/", protected, 403, b""),
            ("GET", "/ppat/status/", revoked, 403, b""),
            ("GET", "/ppat/status/", foreign, 403, b""),
            ("GET", "/ppat/status/", None, 401, b""),
            ("GET", "/nowhere/", open_token, 404, None),
        ]
        for method, path, credential, want_status, want_body in cases:
            status, body = st.client_request(svc, method, path, credential)
            assert status == want_status, (path, body)
            if want_body is not None:
                assert body == want_body, path
    finally:
        svc.remove_route(route)

    status, body = st.client_request(svc, "GET", "/ppat/status/", open_token,
                                     headers={"Tolvane-CLI-Version": None})
    assert status == 400 and b"Tolvane-CLI-Version" in body
    status, _ = st.client_request(svc, "GET", "/ppat/status/", open_token,
                                  headers={"Content-Type": "text/plain"})
    assert status == 400


def test_ppat_accepted_and_tampered_ones_refused(svc):
    token = svc.issue_token("acme", "m", password="secret1")
    status = get_status(svc, token)

    ppat = make_ppat(status, token, "secret1", "GET", "/verify-access/")
    assert st.client_request(svc, "GET", "/verify-access/", ppat)[0] == 200
    assert svc.requests[-1].credential == "ppat" and svc.requests[-1].ppat.ok

    body = b"{}"
    ppat = make_ppat(status, token, "secret1", "POST", "/ppat/new-session/", body=body)
    assert st.client_request(svc, "POST", "/ppat/new-session/", ppat, body=body)[0] == 200

    parts = make_ppat(status, token, "secret1", "GET", "/verify-access/").split(".")
    flipped = parts[3][:-2] + ("A" if parts[3][-2] != "A" else "B") + parts[3][-1]
    other_key = st.b64(b"\0" * 32)
    bad = {
        "wrong password": make_ppat(status, token, "secret2", "GET", "/verify-access/"),
        "other endpoint": make_ppat(status, token, "secret1", "GET", "/support/"),
        "other verb": make_ppat(status, token, "secret1", "POST", "/verify-access/"),
        "bodyHash without body": make_ppat(status, token, "secret1", "GET", "/verify-access/",
                                           body=b"{}"),
        "ciphertext flipped": ".".join(parts[:3] + [flipped, parts[4]]),
        "unknown kid": make_ppat(status, token, "secret1", "GET", "/verify-access/",
                                 header={"kid": other_key}),
        "extra header": make_ppat(status, token, "secret1", "GET", "/verify-access/",
                                  header={"typ": "JWE"}),
        "other token": make_ppat(status, svc.issue_token("acme"), "secret1", "GET",
                                 "/verify-access/", header={"kid": sha_b64(token.encode())}),
    }
    for name, credential in bad.items():
        assert st.client_request(svc, "GET", "/verify-access/", credential)[0] == 403, name
        assert svc.requests[-1].ppat.ok is False and svc.requests[-1].ppat.reason, name

    no_body_hash = make_ppat(status, token, "secret1", "POST", "/ppat/new-session/")
    assert st.client_request(svc, "POST", "/ppat/new-session/", no_body_hash, body=b"{}")[0] == 403
    # Without a body, POST carries Content-Length: 0 and no bodyHash is needed.
    assert st.client_request(svc, "POST", "/ppat/new-session/", no_body_hash)[0] == 200

    svc.rotate_session_key(token)
    old = make_ppat(status, token, "secret1", "GET", "/verify-access/")
    assert st.client_request(svc, "GET", "/verify-access/", old)[0] == 403
    assert get_status(svc, token)["publicKeyPEM"] != status["publicKeyPEM"]


def test_login_entry_matches_independent_proof(svc):
    token = svc.issue_token("acme", password="secret1")
    key, entry = svc.login_entry(token, "secret1")
    status = get_status(svc, token)
    assert key == sha_b64(token.encode())
    assert entry == {"pubk": status["publicKeyPEM"], "sphp": proof_for(status, "secret1")}


def test_reset_code_rate_limit_and_password_reset(svc):
    token = svc.issue_token("acme")
    salt = get_status(svc, token)["passwordSalt"]
    assert st.client_request(svc, "POST", "/ppat/request/", token)[0] == 200
    assert st.client_request(svc, "POST", "/ppat/request/", token)[0] == 429
    code = svc.reset_code(token)
    assert len(code) == 43 and "=" not in code
    assert base64.b64decode(svc.reset_code(token, urlsafe=False)) == \
        base64.urlsafe_b64decode(code + "=")
    assert svc.emails[-1]["to"] == svc.token_state(token).email

    raw = base64.urlsafe_b64decode(code + "=")
    assert st.client_request(svc, "POST", "/ppat/reset/", token,
                             body=key_wrapped({"saltedPasswordHash": b64(b"x" * 32)},
                                              b"\1" * 32))[0] == 400
    salted = hashlib.sha256(b"secret1" + salt.encode()).digest()
    assert st.client_request(svc, "POST", "/ppat/reset/", token,
                             body=key_wrapped({"saltedPasswordHash": b64(salted)}, raw))[0] == 200
    status = get_status(svc, token)
    assert status["passwordSet"] is True
    ppat = make_ppat(status, token, "secret1", "GET", "/verify-access/")
    assert st.client_request(svc, "GET", "/verify-access/", ppat)[0] == 200
    # The code is spent.
    assert st.client_request(svc, "POST", "/ppat/reset/", token,
                             body=key_wrapped({}, raw))[0] == 400

    svc.token_state(token).reset_code_time -= 61
    assert st.client_request(svc, "POST", "/ppat/request/", token)[0] == 200
    raw = base64.urlsafe_b64decode(svc.reset_code(token) + "=")
    assert st.client_request(svc, "POST", "/ppat/reset/", token,
                             body=key_wrapped({}, raw))[0] == 200
    assert "passwordSet" not in get_status(svc, token)


def test_set_reply_forces_then_falls_back(svc):
    token = svc.issue_token("acme")
    svc.set_reply("GET", "/ppat/status/", 426, times=2)
    svc.set_reply("GET", "/no-such-route/", 200, {"a.example.com": {}}, times=None)
    assert st.client_request(svc, "GET", "/ppat/status/", token)[0] == 426
    assert st.client_request(svc, "GET", "/ppat/status/?q=1", token)[0] == 426
    assert st.client_request(svc, "GET", "/ppat/status/", token)[0] == 200
    for _ in range(2):
        assert st.client_request(svc, "GET", "/no-such-route/", None) == (200, b'{"a.example.com":{}}')
    svc.clear_replies()
    assert st.client_request(svc, "GET", "/no-such-route/", token)[0] == 404


def test_keep_alive_shares_one_connection(svc):
    token = svc.issue_token("acme")
    conn = st.client_connection(svc)
    try:
        for path in ("/ppat/status/", "/support/", "/ppat/status/"):
            assert st.client_request(svc, "GET", path, token, conn=conn)[0] == 200
    finally:
        conn.close()
    assert svc.connections == 1
    assert {r.conn_id for r in svc.requests} == {1}
    assert json.loads(svc.requests[1].reply) == svc.account("acme").support


def test_onboarding_exchange_passwords_and_recovery(svc):
    code = svc.add_onboarding_code("beta", roles=[("", False), ("m", True)],
                                   user="bob", email="bob@beta.example", recovery_pin="123456")
    request = {"accountID": "beta", "onboardingCodeHash": sha_b64(code.encode())}
    status, body = st.client_request(svc, "PUT", "/onboarding/", body=json.dumps(request).encode(),
                                     account=st.ONBOARDING_HOST_LABEL)
    assert status == 200
    reply = json.loads(body)
    assert reply["recoveryPIN"] == "123456"
    dev, admin = reply["requestedAccessTokens"]
    assert (dev["requirePassword"], admin["requirePassword"]) == (False, True)
    assert jwt_part(admin["accessToken"], 1)["rls"] == "m"
    assert get_status(svc, admin["accessToken"], "beta")["requirePassword"] is True

    for wrong in ({"accountID": "beta", "onboardingCodeHash": sha_b64(b"nope")},
                  {"accountID": "acme", "onboardingCodeHash": request["onboardingCodeHash"]}):
        status, body = st.client_request(svc, "PUT", "/onboarding/",
                                         body=json.dumps(wrong).encode())
        assert status == 200 and json.loads(body)["requestedAccessTokens"] == []

    salted = hashlib.sha256(b"secret1" + admin["passwordSalt"].encode()).digest()
    passwords = {"passwords": {sha_b64(admin["accessToken"].encode()): b64(salted)}}
    key = hashlib.sha256(code.encode() + b"beta").digest()
    for jwe_key, want in ((hashlib.sha256(code.encode()).digest(), 400), (key, 200)):
        request["initialPasswordsJWE"] = key_wrapped(passwords, jwe_key).decode()
        status, _ = st.client_request(svc, "PUT", "/onboarding/",
                                      body=json.dumps(request).encode())
        assert status == want
    status = get_status(svc, admin["accessToken"], "beta")
    assert status["passwordSet"] is True and "requirePassword" not in status
    assert status["passwordSalt"] == admin["passwordSalt"]

    for pin, matched in (("654321", False), ("123456", True)):
        recovery = {"accountID": "beta", "emailRecovery": "bob@beta.example", "recoveryPIN": pin}
        assert st.client_request(svc, "PUT", "/onboarding/",
                                 body=json.dumps(recovery).encode())[0] == 200
        assert svc.account("beta").recovery_requests[-1]["matched"] is matched
    assert svc.emails[-1]["kind"] == "onboarding" and svc.emails[-1]["to"] == "bob@beta.example"


def test_curl_reaches_account_host_over_one_connection(svc):
    curl = shutil.which("curl")
    if curl is None:
        pytest.skip("curl not installed")
    token = svc.issue_token("acme")
    url = f"{svc.base_url('acme')}/ppat/status/"
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["CURL_CA_BUNDLE"] = svc.ca_file   # the curl program ignores SSL_CERT_FILE
    result = subprocess.run(
        [curl, "-sS", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code}\n",
         "-H", f"Authorization: Bearer {token}", "-H", "Content-Type: application/json",
         "-H", "Tolvane-CLI-Version: " + st.TOOL_VERSION, url, url],
        capture_output=True, text=True, env=env, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["200", "200"]
    assert svc.connections == 1


def test_standalone_mode_prints_ca_and_credentials(tmp_path):
    ca_out = tmp_path / "ca.pem"
    proc = subprocess.Popen([sys.executable, st.__file__, "--port", "0", "--ca-out", str(ca_out)],
                            stdout=subprocess.PIPE, text=True)
    try:
        lines = [proc.stdout.readline().strip() for _ in range(4)]
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
    assert lines[0] == str(ca_out) and "BEGIN CERTIFICATE" in ca_out.read_text()
    assert jwt_part(lines[1], 1)["rls"] == "" and jwt_part(lines[2], 1)["rls"] == "m"
    assert jwt_part(lines[1], 1)["cst"] == "acme"
    assert lines[3] and "@" not in lines[3]
