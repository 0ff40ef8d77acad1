"""Stand-in endpoints for the account secret, the key ID and the message
signing key.

State per account in Account.data["secret"]:
  token_secret   bytes of the account secret (31 random bytes at first, so its
                 base64 ends in "=")
  msk            None or {"kid": str, "key": bytes}: the message signing key
  changes        how often the secret was changed, with the secret-type header seen
The key ID lives in standin_apis' state ("key_id"), which also serves GET /keyid/.

Test-side helpers: token_secret(), set_token_secret(), set_key_id(),
set_message_signing_key(), secret_state().
"""

import secrets
import string

import standin as st
import standin_apis

PRINTABLE = string.ascii_letters + string.digits + "-_"
MSK_ENCODINGS = {"get-base64": "base64", "get-base64url": "base64url", "get-raw": "raw"}


def secret_state(svc, account: str = "acme") -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("secret", {
        "token_secret": secrets.token_bytes(31),
        "msk": None,
        "changes": [],
    })


def token_secret(svc, account: str = "acme") -> bytes:
    return secret_state(svc, account)["token_secret"]


def set_token_secret(svc, value: bytes, account: str = "acme"):
    secret_state(svc, account)["token_secret"] = value


def set_key_id(svc, key_id: str, account: str = "acme"):
    standin_apis.apis_state(svc, account)["key_id"] = key_id


def set_message_signing_key(svc, kid: str, key: bytes, account: str = "acme"):
    secret_state(svc, account)["msk"] = {"kid": kid, "key": key}


def _state(call) -> dict:
    return secret_state(call.svc, call.token.account)


def _admin_refusal(call):
    if "m" not in call.token.rls:
        return st.error_reply(403, "admin role required")
    return None


def _record_body(call, keys):
    """The JSON object of the body when it has exactly these keys, else None."""
    try:
        body = call.json()
    except ValueError:
        return None
    if not isinstance(body, dict) or list(body) != keys:
        return None
    return body


def _secret_reply(call):
    return st.reply(200, {"tokenSecret": st.b64(_state(call)["token_secret"])})


def get_token_secret(call):
    return _admin_refusal(call) or _secret_reply(call)


def post_token_secret(call):
    refusal = _admin_refusal(call)
    if refusal:
        return refusal
    if call.record.has_body and call.body:
        return st.error_reply(400, "no body expected")
    kind = call.record.header("secret-type")
    if kind == "printable":
        new = "".join(secrets.choice(PRINTABLE) for _ in range(43)).encode()
    elif kind == "binary":
        new = secrets.token_bytes(31)
        while all(chr(b) in PRINTABLE for b in new):
            new = secrets.token_bytes(31)
    else:
        return st.error_reply(400, f"secret-type must be printable or binary, not {kind!r}")
    state = _state(call)
    state["token_secret"] = new
    state["changes"].append(kind)
    return _secret_reply(call)


def put_key_id(call):
    refusal = _admin_refusal(call)
    if refusal:
        return refusal
    body = _record_body(call, ["keyID"])
    if body is None or not isinstance(body["keyID"], str):
        return st.error_reply(400, "body must be {\"keyID\": <string>}")
    standin_apis.apis_state(call.svc, call.token.account)["key_id"] = body["keyID"]
    return st.reply(200)


def put_message_signing_key(call):
    refusal = _admin_refusal(call)
    if refusal:
        return refusal
    body = _record_body(call, ["operation"])
    if body is None:
        return st.error_reply(400, "body must be {\"operation\": <string>}")
    op = body["operation"]
    state = _state(call)
    if op == "change":
        state["msk"] = {"kid": "msk-" + secrets.token_hex(4),
                        "key": "".join(secrets.choice(PRINTABLE) for _ in range(32)).encode()}
        op = "get-base64"
    elif op == "clear":
        state["msk"] = None
        return st.reply(200, {"kid": "", "encoding": "", "secret": ""})
    if op not in MSK_ENCODINGS:
        return st.error_reply(400, f"unknown operation {op}")
    msk = state["msk"]
    if msk is None:
        return st.reply(200, {"kid": "", "encoding": MSK_ENCODINGS[op], "secret": ""})
    key = msk["key"]
    encoded = {"get-base64": st.b64(key), "get-base64url": st.b64url(key),
               "get-raw": key.decode("latin-1")}[op]
    return st.reply(200, {"kid": msk["kid"], "encoding": MSK_ENCODINGS[op], "secret": encoded})


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_secret_routes_installed", False):
        return
    svc._secret_routes_installed = True
    svc.add_route("GET", "/server-secrets/token-secret/", get_token_secret)
    svc.add_route("POST", "/server-secrets/token-secret/", post_token_secret)
    svc.add_route("PUT", "/keyid/", put_key_id)
    svc.add_route("PUT", "/server-secrets/message-signing-key/", put_message_signing_key)
