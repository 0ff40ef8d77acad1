"""Token check, example token and API key endpoints of the stand-in service.

State per account in Account.data["token"] (see token_state):
  secret    the account secret (bytes); tokens are checked and examples signed with it
  api_key   the key for the token-information and ARC-information endpoints

GET /token-check/ judges the Tolvane-Token header: a JWT must carry a valid
HS256 signature with the account secret and an "exp" in the future; a loggable
token (JSON text) must be an object with a numeric "exp" in the future. 200 on
pass, 409 on fail, the body a JSON report (indented when Pretty-Print is yes).
GET /token-example/ takes {"type","api","payData"}; the api must be one of the
account's API domains (standin_apis state "apis2"), else 400.

The account secret read, GET /server-secrets/token-secret/, is installed by
install_secret_reads() only when no other module serves it already; the key ID
read, GET /keyid/, is standin_apis' (state "key_id"). Tests that need these
reads to give this module's values whatever module serves them use
pin_secret_reads().
"""

import base64
import hashlib
import json
import secrets
import time

from jwcrypto import jwk, jws

import standin as st
import standin_apis

EXAMPLE_LIFETIME = 3600


def token_state(svc, account: str) -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("token", {
        "secret": secrets.token_bytes(32),
        "api_key": "apikey-" + secrets.token_hex(8),
    })


def set_key_id(svc, account: str, key_id: str):
    standin_apis.apis_state(svc, account)["key_id"] = key_id


def pin_secret_reads(svc, account: str):
    """Forces the secret and key ID reads to answer with this module's state."""
    state = token_state(svc, account)
    svc.set_reply("GET", "/server-secrets/token-secret/", 200,
                  {"tokenSecret": base64.b64encode(state["secret"]).decode()}, times=None)
    svc.set_reply("GET", "/keyid/", 200,
                  {"keyID": standin_apis.apis_state(svc, account)["key_id"]}, times=None)


def verify_hs256(token: str, secret: bytes) -> dict:
    """The claims of an HS256 token signed with secret; raises when it is not."""
    key = jwk.JWK(kty="oct", k=st.b64url(secret))
    checked = jws.JWS()
    checked.deserialize(token)
    checked.allowed_algs = ["HS256"]
    checked.verify(key, alg="HS256")
    return json.loads(checked.payload)


def _report(call, status: int, report: dict) -> st.Reply:
    pretty = (call.record.header("Pretty-Print") or "") == "yes"
    text = json.dumps(report, indent=2 if pretty else None)
    return st.reply(status, text)


def _judge(text: str, secret: bytes):
    """(passed, report)."""
    now = int(time.time())
    if text.startswith("{"):
        try:
            claims = json.loads(text)
        except ValueError:
            return False, {"reason": "loggable token is not JSON"}
        if not isinstance(claims, dict):
            return False, {"reason": "loggable token is not an object"}
        kind = "loggable token"
    else:
        try:
            claims = verify_hs256(text, secret)
        except Exception:  # any malformed or forged token simply fails
            return False, {"reason": "signature invalid"}
        kind = "token"
    exp = claims.get("exp")
    if not isinstance(exp, (int, float)) or isinstance(exp, bool):
        return False, {"reason": "no expiry", "claims": claims}
    if exp < now:
        return False, {"reason": "expired", "claims": claims}
    return True, {"kind": kind, "claims": claims}


def get_token_check(call):
    text = call.record.header("Tolvane-Token")
    if text is None:
        return st.error_reply(400, "missing Tolvane-Token header")
    passed, report = _judge(text, token_state(call.svc, call.token.account)["secret"])
    return _report(call, 200 if passed else 409, report)


def get_token_example(call):
    try:
        body = call.json()
    except ValueError:
        return st.error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or set(body) != {"type", "api", "payData"} or \
            not all(isinstance(v, str) for v in body.values()) or body["type"] not in ("valid", "invalid"):
        return st.error_reply(400, "bad example request")
    if body["api"] not in standin_apis.apis_state(call.svc, call.token.account)["apis2"]:
        return st.reply(400)
    claims = {"exp": int(time.time()) + EXAMPLE_LIFETIME, "aud": body["api"]}
    if body["payData"]:
        claims["pay"] = base64.b64encode(hashlib.sha256(body["payData"].encode()).digest()).decode()
    secret = token_state(call.svc, call.token.account)["secret"]
    if body["type"] == "invalid":
        secret = bytes(b ^ 0xFF for b in secret)
    return st.reply(200, _sign(claims, secret))


def _sign(claims: dict, secret: bytes) -> str:
    key = jwk.JWK(kty="oct", k=st.b64url(secret))
    signed = jws.JWS(json.dumps(claims, separators=(",", ":")).encode())
    signed.add_signature(key, alg="HS256", protected=json.dumps({"alg": "HS256", "typ": "JWT"}))
    return signed.serialize(compact=True)


def get_api_key(call):
    return st.reply(200, {"apiKey": token_state(call.svc, call.token.account)["api_key"]})


def get_token_secret(call):
    return st.reply(200, {"tokenSecret": base64.b64encode(
        token_state(call.svc, call.token.account)["secret"]).decode()})


def install_secret_reads(svc):
    """GET /server-secrets/token-secret/, unless another module serves it."""
    if any(r.method == "GET" and r.pattern == "/server-secrets/token-secret/" for r in svc.routes):
        return
    svc.add_route("GET", "/server-secrets/token-secret/", get_token_secret)


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_token_routes_installed", False):
        return
    svc._token_routes_installed = True
    svc.add_route("GET", "/token-check/", get_token_check)
    svc.add_route("GET", "/token-example/", get_token_example)
    svc.add_route("GET", "/server-secrets/api-key/", get_api_key)
    install_secret_reads(svc)
